/*
 * Gives each test a numbered folder below the process's scratch root, optionally with a tmpfs
 * mounted on it, and takes both away in the destructor. The root must be set by main before a
 * Scratch is constructed. SyncedScratch builds on Scratch: it sets the folder up for sync, then
 * opens it with the identity that set-up returned. write, read and lstat throw on failure, so a
 * broken set-up ends the test instead of skewing what it measures.
 */
#include "scratch.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <variant>

namespace redar::sync::local::testing {
namespace {
std::atomic<int> next_scratch{0};
}

Scratch::Scratch(std::optional<std::size_t> tmpfs_bytes)
    : dir_(scratch_root() / ("s" + std::to_string(next_scratch++))) {
  std::filesystem::create_directories(dir_);
  if (tmpfs_bytes && can_mount()) {
    const std::string options = "size=" + std::to_string(*tmpfs_bytes) + ",mode=0755";
    mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
}

Scratch::~Scratch() {
  // Unmounting has to come before remove_all, since a mount point cannot be removed. MNT_DETACH
  // works even while a descriptor inside is still open.
  if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void Scratch::write(const std::string& rel, const std::string& content) const {
  std::ofstream out(at(rel), std::ios::binary | std::ios::trunc);
  out << content;
  // Small writes sit in the stream's buffer, so a full disk may show only at this flush. A failed
  // open ends here too.
  if (!out.flush()) throw std::runtime_error("cannot write " + at(rel).string());
}

std::string Scratch::read(const std::string& rel) const {
  std::ifstream in(at(rel), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + at(rel).string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void Scratch::make_folder(const std::string& rel) const {
  std::filesystem::create_directories(at(rel));
}

bool Scratch::exists(const std::string& rel) const {
  struct stat st {};
  return ::lstat(at(rel).c_str(), &st) == 0;
}

struct stat Scratch::lstat(const std::string& rel) const {
  struct stat st {};
  if (::lstat(at(rel).c_str(), &st) != 0)
    throw std::runtime_error("no " + at(rel).string() + ": " + std::strerror(errno));
  return st;
}

LocalStamp Scratch::stamp(const std::string& rel) const {
  const struct stat st = lstat(rel);
  LocalStamp stamp{{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}, 0, 0};
  // Folders keep size and mtime at 0, because adding or removing an entry inside changes a
  // folder's own mtime.
  if (!S_ISDIR(st.st_mode)) {
    stamp.size = static_cast<std::uint64_t>(st.st_size);
    stamp.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  }
  return stamp;
}

std::size_t Scratch::temporaries(const std::string& rel) const {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(at(rel))) {
    if (entry.path().filename().string().starts_with(".redar-sync-")) ++count;
  }
  return count;
}

void for_each_seed(std::uint64_t seeds, const std::function<void(std::uint64_t seed)>& scenario) {
  const auto number = [](const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr ? std::strtoull(text, nullptr, 10) : fallback;
  };
  // With neither variable set, seeds 1 to `seeds` run. REDAR_SEED=7 alone runs just 7; with
  // REDAR_SEEDS=3 as well it runs 7, 8 and 9.
  const bool one = std::getenv("REDAR_SEED") != nullptr;
  const std::uint64_t first = number("REDAR_SEED", 1);
  const std::uint64_t count = number("REDAR_SEEDS", one ? 1 : seeds);
  for (std::uint64_t seed = first; seed < first + count; ++seed) {
    SCOPED_TRACE("REDAR_SEED=" + std::to_string(seed));
    scenario(seed);
    // HasFailure covers the whole current test, so a failure recorded before this loop also stops
    // it after the first seed.
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "replay with REDAR_SEED=" << seed;
      return;
    }
  }
}

std::optional<LocalErrorKind> refusal_of(const std::function<void()>& act, std::string* what) {
  try {
    act();
  } catch (const LocalError& error) {
    if (what != nullptr) *what = error.what();
    return error.kind();
  }
  return std::nullopt;
}

BaseTree synced_base(const LocalTree& tree) {
  BaseTree base;
  int next = 0;
  for (const auto& [path, entry] : tree.entries()) {
    // Kinds other than folder and file have no counterpart in the base and are left out without
    // using up a number.
    if (entry.kind != LocalKind::folder && entry.kind != LocalKind::file) continue;
    const Kind kind = entry.kind == LocalKind::folder ? Kind::folder : Kind::file;
    base.link(BaseEntry{Uid("u" + std::to_string(next++)), path, kind, entry.hash.value_or(""), 1, entry.stamp});
  }
  return base;
}

SyncedScratch::SyncedScratch(std::optional<std::size_t> tmpfs_bytes) : scratch(tmpfs_bytes) {
  // Without the tmpfs the folder stays empty, and the test has to check it before dereferencing.
  if (tmpfs_bytes && !scratch.mounted()) return;
  const FolderIdentity identity = SyncFolder::set_up(scratch.dir());
  auto opened = SyncFolder::open(scratch.dir(), identity);
  if (!std::holds_alternative<SyncFolder>(opened)) throw std::runtime_error("a folder just set up does not open");
  folder.emplace(std::move(std::get<SyncFolder>(opened)));
}

}  // namespace redar::sync::local::testing
