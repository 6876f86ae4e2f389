// What the journal's tests share: a temporary folder per test, the base as comparable lines, and
// an entry maker.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "redar/sync/journal.hpp"

namespace redar::sync::testing {

// A fresh temporary folder for one test, removed afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// One line per entry, every field in it, in path order: two bases are equal when these are.
std::vector<std::string> lines_of(const BaseTree& base);
std::vector<std::string> lines_of(const RemoteTree& remote);

BaseEntry entry(const std::string& uid, const std::string& path, Kind kind, std::uint64_t inode,
                std::uint64_t version = 1);

inline const SyncIdentity kIdentity{"http://127.0.0.1:47800", "ada@example.org"};

}  // namespace redar::sync::testing
