// gc and check on both configurations: SQLite with the local content directory, and PostgreSQL 15
// with S3 on Ceph's radosgw (started by the backends fixture). Items and objects are made through
// the real stores, inconsistencies by hand (an object removed under its item, an object put with no
// item); "old" is real time past a grace of one second.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "backends_env.hpp"
#include "maintenance/maintenance.hpp"
#include "metadata_backends.hpp"
#include "store/content/local.hpp"
#include "store/content/s3.hpp"
#include "store/data_dir.hpp"
#include "store/metadata/sqlite/sqlite_store.hpp"

namespace redar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t kPart = content::S3Store::kMinPartSize;
constexpr auto kGrace = 1s;
constexpr const char* kBucket = "redar-maintenance-tests";

// Runs redar-service with `args`; returns its exit status, with its standard output and error in
// `output`.
int run_service(const std::vector<std::string>& args, std::string& output) {
  std::vector<std::string> full{REDAR_SERVICE_BINARY};
  full.insert(full.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : full) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], 1);
    ::dup2(pipe_fds[1], 2);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  output.clear();
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Splits postgresql://user:password@host/... into the URL without the password and the password.
std::pair<std::string, std::string> without_password(const std::string& url) {
  const auto start = url.find("://") + 3;
  const auto at = url.find('@', start);
  const auto colon = url.find(':', start);
  if (at == std::string::npos || colon == std::string::npos || colon > at) return {url, ""};
  return {url.substr(0, colon) + url.substr(at), url.substr(colon + 1, at - colon - 1)};
}

class Maintenance : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    if (GetParam() == "local") {
      dir_ = fs::temp_directory_path() / ("redar-maintenance-" + random_uid());
      data_dir::ensure(dir_);
      metadata_ = std::make_unique<SqliteMetadataStore>(data_dir::database(dir_).string(), 2);
      content_ = std::make_unique<content::LocalStore>(dir_);
      storage_args_ = {"--data-dir", dir_.string()};
    } else {
      std::string why_not;
      backend_ = testing::make_backend("postgres", why_not);
      auto env = test::backends_env();
      if (!backend_ || !env) GTEST_SKIP() << why_not;
      metadata_ = backend_->open(2);
      auto location = "s3://" + std::string(kBucket) + "/t-" + content::new_object_id();
      content::S3Settings settings{(*env)["AWS_ENDPOINT_URL"], (*env)["AWS_ACCESS_KEY_ID"],
                                   (*env)["AWS_SECRET_ACCESS_KEY"], (*env)["AWS_REGION"]};
      content_ = std::make_unique<content::S3Store>(settings, content::parse_s3_location(location),
                                                    content::S3StoreOptions{kPart, 1000});
      // The commands get the database password and the keys the way an operator gives them: in
      // their environment, which the test's children inherit.
      auto [url, password] = without_password(testing::database_url_of(*backend_));
      secrets_ = {password, settings.secret_access_key};
      ::setenv("PGPASSWORD", password.c_str(), 1);
      for (const char* name : {"AWS_ENDPOINT_URL", "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_REGION"})
        ::setenv(name, (*env)[name].c_str(), 1);
      storage_args_ = {"--database", url, "--content", location};
    }
    owner_ = metadata_->create_account("owner@x", "hash", 1LL << 40);
  }

  void TearDown() override {
    if (content_) {
      for (const auto& upload : content_->uploads_in_flight()) content_->abort_upload(upload);
      for (const auto& id : object_ids()) content_->remove(id);
    }
    content_.reset();
    metadata_.reset();
    backend_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  std::string put_object(const std::string& bytes) {
    auto upload = content_->begin_upload();
    upload->write(bytes.data(), bytes.size());
    return upload->commit();
  }
  Item add_item(const std::string& name, const std::string& bytes) {
    auto blob = put_object(bytes);
    return metadata_->add_file(owner_, std::nullopt,
                               NewFile{name, "text/plain", static_cast<std::int64_t>(bytes.size()), blob}, 1);
  }
  std::set<std::string> object_ids() const {
    std::set<std::string> ids;
    content_->list([&](const content::ObjectInfo& object) { ids.insert(object.id); });
    return ids;
  }
  // Waits past the grace, so that whatever exists now is older than it.
  static void age(std::chrono::seconds grace = kGrace) { std::this_thread::sleep_for(grace + 100ms); }

  int run(const std::string& command, std::string& out) {
    std::vector<std::string> args{command};
    args.insert(args.end(), storage_args_.begin(), storage_args_.end());
    args.insert(args.end(), {"--grace", "1"});
    const int status = run_service(args, out);
    for (const auto& secret : secrets_)
      EXPECT_EQ(out.find(secret), std::string::npos) << command << " printed a secret";
    return status;
  }

  fs::path dir_;
  std::unique_ptr<testing::MetadataBackend> backend_;
  std::unique_ptr<MetadataStore> metadata_;
  std::unique_ptr<content::Store> content_;
  std::vector<std::string> storage_args_;
  std::vector<std::string> secrets_;
  std::int64_t owner_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Configurations, Maintenance, ::testing::Values("local", "postgres_s3"),
                         [](const auto& info) { return info.param; });

// Old orphans go (one never recorded, one whose item was deleted without removing it); a young
// orphan, which may be an upload whose row is being written, stays; an item's object always stays,
// old or young, also in the trash.
TEST_P(Maintenance, CollectorRemovesOldOrphansOnlyAndNeverAnItemsObject) {
  const auto old_item = add_item("old.txt", "kept by its item");
  const auto trashed = add_item("trashed.txt", "kept by its item in the trash");
  metadata_->move_to_trash(owner_, trashed, 2);
  const auto never_recorded = put_object(std::string(3000, 'o'));
  const auto deleted = add_item("deleted.txt", std::string(500, 'd'));
  ASSERT_EQ(metadata_->delete_tree(owner_, deleted), std::vector<std::string>{deleted.blob});
  age();
  const auto young_item = add_item("young.txt", "kept by its item");
  const auto young_orphan = put_object("an upload whose row is on its way");

  const auto done = maintenance::collect(*metadata_, *content_, kGrace);
  EXPECT_TRUE(done.failures.empty());
  EXPECT_EQ(done.objects, 2u);
  EXPECT_EQ(done.object_bytes, 3500u);
  EXPECT_EQ(done.young_orphans, 1u);
  EXPECT_EQ(object_ids(), (std::set<std::string>{old_item.blob, trashed.blob, young_item.blob, young_orphan}));

  // Once old, the young orphan goes too; the items' objects never.
  age();
  EXPECT_EQ(maintenance::collect(*metadata_, *content_, kGrace).objects, 1u);
  EXPECT_EQ(object_ids(), (std::set<std::string>{old_item.blob, trashed.blob, young_item.blob}));
}

// A database without a single item beside old objects is taken for the wrong database: gc removes
// nothing and fails (a mistyped --database or --data-dir must not empty the bucket).
TEST_P(Maintenance, CollectorRemovesNothingWhenNoItemNamesAnyContent) {
  const auto object = put_object("whose item is in another database");
  age();
  const auto done = maintenance::collect(*metadata_, *content_, kGrace);
  EXPECT_EQ(done.objects, 0u);
  ASSERT_EQ(done.failures.size(), 1u);
  EXPECT_NE(done.failures[0].find("no item names any content"), std::string::npos) << done.failures[0];
  EXPECT_EQ(object_ids(), std::set<std::string>{object});
}

// An upload whose writer stopped is aborted once it has made no progress for the grace; one that
// began as long ago but is still being written is kept, and commits afterwards. On S3 the live
// upload's start is as old as the dead one's: only its latest part tells them apart.
TEST_P(Maintenance, CollectorAbortsDeadUploadsAndKeepsLiveOnes) {
  const std::string first(kPart + 1, 'a');  // past one part: an S3 multipart upload, a file on disk
  const std::string more(2 * kPart, 'b');   // at least one more part lands before write() returns
  auto dead = content_->begin_upload();
  dead->write(first.data(), first.size());
  auto live = content_->begin_upload();
  live->write(first.data(), first.size());
  ASSERT_EQ(content_->uploads_in_flight().size(), 2u);
  // A longer grace here: the live upload's latest part must reach the store within it.
  constexpr auto grace = 2s;
  age(grace);
  live->write(more.data(), more.size());

  const auto done = maintenance::collect(*metadata_, *content_, grace);
  EXPECT_TRUE(done.failures.empty());
  EXPECT_EQ(done.uploads, 1u);
  EXPECT_GE(done.upload_bytes, 1024u * 1024u);
  EXPECT_LE(done.upload_bytes, first.size());
  EXPECT_EQ(done.live_uploads, 1u);
  const auto in_flight = content_->uploads_in_flight();
  ASSERT_EQ(in_flight.size(), 1u);

  const auto id = live->commit();
  EXPECT_EQ(in_flight[0].id, id);
  std::uint64_t size = 0;
  EXPECT_TRUE(content_->read(id, [&](const char*, std::size_t n) { size += n; }));
  EXPECT_EQ(size, first.size() + more.size());
  EXPECT_ANY_THROW(dead->commit());
  EXPECT_TRUE(content_->uploads_in_flight().empty());
  EXPECT_EQ(object_ids(), std::set<std::string>{id});
}

// check finds an item whose object is gone and an old object without an item, one line each, and
// exits 1; gc removes the orphan but cannot bring back the object; once the item goes too, check
// is clean and exits 0. A young object without an item is no finding.
TEST_P(Maintenance, CheckFindsBothKindsUntilGcAndTheItemsRemovalMendThem) {
  const auto intact = add_item("intact.txt", "whole");
  const auto broken = add_item("broken.txt", "its object is removed by hand");
  content_->remove(broken.blob);
  const auto orphan = put_object("no item names this");
  age();
  const auto young_orphan = put_object("too young to judge");

  const auto found = maintenance::check(*metadata_, *content_, kGrace);
  EXPECT_EQ(found.rows, 2u);
  EXPECT_EQ(found.objects, 3u);
  EXPECT_EQ(found.rows_without_objects, std::vector<std::string>{broken.blob});
  ASSERT_EQ(found.objects_without_rows.size(), 1u);
  EXPECT_EQ(found.objects_without_rows[0].id, orphan);

  std::string out;
  EXPECT_EQ(run("check", out), 1) << out;
  EXPECT_NE(out.find("item without its object: content " + broken.blob + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("object without an item: " + orphan + " ("), std::string::npos) << out;
  EXPECT_EQ(out.find(young_orphan), std::string::npos) << out;
  EXPECT_EQ(out.find(intact.blob), std::string::npos) << out;
  content_->remove(young_orphan);  // it would soon be old

  EXPECT_EQ(run("gc", out), 0) << out;
  EXPECT_NE(out.find("gc: removed 1 object(s) without an item (18 bytes)"), std::string::npos) << out;
  EXPECT_EQ(object_ids(), std::set<std::string>{intact.blob});
  EXPECT_EQ(run("check", out), 1) << out;
  EXPECT_NE(out.find(broken.blob), std::string::npos) << out;
  EXPECT_EQ(out.find(orphan), std::string::npos) << out;

  metadata_->delete_tree(owner_, broken);
  EXPECT_EQ(run("check", out), 0) << out;
  EXPECT_NE(out.find("0 item(s) without their object, 0 object(s)"), std::string::npos) << out;
}

}  // namespace
}  // namespace redar
