// GET /api/redar/changes over HTTP: replaying the feed, from the start or from any cursor it gave,
// always ends at the account's tree as the listings show it, with every folder before what it
// holds, while several clients change the account through two instances (PostgreSQL + S3) or one
// (SQLite); the limit's bounds; one change larger than a page; and the cursors it no longer serves.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "changes/cursor.hpp"
#include "service_process.hpp"

namespace redar::testing {
namespace {

using nlohmann::json;

// The item's state: its record without the count of its children (which changes with them, not
// with the item) and without the trash listing's location.
json state_of(json item) {
  item.erase("_count");
  item.erase("location");
  return item;
}

using Tree = std::map<std::string, json>;  // uid -> state

// The account's items as its listings give them: the root's, the trash's, and every listed folder's.
Tree listed(HttpClient& c, const std::string& token) {
  Tree out;
  std::vector<std::string> folders;
  auto take = [&](const std::string& query) {
    const auto listing = body_of(list(c, token, query));
    for (const auto& f : listing.at("files")) {
      const auto uid = f.at("uid").get<std::string>();
      if (f.at("type") == "folder" && !out.contains(uid)) folders.push_back(uid);
      out[uid] = state_of(f);
    }
  };
  take("");
  take("?deleted=true");
  while (!folders.empty()) {
    const auto uid = folders.back();
    folders.pop_back();
    take("?parentId=" + uid);
  }
  return out;
}

std::string difference(const Tree& got, const Tree& want) {
  std::string out;
  int shown = 0;
  for (const auto& [uid, item] : want) {
    auto it = got.find(uid);
    if (it == got.end()) {
      out += "\n  missing " + item.dump();
    } else if (it->second != item) {
      out += "\n  " + it->second.dump() + "\n    instead of " + item.dump();
    } else {
      continue;
    }
    if (++shown == 5) return out + "\n  ...";
  }
  for (const auto& [uid, item] : got)
    if (!want.contains(uid) && shown++ < 5) out += "\n  not in the account " + item.dump();
  return out;
}

::testing::AssertionResult same(const Tree& got, const Tree& want) {
  if (got == want) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << got.size() << " items instead of " << want.size() << ":"
                                       << difference(got, want);
}

// A page holds at most `limit` changes, or more only when its first change needs more folders
// before it: then it is that chain of folders, each the next one's, and the change.
std::optional<std::string> overfull(const json& changes, std::size_t limit) {
  if (changes.size() <= limit) return std::nullopt;
  for (std::size_t i = 0; i + 1 < changes.size(); ++i) {
    const auto& item = changes[i].value("item", json());
    const auto& next = changes[i + 1].value("item", json());
    if (item.is_null() || next.is_null() || item.at("type") != "folder" || next.at("parentId") != item.at("uid"))
      return std::to_string(changes.size()) + " changes in a page of " + std::to_string(limit) + ": " + changes.dump();
  }
  return std::nullopt;
}

// Applies the feed from `cursor` (from the start when empty) to `known` until hasMore is false and
// leaves `cursor` at its end. Fails on a change that places an item in a folder not known by then.
::testing::AssertionResult follow(HttpClient& c, const std::string& token, Tree& known, std::string& cursor,
                                  std::size_t limit) {
  for (int pages = 0; pages < 100000; ++pages) {
    std::string path = "/api/redar/changes?limit=" + std::to_string(limit);
    if (!cursor.empty()) path += "&cursor=" + cursor;
    auto r = c.Get(path, bearer(token));
    if (!r || r->status != 200)
      return ::testing::AssertionFailure() << path << ": " << (r ? std::to_string(r->status) + " " + r->body : "none");
    const auto page = json::parse(r->body);
    if (auto why = overfull(page.at("changes"), limit)) return ::testing::AssertionFailure() << *why;
    for (const auto& change : page.at("changes")) {
      if (change.contains("removed")) {
        known.erase(change.at("removed").get<std::string>());
        continue;
      }
      const auto& item = change.at("item");
      if (!item.at("parentId").is_null() && !known.contains(item.at("parentId").get<std::string>()))
        return ::testing::AssertionFailure() << item.dump() << " comes before its folder";
      known[item.at("uid").get<std::string>()] = state_of(item);
    }
    cursor = page.at("cursor").get<std::string>();
    if (!page.at("hasMore").get<bool>()) return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "the feed never ended";
}

class HttpChanges : public ::testing::Test {
 protected:
  void SetUp() override {
    token_ = svc_.add_user("a@x.test");
    c_ = std::make_unique<HttpClient>(svc_.client());
  }
  std::string folder(const std::string& name, const std::optional<std::string>& parent = std::nullopt) {
    return body_of(create_folder(*c_, token_, name, parent))["uid"].get<std::string>();
  }
  HttpResult feed(const std::string& query) { return c_->Get("/api/redar/changes" + query, bearer(token_)); }
  // The cursor at the feed's end now.
  std::string end() {
    Tree known;
    std::string cursor;
    EXPECT_TRUE(follow(*c_, token_, known, cursor, 1000));
    return cursor;
  }

  ServiceProcess svc_;
  std::string token_;
  std::unique_ptr<HttpClient> c_;
};

TEST_F(HttpChanges, TheLimitRunsFromOneToAThousand) {
  folder("A");
  folder("B");
  const struct {
    const char* limit;
    int status;
    std::size_t changes;
  } cases[] = {
      {"0", 400, 0},   {"1001", 400, 0}, {"-1", 400, 0}, {"abc", 400, 0},  {"", 400, 0},
      {"1.5", 400, 0}, {"1", 200, 1},    {"2", 200, 2},  {"1000", 200, 2},
  };
  for (const auto& c : cases) {
    auto r = feed(std::string("?limit=") + c.limit);
    ASSERT_TRUE(r) << c.limit;
    EXPECT_EQ(r->status, c.status) << c.limit << ": " << r->body;
    const auto body = json::parse(r->body);
    if (c.status == 400) {
      EXPECT_EQ(body.at("code"), "bad_request") << c.limit;
    } else {
      EXPECT_EQ(body.at("changes").size(), c.changes) << c.limit;
      EXPECT_EQ(body.at("hasMore"), c.changes < 2) << c.limit;
    }
  }
  EXPECT_EQ(c_->Get("/api/redar/changes")->status, 401);
}

TEST_F(HttpChanges, OneChangeOfMoreItemsThanAPageIsSplitAtTheDefaultLimitWithoutLoss) {
  const auto big = folder("Big");
  for (int i = 0; i < 501; ++i) folder("f" + std::to_string(i), big);
  const auto before = end();
  ASSERT_EQ(put_json(*c_, token_, big, {{"isDeleted", true}})->status, 200);  // one change of 502 items
  std::set<std::string> seen;
  std::string cursor = before;
  std::vector<std::size_t> sizes;
  for (bool more = true; more;) {
    const auto page = body_of(feed("?cursor=" + cursor));
    sizes.push_back(page.at("changes").size());
    for (const auto& change : page.at("changes")) {
      EXPECT_TRUE(change.at("item").at("isDeleted").get<bool>());
      EXPECT_TRUE(seen.insert(change.at("item").at("uid").get<std::string>()).second);
    }
    cursor = page.at("cursor").get<std::string>();
    more = page.at("hasMore").get<bool>();
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{500, 2}));
  EXPECT_EQ(seen.size(), 502u);
  // Nothing after the end until the next change.
  EXPECT_TRUE(body_of(feed("?cursor=" + cursor)).at("changes").empty());
}

TEST_F(HttpChanges, CursorsTheFeedNoLongerServesAreGone) {
  const auto kept = folder("kept");
  const auto gone = folder("gone");
  const auto before_delete = end();
  ASSERT_EQ(c_->Delete("/api/redar/files/" + gone, bearer(token_))->status, 204);
  const auto after_delete = end();
  // Another database's cursor (another service, its own data), and one past the latest change.
  ServiceProcess other;
  const auto others_token = other.add_user("a@x.test");
  auto other_client = other.client();
  Tree ignored;
  std::string others_cursor;
  ASSERT_TRUE(follow(other_client, others_token, ignored, others_cursor, 10));
  auto future = changes::decode(after_delete);
  ASSERT_TRUE(future);
  future->at.stamp += 5;
  // The removal pruned by gc once it is past both bounds of what the feed keeps.
  std::string out, err;
  ASSERT_EQ(svc_.command("gc", {"--changes-days", "0", "--changes-kept", "0"}, "", &out, &err), 0) << err;
  EXPECT_NE(out.find("pruned 1 "), std::string::npos) << out;

  const struct {
    const char* what;
    std::string cursor;
  } cases[] = {
      {"garbage", "nonsense"},
      {"empty", ""},
      {"another database's", others_cursor},
      {"one past the latest change", changes::encode(*future)},
      {"one from before a pruned removal", before_delete},
  };
  for (const auto& c : cases) {
    auto r = feed("?cursor=" + c.cursor);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, 410) << c.what << ": " << r->body;
    EXPECT_EQ(json::parse(r->body).value("code", ""), "cursor_expired") << c.what;
  }
  // From after the pruned removal, and from the start, the feed answers.
  EXPECT_EQ(feed("?cursor=" + after_delete)->status, 200);
  Tree known;
  std::string cursor;
  ASSERT_TRUE(follow(*c_, token_, known, cursor, 1));
  EXPECT_EQ(known.size(), 1u);
  EXPECT_TRUE(known.contains(kept));
}

// Several clients change one account at random, on both instances when there are two; a follower
// reads the feed meanwhile and keeps each cursor with the items it had there. At the end, the
// feed from the start and from every kept cursor (applied to what the follower had there) gives
// exactly the listed tree. The seed is printed on failure; REDAR_SEED=<seed> replays its choices.
class HttpChangesRandom : public ::testing::Test {
 protected:
  void SetUp() override {
    first_ = std::make_unique<ServiceProcess>();
    if (first_->remote()) second_ = std::make_unique<ServiceProcess>(*first_, std::vector<std::string>{});
    token_ = first_->add_user("a@x.test");
  }
  ServiceProcess& instance(int n) { return second_ && n % 2 ? *second_ : *first_; }

  std::unique_ptr<ServiceProcess> first_, second_;
  std::string token_;
};

// The uids that the clients made, folders apart, to pick the items and targets of changes from.
class Pool {
 public:
  void add(const HttpResult& r) {
    if (!r || (r->status != 200 && r->status != 201)) return;
    const auto item = json::parse(r->body);
    std::lock_guard lock(mutex_);
    items_.push_back(item.at("uid").get<std::string>());
    if (item.at("type") == "folder") folders_.push_back(items_.back());
  }
  // An item found gone (with its subtree, which is forgotten as each is found gone).
  void forget(const std::string& uid) {
    std::lock_guard lock(mutex_);
    std::erase(items_, uid);
    std::erase(folders_, uid);
    ++made_before_;
  }
  std::size_t made() {
    std::lock_guard lock(mutex_);
    return items_.size() + made_before_;
  }
  // Any item; a folder, or the root a quarter of the time.
  std::optional<std::string> item(std::mt19937& rng) { return pick(rng, items_, false); }
  std::optional<std::string> target(std::mt19937& rng) { return pick(rng, folders_, true); }

 private:
  std::optional<std::string> pick(std::mt19937& rng, const std::vector<std::string>& from, bool or_root) {
    std::lock_guard lock(mutex_);
    if (from.empty() || (or_root && rng() % 4 == 0)) return std::nullopt;
    return from[rng() % from.size()];
  }
  std::mutex mutex_;
  std::vector<std::string> items_, folders_;
  std::size_t made_before_ = 0;
};

void random_change(HttpClient& c, const std::string& token, Pool& pool, std::mt19937& rng) {
  static const char* const kNames[] = {"a", "b", "c.txt", "d.txt"};
  const std::string name = kNames[rng() % 4];
  const auto target = pool.target(rng);
  const auto item = pool.item(rng);
  const auto path = "/api/redar/files/" + item.value_or("none");
  const auto parent = target ? json(*target) : json(nullptr);
  HttpResult r = Failure::None;
  // Weighted so that the account grows: create folder, upload, rename, move, copy, content, favourite,
  // trash, restore, delete, empty the trash.
  std::discrete_distribution<int> kinds({6, 6, 3, 4, 2, 2, 2, 3, 2, 2, 1});
  switch (kinds(rng)) {
    case 0:
      pool.add(r = create_folder(c, token, name, target));
      break;
    case 1:
      pool.add(r = upload(c, token, name, random_bytes(rng() % 64, rng()), target));
      break;
    case 2:
      r = put_json(c, token, item.value_or("none"), {{"name", name}});
      break;
    case 3:
      r = put_json(c, token, item.value_or("none"), {{"parentId", parent}});
      break;
    case 4:
      pool.add(r = c.Post(path + "/copy", bearer(token), json{{"parentId", parent}}.dump(), "application/json"));
      break;
    case 5:
      r = c.Put(path + "/content", bearer(token), random_bytes(rng() % 64, rng()), "text/plain");
      break;
    case 6:
      r = put_json(c, token, item.value_or("none"), {{"isFavorite", rng() % 2 == 0}});
      break;
    case 7:
      r = put_json(c, token, item.value_or("none"), {{"isDeleted", true}});
      break;
    case 8:
      r = put_json(c, token, item.value_or("none"), {{"isDeleted", false}});
      break;
    case 9:
      r = c.Delete(path, bearer(token));
      break;
    default:  // empty the trash
      r = list(c, token, "?deleted=true");
      if (r && r->status == 200) {
        const auto trash = json::parse(r->body);
        for (const auto& f : trash.at("files"))
          c.Delete("/api/redar/files/" + f.at("uid").get<std::string>(), bearer(token));
      }
  }
  if (r && r->status == 404 && item) pool.forget(*item);
  // Refusals (a name taken, an item gone meanwhile, a cycle) are part of the game; failures are not.
  if (!r || r->status >= 500) ADD_FAILURE() << "a change failed: " << (r ? r->body : to_string(r.error()));
}

TEST_F(HttpChangesRandom, ReplaysFromTheStartAndFromEveryCursorEqualTheListings) {
  const char* given = std::getenv("REDAR_SEED");
  const unsigned seed = given ? static_cast<unsigned>(std::stoul(given)) : std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (replay with REDAR_SEED=" + std::to_string(seed) + ")");
  std::mt19937 rng(seed);
  constexpr int kRounds = 12, kClients = 3, kChangesPerRound = 8;
  Pool pool;
  Tree known;  // the follower's
  std::string cursor;
  std::vector<std::pair<std::string, Tree>> kept;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<unsigned> seeds;
    for (int i = 0; i < kClients; ++i) seeds.push_back(rng());
    const std::size_t limit = std::vector<std::size_t>{1, 3, 50}[rng() % 3];
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
      clients.emplace_back([&, i] {
        std::mt19937 own(seeds[i]);
        auto c = instance(i).client();
        for (int n = 0; n < kChangesPerRound; ++n) random_change(c, token_, pool, own);
      });
    {
      // The follower reads while the clients change.
      auto c = instance(round).client();
      EXPECT_TRUE(follow(c, token_, known, cursor, limit)) << "round " << round;
      kept.emplace_back(cursor, known);
    }
    for (auto& t : clients) t.join();
    if (HasFailure()) return;
  }
  EXPECT_GE(pool.made(), std::size_t{2 * kRounds}) << "too few items were made to test anything";
  auto c = first_->client();
  const auto account = listed(c, token_);
  {
    std::string from = cursor;
    EXPECT_TRUE(follow(c, token_, known, from, 50));
    EXPECT_TRUE(same(known, account)) << "the follower";
  }
  for (std::size_t limit : {7u, 1000u}) {
    Tree fresh;
    std::string from;
    auto ic = instance(static_cast<int>(limit)).client();
    EXPECT_TRUE(follow(ic, token_, fresh, from, limit));
    EXPECT_TRUE(same(fresh, account)) << "from the start, limit " << limit;
  }
  for (std::size_t i = 0; i < kept.size(); ++i) {
    auto other = instance(static_cast<int>(i) + 1).client();
    auto [from, state] = kept[i];
    EXPECT_TRUE(follow(other, token_, state, from, 20)) << "cursor " << i;
    EXPECT_TRUE(same(state, account)) << "from cursor " << i;
  }
}

}  // namespace
}  // namespace redar::testing
