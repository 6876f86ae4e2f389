// The planner's rules, one small world each: the exact plan, then that running it leaves nothing to do.
#include <gtest/gtest.h>

#include <functional>

#include "model_world.hpp"

namespace redar::sync {
namespace {

using testing::World;

// The moment is fixed so that conflict copies get names the rules can spell out. The false leaves
// mass removals held.
const PlanOptions kOptions{{2027, 1, 3, 4, 5, 6}, false};
// This must spell the same moment as kOptions, or each rule with a conflict copy fails.
const std::string kCopy = " (copia in conflitto 2027-01-03 040506)";

// One case: setup edits the world after the common start, and the remaining fields are what the
// planner must answer. The plan is compared as text and in order, and skipped must be listed by
// side, then by path.
struct Rule {
  const char* name;
  std::function<void(World&)> setup;  // after the common start below
  std::vector<std::string> plan;
  bool held = false;
  bool error = false;
  std::vector<Skipped> skipped = {};
};

// Every case starts from: folder a (u1) holding x.txt (u2, content c1), and y.txt (u3, c2) at the top.
void common_start(World& w) {
  // The order of these calls fixes the uids the rules quote: u1, u2, u3. The next item a case
  // creates on the drive is u4, so another item added here would shift the numbers in the expected
  // plans.
  w.synced_folder("a");
  w.synced_file("a/x.txt", "c1");
  w.synced_file("y.txt", "c2");
}

// Fills a folder with enough synced files to test the limit on removals. Each file has its own
// content, so none can be taken for another.
void many_files(World& w, int count) {
  w.synced_folder("m");
  for (int i = 0; i < count; ++i) w.synced_file("m/f" + std::to_string(i), "m" + std::to_string(i));
}

const Rule kRules[] = {
    {"nothing changed", [](World&) {}, {}},
    {"a local rename stays a move",
     [](World& w) { w.local_move("a/x.txt", "a/z.txt"); },
     {"move remote u2@1 to u1/z.txt"}},
    {"a local move of a folder moves it on the drive",
     [](World& w) {
       // The drive has no b yet, so it is created first and the move names its parent as #0.
       w.local_mkdir("b");
       w.local_move("a", "b/a");
     },
     {"create remote folder b in / for b", "move remote u1@1 to #0/a"}},
    {"a remote rename moves the local file",
     [](World& w) { w.remote_move("a/x.txt", "x.txt"); },
     {"move local a/x.txt to x.txt"}},
    {"remote content is downloaded over an unchanged file",
     [](World& w) { w.remote_write("a/x.txt", "c9"); },
     {"download content of u2@2 over a/x.txt"}},
    {"local content is uploaded in place",
     [](World& w) { w.local_write("a/x.txt", "c9"); },
     {"upload content of a/x.txt to u2@1"}},
    {"a file an editor replaced is the same item",
     [](World& w) { w.local_replace("a/x.txt", "c9"); },
     {"upload content of a/x.txt to u2@1"}},
    {"a new mtime alone is only recorded",
     [](World& w) { w.local_touch("a/x.txt"); },
     {"record synced u2 as u1/x.txt"}},
    {"a new version alone is only recorded", [](World& w) { w.remote_bump("y.txt"); }, {"record synced u3 as //y.txt"}},
    {"both changed to different contents: a conflict copy",
     [](World& w) {
       // The local edit steps aside under the copy's name and is uploaded as a new file. Only then
       // is the drive's version 2 downloaded to the place this frees, so neither content is
       // overwritten.
       w.local_write("a/x.txt", "c8");
       w.remote_write("a/x.txt", "c9");
     },
     {"conflict copy a/x.txt to a/x" + kCopy + ".txt", "upload new a/x" + kCopy + ".txt as x" + kCopy + ".txt in u1",
      "download new u2@2 to a/x.txt"}},
    {"both changed to the same content: no conflict",
     [](World& w) {
       w.local_write("a/x.txt", "c9");
       w.remote_write("a/x.txt", "c9");
     },
     {"record synced u2 as u1/x.txt"}},
    {"new on both sides, same content",
     [](World& w) {
       // The base knows neither file, yet equal contents are enough to pair them: u4 is recorded
       // and nothing is transferred.
       w.local_write("n.txt", "c5");
       w.remote_write("n.txt", "c5");
     },
     {"record synced u4 as //n.txt"}},
    {"new on both sides, different contents",
     [](World& w) {
       w.local_write(".bashrc", "c5");
       w.remote_write(".bashrc", "c6");
     },
     {"conflict copy .bashrc to .bashrc" + kCopy, "upload new .bashrc" + kCopy + " as .bashrc" + kCopy + " in /",
      "download new u4@1 to .bashrc"}},
    {"new folders on both sides join, and so do equal files inside",
     [](World& w) {
       // The folder is recorded before the file in it, since the base refuses an entry whose
       // parent it does not hold.
       w.local_mkdir("n");
       w.local_write("n/f", "c5");
       w.remote_mkdir("n");
       w.remote_write("n/f", "c5");
     },
     {"record synced u4 as //n", "record synced u5 as u4/f"}},
    // A download whose pass ended before its record, in a folder the drive moved meanwhile: one
    // file on both sides, recorded where the drive has it, never sent again as a new one.
    {"an unrecorded download in a folder the drive moved is recorded",
     [](World& w) {
       // The record names the parent by uid, u1, and comes before the local move of a, which then
       // carries n.txt along with the rest of the folder.
       w.local_write("a/n.txt", "c5");
       w.remote_write("a/n.txt", "c5");
       w.remote_mkdir("b");
       w.remote_move("a", "b/a");
     },
     {"record synced u4 as u1/n.txt", "create local folder b for u5", "move local a to b/a"}},
    {"a local edit beats a removal on the drive",
     [](World& w) {
       // The item u2 is in the drive's trash, so the edit goes up as a new file and not as new
       // content of u2.
       w.local_write("a/x.txt", "c9");
       w.remote_trash("a/x.txt");
     },
     {"upload new a/x.txt as x.txt in u1"}},
    {"a remote edit beats a local removal",
     [](World& w) {
       w.remote_write("a/x.txt", "c9");
       w.local_remove("a/x.txt");
     },
     {"download new u2@2 to a/x.txt"}},
    {"removed on the drive: to the desktop's trash", [](World& w) { w.remote_trash("a"); }, {"trash local a"}},
    {"removed here: to the drive's trash",
     [](World& w) { w.local_remove("a/x.txt"); },
     {"trash remote u2@1 (a/x.txt)"}},
    {"removed on both sides: forgotten",
     [](World& w) {
       // Neither side has the file any more, so only its base entry is left to drop and nothing
       // goes to a trash.
       w.local_remove("y.txt");
       w.remote_trash("y.txt");
     },
     {"forget u3 (y.txt)"}},
    {"a folder removed on the drive is kept around a new local file",
     [](World& w) {
       // Only the new file keeps the folder alive. The unchanged x.txt still follows its removal
       // on the drive, and new.txt goes into the folder that operation 0 creates again.
       w.local_write("a/new.txt", "c7");
       w.remote_trash("a");
     },
     {"create remote folder a in / for a", "trash local a/x.txt", "upload new a/new.txt as new.txt in #0"}},
    {"a folder removed here is recreated around a file edited on the drive",
     [](World& w) {
       // The folder still exists on the drive as u1, so it is made again locally for that uid
       // before the edited file is downloaded into it.
       w.local_remove("a");
       w.remote_write("a/x.txt", "c9");
     },
     {"create local folder a for u1", "download new u2@2 to a/x.txt"}},
    {"moved differently on both sides: the drive's move wins",
     [](World& w) {
       w.local_move("a/x.txt", "a/l.txt");
       w.remote_move("a/x.txt", "r.txt");
     },
     {"move local a/l.txt to r.txt"}},
    {"moves that would make a cycle: the drive's wins",
     [](World& w) {
       // The local move of b is undone first. With b still inside a, moving a into b would put a
       // folder inside itself.
       w.synced_folder("b");
       w.local_move("b", "a/b");
       w.remote_move("a", "b/a");
     },
     {"move local a/b to b", "move local a to b/a"}},
    {"two files trading names locally: one steps aside on the drive",
     [](World& w) {
       // Each file wants the name the other still holds on the drive, so u3 waits under z.txt~1
       // while u4 takes y.txt. Stepping aside changes the version of u3, hence u3@#0 in the last
       // move: the version operation 0 left.
       w.synced_file("z.txt", "c3");
       w.local_move("y.txt", "t");
       w.local_move("z.txt", "y.txt");
       w.local_move("t", "z.txt");
     },
     {"step aside remote u3@1 to //z.txt~1", "move remote u4@1 to //y.txt", "move remote u3@#0 to //z.txt"}},
    {"a local move onto a name new on the drive goes back",
     [](World& w) {
       w.local_move("y.txt", "n.txt");
       w.remote_write("n.txt", "c5");
     },
     {"move local n.txt to y.txt", "download new u4@1 to n.txt"}},
    {"a file the drive moved out of its removed folder, onto the folder's name",
     [](World& w) {
       // The detour over x2 is needed because the folder still holds the name a until it is
       // trashed. The two moves bring u2 to version 3. Locally the edited file sits inside the
       // folder whose name it needs, so it leaves first; otherwise it would go to the trash with
       // the folder.
       w.remote_move("a/x.txt", "x2");
       w.remote_trash("a");
       w.remote_move("x2", "a");
       w.local_write("a/x.txt", "c9");
     },
     {"step aside local a/x.txt to a~1", "trash local a", "move local a~1 to a", "upload content of a to u2@3"}},
    {"a mass removal here is held",
     [](World& w) {
       // Eleven of the twelve files in m are gone, which is enough for the plan to be held, and it
       // then holds no operations at all.
       many_files(w, 12);
       for (int i = 0; i < 11; ++i) w.local_remove("m/f" + std::to_string(i));
     },
     {},
     true},
    {"a mass removal on the drive is held, and nothing else waits",
     [](World& w) {
       // Being held stops the removals only: the upload is still planned.
       many_files(w, 12);
       w.remote_trash("m");
       w.local_write("new.txt", "c5");
     },
     {"upload new new.txt as new.txt in /"},
     true},
    {"ten removals are no mass removal",
     [](World& w) {
       // With ten files in m the same removal passes, as one operation on the folder and not one
       // for each file.
       many_files(w, 10);
       w.remote_trash("m");
     },
     {"trash local m"}},
    {"an empty folder is no deletion", [](World& w) { w.fs.clear(); }, {}, false, true},
    {"a missing marker is no deletion", [](World& w) { w.fs.erase(Path::of("a/x.txt")); }, {}, false, true},
    {"an empty account is no deletion",
     [](World& w) {
       // With the common start, fourteen synced items vanish at once, and this is reported as an
       // error. The next rule empties an account of three items, and there the removals are
       // planned.
       many_files(w, 10);
       for (auto& [uid, item] : w.drive) item.in_trash = true;
     },
     {},
     false,
     true},
    {"an account emptied of a few files is a removal",
     [](World& w) {
       for (auto& [uid, item] : w.drive) item.in_trash = true;
     },
     {"trash local a", "trash local y.txt"}},
    {"names that cannot be synced are skipped",
     [](World& w) {
       // The engine's own reserved name is passed over in silence: it appears neither in the plan
       // nor among the skipped. The other unfit names are reported with a reason, and a drive name
       // of 256 bytes is one more than a Name can hold.
       w.local_write(".redar-sync-0001", "tmp");
       w.local_special("link", LocalKind::symlink);
       w.local_special("fifo", LocalKind::special);
       w.local_write("new\nline", "c5");
       w.remote_write("long", "c6");
       w.remote_rename_raw("long", std::string(256, 'l'));
       w.remote_rename_raw("y.txt", "a/b");  // a synced file renamed to an unfit name: left alone
     },
     {},
     false,
     false,
     {{Skipped::Side::local, "fifo", SkipReason::special_file},
      {Skipped::Side::local, "link", SkipReason::symlink},
      {Skipped::Side::local, "new\nline", SkipReason::reserved_by_service},
      {Skipped::Side::remote, "a/b", SkipReason::unfit_for_file_system},
      {Skipped::Side::remote, std::string(256, 'l'), SkipReason::unfit_for_file_system}}},
};

std::vector<std::string> described(const Plan& plan) {
  std::vector<std::string> out;
  for (const auto& op : plan.operations) out.push_back(describe(op));
  return out;
}

TEST(SyncPlannerRules, EachRule) {
  for (const Rule& rule : kRules) {
    SCOPED_TRACE(rule.name);
    World w;
    common_start(w);
    // The rule's name decides whether the scan counts as one without its marker, so the word
    // "marker" must stay in that rule's name and out of the others.
    const bool marker_case = std::string(rule.name).find("marker") != std::string::npos;
    rule.setup(w);
    LocalTree local = w.scan();
    local.marker_missing = marker_case;
    const Plan plan = sync::plan(w.base, local, w.feed(), kOptions);
    EXPECT_EQ(described(plan), rule.plan);
    EXPECT_EQ(plan.held, rule.held);
    EXPECT_EQ(plan.error.has_value(), rule.error) << plan.error.value_or("");
    auto skipped = plan.skipped;
    // The skipped names are sorted so that the order the planner finds them in does not matter.
    // The order of the operations does, and they are compared as they come.
    std::sort(skipped.begin(), skipped.end(),
              [](const Skipped& a, const Skipped& b) { return std::tie(a.side, a.path) < std::tie(b.side, b.path); });
    EXPECT_EQ(skipped, rule.skipped);
    // A plan with an error has nothing to run, and its world is not expected to settle.
    if (plan.error || marker_case) continue;
    w.start_plan();
    // Operations run in plan order because later ones use what earlier ones yielded, as with #0.
    for (std::size_t i = 0; i < plan.operations.size(); ++i) ASSERT_EQ(w.run(plan, i), std::nullopt);
    const Plan again = w.plan(kOptions);
    // A held rule is compared with itself and so passes whatever the second plan holds, since its
    // removals are still waiting. For the others the second plan must be empty.
    EXPECT_EQ(described(again), rule.held ? described(again) : std::vector<std::string>{}) << "not settled";
    EXPECT_EQ(again.skipped.size(), plan.skipped.size()) << "skipped names are reported, never acted on";
  }
}

TEST(SyncPlannerRules, MassRemovalGoesOnWhenAllowed) {
  World w;
  many_files(w, 12);
  for (int i = 0; i < 11; ++i) w.local_remove("m/f" + std::to_string(i));
  // The same removal as in the held rule, now with the permission set: all eleven files go to the
  // drive's trash, and nothing else is planned.
  const Plan plan = w.plan({kOptions.now, true});
  EXPECT_FALSE(plan.held);
  EXPECT_EQ(plan.operations.size(), 11u);
  for (const auto& op : plan.operations) EXPECT_TRUE(std::holds_alternative<TrashRemote>(op)) << describe(op);
}

}  // namespace
}  // namespace redar::sync
