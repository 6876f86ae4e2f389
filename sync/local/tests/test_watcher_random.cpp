// Random edits of a nested folder against the watcher: every path an edit touched lies under a path
// of the next batch, and exactly the folders of the tree stay watched, through moves in and out.
// A failure names its seed; REDAR_SEED=<n> replays that one, REDAR_SEEDS=<n> runs that many.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "redar/sync/local/watcher.hpp"
#include "scratch.hpp"

namespace redar::sync::local {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class Edits {
 public:
  Edits(std::uint64_t seed, const testing::Scratch& synced, fs::path outside)
      : rng_(seed), s_(synced), outside_(std::move(outside)) {}

  // One random edit; returns the paths (relative to the folder) it touched.
  std::vector<std::string> one() {
    const std::vector<std::string> folders = list(true), files = list(false);
    const std::string folder = pick(folders);
    const std::string name = "n" + std::to_string(next_++);
    const std::string fresh = folder.empty() ? name : folder + "/" + name;
    switch (below(folders.size() > 1 ? 9 : 4)) {
      case 0:
        s_.write(fresh, "new");
        return {fresh};
      case 1:
        s_.make_folder(fresh);
        return {fresh};
      case 2:
        if (parked_.empty()) return {};
        fs::rename(outside_ / parked_.back(), s_.at(fresh));
        parked_.pop_back();
        return {fresh};
      case 3:
        if (files.empty()) return {};
        return edit_file(pick(files), fresh);
      default:
        return edit_folder(pick(folders, true), fresh);
    }
  }

 private:
  std::vector<std::string> edit_file(const std::string& file, const std::string& fresh) {
    switch (below(3)) {
      case 0:
        std::ofstream(s_.at(file), std::ios::app) << "more";
        return {file};
      case 1:
        fs::rename(s_.at(file), s_.at(fresh));
        return {file, fresh};
      default:
        fs::remove(s_.at(file));
        return {file};
    }
  }

  std::vector<std::string> edit_folder(const std::string& folder, const std::string& fresh) {
    switch (below(3)) {
      case 0:
        if (fs::path(fresh).string().starts_with(folder + "/")) return {};  // not into itself
        fs::rename(s_.at(folder), s_.at(fresh));
        return {folder, fresh};
      case 1: {
        const std::string parked = "p" + std::to_string(next_++);
        fs::rename(s_.at(folder), outside_ / parked);
        parked_.push_back(parked);
        return {folder};
      }
      default:
        fs::remove_all(s_.at(folder));
        return {folder};
    }
  }

  // The tree's folders ("" for the root) or files, without the engine's own names.
  std::vector<std::string> list(bool want_folders) const {
    std::vector<std::string> found;
    if (want_folders) found.push_back("");
    for (const auto& entry : fs::recursive_directory_iterator(s_.dir())) {
      const std::string rel = entry.path().lexically_relative(s_.dir()).string();
      if (rel.starts_with(".redar-sync")) continue;
      if (entry.is_directory() == want_folders) found.push_back(rel);
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  const std::string& pick(const std::vector<std::string>& from, bool skip_root = false) {
    return from[skip_root ? 1 + below(from.size() - 1) : below(from.size())];
  }

  std::mt19937_64 rng_;
  const testing::Scratch& s_;
  fs::path outside_;
  std::vector<std::string> parked_;
  int next_ = 0;
};

std::size_t folder_count(const fs::path& root) {
  std::size_t count = 1;
  for (const auto& entry : fs::recursive_directory_iterator(root)) count += entry.is_directory() ? 1 : 0;
  return count;
}

void scenario(std::uint64_t seed) {
  testing::SyncedScratch synced;
  testing::Scratch outside;
  synced.scratch.make_folder("a/b");
  // The edits are done before the wait begins, so their events are queued already: a short
  // quiet time ends each batch soon after.
  Watcher watcher(*synced.folder, WatchTiming{5ms, 1000ms});
  Edits edits(seed, synced.scratch, outside.dir());
  std::mt19937_64 rng(seed ^ 0x5eed);
  for (int round = 0; round < 12; ++round) {
    std::vector<std::string> touched;
    const int count = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < count; ++i) {
      for (std::string& path : edits.one()) touched.push_back(std::move(path));
    }
    if (touched.empty()) continue;
    const WatchBatch batch = watcher.wait(10s);
    ASSERT_FALSE(batch.rescan) << "round " << round;
    for (const std::string& path : touched) {
      const bool covered = std::any_of(batch.changed.begin(), batch.changed.end(),
                                       [&](const Path& changed) { return Path::of(path).within(changed); });
      EXPECT_TRUE(covered) << "round " << round << ": " << path << " not reported";
    }
    ASSERT_EQ(watcher.watched_folders(), folder_count(synced.scratch.dir())) << "round " << round;
  }
}

TEST(WatcherRandom, EveryEditIsReportedAndEveryFolderWatched) {
  testing::for_each_seed(30, scenario);
}

}  // namespace
}  // namespace redar::sync::local
