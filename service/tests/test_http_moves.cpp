// Rename and move through PUT /files/<uid>: each refusal with its status and code and nothing
// changed, a moved folder taking its subtree at the versions it had, two moves from both ends of a
// cycle at once, and If-Match on every change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <latch>
#include <random>
#include <thread>

#include "service_process.hpp"

namespace redar::testing {
namespace {

using nlohmann::json;

// Checks what a PUT may change in a tree of folders, with a fresh service and two accounts for
// each test. `folder` and `file` build the tree and hand back uids, `put` sends one change and
// returns the raw answer so that refusals can be judged, and `state` turns listings into one text.
// Comparing that text before and after a request shows whether anything listed has changed. The
// race test goes around `put`, since it needs a client for each of its two threads.
class HttpMoves : public ::testing::Test {
 protected:
  void SetUp() override {
    token_ = svc_.add_user("a@x.test");
    bobs_token_ = svc_.add_user("b@x.test");
    c_ = std::make_unique<HttpClient>(svc_.client());
  }

  std::string folder(const std::string& name, const std::optional<std::string>& parent = std::nullopt) {
    return body_of(create_folder(*c_, token_, name, parent))["uid"].get<std::string>();
  }
  std::string file(const std::string& name, const std::optional<std::string>& parent = std::nullopt) {
    return body_of(upload(*c_, token_, name, "content of " + name, parent))["uid"].get<std::string>();
  }
  json item(const std::string& uid) { return body_of(c_->Get("/api/redar/files/" + uid, bearer(token_))); }
  HttpResult put(const std::string& uid, const json& body, const std::string& if_match = "") {
    auto headers = bearer(token_);
    // An empty string leaves the header out altogether, which is a different request from one with
    // an empty If-Match.
    if (!if_match.empty()) headers.emplace("If-Match", if_match);
    return c_->Put("/api/redar/files/" + uid, headers, body.dump(), "application/json");
  }
  // Every listing of the account, the trash included.
  std::string state(const std::vector<std::string>& folders) {
    // The root and trash listings do not show what lies inside a folder, so the caller names each
    // folder whose contents matter to the comparison.
    std::string s = body_of(list(*c_, token_)).dump() + body_of(list(*c_, token_, "?deleted=true")).dump();
    for (const auto& f : folders) s += body_of(list(*c_, token_, "?parentId=" + f)).dump();
    return s;
  }

  // Members are destroyed in reverse order, so the client closes before the service it talks to
  // goes away.
  ServiceProcess svc_;
  std::string token_, bobs_token_;
  std::unique_ptr<HttpClient> c_;
};

TEST_F(HttpMoves, EachRefusalHasItsStatusAndCodeAndChangesNothing) {
  // The chain A, B, C gives the cycle cases one and two levels of depth. The name f.txt exists
  // both at the root and in A, so that a rename, a move, and both together can each run into it.
  const auto a = folder("A"), b = folder("B", a), c = folder("C", b), other = folder("Other");
  const auto f = file("f.txt"), g = file("g.txt", a), taken_in_a = file("f.txt", a);
  const auto trashed = folder("Trashed"), inside = file("inside.txt", trashed);
  // Trashing the folder takes inside.txt with it, which gives the cases an item that is in the
  // trash without having been put there itself.
  put(trashed, {{"isDeleted", true}});
  const auto bobs = body_of(create_folder(*c_, bobs_token_, "Bob's"))["uid"].get<std::string>();
  struct Case {
    const char* what;
    std::string uid;
    json body;
    int status;
    const char* code;
  };
  const std::vector<Case> cases = {
      {"a name taken in the folder", g, {{"name", "f.txt"}}, 409, "name_taken"},
      {"moved where its name is taken", f, {{"parentId", a}}, 409, "name_taken"},
      {"renamed and moved onto a taken name", g, {{"name", "f.txt"}, {"parentId", nullptr}}, 409, "name_taken"},
      {"a folder into itself", a, {{"parentId", a}}, 409, "cycle"},
      {"a folder below itself", a, {{"parentId", c}}, 409, "cycle"},
      {"a folder two levels below itself", b, {{"parentId", c}}, 409, "cycle"},
      {"into a file", g, {{"parentId", f}}, 400, "not_a_folder"},
      {"an item in the trash renamed", trashed, {{"name", "Back"}}, 409, "in_trash"},
      {"an item in the trash moved", inside, {{"parentId", nullptr}}, 409, "in_trash"},
      {"into a folder in the trash", f, {{"parentId", trashed}}, 409, "in_trash"},
      {"an unknown item", "no-such-uid", {{"name", "x"}}, 404, "not_found"},
      {"an unknown target", f, {{"parentId", "no-such-uid"}}, 404, "not_found"},
      {"another user's target", f, {{"parentId", bobs}}, 404, "not_found"},
      {"another user's item", bobs, {{"name", "mine"}}, 404, "not_found"},
      {"a name with a slash", f, {{"name", "a/b"}}, 400, "invalid_name"},
      {"the name ..", f, {{"name", ".."}}, 400, "invalid_name"},
      {"an empty name", f, {{"name", ""}}, 400, "invalid_name"},
      {"a name that is not text", f, {{"name", 3}}, 400, "bad_request"},
      {"a parent that is not text", f, {{"parentId", 3}}, 400, "bad_request"},
      // All keys or none: the favourite does not change when the move is refused.
      {"a favourite with a refused move", f, {{"isFavorite", true}, {"parentId", f}}, 400, "not_a_folder"},
      {"a favourite with a taken name", g, {{"isFavorite", true}, {"name", "f.txt"}}, 409, "name_taken"},
      {"a trash with a cycle", a, {{"isDeleted", true}, {"parentId", c}}, 409, "cycle"},
  };
  const std::vector<std::string> folders = {a, b, c, other, trashed};
  // One snapshot serves all cases: each must be refused, so each starts from the same tree and
  // their order does not matter.
  const auto before = state(folders);
  for (const auto& k : cases) {
    auto r = put(k.uid, k.body);
    ASSERT_TRUE(r) << k.what;
    EXPECT_EQ(r->status, k.status) << k.what << ": " << r->body;
    // The status alone would not do, since 409 stands for a taken name, a cycle and the trash
    // alike.
    EXPECT_EQ(body_of(r).value("code", ""), k.code) << k.what << ": " << r->body;
    EXPECT_EQ(state(folders), before) << k.what;
  }

  // What is no conflict: the item's own name in its own folder, and a name taken only in the trash.
  EXPECT_EQ(put(f, {{"name", "f.txt"}, {"parentId", nullptr}})->status, 200);
  EXPECT_EQ(put(taken_in_a, {{"name", "inside.txt"}})->status, 200);
  // Three keys in one request, all of them valid: the answer must show the new name, the new
  // parent and the favourite together.
  auto renamed = body_of(put(g, {{"name", "g2.txt"}, {"parentId", other}, {"isFavorite", true}}));
  EXPECT_EQ(renamed["name"], "g2.txt");
  EXPECT_EQ(renamed["parentId"], other);
  EXPECT_EQ(renamed["isFavorite"], true);
  EXPECT_EQ(names_of(body_of(list(*c_, token_, "?parentId=" + other))), std::vector<std::string>{"g2.txt"});
}

TEST_F(HttpMoves, AMovedFolderTakesItsSubtreeAtTheVersionsItHad) {
  const auto a = folder("A"), b = folder("B", a), target = folder("Target");
  const auto in_a = file("in-a.txt", a), in_b = file("in-b.txt", b);
  // Gives this file a higher version than its neighbours, so the comparison below covers items
  // whose versions differ.
  put(in_b, {{"isFavorite", true}});
  std::map<std::string, json> before;
  for (const auto& uid : {b, in_a, in_b}) before[uid] = item(uid);
  const auto a_version = item(a)["version"].get<std::int64_t>();

  auto moved = body_of(put(a, {{"parentId", target}, {"name", "A moved"}}));
  EXPECT_EQ(moved["parentId"], target);
  EXPECT_EQ(moved["name"], "A moved");
  EXPECT_GT(moved["version"].get<std::int64_t>(), a_version);
  // The children still name the same parent uid, so moving A needs no write to them. A move that
  // touched the subtree would raise their versions and break the If-Match of a client that had
  // read them earlier.
  for (const auto& [uid, was] : before) EXPECT_EQ(item(uid), was) << was.dump();
  auto found = body_of(list(*c_, token_, "?search=in-b"));
  ASSERT_EQ(found["files"].size(), 1u);
  // The path follows the current names and parents of the folders above, so the move and the
  // rename both show for a file that was not itself changed.
  EXPECT_EQ(found["files"][0]["location"], "Target / A moved / B");
  EXPECT_EQ(names_of(body_of(list(*c_, token_))), std::vector<std::string>{"Target"});

  // Back to the root by a null parent.
  EXPECT_EQ(body_of(put(a, {{"parentId", nullptr}}))["parentId"], nullptr);
}

// Two clients move X below Y and Y below X at the same moment, into folders of random depth: one of
// the moves succeeds, the other is refused as a cycle, and both folders still reach the root. A
// failure prints its seed; REDAR_TEST_SEED=<seed> replays its choice of folders.
TEST_F(HttpMoves, MovesFromBothEndsOfACycleCannotBothHappen) {
  const char* given = std::getenv("REDAR_TEST_SEED");
  const unsigned seed = given ? static_cast<unsigned>(std::stoul(given)) : std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (replay with REDAR_TEST_SEED=" + std::to_string(seed) + ")");
  std::mt19937 rng(seed);
  const auto x = folder("X"), y = folder("Y");
  // Each list starts with the folder itself and grows into a chain: X, x0, x1, x2. A target is
  // thus the other folder or one up to three levels below it.
  std::vector<std::string> below_x = {x}, below_y = {y};
  for (int i = 0; i < 3; ++i) {
    below_x.push_back(folder("x" + std::to_string(i), below_x.back()));
    below_y.push_back(folder("y" + std::to_string(i), below_y.back()));
  }
  auto c1 = svc_.client(), c2 = svc_.client();
  auto depth_to_root = [&](const std::string& uid) {
    int depth = 0;
    // Follows parents up to the root. The limit turns a loop into -1 instead of an endless walk;
    // it is well above the deepest proper place, X inside y2, which has depth 4.
    for (json at = item(uid); !at["parentId"].is_null(); at = item(at["parentId"].get<std::string>()))
      if (++depth > 20) return -1;
    return depth;
  };
  for (int round = 0; round < 25; ++round) {
    // Drawn before the threads start, so a seed gives the same folders again, though the timing of
    // the threads still varies.
    const auto into_y = below_y[rng() % below_y.size()], into_x = below_x[rng() % below_x.size()];
    // A latch cannot be reset, so each round makes a new one.
    std::latch go(2);
    int s1 = 0, s2 = 0;
    auto move = [&](HttpClient& c, const std::string& uid, const std::string& into, int& status) {
      auto headers = bearer(token_);
      // The headers are ready by now, so that little more than the request itself follows the
      // common start.
      go.arrive_and_wait();
      auto r = c.Put("/api/redar/files/" + uid, headers, json{{"parentId", into}}.dump(), "application/json");
      status = r ? r->status : -1;
    };
    std::thread t1(move, std::ref(c1), x, into_y, std::ref(s1));
    std::thread t2(move, std::ref(c2), y, into_x, std::ref(s2));
    t1.join();
    t2.join();
    SCOPED_TRACE("round " + std::to_string(round));
    // Say X goes below y1 while Y goes below x2. Whichever lands first, the second would close a
    // loop. If both were checked before either was written, both would pass and neither folder
    // would reach the root again.
    EXPECT_TRUE((s1 == 200 && s2 == 409) || (s1 == 409 && s2 == 200)) << s1 << " " << s2;
    EXPECT_GE(depth_to_root(x), 0);
    EXPECT_GE(depth_to_root(y), 0);
    // Puts both back for the next round. The one whose move was refused is already at the root,
    // and moving it there must answer 200 as well.
    ASSERT_EQ(put(x, {{"parentId", nullptr}})->status, 200);
    ASSERT_EQ(put(y, {{"parentId", nullptr}})->status, 200);
  }
}

TEST_F(HttpMoves, IfMatchAppliesAChangeOnlyToTheVersionItNames) {
  const auto d = folder("D");
  struct Case {
    const char* what;
    std::function<HttpResult(const std::string& uid, const std::string& if_match)> send;
    // The status of the request that names the right version; delete answers 204, the others 200.
    int done;
  };
  const std::vector<Case> cases = {
      {"favourite",
       [&](const std::string& uid, const std::string& m) {
         // The file is made a favourite beforehand, so false is a real change and the state must
         // differ once it is accepted.
         return put(uid, {{"isFavorite", false}}, m);
       },
       200},
      {"rename",
       [&](const std::string& uid, const std::string& m) {
         return put(uid, {{"name", "renamed"}}, m);
       },
       200},
      {"move",
       [&](const std::string& uid, const std::string& m) {
         return put(uid, {{"parentId", d}}, m);
       },
       200},
      {"trash",
       [&](const std::string& uid, const std::string& m) {
         return put(uid, {{"isDeleted", true}}, m);
       },
       200},
      {"delete",
       [&](const std::string& uid, const std::string& m) {
         auto headers = bearer(token_);
         headers.emplace("If-Match", m);
         return c_->Delete("/api/redar/files/" + uid, headers);
       },
       204},
  };
  int n = 0;
  for (const auto& k : cases) {
    const auto uid = file("item" + std::to_string(n++) + ".txt");
    put(uid, {{"isFavorite", true}});  // at version 2 now
    auto current = item(uid);
    current.erase("downloadUrl");  // a link of the item answer, not of the record
    ASSERT_EQ(current["version"], 2) << k.what;
    // An older version, a newer one, a tag that is no number, a weak tag and a number without
    // quotes. The last two do contain 2, but If-Match compares strongly and an entity tag is
    // quoted.
    const std::vector<std::string> other = {"\"1\"", "\"3\"", "\"two\"", "W/\"2\"", "2"};
    const auto before = state({d});
    for (const auto& stale : other) {
      auto r = k.send(uid, stale);
      EXPECT_EQ(r->status, 412) << k.what << " " << stale;
      auto body = body_of(r);
      EXPECT_EQ(body.value("code", ""), "version_mismatch") << k.what;
      // The refusal carries the item as it stands, so a client can see the current version without
      // asking again.
      EXPECT_EQ(body["item"], current) << k.what;
      EXPECT_EQ(state({d}), before) << k.what << " " << stale;
    }
    // Success after five refusals also shows that none of them raised the version: it is still 2.
    EXPECT_EQ(k.send(uid, "\"2\"")->status, k.done) << k.what;
    EXPECT_NE(state({d}), before) << k.what;
  }
  // Without If-Match, or with "*", a change applies to the version there is.
  const auto uid = file("any.txt");
  EXPECT_EQ(put(uid, {{"isFavorite", true}}, "*")->status, 200);
  EXPECT_EQ(put(uid, {{"isFavorite", false}})->status, 200);
}

}  // namespace
}  // namespace redar::testing
