#pragma once
// A metadata store on one of the test databases, fresh for each test: the test's parameter names it
// ("sqlite" or "postgres"; the latter skipped where the backends fixture did not run). Two accounts,
// alice and bob, each with `quota` bytes.
#include <gtest/gtest.h>
#include <sodium.h>

#include <memory>
#include <optional>
#include <string>

#include "metadata_backends.hpp"

namespace redar::testing {

class StoreCase : public ::testing::TestWithParam<std::string> {
 protected:
  explicit StoreCase(std::int64_t quota) : quota_(quota) {}
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    std::string why_not;
    backend_ = make_backend(GetParam(), why_not);
    if (!backend_) GTEST_SKIP() << why_not;
    store_ = backend_->open(2);
    alice_ = store_->create_account("alice@x", "hash", quota_);
    bob_ = store_->create_account("bob@x", "hash", quota_);
  }
  void TearDown() override {
    store_.reset();
    backend_.reset();
  }

  // A folder of `owner` (alice when 0), a file of alice, in `parent` or the root.
  Item folder(const std::string& name, const Item* parent = nullptr, std::int64_t owner = 0) {
    return store_->create_folder(owner ? owner : alice_, parent ? std::optional(parent->uid) : std::nullopt, name, 1);
  }
  Item file(const std::string& name, std::int64_t size, const Item* parent = nullptr) {
    NewFile f{name, "text/plain", size, "blob-" + random_uid()};
    return store_->add_file(alice_, parent ? std::optional(parent->uid) : std::nullopt, f, 1);
  }

  std::int64_t quota_;
  std::unique_ptr<MetadataBackend> backend_;
  std::unique_ptr<MetadataStore> store_;
  std::int64_t alice_ = 0, bob_ = 0;
};

}  // namespace redar::testing
