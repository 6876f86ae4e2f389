// The item operations a plan asks of the drive: their happy paths, and each typed refusal.
#include <gtest/gtest.h>

#include <optional>
#include <regex>

#include "drive_fixture.hpp"
#include "loopback_relay.hpp"

namespace redar::sync::remote::testing {
namespace {

using DriveOperations = DriveTest;

// Follows two folders through each operation, passing on the version from the latest record, since
// the drive refuses a stale one. No parent stands for the root.
TEST_F(DriveOperations, FoldersAreMadeMovedRenamedAndTrashed) {
  auto docs = client.create_folder(std::nullopt, Name::of("Docs"));
  EXPECT_EQ(docs.item.name, "Docs");
  EXPECT_EQ(docs.item.kind, Kind::folder);
  EXPECT_FALSE(docs.item.parent.has_value());
  auto old = client.create_folder(docs.item.uid, Name::of("Old"));
  ASSERT_TRUE(old.item.parent.has_value());
  EXPECT_EQ(*old.item.parent, docs.item.uid);

  // One move changes both the parent and the name, and must raise the version.
  auto moved = client.move(old.item.uid, old.item.version, std::nullopt, Name::of("Archivio 2026"));
  EXPECT_EQ(moved.item.name, "Archivio 2026");
  EXPECT_FALSE(moved.item.parent.has_value());
  EXPECT_GT(moved.item.version, old.item.version);
  // This needs the version from moved; the one in old is out of date by now.
  auto back = client.move(moved.item.uid, moved.item.version, docs.item.uid, Name::of("Archivio 2026"));
  ASSERT_TRUE(back.item.parent.has_value());
  EXPECT_EQ(*back.item.parent, docs.item.uid);

  // The first version of Docs still holds here, although a child was made in it, moved out and
  // moved back.
  auto trashed = client.trash(docs.item.uid, docs.item.version);
  EXPECT_TRUE(trashed.in_trash);
  // An item in the trash can still be read by its uid; it is just absent from the listings.
  EXPECT_TRUE(client.item(docs.item.uid).in_trash);
  // Only the live root's items are listed: the folder went with what it held.
  EXPECT_TRUE(listed_items().empty());
}

// Runs each refused operation against one shared set of items. The rows build on one another: the
// versions captured at the start stay right only as long as no earlier row changed anything, which
// the checks at the end confirm.
TEST_F(DriveOperations, RefusalsAreTyped) {
  auto docs = client.create_folder(std::nullopt, Name::of("Docs"));
  auto sub = client.create_folder(docs.item.uid, Name::of("Sub"));
  auto bin = client.create_folder(std::nullopt, Name::of("Bin"));
  // The record is replaced by the trashed one, so bin can serve as a parent that is in the trash.
  bin = client.trash(bin.item.uid, bin.item.version);
  auto note = client.upload_new(local_file("note", "hello"), std::nullopt, Name::of("note.txt")).record;
  const Uid unknown("no-such-item");

  struct Case {
    const char* what;
    std::function<void()> action;
    Failure failure;
    // Checked besides the failure because several codes share one: not_a_folder, invalid_name and
    // not_a_file are all Failure::name_refused.
    const char* code;
  };
  // Files and folders share one set of names within a parent, so note.txt blocks a new folder and
  // Docs blocks a new file. The actions capture the records by reference and run in the loop
  // below.
  const Case cases[] = {
      {"a stale version on a move",
       [&] { client.move(docs.item.uid, docs.item.version + 5, std::nullopt, Name::of("X")); },
       Failure::precondition_failed, "version_mismatch"},
      {"a stale version on a trash", [&] { client.trash(note.item.uid, note.item.version + 1); },
       Failure::precondition_failed, "version_mismatch"},
      {"a stale version on new content",
       [&] { client.upload_content(local_file("n2", "bye"), note.item.uid, note.item.version + 1); },
       Failure::precondition_failed, "version_mismatch"},
      {"a taken name on a move", [&] { client.move(note.item.uid, note.item.version, std::nullopt, Name::of("Docs")); },
       Failure::name_taken, "name_taken"},
      {"a taken name for a new folder", [&] { client.create_folder(std::nullopt, Name::of("note.txt")); },
       Failure::name_taken, "name_taken"},
      {"a taken name for a new file", [&] { client.upload_new(local_file("n3", "x"), std::nullopt, Name::of("Docs")); },
       Failure::name_taken, "name_taken"},
      {"a folder into itself", [&] { client.move(docs.item.uid, docs.item.version, sub.item.uid, Name::of("Docs")); },
       Failure::cycle, "cycle"},
      {"an unknown item", [&] { client.move(unknown, 1, std::nullopt, Name::of("X")); }, Failure::not_found,
       "not_found"},
      {"an unknown parent", [&] { client.create_folder(unknown, Name::of("X")); }, Failure::not_found, "not_found"},
      {"a folder in the trash as parent", [&] { client.create_folder(bin.item.uid, Name::of("X")); }, Failure::in_trash,
       "in_trash"},
      {"a file as parent", [&] { client.move(sub.item.uid, sub.item.version, note.item.uid, Name::of("Sub")); },
       Failure::name_refused, "not_a_folder"},
      {"a blank name", [&] { client.create_folder(std::nullopt, Name::of("   ")); }, Failure::name_refused,
       "invalid_name"},
      {"a control character", [&] { client.move(sub.item.uid, sub.item.version, std::nullopt, Name::of("a\tb")); },
       Failure::name_refused, "invalid_name"},
      {"new content for a folder",
       [&] { client.upload_content(local_file("n4", "x"), docs.item.uid, docs.item.version); }, Failure::name_refused,
       "not_a_file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto error = expect_failure(c.failure, c.action);
    EXPECT_EQ(error.code(), c.code) << error.what();
  }
  // The refusals changed nothing: the same items at the same versions, no numbered copy left.
  auto items = listed_items();
  EXPECT_EQ(items.size(), 3u);  // Docs, Sub and note.txt; Bin is in the trash
  // An unchanged version rules out a rename, move or trash that was refused to the caller but
  // still carried out.
  EXPECT_EQ(items.at(docs.item.uid).version, docs.item.version);
  EXPECT_EQ(items.at(note.item.uid).version, note.item.version);
  // The hash is that of the first content, so neither the refused "bye" nor another row's upload
  // replaced it.
  EXPECT_EQ(items.at(note.item.uid).hash, sha256_hex("hello"));
}

// The rename makes the version in docs stale, so the second move is refused. The error must then
// hold the item with its new name and version, letting a caller decide what to do without asking
// again.
TEST_F(DriveOperations, APreconditionFailureCarriesTheItemAsItNowIs) {
  auto docs = client.create_folder(std::nullopt, Name::of("Docs"));
  auto renamed = client.move(docs.item.uid, docs.item.version, std::nullopt, Name::of("Documenti"));
  auto error = expect_failure(Failure::precondition_failed,
                              [&] { client.move(docs.item.uid, docs.item.version, std::nullopt, Name::of("Carte")); });
  ASSERT_TRUE(error.current().has_value());
  expect_same_item(renamed.item, error.current()->item);
}

TEST_F(DriveOperations, OverTheQuotaIsTyped) {
  // A second account with room for 1000 bytes, so the fixture's own account plays no part.
  const auto small = service.add_user("bea@example.com", 1000);
  DriveClient bea(options(), small);
  auto fits = bea.upload_new(local_file("fits", std::string(600, 'a')), std::nullopt, Name::of("fits")).record;
  // 600 bytes are already stored, and another 600 would make 1200, over the 1000 allowed.
  expect_failure(Failure::quota,
                 [&] { bea.upload_new(local_file("big", std::string(600, 'b')), std::nullopt, Name::of("big")); });
  // At 1200 bytes the new content is over the quota by itself, even if the 600 it replaces were
  // given back.
  expect_failure(Failure::quota, [&] {
    bea.upload_content(local_file("bigger", std::string(1200, 'c')), fits.item.uid, fits.item.version);
  });
  auto o = options();
  // 600 bytes are over this limit, which sends the same upload down the resumable path.
  o.single_request_limit = 100;  // through a resumable upload, refused when it would begin
  DriveClient resumable(o, small);
  expect_failure(Failure::quota, [&] {
    resumable.upload_new(local_file("big", std::string(600, 'b')), std::nullopt, Name::of("big"));
  });
  // A refused upload must not leave a begun one behind on the service.
  EXPECT_EQ(service.unfinished_uploads(), 0u);
}

// The drive numbers a taken folder name ("Docs (1)"), and the client takes the numbered folder away
// again; another device may have put a file in it meanwhile (the folder's version does not show
// that), so the folder goes to the trash, with the file, never away for good.
TEST_F(DriveOperations, ANumberedFolderGoesToTheTrashWithWhatAnotherDevicePutInIt) {
  client.create_folder(std::nullopt, Name::of("Docs"));
  // Stands between one client and the service, so the test can act at the moment an answer is on
  // its way back.
  redar::testing::LoopbackRelay relay(service.port());
  std::optional<ItemRecord> theirs;
  relay.set_answer_tap([&](std::string_view piece) {
    std::cmatch made;
    static const std::regex kUid(R"re("uid"\s*:\s*"([^"]+)")re");
    // Acts once, on the first piece that holds both the numbered name and a uid. Pieces without
    // them pass by, and if none matches, the check on theirs below says so.
    if (theirs || piece.find(R"x("name":"Docs (1)")x") == std::string_view::npos ||
        !std::regex_search(piece.begin(), piece.end(), made, kUid))
      return;
    // Before the answer reaches the client: the other device's file lands in the new folder.
    theirs = client.upload_new(local_file("theirs", "their words"), Uid(made[1].str()), Name::of("theirs.txt")).record;
  });
  auto o = options();
  // Only the origin differs from the fixture's client; the token is the same, so both act on one
  // account.
  o.origin = "http://127.0.0.1:" + std::to_string(relay.port());
  DriveClient through_relay(o, token);
  // The caller must see a taken name even though the drive did make a folder, under another name.
  expect_failure(Failure::name_taken, [&] { through_relay.create_folder(std::nullopt, Name::of("Docs")); });
  ASSERT_TRUE(theirs.has_value()) << "the numbered folder's answer was not seen";
  std::optional<ItemRecord> kept;
  // Reading the item must succeed: had the folder been deleted for good with its contents, the
  // file would be gone and this would throw.
  ASSERT_NO_THROW(kept = client.item(theirs->item.uid));
  EXPECT_TRUE(kept->in_trash);
  EXPECT_EQ(kept->item.hash, sha256_hex("their words"));
  EXPECT_EQ(listed_items().size(), 1u);  // Docs alone is live
}

}  // namespace
}  // namespace redar::sync::remote::testing
