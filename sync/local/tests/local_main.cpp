// The local side's test main: a scratch area of the process's own, HOME and XDG_DATA_HOME inside it
// (so the desktop's trash is a test folder, before GLib reads them once), and a private mount
// namespace where tmpfs mounts vanish with the process.
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>

#include <filesystem>
#include <string>

#include "scratch.hpp"

namespace redar::sync::local::testing {
namespace {
std::filesystem::path root;
bool mount_allowed = false;
}  // namespace

const std::filesystem::path& scratch_root() {
  return root;
}

bool can_mount() {
  return mount_allowed;
}

}  // namespace redar::sync::local::testing

int main(int argc, char** argv) {
  namespace t = redar::sync::local::testing;
  std::string pattern = (std::filesystem::temp_directory_path() / "redar-sync-local-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 2;
  t::root = pattern;
  std::filesystem::create_directories(t::root / "home");
  std::filesystem::create_directories(t::root / "data");
  ::setenv("HOME", (t::root / "home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (t::root / "data").c_str(), 1);
  t::mount_allowed = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  std::error_code ignored;
  std::filesystem::remove_all(t::root, ignored);
  return status;
}
