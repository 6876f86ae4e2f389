// Random edits of a folder between scans: each scan holds exactly the folder's entries with their
// kinds, stamps and true hashes, and hashes exactly the files created, rewritten, touched or
// replaced since the last one (renames and moves hash nothing). Every write gives its file a size
// no other write had, so that a reused inode never meets an equal stamp by chance. A failure names
// its seed; REDAR_SEED=<n> replays that one, REDAR_SEEDS=<n> runs that many.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "digests.hpp"
#include "redar/sync/local/scanner.hpp"
#include "scratch.hpp"

namespace redar::sync::local {
namespace {

namespace fs = std::filesystem;
using redar::testing::sha256_hex;

std::string join(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

class Edits {
 public:
  Edits(std::uint64_t seed, const testing::Scratch& s) : rng_(seed), s_(s) {}

  // The files whose stamp an edit moved since the last scan, by their path now.
  std::set<std::string> dirty;

  void one() {
    const auto folders = list(fs::file_type::directory), files = list(fs::file_type::regular);
    const std::string fresh = join(pick(folders), "n" + std::to_string(next_++));
    const std::size_t choice = below(files.empty() ? 4 : 11);
    if (choice == 0) return write(fresh);
    if (choice == 1) return s_.make_folder(fresh);
    if (choice == 2) return s_.write(join(pick(folders), ".redar-sync-" + std::to_string(next_++)), "temporary");
    if (choice == 3) {
      return below(2) ? fs::create_symlink("/etc", s_.at(fresh))
                      : static_cast<void>(::mkfifo(s_.at(fresh).c_str(), 0600));
    }
    if (choice >= 8 && folders.size() > 1) return edit_folder(folders[1 + below(folders.size() - 1)], fresh);
    const std::string file = pick(files);
    switch (choice % 4) {
      case 0:
        return write(file);
      case 1: {
        const auto mtime = s_.lstat(file).st_mtim;
        const timespec times[2] = {{0, UTIME_OMIT}, {mtime.tv_sec + 1 + next_++, mtime.tv_nsec}};
        ::utimensat(AT_FDCWD, s_.at(file).c_str(), times, AT_SYMLINK_NOFOLLOW);
        dirty.insert(file);
        return;
      }
      case 2: {
        // A save by rename: new content under a temporary name, then over the file.
        write(fresh);
        fs::rename(s_.at(fresh), s_.at(file));
        dirty.erase(fresh);
        dirty.insert(file);
        return;
      }
      default:
        return below(2) ? move(file, fresh) : remove(file);
    }
  }

 private:
  void write(const std::string& path) {
    s_.write(path, std::string(++size_, 'a' + static_cast<char>(below(26))));
    dirty.insert(path);
  }

  void move(const std::string& from, const std::string& to) {
    fs::rename(s_.at(from), s_.at(to));
    std::set<std::string> moved;
    for (const std::string& path : dirty) {
      moved.insert(Path::of(path).within(Path::of(from)) ? Path::of(path).rebased(Path::of(from), Path::of(to)).str()
                                                         : path);
    }
    dirty = moved;
  }

  void remove(const std::string& path) {
    fs::remove_all(s_.at(path));
    std::erase_if(dirty, [&](const std::string& d) { return Path::of(d).within(Path::of(path)); });
  }

  void edit_folder(const std::string& folder, const std::string& fresh) {
    if (Path::of(fresh).within(Path::of(folder))) return;
    below(3) ? move(folder, fresh) : remove(folder);
  }

  // The tree's entries of one type ("" stands for the root among folders).
  std::vector<std::string> list(fs::file_type type) const {
    std::vector<std::string> found;
    if (type == fs::file_type::directory) found.push_back("");
    for (const auto& [path, kind] : entries(s_)) {
      if (kind == type) found.push_back(path);
    }
    return found;
  }

 public:
  // What the file system holds, without the engine's own names.
  static std::map<std::string, fs::file_type> entries(const testing::Scratch& s) {
    std::map<std::string, fs::file_type> found;
    for (auto it = fs::recursive_directory_iterator(s.dir()); it != fs::recursive_directory_iterator(); ++it) {
      if (it->path().filename().string().starts_with(".redar-sync")) {
        it.disable_recursion_pending();
        continue;
      }
      found[it->path().lexically_relative(s.dir()).string()] = it->symlink_status().type();
    }
    return found;
  }

 private:
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  const std::string& pick(const std::vector<std::string>& from) { return from[below(from.size())]; }

  std::mt19937_64 rng_;
  const testing::Scratch& s_;
  int next_ = 0;
  std::size_t size_ = 0;
};

fs::file_type type_of(LocalKind kind) {
  switch (kind) {
    case LocalKind::folder:
      return fs::file_type::directory;
    case LocalKind::file:
      return fs::file_type::regular;
    case LocalKind::symlink:
      return fs::file_type::symlink;
    case LocalKind::special:
      return fs::file_type::fifo;
  }
  return fs::file_type::unknown;
}

void scenario(std::uint64_t seed) {
  testing::SyncedScratch synced;
  const testing::Scratch& s = synced.scratch;
  Edits edits(seed, s);
  std::mt19937_64 rng(seed ^ 0x5ca11);
  BaseTree base;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int count = 1 + static_cast<int>(rng() % (round == 0 ? 12 : 5));
    for (int i = 0; i < count; ++i) edits.one();
    const ScanResult result = scan(*synced.folder, base);
    EXPECT_TRUE(result.notes.empty());
    std::map<std::string, fs::file_type> scanned;
    for (const auto& [path, entry] : result.tree.entries()) {
      scanned[path.str()] = type_of(entry.kind);
      if (entry.kind != LocalKind::file) continue;
      EXPECT_EQ(entry.stamp, s.stamp(path.str())) << path.str();
      EXPECT_EQ(entry.hash, sha256_hex(s.read(path.str()))) << path.str();
    }
    ASSERT_EQ(scanned, Edits::entries(s));
    EXPECT_EQ(result.files_hashed, edits.dirty.size());
    edits.dirty.clear();
    base = testing::synced_base(result.tree);
  }
}

TEST(ScannerRandom, HoldsTheFolderAsItIsAndHashesOnlyWhatMoved) {
  testing::for_each_seed(100, scenario);
}

}  // namespace
}  // namespace redar::sync::local
