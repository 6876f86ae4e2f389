// Storage failures during an upload. A full disk: the service answers 507 with a clear error, lists
// nothing, leaves no partial file, and goes on serving; the disk is a real tmpfs of 4 MiB, mounted
// by the test (which needs root for it). A failed flush of the file while it streams in, or a
// failed fsync of the content directory after the rename: the upload fails and its file does not
// stay behind unrecorded.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "service_process.hpp"

namespace redar::testing {
namespace {

namespace fs = std::filesystem;
constexpr std::size_t kMiB = 1024 * 1024;

class SmallDisk {
 public:
  SmallDisk() {
    auto base = fs::temp_directory_path() / "redar-small-disk-XXXXXX";
    std::string pattern = base.string();
    if (!::mkdtemp(pattern.data())) return;
    mount_point_ = pattern;
    if (::geteuid() != 0) {
      why_ = "needs root to mount a tmpfs (run the tests as root to cover a full disk)";
    } else if (::mount("tmpfs", mount_point_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m,mode=0700") != 0) {
      why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    } else {
      mounted_ = true;
    }
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(mount_point_.c_str(), MNT_DETACH);
    std::error_code ec;
    fs::remove_all(mount_point_, ec);
  }
  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_; }
  fs::path path() const { return mount_point_; }

 private:
  fs::path mount_point_;
  bool mounted_ = false;
  std::string why_ = "cannot make a mount point";
};

TEST(HttpFullDisk, AnUploadThatFillsTheDiskIsRefusedAndLeavesNothing) {
  SmallDisk disk;
  if (!disk.mounted()) GTEST_SKIP() << "full-disk test skipped: " << disk.why_not();
  fs::create_directory(disk.path() / "data");
  {
    ServiceProcess svc({}, disk.path() / "data");
    auto token = svc.add_user("a@x.test", 1024 * kMiB);
    auto c = svc.client();
    ASSERT_EQ(upload(c, token, "small.txt", "fits")->status, 201);

    for (int round = 0; round < 2; ++round) {
      auto r = upload(c, token, "big.bin", random_bytes(8 * kMiB, 7));
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 507);
      EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
      EXPECT_NE(body_of(r).value("error", "").find("storage is full"), std::string::npos) << r->body;
      EXPECT_EQ(names_of(body_of(list(c, token))), std::vector<std::string>{"small.txt"});
      EXPECT_EQ(file_count(svc.dir() / "tmp"), 0u);
      EXPECT_EQ(file_count(svc.dir() / "content"), 1u);
    }
    // The space is back: the service goes on taking uploads that fit.
    auto r = upload(c, token, "after.bin", random_bytes(kMiB, 8));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 201);
    EXPECT_EQ(file_count(svc.dir() / "content"), 2u);
  }
}

// A service started with a library preloaded that makes the chosen sync call fail (fail_sync.cpp).
std::unique_ptr<ServiceProcess> service_failing(const char* what) {
  ::setenv("LD_PRELOAD", REDAR_FAIL_SYNC_LIBRARY, 1);
  ::setenv("REDAR_FAIL_SYNC", what, 1);
  std::unique_ptr<ServiceProcess> svc;
  try {
    svc = std::make_unique<ServiceProcess>();
  } catch (...) {
    ::unsetenv("LD_PRELOAD");
    ::unsetenv("REDAR_FAIL_SYNC");
    throw;
  }
  ::unsetenv("LD_PRELOAD");
  ::unsetenv("REDAR_FAIL_SYNC");
  return svc;
}

TEST(HttpStorageFailure, AFailedSyncFailsTheUploadAndLeavesNoFile) {
  struct Case {
    const char* failing;
    std::size_t size;
  };
  // A flush that fails while the file streams in (40 MiB are flushed once on the way) must fail the
  // upload even though the final fsync, the real one, then succeeds.
  for (const Case& c : {Case{"content-dir", 100000}, Case{"upload-flush", 40 * kMiB}}) {
    SCOPED_TRACE(c.failing);
    auto svc = service_failing(c.failing);
    auto token = svc->add_user("a@x.test", 1024 * kMiB);
    auto client = svc->client();
    auto r = upload(client, token, "file.bin", random_bytes(c.size, 3));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
    EXPECT_TRUE(body_of(list(client, token)).at("files").empty());
    EXPECT_EQ(file_count(svc->dir() / "content"), 0u);
    EXPECT_EQ(file_count(svc->dir() / "tmp"), 0u);
  }
}

}  // namespace
}  // namespace redar::testing
