// Random trees: a random base, random edits on each side, plans run against the in-memory world
// (cut after a random operation now and then, and planned again), then the invariants. A failure
// names its seed; REDAR_SEED=<n> replays that one, REDAR_SEEDS=<n> runs that many (from
// REDAR_SEED, or from 1).
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <set>

#include "model_world.hpp"

namespace redar::sync {
namespace {

using testing::World;

// The one source of chance in a scenario, so that a seed repeats it. The standard fixes the
// engine's output but not that of the distributions, so a seed may play out differently with
// another standard library.
class Random {
 public:
  explicit Random(std::uint64_t seed) : engine_(seed) {}
  // Gives 0 to n - 1. n must not be 0: n - 1 would wrap round to the largest value.
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(engine_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(engine_); }
  template <class T>
  const T& pick(const std::vector<T>& items) {
    // The list must not be empty, so callers check it first or pass folder_paths, which always
    // holds the top folder.
    return items[below(items.size())];
  }

 private:
  std::mt19937_64 engine_;
};

// Few names, so that edits on the two sides meet at the same places.
const std::vector<std::string> kNames = {"a", "b", "c.txt", "d.txt", "e.tar.gz", ".f", "g"};

// Looks at the last name only, so a plain file inside a folder that is itself a conflict copy does
// not count.
bool is_copy(const std::string& path) {
  return Path::of(path).leaf().str().find(" (copia in conflitto ") != std::string::npos;
}

// One seed's run: build a synced base, edit both sides, note what must survive, then plan and run
// until nothing is left to do, and compare the end with the notes. Contents are unique tokens, so
// a content alone tells which edit it came from.
class Scenario {
 public:
  explicit Scenario(std::uint64_t seed) : rng_(seed) {}

  void build_base() {
    // Makes 3 to 27 attempts. Those that land on a taken place or too deep are dropped, so the
    // base may be smaller.
    const std::size_t items = 3 + rng_.below(25);
    for (std::size_t i = 0; i < items; ++i) {
      // Read again on each turn so that folders just made can become parents.
      const auto folders = folder_paths(w_.local_files());
      const std::string parent = rng_.pick(folders);
      if (Path::of(parent).depth() >= 4) continue;
      const std::string path = join(parent, rng_.pick(kNames));
      if (w_.fs.contains(Path::of(path))) continue;
      if (rng_.chance(0.35))
        w_.synced_folder(path);
      else
        w_.synced_file(path, fresh());
    }
  }

  // Edits on one side, through the side's own operations; returns nothing, the world holds them.
  void edit(bool local, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      // The view is taken afresh for each edit, since the one before may have moved or removed
      // what was listed. A folder appears in it with the content "/".
      const auto files = local ? w_.local_files() : w_.remote_files();
      const auto folders = folder_paths(files);
      std::vector<std::string> entries;
      for (const auto& [path, content] : files) entries.push_back(path);
      const std::string parent = rng_.pick(folders);
      const std::string fresh_place = join(parent, rng_.pick(kNames));
      const bool free = !files.contains(fresh_place);
      switch (rng_.below(7)) {
        case 0:  // a new file, or an edit of the file there
          if (free && Path::of(parent).depth() < 5) write(local, fresh_place, fresh());
          break;
        case 1:
          if (free && Path::of(parent).depth() < 5) local ? w_.local_mkdir(fresh_place) : w_.remote_mkdir(fresh_place);
          break;
        case 2:
        case 3: {  // edit a file
          std::vector<std::string> plain;
          for (const auto& [path, content] : files)
            if (content != "/") plain.push_back(path);
          if (!plain.empty()) write(local, rng_.pick(plain), fresh());
          break;
        }
        case 4: {  // rename or move, never into itself
          if (entries.empty()) break;
          const std::string from = rng_.pick(entries);
          // The target must be free and must not lie in the moved item itself. A move from a to
          // a/b would put the folder inside itself.
          if (!free || Path::of(fresh_place).within(Path::of(from))) break;
          local ? w_.local_move(from, fresh_place) : w_.remote_move(from, fresh_place);
          break;
        }
        case 5:  // remove
          if (!entries.empty()) {
            const std::string path = rng_.pick(entries);
            local ? w_.local_remove(path) : w_.remote_trash(path);
          }
          break;
        // Both sides get the same new content for a file they share, so the planner meets two
        // changes that are no conflict. Folders are left out on both sides.
        case 6: {  // the same edit on both sides
          std::vector<std::string> both;
          const auto other = local ? w_.remote_files() : w_.local_files();
          for (const auto& [path, content] : files)
            if (content != "/" && other.contains(path) && other.at(path) != "/") both.push_back(path);
          if (both.empty()) break;
          const std::string path = rng_.pick(both), content = fresh();
          write(true, path, content);
          write(false, path, content);
          break;
        }
      }
    }
  }

  // A mass removal now and then: most of one side's files go.
  void remove_most(bool local) {
    for (const auto& [path, content] : local ? w_.local_files() : w_.remote_files()) {
      // The path is looked up again because removing a folder earlier in this loop also took what
      // was below it.
      if (!rng_.chance(0.8) || !(local ? w_.local_files() : w_.remote_files()).contains(path)) continue;
      local ? w_.local_remove(path) : w_.remote_trash(path);
    }
  }

  // Plans and runs for up to eight rounds. An empty plan that is not held ends them, and so does a
  // whole plan that leaves nothing for the next one.
  void run_and_check() {
    log_ = "local:\n" + listing(w_.local_files()) + "remote:\n" + listing(w_.remote_files()) + "base:\n";
    for (const auto& [path, entry] : w_.base.entries()) log_ += "  " + path.str() + " " + entry.hash + "\n";
    // This must come before the first plan runs, because running operations changes both the sides
    // and the base they are measured against.
    observe_start();
    PlanOptions options{{2027, 1, 3, 4, 5, 6}, false};
    bool settled = false;
    for (int round = 0; round < 8 && !settled; ++round) {
      const Plan plan = w_.plan(options);
      SCOPED_TRACE("round " + std::to_string(round) + ", plan:\n" + text(plan));
      log_ += "round " + std::to_string(round) + ":\n" + text(plan);
      if (plan.error) {
        EXPECT_TRUE(plan.operations.empty());
        return;  // a vanished side: nothing to converge to
      }
      // A held plan may still carry other work, but no removal.
      for (const auto& op : plan.operations)
        ASSERT_FALSE(plan.held && removes(op)) << "a held plan removes: " << describe(op);
      // With nothing to run, the world is settled unless removals are held. Those are allowed from
      // here on, and the next round plans them.
      if (plan.operations.empty()) {
        settled = !plan.held;
        options.allow_mass_removal = true;
        continue;
      }
      const bool cut = round < 4 && rng_.chance(0.3);  // later rounds run whole plans, so that a pass ends
      // A cut plan stops after 0 to size - 1 operations, so at least one is left undone and the
      // next round must plan from a half-finished state.
      const std::size_t count = cut ? rng_.below(plan.operations.size()) : plan.operations.size();
      w_.start_plan();
      for (std::size_t i = 0; i < count; ++i) {
        const auto error = w_.run(plan, i);
        ASSERT_EQ(error, std::nullopt) << "operation " << i;
      }
      // Only a whole plan with nothing held promises a settled world, so only then must planning
      // again give an empty plan.
      if (!cut && !plan.held) {
        const Plan again = w_.plan(options);
        ASSERT_TRUE(again.operations.empty() && !again.held) << "a whole plan ran, yet:\n" << text(again) << log_;
        settled = true;
      }
      // The permission is given only after the held plan was seen and checked, so both ways of
      // planning are tried.
      if (plan.held) options.allow_mass_removal = true;
    }
    ASSERT_TRUE(settled) << "no settled plan after 8 rounds\n" << log_;
    check_end();
  }

 private:
  static std::string join(const std::string& parent, const std::string& name) {
    return parent.empty() ? name : parent + "/" + name;
  }
  static std::vector<std::string> folder_paths(const std::map<std::string, std::string>& files) {
    // The empty path is the top folder, so the list is never empty even when a side has lost
    // everything.
    std::vector<std::string> folders{""};
    for (const auto& [path, content] : files)
      if (content == "/") folders.push_back(path);
    return folders;
  }
  // Never gives the same token twice in a scenario: k1, k2 and so on. Two files with one content
  // therefore come from one edit, not from chance.
  std::string fresh() { return "k" + std::to_string(++contents_); }

  void write(bool local, const std::string& path, const std::string& content) {
    const auto files = local ? w_.local_files() : w_.remote_files();
    // Noted before the write replaces it: an overwritten content may be gone at the end without
    // counting as lost.
    if (const auto it = files.find(path); it != files.end()) superseded_.insert(it->second);
    local ? w_.local_write(path, content) : w_.remote_write(path, content);
  }

  static std::string listing(const std::map<std::string, std::string>& files) {
    std::string out;
    for (const auto& [path, content] : files) out += "  " + path + " " + content + "\n";
    return out;
  }

  static std::string text(const Plan& plan) {
    std::string out;
    for (const auto& op : plan.operations) out += "  " + describe(op) + "\n";
    return out;
  }

  // What the sides hold once edited, item by item against the base.
  void observe_start() {
    // Every content present after the edits is put down, the "/" of folders included, which the
    // final check lets pass.
    for (const auto& [path, content] : w_.local_files()) live_.insert(content);
    for (const auto& [path, content] : w_.remote_files()) live_.insert(content);
    for (const auto& [path, entry] : w_.base.entries()) {
      if (entry.kind != Kind::file) continue;
      // The local file is looked up by its identity and not its path, so a renamed file still
      // counts as the same item.
      const ModelLocalView local = find_local(entry.local.id);
      const auto remote = w_.drive.find(entry.uid);
      const bool remote_here = remote != w_.drive.end() && !remote->second.in_trash;
      // A new file where a synced one was is that file's new content (an editor's save by replacing).
      if (const auto it = w_.fs.find(path); !local.present && it != w_.fs.end() && it->second.kind == LocalKind::file)
        superseded_.insert(entry.hash);
      // One-sided changes and moves can be judged only for items that both sides still have.
      if (!local.present || !remote_here) continue;
      const bool local_changed = local.content != entry.hash, remote_changed = remote->second.content != entry.hash;
      const bool moved = local.path != path.str() || w_.remote_path(entry.uid) != path.str();
      // Moved on either side with its content untouched: such a file must reach its new place
      // without any transfer.
      if (!local_changed && !remote_changed && moved) moved_.insert(entry.hash);
      // With k3 in the base, k9 here and k3 on the drive, k9 is a one-sided change held by this
      // local file.
      if (local_changed && !remote_changed) one_sided_.emplace(local.content, entry.local.id);
      // No local file should hold the drive's new content yet. An empty optional equals no
      // identity, so the loop below drops the content if any local file has it.
      if (remote_changed && !local_changed) one_sided_.emplace(remote->second.content, std::nullopt);
    }
    // Another local file with the same content may meet the change at its place: a copy of that
    // one is no conflict copy of the one-sided change.
    for (const auto& [path, entry] : w_.fs)
      if (const auto it = one_sided_.find(entry.content); it != one_sided_.end() && it->second != entry.id)
        one_sided_.erase(it);
  }

  struct ModelLocalView {
    bool present = false;
    std::string path, content;
  };
  // Searches all places for the identity. The view returned when none matches has present false.
  ModelLocalView find_local(const FileId& id) const {
    for (const auto& [path, entry] : w_.fs)
      if (entry.id == id) return {true, path.str(), entry.content};
    return {};
  }

  void check_end() {
    const auto local = w_.local_files(), remote = w_.remote_files();
    // Compares paths and contents together, so a missing folder or a differing file on either side
    // fails here.
    EXPECT_EQ(local, remote) << "the two sides differ\n" << log_;
    std::multiset<std::string> kept;
    for (const auto& [path, content] : local) kept.insert(content);
    for (const auto& [path, content] : remote) kept.insert(content);
    // Content moved to either trash can be had back, so it counts as kept. Only what is in neither
    // trash and on neither side is lost.
    kept.insert(w_.desktop_trash.begin(), w_.desktop_trash.end());
    kept.insert(w_.drive_trash.begin(), w_.drive_trash.end());
    for (const auto& content : live_)
      EXPECT_TRUE(content == "/" || superseded_.contains(content) || kept.contains(content))
          << "content " << content << " was lost\n"
          << log_;
    for (const auto& [path, content] : local)
      EXPECT_FALSE(is_copy(path) && one_sided_.contains(content))
          << "a conflict copy of a one-sided change: " << path << "\n"
          << log_;
    for (const auto& content : moved_) {
      // Contents are unique, so one transfer of this token can only mean that the moved file was
      // sent or fetched again.
      EXPECT_EQ(std::count(w_.uploads.begin(), w_.uploads.end(), content), 0) << "a moved file was uploaded";
      EXPECT_EQ(std::count(w_.downloads.begin(), w_.downloads.end(), content), 0) << "a moved file was downloaded";
    }
    for (const auto& [path, entry] : w_.fs)
      EXPECT_FALSE(path.leaf().str().find('~') != std::string::npos && !local.contains(path.str()))
          << "a step aside left behind: " << path.str();
  }

  Random rng_;
  World w_;
  std::size_t contents_ = 0;
  std::set<std::string> live_, superseded_, moved_;
  // A content in this map at the end must not sit in a conflict copy, because only one side had
  // changed.
  std::map<std::string, std::optional<FileId>> one_sided_;  // content -> the local file that has it
  std::string log_;  // the sides as edited and each plan, for a failure's message

 public:
  // The order of the random draws is part of what a seed means: a draw added, dropped or moved
  // here changes each scenario after that point. Each side gets 0 to 7 edits, and one scenario in
  // twenty on average also loses most of one side.
  void scenario() {
    build_base();
    const bool mass = rng_.chance(0.05);
    edit(true, rng_.below(8));
    edit(false, rng_.below(8));
    if (mass) remove_most(rng_.chance(0.5));
    run_and_check();
  }
};

// The fallback serves only when the variable is not set. Text that does not start with a number
// reads as 0.
std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text ? std::strtoull(text, nullptr, 10) : fallback;
}

TEST(SyncRandomTrees, ConvergeWithoutLoss) {
  const bool one = std::getenv("REDAR_SEED") != nullptr;
  const std::uint64_t first = env_number("REDAR_SEED", 1);
  // With neither variable set, seeds 1 to 400 run. REDAR_SEED=7 alone runs just 7, and with
  // REDAR_SEEDS=3 it runs 7, 8 and 9.
  const std::uint64_t count = env_number("REDAR_SEEDS", one ? 1 : 400);
  for (std::uint64_t seed = first; seed < first + count; ++seed) {
    SCOPED_TRACE("REDAR_SEED=" + std::to_string(seed));
    Scenario(seed).scenario();
    // A failed ASSERT leaves only the function it stands in, so the loop has to look for failures
    // itself. It stops at the first failing seed, which keeps the report to one scenario.
    if (HasFailure()) {
      ADD_FAILURE() << "replay with REDAR_SEED=" << seed;
      return;
    }
  }
}

}  // namespace
}  // namespace redar::sync
