// `redar-sync run --once` against the real service: a fresh start, what each side made reaching the
// other, renames staying renames, conflicts, removals to the other side's trash, a held mass
// removal, and a pass killed in the middle of its uploads.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <limits>

#include "digests.hpp"
#include "loopback_relay.hpp"
#include "redar/sync/journal.hpp"
#include "redar/sync/state_dir.hpp"
#include "run_fixture.hpp"

namespace redar::sync::engine::testing {
namespace {

namespace fs = std::filesystem;
using redar::testing::LoopbackRelay;
using redar::testing::random_bytes;
using redar::testing::sha256_hex;

TEST_F(RunOnce, AFreshFolderAndAFreshAccountHaveNothingToDo) {
  const auto ran = run();
  EXPECT_EQ(ran.code, 0) << ran.err;
  EXPECT_EQ(ran.out, "in sync (0 operations)\n");
  EXPECT_TRUE(local_tree().empty());
  EXPECT_TRUE(drive_tree().empty());
  // The folder got its marker; a second pass finds nothing either.
  EXPECT_TRUE(fs::exists(folder() / ".redar-sync"));
  converge();
}

TEST_F(RunOnce, WhatTheFolderHoldsReachesTheDrive) {
  write("notes.txt", "first notes\n");
  write(".hidden", "hidden files are synced too");
  write("Photos/2026/beach.jpg", random_bytes(300000, 1));
  write("Photos/empty", "");
  fs::create_directories(folder() / "Empty folder");
  converge();
  const auto tree = drive_tree();
  ASSERT_TRUE(tree.count("Photos/2026/beach.jpg"));
  EXPECT_EQ(tree.at("Photos/2026/beach.jpg").item.hash, sha256_hex(random_bytes(300000, 1)));
  EXPECT_EQ(tree.at("Empty folder").item.kind, Kind::folder);
}

TEST_F(RunOnce, WhatTheDriveHoldsReachesTheFolder) {
  const auto docs = client.create_folder(std::nullopt, Name::of("Docs"));
  const auto inner = client.create_folder(docs.item.uid, Name::of("Inner"));
  upload(inner.item.uid, "report.pdf", random_bytes(200000, 2));
  upload(std::nullopt, "todo.txt", "milk\n");
  // And one through plain HTTP, as the web app sends it.
  auto http = service.client();
  const auto sent = redar::testing::upload(http, token, "web.txt", "from the browser");
  ASSERT_TRUE(sent);
  ASSERT_EQ(sent->status, 201);
  converge();
  EXPECT_EQ(read("Docs/Inner/report.pdf"), random_bytes(200000, 2));
  EXPECT_EQ(read("web.txt"), "from the browser");
  // No temporary of a download is left behind.
  for (const auto& [path, hash] : local_tree()) EXPECT_EQ(path.find(".redar-sync-"), std::string::npos) << path;
}

// A rename or move made on one side is made on the other as a rename: the drive's item keeps its
// uid, the local file its inode.
TEST_F(RunOnce, ARenameOnEitherSideStaysARename) {
  for (const bool on_the_drive : {false, true}) {
    SCOPED_TRACE(on_the_drive ? "renamed on the drive" : "renamed locally");
    const std::string top = on_the_drive ? "Remote" : "Local";
    write(top + "/a.txt", "a's content " + top);
    write(top + "/Sub/b.bin", random_bytes(50000, on_the_drive ? 3 : 4));
    converge();
    const auto before = drive_tree();
    const Uid a = before.at(top + "/a.txt").item.uid, sub = before.at(top + "/Sub").item.uid;
    const ino_t a_inode = inode(top + "/a.txt"), b_inode = inode(top + "/Sub/b.bin");
    if (on_the_drive) {
      const auto folder_item = before.at(top).item;
      client.move(a, before.at(top + "/a.txt").item.version, folder_item.uid, Name::of("renamed.txt"));
      client.move(sub, before.at(top + "/Sub").item.version, std::nullopt, Name::of(top + " Sub moved"));
    } else {
      fs::rename(folder() / top / "a.txt", folder() / top / "renamed.txt");
      fs::rename(folder() / top / "Sub", folder() / (top + " Sub moved"));
    }
    converge();
    const auto after = drive_tree();
    ASSERT_TRUE(after.count(top + "/renamed.txt"));
    EXPECT_EQ(after.at(top + "/renamed.txt").item.uid, a);
    ASSERT_TRUE(after.count(top + " Sub moved"));
    EXPECT_EQ(after.at(top + " Sub moved").item.uid, sub);
    EXPECT_EQ(inode(top + "/renamed.txt"), a_inode);
    EXPECT_EQ(inode(top + " Sub moved/b.bin"), b_inode);
  }
}

// New content on one side replaces the other side's: the drive's item and the local file stay the
// same item at the same path, with the new content, small or sent in resumable parts.
TEST_F(RunOnce, AnEditOnOneSideReachesTheOther) {
  struct Case {
    std::string name;
    bool on_the_drive;
    std::size_t size;
  };
  const std::vector<Case> cases{
      {"small local edit", false, 1000}, {"large local edit", false, (9u << 20) + 7}, {"drive edit", true, 5000}};
  for (const auto& c : cases) write(c.name, "before the edit");
  converge();
  const auto before = drive_tree();
  for (const auto& c : cases) {
    const std::string content = random_bytes(c.size, static_cast<unsigned>(c.size));
    if (!c.on_the_drive) {
      write(c.name, content);
      continue;
    }
    const fs::path file = dir_ / "home" / "edit";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
    const auto& item = before.at(c.name).item;
    client.upload_content({file, stamp_of(file), std::nullopt}, item.uid, item.version);
  }
  std::map<std::string, ino_t> inodes;
  for (const auto& c : cases) inodes[c.name] = inode(c.name);
  converge();
  const auto after = drive_tree();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string content = random_bytes(c.size, static_cast<unsigned>(c.size));
    EXPECT_EQ(read(c.name), content);
    EXPECT_EQ(after.at(c.name).item.uid, before.at(c.name).item.uid);
    EXPECT_EQ(after.at(c.name).item.hash, sha256_hex(content));
    // A local edit is sent from the file in place; a downloaded one replaces it atomically.
    if (!c.on_the_drive) {
      EXPECT_EQ(inode(c.name), inodes[c.name]);
    }
  }
}

TEST_F(RunOnce, AnEditOnBothSidesKeepsBothVersionsOnBothSides) {
  write("plan.txt", "the plan as agreed");
  converge();
  const auto synced = drive_tree().at("plan.txt").item;
  write("plan.txt", "the local edit");
  // The drive's edit: new content for the same item.
  const fs::path remote_copy = dir_ / "home" / "edit";
  std::ofstream(remote_copy, std::ios::binary) << "the drive's edit";
  client.upload_content({remote_copy, stamp_of(remote_copy), std::nullopt}, synced.uid, synced.version);
  converge();
  EXPECT_EQ(read("plan.txt"), "the drive's edit");
  std::vector<std::string> copies;
  for (const auto& [path, hash] : local_tree())
    if (path.find("plan (copia in conflitto ") == 0) copies.push_back(path);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(read(copies[0]), "the local edit");
  EXPECT_EQ(copies[0].substr(copies[0].size() - 5), ").txt");
  // The drive's version kept its item.
  EXPECT_EQ(drive_tree().at("plan.txt").item.uid, synced.uid);
}

// A removal on one side moves the item to the other side's trash: the drive's trash (the item is
// still there, trashed, with its uid), or the desktop's (the file whole under Trash/files).
TEST_F(RunOnce, ARemovalGoesToTheOtherSidesTrash) {
  write("Local gone/inside.txt", "removed locally");
  write("remote gone.txt", "removed on the drive");
  write("kept.txt", "stays");
  converge();
  const auto before = drive_tree();
  const Uid local_gone = before.at("Local gone").item.uid;
  const Uid inside = before.at("Local gone/inside.txt").item.uid;
  fs::remove_all(folder() / "Local gone");
  const auto remote_gone = before.at("remote gone.txt").item;
  client.trash(remote_gone.uid, remote_gone.version);
  converge();

  const auto records = drive_records();
  ASSERT_TRUE(records.count(local_gone));
  EXPECT_TRUE(records.at(local_gone).in_trash);
  // The file inside went along with its folder, not removed for good.
  EXPECT_TRUE(records.count(inside));
  EXPECT_FALSE(fs::exists(folder() / "remote gone.txt"));
  std::ifstream trashed(trash_files() / "remote gone.txt");
  std::string content((std::istreambuf_iterator<char>(trashed)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "removed on the drive");
  EXPECT_EQ(read("kept.txt"), "stays");
}

// Twelve of fourteen synced files removed: held, and the message counts them (the desktop's question
// reads the number from it).
TEST_F(RunOnce, AMassRemovalIsHeldUntilAllowed) {
  for (int i = 0; i < 14; ++i) write("many/file " + std::to_string(i), "content " + std::to_string(i));
  converge();
  for (int i = 0; i < 12; ++i) fs::remove(folder() / "many" / ("file " + std::to_string(i)));

  const auto held = run();
  EXPECT_EQ(held.code, 1);
  EXPECT_EQ(held.out, "");
  EXPECT_NE(held.err.find("--allow-mass-removal"), std::string::npos) << held.err;
  EXPECT_EQ(held.err.rfind("redar-sync: held: this pass would remove 12 of the 14 synced files", 0), 0u) << held.err;
  EXPECT_EQ(status_line(*Journal::read_status(journal_file(folder()))), "held");
  EXPECT_EQ(drive_tree().size(), 15u);  // the folder and its fourteen files

  const auto allowed = run({"--allow-mass-removal"});
  EXPECT_EQ(allowed.code, 0) << allowed.err;
  std::size_t trashed = 0;
  for (const auto& [uid, record] : drive_records()) trashed += record.in_trash;
  EXPECT_EQ(trashed, 12u);
  converge();
}

// A cursor the service no longer serves: the feed is read again from nothing, and what the stored
// tree held that the drive does not (an item the journal kept from before) is gone with it.
TEST_F(RunOnce, AnExpiredCursorReadsTheFeedAgainFromNothing) {
  write("kept.txt", "kept");
  converge();
  {
    auto journal = Journal::open(journal_file(folder()), {service.origin(), email});
    RemoteItem ghost{Uid("no-such-item"), std::nullopt, "ghost.txt", Kind::file, 1, sha256_hex("boo"), 3};
    journal.apply_feed_page({FeedItem{ghost, false}}, "not a cursor the service gave");
  }
  upload(std::nullopt, "new.txt", "made meanwhile");
  converge();
  EXPECT_EQ(read("new.txt"), "made meanwhile");
  EXPECT_FALSE(fs::exists(folder() / "ghost.txt"));
}

// A folder that is no longer the one that was synced, or a journal another engine holds, stops the
// pass with one line before anything is removed on the drive.
TEST_F(RunOnce, APassThatCannotGoOnStopsWithOneLine) {
  write("a.txt", "a");
  write("Sub/b.txt", "b");
  converge();
  struct Case {
    std::string what;
    std::function<void()> change, undo;
    std::string error;   // the start of the error line
    std::string status;  // the state `status` prints afterwards ("" when the pass never began)
  };
  std::optional<Journal> held;
  const fs::path aside = dir_ / "aside";
  const std::vector<Case> cases{
      {"the marker removed", [&] { fs::rename(folder() / ".redar-sync", aside); },
       [&] { fs::rename(aside, folder() / ".redar-sync"); }, "redar-sync: " + folder().string() + ": ", "error: "},
      {"another folder in its place",
       [&] {
         fs::rename(folder(), aside);
         fs::create_directory(folder());
       },
       [&] {
         fs::remove_all(folder());
         fs::rename(aside, folder());
       },
       "redar-sync: " + folder().string() + ": ", "error: "},
      {"another engine on the folder",
       [&] {
         held.emplace(Journal::open(journal_file(folder()), {service.origin(), email}));
       },
       [&] { held.reset(); }, "redar-sync: another redar-sync is syncing " + folder().string(), ""},
  };
  const auto drive_before = drive_tree();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    const auto ran = run();
    EXPECT_EQ(ran.code, 1);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err.rfind(c.error, 0), 0u) << ran.err;
    EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
    if (!c.status.empty()) {
      EXPECT_EQ(status_line(*Journal::read_status(journal_file(folder()))).rfind(c.status, 0), 0u);
    }
    c.undo();
    EXPECT_EQ(drive_tree().size(), drive_before.size());
  }
  // Put back, the folder syncs again, and nothing was lost meanwhile.
  converge();
  EXPECT_EQ(drive_tree().size(), drive_before.size());
}

TEST_F(RunOnce, AServiceThatDoesNotAnswerLeavesTheFolderOffline) {
  int port = 0;
  {
    // A port that was free a moment ago: nothing listens on it.
    LoopbackRelay front(service.port());
    port = front.port();
  }
  sync_through("http://127.0.0.1:" + std::to_string(port));
  write("waiting.txt", "for the service");
  const auto ran = run();
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(ran.err.rfind("redar-sync: offline: ", 0), 0u) << ran.err;
  EXPECT_EQ(status_line(*Journal::read_status(journal_file(folder()))), "offline");
  EXPECT_EQ(read("waiting.txt"), "for the service");
}

// A service shedding load (503 with Retry-After) is asked again as it says: a few refusals only
// delay the pass, a service that goes on refusing leaves the folder offline.
TEST_F(RunOnce, AThrottlingServiceIsAskedAgainThenTheFolderIsOffline) {
  LoopbackRelay front(service.port());
  sync_through(front_origin(front));
  struct Case {
    int refusals;
    int code;
    std::string status;
  };
  const std::vector<Case> cases{{2, 0, "idle"}, {1000, 1, "offline"}};
  int refused = 0;
  for (const auto& [refusals, code, status] : cases) {
    SCOPED_TRACE(status);
    write(status + ".txt", "sent when the service lets it");
    front.refuse_next(refusals);
    const auto ran = run();
    EXPECT_EQ(ran.code, code) << ran.err;
    EXPECT_EQ(status_line(*Journal::read_status(journal_file(folder()))), status);
    // Asked once, then again a bounded number of times.
    EXPECT_EQ(front.refused() - refused, std::min(refusals, 5));
    refused = front.refused();
    EXPECT_EQ(drive_tree().count(status + ".txt"), code == 0 ? 1u : 0u);
  }
}

// A pending upload the service can no longer continue (gone, or answered with something no
// resumable upload answers) is uploaded again from the start, once, rather than stopping every pass.
TEST_F(RunOnce, APendingUploadTheServiceCannotContinueStartsAgain) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"gone", "/api/redar/uploads/0123456789abcdef0123456789abcdef"},
      {"not an upload", "/api/auth/login"},
  };
  converge();
  for (const auto& [what, url_path] : cases) {
    SCOPED_TRACE(what);
    const std::string name = what + ".bin", content = random_bytes((8u << 20) + 100, 7);
    write(name, content);
    {
      auto journal = Journal::open(journal_file(folder()), {service.origin(), email});
      journal.put_upload({Path::of(name), stamp_of(folder() / name), sha256_hex(content), content.size(), std::nullopt,
                          service.origin() + url_path});
    }
    converge();
    EXPECT_EQ(drive_tree().at(name).item.hash, sha256_hex(content));
    EXPECT_TRUE(Journal::open(journal_file(folder()), {service.origin(), email}).uploads().empty());
  }
}

// A pass killed with SIGKILL while it sends several large files (resumable uploads), then another
// pass: every file is on the drive once, with its content, and no upload is left open on the
// service. Killed amid a part, the next pass resumes the upload from what the service holds; killed
// once the service had finished an upload but before the client heard, the next pass does not make
// the file a second time. The passes go through a front that counts the bytes they send, and kills
// the first pass at an exact point.
TEST_F(RunOnce, APassKilledAmidItsUploadsResumesAndConvergesOnTheNextOne) {
  constexpr int kFiles = 4;
  constexpr std::uint64_t kSize = (10u << 20) + 12345;
  struct Case {
    std::string folder;
    // Whether to kill now, given the bytes the client sent so far or a piece of an answer.
    std::function<bool(std::uint64_t sent, std::string_view answer)> kill_at;
    bool resumes;  // the next pass sends less than the missing files
  };
  const std::string finished = "Upload-Offset: " + std::to_string(kSize) + "\r\n";
  const std::vector<Case> cases{
      // Amid the second file, early in its second part (parts are 4 MiB, each sent once the one
      // before was acknowledged): the service holds its first part, and its last is still to come.
      {"amid a part", [&](std::uint64_t sent, std::string_view) { return sent >= kSize + (5u << 20); }, true},
      // The service's answer to an upload's last part, held back from the client.
      {"before the client heard of a finished upload",
       [&](std::uint64_t, std::string_view answer) { return answer.find(finished) != std::string_view::npos; }, false},
  };
  std::atomic<pid_t> pid{0};
  std::atomic<bool> fired{false};
  const Case* current = nullptr;
  LoopbackRelay front(service.port());
  const auto kill_if = [&](std::uint64_t sent, std::string_view answer) {
    if (pid > 0 && current->kill_at(sent, answer) && !fired.exchange(true)) ::kill(pid, SIGKILL);
  };
  front.set_tap([&](std::uint64_t sent) { kill_if(sent, {}); });
  front.set_answer_tap([&](std::string_view answer) { kill_if(0, answer); });
  sync_through(front_origin(front));
  std::size_t files = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const auto path = [&](int i) { return c.folder + "/file" + std::to_string(i) + ".bin"; };
    const auto content = [&](int i) { return random_bytes(kSize, static_cast<unsigned>(10 + i + files)); };
    for (int i = 0; i < kFiles; ++i) write(path(i), content(i));
    current = &c;
    fired = false;
    pid = start();
    const auto killed = finish(pid);
    pid = 0;
    ASSERT_TRUE(killed.killed) << killed.err;
    std::uint64_t missing = 0;
    {
      const auto tree = drive_tree();
      for (int i = 0; i < kFiles; ++i) missing += !tree.count(path(i));
      ASSERT_GT(missing, 0u);
      // The killed pass left its upload in the journal (the lock went with the process).
      const auto journal = Journal::open(journal_file(folder()), {front_origin(front), email});
      EXPECT_EQ(journal.uploads().size(), 1u);
    }

    const auto sent_before = front.sent_upstream();
    converge();
    // Started again, the missing files would take all their bytes; resumed, less.
    if (c.resumes) {
      EXPECT_LT(front.sent_upstream() - sent_before, missing * kSize);
    }
    const auto tree = drive_tree();
    for (int i = 0; i < kFiles; ++i) {
      ASSERT_TRUE(tree.count(path(i))) << path(i);
      EXPECT_EQ(tree.at(path(i)).item.hash, sha256_hex(content(i))) << path(i);
    }
    files += kFiles;
    // Each file once: no numbered second copy of a finished upload.
    EXPECT_EQ(tree.size(), files + (&c - cases.data()) + 1);
    EXPECT_EQ(service.unfinished_uploads(), 0u);
    EXPECT_EQ(service.stored_objects(), files);
  }
}

}  // namespace
}  // namespace redar::sync::engine::testing
