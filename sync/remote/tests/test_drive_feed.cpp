// The change feed and its long-poll: pages applied to a RemoteTree give the account's listings after
// random edits; an expired cursor is a typed answer; a wait is woken by a change and stopped at once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <thread>

#include "drive_fixture.hpp"

namespace redar::sync::remote::testing {
namespace {

using namespace std::chrono_literals;
using DriveFeed = DriveTest;

// Takes a fixed seed from REDAR_SEED to replay a failed run, or else a fresh one. A value that
// doesn't start with a number makes std::stoul throw.
unsigned seed_from_environment() {
  if (const char* given = std::getenv("REDAR_SEED")) return static_cast<unsigned>(std::stoul(given));
  return std::random_device()();
}

// Random edits of the account through the client under test and the service's other routes.
class RandomEditor {
 public:
  RandomEditor(DriveTest& test, DriveClient& client, unsigned seed) : test_(test), client_(client), random_(seed) {}

  // Makes one random edit. The listings are read afresh first, so the versions passed along are
  // current and a version mismatch is not an expected refusal here.
  void edit() {
    auto live = test_.listed_items();
    // These pointers lead into live, which must stay unchanged until the edit is done.
    std::vector<const RemoteItem*> items, folders;
    for (const auto& [uid, item] : live) {
      items.push_back(&item);
      if (item.kind == Kind::folder) folders.push_back(&item);
    }
    auto folder = [&]() -> std::optional<Uid> {
      // The root is chosen when there is no folder, and otherwise about one time in three.
      if (folders.empty() || pick(3) == 0) return std::nullopt;
      return folders[pick(folders.size())]->uid;
    };
    // Six letters with or without ".txt" give just twelve names, so edits often meet a taken name.
    auto name = [&] { return Name::of(std::string(1, static_cast<char>('a' + pick(6))) + (pick(2) ? ".txt" : "")); };
    try {
      // With nothing live, the pick is 0 or 1, the two edits that need no item. Otherwise it is 0
      // to 7, where moves hold two of the eight numbers and 7 falls to the default.
      switch (items.empty() ? pick(2) : pick(8)) {
        case 0:
          client_.create_folder(folder(), name());
          break;
        case 1: {
          auto n = name();
          client_.upload_new(test_.local_file("edit", random_content(pick(300), static_cast<unsigned>(pick(1000)))),
                             folder(), n);
          break;
        }
        case 2:
        case 3: {
          const auto& item = *items[pick(items.size())];
          client_.move(item.uid, item.version, folder(), name());
          break;
        }
        case 4: {
          const auto& item = *items[pick(items.size())];
          client_.trash(item.uid, item.version);
          break;
        }
        case 5:
          restore_one();
          break;
        case 6: {
          auto http = test_.service.client();
          const auto& item = *items[pick(items.size())];
          http.Delete("/api/redar/files/" + item.uid.str(), redar::testing::bearer(test_.token));
          break;
        }
        default: {
          // Gives new content to the first file in uid order, and does nothing when the account
          // holds just folders.
          for (const auto* item : items)
            if (item->kind == Kind::file) {
              client_.upload_content(test_.local_file("edit", random_content(pick(200), 7)), item->uid, item->version);
              break;
            }
        }
      }
    } catch (const DriveError& e) {
      // Random edits meet the drive's refusals (a taken name, a cycle); those change nothing.
      if (e.failure() != Failure::name_taken && e.failure() != Failure::cycle) throw;
    }
  }

 private:
  // Returns 0 to n - 1. n must be at least 1, since 0 would wrap to a huge upper bound; callers
  // check for empty lists first.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

  void restore_one() {
    auto http = test_.service.client();
    auto trash = redar::testing::body_of(redar::testing::list(http, test_.token, "?deleted=true"))["files"];
    if (trash.empty()) return;
    const auto uid = trash[pick(trash.size())]["uid"].get<std::string>();
    // The answer is not looked at: a refused restore is as good an edit as any here, since the
    // test compares end states.
    redar::testing::put_json(http, test_.token, uid, {{"isDeleted", false}});
  }

  DriveTest& test_;
  DriveClient& client_;
  std::mt19937 random_;
};

// Equal sizes plus finding each listed item prove that both sides hold the same set. The fatal
// checks return from this helper alone, so a caller that must stop has to ask HasFailure() itself.
void expect_tree_is(const std::map<Uid, RemoteItem>& listed, const RemoteTree& tree) {
  ASSERT_EQ(listed.size(), tree.items().size());
  for (const auto& [uid, item] : listed) {
    const auto* found = tree.find(uid);
    ASSERT_NE(found, nullptr) << item.name;
    expect_same_item(item, *found);
  }
}

// The cursor and the tree live across the rounds, so each round reads what its own eight edits
// added and applies it to the earlier state. A limit of 3 changes makes paging likely within a
// round.
TEST_F(DriveFeed, PagesAppliedToATreeGiveTheListingsAfterRandomEdits) {
  const unsigned seed = seed_from_environment();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (replay with REDAR_SEED)");
  RandomEditor editor(*this, client, seed);
  DriveClient reader(options(), token);
  RemoteTree tree;
  std::optional<std::string> cursor;
  for (int round = 0; round < 6; ++round) {
    for (int i = 0; i < 8; ++i) editor.edit();
    // The count serves the trace message below.
    int pages = 0;
    for (bool more = true; more; ++pages) {
      auto answer = reader.changes(cursor, 3);
      ASSERT_TRUE(std::holds_alternative<ChangePage>(answer));
      const auto& page = std::get<ChangePage>(answer);
      apply(page, tree);
      cursor = page.cursor;
      more = page.has_more;
    }
    SCOPED_TRACE("round " + std::to_string(round) + " in " + std::to_string(pages) + " pages");
    expect_tree_is(listed_items(), tree);
    if (HasFailure()) return;
  }
  // Read again from nothing, the feed gives the same tree.
  expect_tree_is(listed_items(), read_feed(reader));
  // And a cursor after every change gives an empty last page.
  auto after = reader.changes(cursor, 10);
  ASSERT_TRUE(std::holds_alternative<ChangePage>(after));
  EXPECT_TRUE(std::get<ChangePage>(after).changes.empty());
}

// The two ways out of the tree look different in the feed: a trashed item comes as a record marked
// in_trash, a deleted one as a bare uid in removed. Applying the page must drop both.
TEST_F(DriveFeed, TrashedAndDeletedItemsLeaveTheTree) {
  auto docs = client.create_folder(std::nullopt, Name::of("Docs"));
  auto inner = client.create_folder(docs.item.uid, Name::of("Inner"));
  auto gone = client.create_folder(std::nullopt, Name::of("Gone"));
  std::string cursor;
  auto tree = read_feed(client, &cursor);
  ASSERT_EQ(tree.items().size(), 3u);

  client.trash(docs.item.uid, docs.item.version);
  auto http = service.client();
  http.Delete("/api/redar/files/" + gone.item.uid.str(), redar::testing::bearer(token));
  // The cursor was taken before the two edits, so the answer starts with what they changed.
  auto answer = client.changes(cursor);
  ASSERT_TRUE(std::holds_alternative<ChangePage>(answer));
  const auto& page = std::get<ChangePage>(answer);
  bool saw_removed = false, saw_trashed = false;
  for (const auto& change : page.changes) {
    if (change.removed && *change.removed == gone.item.uid) saw_removed = true;
    if (change.item && change.item->item.uid == docs.item.uid) saw_trashed = change.item->in_trash;
  }
  EXPECT_TRUE(saw_removed);
  EXPECT_TRUE(saw_trashed);
  apply(page, tree);
  EXPECT_EQ(tree.find(docs.item.uid), nullptr);
  EXPECT_EQ(tree.find(gone.item.uid), nullptr);
  // What went to the trash with its folder is unreachable: the planner ignores it.
  if (const auto* left = tree.find(inner.item.uid)) {
    // The child may stay in the tree, but then its parent must be missing, which cuts it off from
    // the root.
    EXPECT_EQ(tree.find(*left->parent), nullptr);
  }
}

TEST_F(DriveFeed, AnUnknownCursorExpiresForTheFeedAndTheWait) {
  // The second cursor is made of characters that have a meaning in a URL. Both must come back as
  // an expiry, not as a thrown error.
  for (const char* cursor : {"not-a-cursor", "%%%/?&"}) {
    SCOPED_TRACE(cursor);
    EXPECT_TRUE(std::holds_alternative<CursorExpired>(client.changes(std::string(cursor))));
    EXPECT_EQ(client.wait(std::string(cursor), 1s), WaitResult::cursor_expired);
  }
}

TEST_F(DriveFeed, AWaitIsWokenByAChangeMadeMeanwhile) {
  std::string cursor;
  read_feed(client, &cursor);
  // Nothing has changed since the cursor, so this wait runs out and shows that the later wake-up
  // is due to the new folder.
  EXPECT_EQ(client.wait(cursor, 1s), WaitResult::quiet);

  // Starts at a value the test doesn't expect, so a wait that never stored its result would fail
  // the check.
  WaitResult result = WaitResult::stopped;
  std::thread waiter([&] { result = client.wait(cursor, 60s); });
  // Gives the other thread time to enter its wait, so that the change arrives while the wait is
  // open.
  std::this_thread::sleep_for(300ms);
  // The same client makes the change on this thread while the wait holds its own connection.
  client.create_folder(std::nullopt, Name::of("Fresh"));
  // The join comes before result is read, as the other thread writes it without a lock.
  waiter.join();
  EXPECT_EQ(result, WaitResult::changed);
  // The cursor is still the one from before the change, so the same question gets the same answer
  // again.
  EXPECT_EQ(client.wait(cursor, 1s), WaitResult::changed);
}

TEST_F(DriveFeed, StoppingEndsAWaitAtOnceAndRefusesWhatFollows) {
  std::string cursor;
  read_feed(client, &cursor);
  WaitResult result = WaitResult::changed;
  // Measured inside the waiting thread, so the pause before stop() counts too, well within the 5 s
  // allowed.
  std::chrono::steady_clock::duration waited{};
  std::thread waiter([&] {
    const auto start = std::chrono::steady_clock::now();
    result = client.wait(cursor, 60s);
    waited = std::chrono::steady_clock::now() - start;
  });
  std::this_thread::sleep_for(300ms);
  client.stop();
  waiter.join();
  EXPECT_EQ(result, WaitResult::stopped);
  // Shutdown must not hang on a long-poll: far below its 60 s.
  EXPECT_LT(waited, 5s);
  // Stopping lasts: a later operation throws Failure::stopped, while a later wait reports it as
  // its result instead of throwing.
  expect_failure(Failure::stopped, [&] { client.create_folder(std::nullopt, Name::of("Late")); });
  EXPECT_EQ(client.wait(cursor, 1s), WaitResult::stopped);
}

}  // namespace
}  // namespace redar::sync::remote::testing
