// Share links over real sockets: made, listed and revoked by the owner, counted in every listing,
// opened without a session at /s/<token>; a password with its throttle and a cookie for that link
// only; expiry, the trash and removal; a folder's live subtree and nothing outside it; Range on a
// shared download; one 404 for every link or path that opens nothing; no token in the access log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "service_process.hpp"

namespace redar::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The password posts below are put together by plain concatenation, "password=" plus the text,
// with no percent-encoding. The passwords used here are made of letters, digits and hyphens, which
// stand for themselves in a form body; one with "&", "+" or "%" would reach the service as
// something else.
const std::string kForm = "application/x-www-form-urlencoded";

// The answer as a test compares it: status, every header but Date, and the body.
std::string answer_text(const HttpResult& r) {
  std::string out = std::to_string(r->status) + "\n";
  // Date moves on with the clock, so two otherwise equal answers taken a second apart would differ
  // by it. Whatever else differs, an extra header or another Content-Length for instance, makes
  // the texts unequal.
  for (const auto& [name, value] : r->headers)
    if (name != "Date") out += name + ": " + value + "\n";
  return out + "\n" + r->body;
}

// Gives the UTC time that lies from_now ahead, in ISO form with milliseconds: at 12:00:00.250,
// iso_in(1500ms) ends in "12:00:01.750Z". The milliseconds matter because the tests use lifetimes
// of little more than a second; cut to whole seconds, that link would expire 750 ms early.
std::string iso_in(std::chrono::milliseconds from_now) {
  const auto when = std::chrono::system_clock::now() + from_now;
  const auto t = std::chrono::system_clock::to_time_t(when);
  // What is left of the milliseconds since the epoch after the whole seconds go, so 0 to 999,
  // which fits the three digits of %03d. The time_t above carries whole seconds and cannot supply
  // this part.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[96];
  // tm counts years from 1900 and months from 0, hence the two additions. The text for a
  // four-digit year is 24 characters long, well inside the buffer, and snprintf would cut a longer
  // one rather than write past the end.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return text;
}

// GoogleTest builds a new fixture for each test, so every test has a service of its own and sees
// no links, files or throttle counts from another. The owner's requests go through c_ with token_,
// while a visitor's go through a new client each time.
class HttpShares : public ::testing::Test {
 protected:
  // The service is a member and so is constructed before SetUp runs, which is why its command-line
  // arguments have to come in through the constructor. The derived fixtures below pass theirs this
  // way.
  explicit HttpShares(std::vector<std::string> args = {}) : svc_(std::move(args)) {}
  void SetUp() override {
    token_ = svc_.add_user("a@x.test", 10'000'000);
    c_ = std::make_unique<HttpClient>(svc_.client());
  }
  std::string folder(const std::string& name, const std::optional<std::string>& parent = std::nullopt) {
    // A refused request has no "uid" in its body, so the conversion to a string throws and the
    // test stops here instead of going on with an empty uid. The same holds for file() below.
    return body_of(create_folder(*c_, token_, name, parent))["uid"].get<std::string>();
  }
  std::string file(const std::string& name, const std::string& content,
                   const std::optional<std::string>& parent = std::nullopt) {
    return body_of(upload(*c_, token_, name, content, parent))["uid"].get<std::string>();
  }
  // Returns the raw answer, so that a test can check a refusal as well; share() is the form for
  // links that must succeed. The default body is json::object(), which dumps as "{}", where a
  // default-constructed json would dump as "null".
  HttpResult make(const std::string& uid, const json& body = json::object()) {
    return c_->Post("/api/redar/files/" + uid + "/shares", bearer(token_), body.dump(), "application/json");
  }
  // A new link's path (/s/<token>).
  std::string share(const std::string& uid, const json& body = json::object()) {
    auto r = make(uid, body);
    // ASSERT_EQ needs a function returning void, so the status is checked with EXPECT_EQ. An
    // answer without a link still goes no further, because at("url") in path_of throws when the
    // key is absent.
    EXPECT_EQ(r->status, 201) << r->body;
    return path_of(body_of(r));
  }
  // Turns a link's absolute URL into the path a client of this service asks for. What remains
  // begins with "/s/", so tests take the bare token with substr(3).
  std::string path_of(const json& link) {
    const auto url = link.at("url").get<std::string>();
    EXPECT_EQ(url.substr(0, svc_.origin().size()), svc_.origin());
    return url.substr(svc_.origin().size());
  }
  json shares_of(const std::string& uid) {
    return body_of(c_->Get("/api/redar/files/" + uid + "/shares", bearer(token_)))["shares"];
  }
  // Reads the count from the item's entry in a listing, where count_of reads it from the item's
  // own endpoint; the tests compare both. The query is appended as given, with its "?", and an
  // empty one lists the top level.
  std::int64_t count_in(const std::string& query, const std::string& uid) {
    const auto listing = body_of(list(*c_, token_, query));
    for (const auto& it : listing["files"])
      if (it["uid"] == uid) return it["_count"]["shares"].get<std::int64_t>();
    ADD_FAILURE() << uid << " is not in the listing " << query;
    // No real count is negative, so a caller's comparison fails too, next to the failure added
    // above that says which listing lacked the item.
    return -1;
  }
  std::int64_t count_of(const std::string& uid) {
    return body_of(c_->Get("/api/redar/files/" + uid, bearer(token_)))["_count"]["shares"].get<std::int64_t>();
  }
  // A visitor: no session, a connection of its own.
  HttpResult visit(const std::string& path, const Headers& headers = {}) { return svc_.client().Get(path, headers); }
  // The form posts to the link's own path. The client is new for each call and is dropped
  // afterwards, so a cookie in the answer has to be sent on by hand, as the tests do with
  // cookie_of.
  HttpResult give_password(const std::string& path, const std::string& password) {
    return svc_.client().Post(path, {}, "password=" + password, kForm);
  }
  // The 404 of a token that names nothing: the answer every other failure must equal.
  std::string not_found_answer() {
    // The token has the length and the alphabet of a real one, so it is wrong in its value and not
    // in its shape.
    auto r = visit("/s/" + std::string(43, 'A'));
    EXPECT_EQ(r->status, 404);
    return answer_text(r);
  }

  // Members are destroyed in reverse order, so the client c_, declared last, goes before the
  // service it is connected to.
  ServiceProcess svc_;
  std::string token_;
  std::unique_ptr<HttpClient> c_;
};

// Keeps the name=value pair and drops the attributes: "a=b; HttpOnly" becomes "a=b", the form a
// Cookie request header takes. Without a Set-Cookie header the result is empty.
std::string cookie_of(const HttpResult& r) {
  const auto set = r->get_header_value("Set-Cookie");
  return set.substr(0, set.find(';'));
}

TEST_F(HttpShares, AFileLinkGivesItsPageAndItsBytesAndTheOwnerListsAndRevokesIt) {
  const auto content = random_bytes(5000, 7);
  // The angle brackets in the name are there for the page checks below: shown unescaped, the name
  // would become a tag in the HTML.
  const auto uid = file("relazione <finale>.pdf", content);
  // Both fields are sent as explicit nulls, which must mean the same as leaving them out: a link
  // with no expiry and no password.
  auto made = make(uid, {{"expiresAt", nullptr}, {"password", nullptr}});
  ASSERT_EQ(made->status, 201) << made->body;
  const auto link = body_of(made);
  EXPECT_EQ(link["expiresAt"], nullptr);
  EXPECT_EQ(link["hasPassword"], false);
  EXPECT_TRUE(link["createdAt"].is_string());
  const auto path = path_of(link);
  // 256 bits of HMAC in base64url; the database keeps neither the token nor anything it can come from.
  ASSERT_EQ(path.size(), 3u + 43u) << path;
  // The search starts at index 3, past "/s/", whose slashes are not in the base64url alphabet. The
  // 43 characters follow from 256 / 6 = 42.67, rounded up, with no "=" padding.
  EXPECT_EQ(path.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", 3),
            std::string::npos);

  auto page = visit(path);
  ASSERT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page->body.find("<html lang=\"it\">"), std::string::npos);
  EXPECT_NE(page->body.find("relazione &lt;finale&gt;.pdf"), std::string::npos) << page->body;
  // The escaped name being present does not rule out a raw copy elsewhere in the page, such as in
  // the title, so the raw form is looked for as well.
  EXPECT_EQ(page->body.find("<finale>"), std::string::npos);
  // 5000 / 1024 is 4.88, shown with one decimal and the Italian decimal comma.
  EXPECT_NE(page->body.find("4,9 KB"), std::string::npos);
  EXPECT_NE(page->body.find("href=\"" + path + "/download\""), std::string::npos);
  const auto policy = page->get_header_value("Content-Security-Policy");
  // Comparing the position with 0 makes this a test of how the policy begins: nothing may load by
  // default, and styles are let in by hash. The order of these two directives is therefore part of
  // what is checked.
  EXPECT_EQ(policy.find("default-src 'none'; style-src 'sha256-"), 0u) << policy;
  EXPECT_NE(policy.find("form-action 'self'"), std::string::npos);
  EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos);
  EXPECT_EQ(page->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(page->get_header_value("Referrer-Policy"), "no-referrer");

  auto bytes = visit(path + "/download");
  ASSERT_EQ(bytes->status, 200);
  EXPECT_EQ(bytes->body, content);
  EXPECT_NE(bytes->get_header_value("Content-Disposition").find("attachment"), std::string::npos);
  EXPECT_EQ(bytes->get_header_value("X-Content-Type-Options"), "nosniff");
  // The file's bytes are the owner's content served from the same origin as the pages, so they
  // carry a stricter policy: sandbox keeps a document from running scripts should a browser render
  // it.
  EXPECT_EQ(bytes->get_header_value("Content-Security-Policy"), "default-src 'none'; sandbox");

  // The owner lists the link with the same address, and revokes it: it opens nothing from then on.
  auto listed = shares_of(uid);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], link["id"]);
  // The listing has to give the very URL that the creation gave. Other tests depend on this, as
  // they take a link's path from shares_of rather than from the answer that made it.
  EXPECT_EQ(listed[0]["url"], link["url"]);
  EXPECT_EQ(c_->Delete("/api/redar/shares/" + link["id"].get<std::string>(), bearer(token_))->status, 204);
  // The second delete finds no such link, so revoking is not silently repeatable: 204 once, then
  // 404.
  EXPECT_EQ(c_->Delete("/api/redar/shares/" + link["id"].get<std::string>(), bearer(token_))->status, 404);
  EXPECT_EQ(shares_of(uid).size(), 0u);
  EXPECT_EQ(visit(path)->status, 404);
  EXPECT_EQ(visit(path + "/download")->status, 404);
}

// Another user's item or link answers 404 exactly as an unknown uid does, so the answer does not
// tell that it exists. The 409 for an item in the trash goes to its owner, who may know.
TEST_F(HttpShares, TheOwnerAloneMakesListsAndRevokesAndBadRequestsAreRefused) {
  const auto uid = file("a.txt", "a");
  const auto id = body_of(make(uid))["id"].get<std::string>();
  const auto other = svc_.add_user("b@x.test");
  const auto trashed = file("t.txt", "t");
  put_json(*c_, token_, trashed, {{"isDeleted", true}});
  // One refused request and the status and error code it must get. An empty token means that no
  // Authorization header is sent at all, not that an empty one is.
  struct Case {
    const char* what;
    std::string method, path, token, body;
    int status;
    const char* code;
  };
  const std::vector<Case> cases = {
      {"no session", "POST", "/api/redar/files/" + uid + "/shares", "", "{}", 401, "unauthorized"},
      {"another's item", "POST", "/api/redar/files/" + uid + "/shares", other, "{}", 404, "not_found"},
      {"another's list", "GET", "/api/redar/files/" + uid + "/shares", other, "", 404, "not_found"},
      {"another's revoke", "DELETE", "/api/redar/shares/" + id, other, "", 404, "not_found"},
      {"unknown item", "POST", "/api/redar/files/nope/shares", token_, "{}", 404, "not_found"},
      {"in the trash", "POST", "/api/redar/files/" + trashed + "/shares", token_, "{}", 409, "in_trash"},
      {"past expiry", "POST", "/api/redar/files/" + uid + "/shares", token_, R"({"expiresAt":"2001-01-01T00:00:00Z"})",
       400, "bad_request"},
      {"not a time", "POST", "/api/redar/files/" + uid + "/shares", token_, R"({"expiresAt":"domani"})", 400,
       "bad_request"},
      {"empty password", "POST", "/api/redar/files/" + uid + "/shares", token_, R"({"password":""})", 400,
       "bad_request"},
      {"unknown field", "POST", "/api/redar/files/" + uid + "/shares", token_, R"({"public":true})", 400,
       "bad_request"},
  };
  for (const auto& c : cases) {
    Headers headers;
    if (!c.token.empty()) headers = bearer(c.token);
    auto r = c.method == "POST"  ? c_->Post(c.path, headers, c.body, "application/json")
             : c.method == "GET" ? c_->Get(c.path, headers)
                                 : c_->Delete(c.path, headers);
    EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body;
    EXPECT_EQ(body_of(r)["code"], c.code) << c.what;
  }
  EXPECT_EQ(shares_of(uid).size(), 1u);  // still there after the others' attempts
}

TEST_F(HttpShares, ListingsCountLiveLinksThroughRevokeExpiryTrashAndRestore) {
  const auto box = folder("Box");
  const auto inner = file("inner.txt", "inner", box);
  const auto top = file("top.txt", "top");
  const auto lasting = body_of(make(inner));
  share(inner, {{"password", "segreto-123"}});
  const auto brief = share(inner, {{"expiresAt", iso_in(1500ms)}});
  share(top);
  // Three links were made on inner: the lasting one, the one with a password and the brief one.
  // The numbers below go down from here, to 2 when the lasting one is revoked and to 1 when the
  // brief one expires.
  EXPECT_EQ(count_in("?parentId=" + box, inner), 3);
  EXPECT_EQ(count_in("", top), 1);
  EXPECT_EQ(count_in("", box), 0);  // a folder's count is its own links, not its items'
  EXPECT_EQ(count_of(inner), 3);
  EXPECT_EQ(count_in("?search=inner", inner), 3);
  // This has to run before the brief link's 1500 ms are over, as do the counts of 3 above. It
  // shows that the 404 further down comes from the expiry and not from a link that never worked.
  EXPECT_EQ(visit(brief)->status, 200);

  // Revoked: one fewer, at once, in a listing read from the cache as in a fresh one.
  ASSERT_EQ(c_->Delete("/api/redar/shares/" + lasting["id"].get<std::string>(), bearer(token_))->status, 204);
  EXPECT_EQ(count_in("?parentId=" + box, inner), 2);

  // Expired: the next listing no longer counts it, and the link opens nothing.
  std::this_thread::sleep_for(1600ms);
  // The 1600 ms of sleep began after the link was made with 1500 ms to live, so it has expired by
  // now however fast the steps before were.
  EXPECT_EQ(count_in("?parentId=" + box, inner), 1);
  EXPECT_EQ(count_of(inner), 1);
  EXPECT_EQ(visit(brief)->status, 404);
  EXPECT_EQ(shares_of(inner).size(), 2u);  // the owner still sees the expired one, until revoked

  // The trash keeps the count and the links; the item back, they open again.
  const auto top_link = path_of(shares_of(top)[0]);
  put_json(*c_, token_, top, {{"isDeleted", true}});
  // The listing of the trash still counts the link although it opens nothing while the item is
  // there, so the count means links kept and unexpired rather than links that open right now.
  EXPECT_EQ(count_in("?deleted=true", top), 1);
  EXPECT_EQ(visit(top_link)->status, 404);
  put_json(*c_, token_, top, {{"isDeleted", false}});
  EXPECT_EQ(visit(top_link)->status, 200);
  EXPECT_EQ(count_in("", top), 1);

  // Removed for good with its folder: its links go with it.
  const auto inner_links = shares_of(inner);
  ASSERT_EQ(c_->Delete("/api/redar/files/" + box, bearer(token_))->status, 204);
  // One of these links has a password, and while it lives its page answers 200 with the form. A
  // 404 therefore shows that the link itself is gone, not just that the file cannot be reached.
  for (const auto& link : inner_links) EXPECT_EQ(visit(path_of(link))->status, 404);
  EXPECT_EQ(c_->Delete("/api/redar/shares/" + inner_links[0]["id"].get<std::string>(), bearer(token_))->status, 404);
}

// A client that follows the change feed sees an item's count of links change as a listing does:
// made, revoked and expired, each gives the item again, at the version it had.
TEST_F(HttpShares, TheChangeFeedGivesTheItemAgainWhenItsCountOfLinksChanges) {
  const auto uid = file("seguito.txt", "s");
  // A second item that gets no links. It appears in the first page of the feed and must not come
  // back in the later ones, which the exact sizes below would show.
  file("altro.txt", "a");
  // Shared by all calls of feed_page: the first asks without a cursor and gets everything, and
  // each later one gets what changed since the call before. An additional call between two steps
  // would swallow the change that the next check waits for.
  std::string cursor;
  auto feed_page = [&] {
    auto page = body_of(c_->Get("/api/redar/changes" + (cursor.empty() ? "" : "?cursor=" + cursor), bearer(token_)));
    cursor = page.at("cursor").get<std::string>();
    return page.at("changes");
  };
  const auto start = feed_page();
  ASSERT_EQ(start.size(), 2u) << start.dump();
  json version;
  for (const auto& change : start)
    if (change["item"]["uid"] == uid) version = change["item"]["version"];
  // version stays null if the loop did not find the item, and the comparisons in the steps would
  // then be against nothing.
  ASSERT_TRUE(version.is_number()) << start.dump();
  // Set by the first step and read by the third, so the steps work only in the order in which they
  // are listed.
  std::string made;
  // An action and the count of links the feed must give right after it. The actions are stored as
  // functions so that they run in the loop: the expiry time of the second link is worked out when
  // its step runs, not when the table is built.
  struct Step {
    const char* what;
    std::function<void()> act;
    std::int64_t shares;
  };
  const std::vector<Step> steps = {
      {"a link made", [&] { made = body_of(make(uid))["id"].get<std::string>(); }, 1},
      {"a second link made",
       [&] {
         // The lifetime has to cover the next step too. Were the link to expire before the revoke
         // had been read from the feed, that step would give 0 instead of 1.
         share(uid, {{"expiresAt", iso_in(1500ms)}});
       },
       2},
      {"a link revoked", [&] { c_->Delete("/api/redar/shares/" + made, bearer(token_)); }, 1},
      // Read without a listing in between: the feed itself takes the expired link out.
      {"a link expired", [] { std::this_thread::sleep_for(1600ms); }, 0},
  };
  for (const auto& step : steps) {
    step.act();
    const auto changes = feed_page();
    // Exactly one change per step: none would mean that the feed missed the link, and two that it
    // gave the other item or the same one twice.
    ASSERT_EQ(changes.size(), 1u) << step.what << ": " << changes.dump();
    const auto& item = changes[0]["item"];
    EXPECT_EQ(item["uid"], uid) << step.what;
    EXPECT_EQ(item["_count"]["shares"], step.shares) << step.what;
    EXPECT_EQ(item["version"], version) << step.what;  // a link is no change of the item itself
  }
  EXPECT_EQ(feed_page().size(), 0u);  // nothing more: the other item was never given again
  EXPECT_EQ(count_of(uid), 0);
}

// The uids used against the link are mostly real ones, of items that exist outside the shared
// folder, in its trash or under another owner. A uid that exists but does not belong must be
// answered just like one that does not.
TEST_F(HttpShares, AFolderLinkOpensItsLiveSubtreeAndNothingElse) {
  const auto outside = file("outside.txt", "outside");
  const auto shared = folder("Progetto");
  const auto sub = folder("Bozze", shared);
  const auto deep = file("deep.txt", "deep content", sub);
  const auto near = file("near.txt", "near content", shared);
  const auto gone = file("gone.txt", "gone", shared);
  put_json(*c_, token_, gone, {{"isDeleted", true}});
  const auto sibling = folder("Altro");
  const auto full_outside = folder("Piena");
  for (int i = 0; i < 30; ++i) folder("c" + std::to_string(i), full_outside);
  const auto other = svc_.add_user("b@x.test");
  // The upload goes through the same client with the other user's token; the bearer header alone
  // decides whose file it is.
  const auto others = body_of(upload(*c_, other, "sua.txt", "sua"))["uid"].get<std::string>();
  const auto others_folder = body_of(create_folder(*c_, other, "Sua"))["uid"].get<std::string>();
  const auto path = share(shared);

  auto page = visit(path);
  ASSERT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("Progetto"), std::string::npos);
  // Links in the page go on from the share's own path and carry the item's uid, /f/ for a folder
  // and /download/ for a file, so a visitor stays under the same token.
  EXPECT_NE(page->body.find("href=\"" + path + "/f/" + sub + "\""), std::string::npos) << page->body;
  EXPECT_NE(page->body.find("href=\"" + path + "/download/" + near + "\""), std::string::npos);
  EXPECT_EQ(page->body.find("gone.txt"), std::string::npos);
  EXPECT_EQ(page->body.find("outside.txt"), std::string::npos);

  auto sub_page = visit(path + "/f/" + sub);
  ASSERT_EQ(sub_page->status, 200);
  EXPECT_NE(sub_page->body.find("href=\"" + path + "/download/" + deep + "\""), std::string::npos);
  EXPECT_NE(sub_page->body.find("href=\"" + path + "\">Progetto</a>"), std::string::npos);  // the way back up
  EXPECT_EQ(visit(path + "/download/" + deep)->body, "deep content");
  EXPECT_EQ(visit(path + "/download/" + near)->body, "near content");

  // Live: a file moved out leaves the link's reach; a file moved in enters it.
  put_json(*c_, token_, near, {{"parentId", sibling}});
  EXPECT_EQ(visit(path + "/download/" + near)->status, 404);
  put_json(*c_, token_, outside, {{"parentId", sub}});
  // No new link was made after the move: the same path that serves deep.txt now serves this file,
  // since what is inside the folder is worked out at the time of the request.
  EXPECT_EQ(visit(path + "/download/" + outside)->body, "outside");

  // Everything that is not a live item of the subtree, of the kind the path asks for, is the one 404.
  const auto expected = not_found_answer();
  // These run after the two moves above, which is why near now counts as outside while the file
  // named outside.txt is not in the table. Some entries are in the subtree but of the wrong kind,
  // a folder asked for as a file or the reverse.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"a file moved out", path + "/download/" + near},
      {"a folder beside the shared one", path + "/f/" + sibling},
      {"an item in the trash", path + "/download/" + gone},
      {"a folder as a file", path + "/download/" + sub},
      {"a file as a folder", path + "/f/" + deep},
      {"the shared folder as a file", path + "/download"},
      {"the shared folder's own parent walk", path + "/f/" + sub + "/.."},
      {"a dot-dot uid", path + "/download/.."},
      {"an encoded dot-dot", path + "/download/%2e%2e%2f" + sibling},
      {"an encoded slash in a uid", path + "/download/" + sub + "%2f" + deep},
      {"a trailing slash", path + "/"},
      {"an unknown word", path + "/zip"},
      {"a folder of 30 outside", path + "/f/" + full_outside},
      {"a folder of 30 outside as a file", path + "/download/" + full_outside},
      {"another owner's file", path + "/download/" + others},
      {"another owner's folder", path + "/f/" + others_folder},
  };
  // The whole answer is compared and not just the status, so a header or a word in the body that
  // told one case from another would fail here.
  for (const auto& [what, target] : cases) EXPECT_EQ(answer_text(visit(target)), expected) << what << ": " << target;
}

TEST_F(HttpShares, EveryLinkThatOpensNothingGetsTheSameAnswer) {
  const auto revoked_uid = file("revoked.txt", "r");
  const auto revoked = body_of(make(revoked_uid));
  c_->Delete("/api/redar/shares/" + revoked["id"].get<std::string>(), bearer(token_));
  const auto trashed_uid = file("trashed.txt", "t");
  const auto trashed = share(trashed_uid);
  put_json(*c_, token_, trashed_uid, {{"isDeleted", true}});
  const auto deleted_uid = file("deleted.txt", "d");
  const auto deleted = share(deleted_uid);
  c_->Delete("/api/redar/files/" + deleted_uid, bearer(token_));
  const auto parent = folder("P");
  const auto child = file("child.txt", "c", parent);
  // The link is on the child, which is not itself marked as deleted; the folder above it goes to
  // the trash on the next line. Looking at the linked item alone would leave this link open.
  const auto in_trashed_folder = share(child);
  put_json(*c_, token_, parent, {{"isDeleted", true}});
  const auto expiring = share(file("expiring.txt", "e"), {{"expiresAt", iso_in(1200ms)}});
  // Folders with items of their own: what a link to one answers owes nothing to what it holds.
  const auto full = folder("Piena");
  const auto full_child = folder("c0", full);
  // Starts at 1 because c0 was made above to keep its uid, which gives 30 folders in all.
  for (int i = 1; i < 30; ++i) folder("c" + std::to_string(i), full);
  const auto expiring_folder = share(full, {{"expiresAt", iso_in(1200ms)}});
  const auto trashed_full = folder("Piena cestinata");
  for (int i = 0; i < 30; ++i) folder("c" + std::to_string(i), trashed_full);
  const auto trashed_folder = share(trashed_full);
  put_json(*c_, token_, trashed_full, {{"isDeleted", true}});
  const auto live = share(file("live.txt", "l"));
  // Both expiring links were made before this sleep with 1200 ms to live, so 1300 ms from here is
  // past the expiry of each.
  std::this_thread::sleep_for(1300ms);

  const auto expected = not_found_answer();
  // Checks the reference itself, since two equally wrong answers would pass the comparisons below.
  EXPECT_NE(expected.find("Link non disponibile"), std::string::npos);
  EXPECT_EQ(expected.find("Access-Control"), std::string::npos);
  // Drops the leading "/s/", so that the cases can put the genuine token into paths of another
  // shape.
  const auto live_token = live.substr(3);
  struct Case {
    const char* what;
    std::string method, target;
  };
  // The case one character off swaps the token's last character. 43 characters carry 258 bits for
  // a value of 256, so the last two bits are spare: if the token ends in "A", the "B" put there
  // differs in those bits alone, and a check on leniently decoded bytes would let it through.
  const std::vector<Case> cases = {
      {"revoked", "GET", path_of(revoked)},
      {"revoked, its download", "GET", path_of(revoked) + "/download"},
      {"item in the trash", "GET", trashed},
      {"item in the trash, its download", "GET", trashed + "/download"},
      {"item deleted", "GET", deleted},
      {"item below a folder in the trash", "GET", in_trashed_folder},
      {"expired", "GET", expiring},
      {"expired, its download", "GET", expiring + "/download"},
      {"an expired folder of 30", "GET", expiring_folder},
      {"an expired folder of 30, below it", "GET", expiring_folder + "/f/" + full_child},
      {"a folder of 30 in the trash", "GET", trashed_folder},
      {"a token one character off", "GET", "/s/" + live_token.substr(0, 42) + (live_token[42] == 'A' ? "B" : "A")},
      {"a token cut short", "GET", live.substr(0, live.size() - 1)},
      {"a token too long", "GET", live + "A"},
      {"a token in another case", "GET", "/s/" + std::string(43, 'a')},
      {"nothing after /s/", "GET", "/s/"},
      {"/s alone", "GET", "/s"},
      {"a dot-dot token", "GET", "/s/.."},
      {"an encoded dot-dot", "GET", "/s/%2e%2e/" + live_token},
      {"an encoded NUL", "GET", "/s/" + live_token + "%00"},
      {"a file link with a uid", "GET", live + "/download/" + live_token},
      {"a file link as a folder", "GET", live + "/f/x"},
      // Control characters, which a pattern's "." does not take, and slashes doubled anywhere.
      {"an encoded line feed after the token", "GET", live + "%0A"},
      {"an encoded carriage return after the token", "GET", live + "%0D"},
      {"an encoded line feed after download", "GET", live + "/download%0A"},
      {"an encoded line feed before the token", "GET", "/s/%0A" + live_token},
      {"two slashes before s", "GET", "//s/" + live_token},
      {"three slashes before s, its download", "GET", "///s/" + live_token + "/download"},
      {"an encoded slash before s", "GET", "/%2Fs/" + live_token},
      {"two slashes after s", "GET", "/s//" + live_token},
      {"two slashes before s alone", "GET", "//s"},
      {"a password sent after two slashes", "POST", "//s/" + live_token},
      {"a password sent with a line feed", "POST", live + "%0A"},
      // Methods that change things: the pages take none.
      {"a PUT to a live link", "PUT", live},
      {"a DELETE of a live link", "DELETE", live},
      {"a PATCH of a live link's download", "PATCH", live + "/download"},
      {"a PUT after two slashes", "PUT", "//s/" + live_token},
      {"an OPTIONS that is no preflight", "OPTIONS", live},
  };
  for (const auto& c : cases) {
    // The reference answer was fetched without an Origin header while each case sends one, so
    // equality also shows that the app's origin adds nothing to these answers.
    const Headers origin = {{"Origin", "redar://localhost"}};
    auto other = svc_.client();
    auto r = c.method == "POST"      ? other.Post(c.target, origin, "password=x", kForm)
             : c.method == "PUT"     ? other.Put(c.target, origin, "x", "text/plain")
             : c.method == "PATCH"   ? other.Patch(c.target, origin, "x", "text/plain")
             : c.method == "DELETE"  ? other.Delete(c.target, origin)
             : c.method == "OPTIONS" ? other.Options(c.target, origin)
                                     : visit(c.target, origin);
    EXPECT_EQ(answer_text(r), expected) << c.what << ": " << c.method << " " << c.target;
  }
  // Many of the cases were built from this link's token, some with methods that would change
  // things. It still opening shows that none of them revoked or altered it.
  EXPECT_EQ(visit(live)->status, 200);  // the rightful link still opens
}

TEST_F(HttpShares, APasswordOpensItsLinkOnlyAndWrongOnesAreSlowedDownPerLink) {
  const auto content = random_bytes(3000, 11);
  const auto one = share(file("uno.bin", content), {{"password", "prima-password"}});
  const auto two = share(file("due.bin", "due"), {{"password", "seconda-password"}});
  EXPECT_EQ(shares_of(uid_of(body_of(list(*c_, token_)), "uno.bin"))[0]["hasPassword"], true);

  // Locked: the page asks for the password, the bytes are not given.
  auto page = visit(one);
  ASSERT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<form method=\"post\" action=\"" + one + "\">"), std::string::npos) << page->body;
  EXPECT_NE(page->body.find("name=\"password\""), std::string::npos);
  // Before the password is given, the page must not even tell the name of the file.
  EXPECT_EQ(page->body.find("uno.bin"), std::string::npos);
  auto locked = visit(one + "/download");
  EXPECT_EQ(locked->status, 303);
  // The download sends the visitor back to the link's page, where the form is, instead of
  // answering with an error.
  EXPECT_EQ(locked->get_header_value("Location"), one);
  EXPECT_NE(locked->body, content);

  auto right = give_password(one, "prima-password");
  ASSERT_EQ(right->status, 303) << right->body;
  EXPECT_EQ(right->get_header_value("Location"), one);
  const auto set = right->get_header_value("Set-Cookie");
  for (const auto* part : {"; HttpOnly", "; SameSite=Strict", "; Max-Age=3600"})
    EXPECT_NE(set.find(part), std::string::npos) << part << " in " << set;
  // The search text includes the ";" after the path, so the cookie's Path has to be exactly this
  // link: neither a shorter one that covers other links nor a longer one that would leave out the
  // page.
  EXPECT_NE(set.find("; Path=" + one + ";"), std::string::npos) << set;
  EXPECT_EQ(set.find("Secure"), std::string::npos);  // plain HTTP here
  const Headers with_cookie = {{"Cookie", cookie_of(right)}};
  EXPECT_EQ(visit(one + "/download", with_cookie)->body, content);
  EXPECT_NE(visit(one, with_cookie)->body.find("uno.bin"), std::string::npos);

  // The cookie of one link opens no other, even sent there by hand, nor does a forged one.
  EXPECT_EQ(visit(two + "/download", with_cookie)->status, 303);
  auto forged = cookie_of(right);
  // Changes the last character only, with a branch so that the result differs from the original
  // even when that already ends in "A".
  forged.back() = forged.back() == 'A' ? 'B' : 'A';
  EXPECT_EQ(visit(one + "/download", {{"Cookie", forged}})->status, 303);

  // Wrong passwords: refused, then slowed down for that link (even the right one waits), not for another.
  for (int i = 0; i < 3; ++i) {
    auto wrong = give_password(two, "sbagliata");
    EXPECT_EQ(wrong->status, 403);
    EXPECT_NE(wrong->body.find("Password errata."), std::string::npos);
    EXPECT_TRUE(wrong->get_header_value("Set-Cookie").empty());
  }
  // Three wrong attempts were answered 403; the fourth gets 429 although its password is right, so
  // the throttle acts before the password counts.
  auto slowed = give_password(two, "seconda-password");
  EXPECT_EQ(slowed->status, 429);
  EXPECT_FALSE(slowed->get_header_value("Retry-After").empty());
  EXPECT_TRUE(slowed->get_header_value("Set-Cookie").empty());
  // Comes from the same address as the wrong attempts, so the wait above belongs to the link and
  // not to the visitor.
  EXPECT_EQ(give_password(one, "prima-password")->status, 303);
}

// Wrong share passwords and failed sign-ins from one address are counted apart, each under the
// same per-address policy (20 free): neither locks the other out. Each case comes from an address
// of its own, as a trusted proxy names it. Run once: the throttles are in memory, not in a database.
class HttpSharePasswords : public HttpShares {
 protected:
  // The test's own connections come from 127.0.0.1. Naming that address as a trusted proxy makes
  // the service take the client's address from X-Forwarded-For, which lets one process play
  // several visitors.
  HttpSharePasswords() : HttpShares({"--trusted-proxy", "127.0.0.1"}) {}
  HttpResult sign_in_from(const std::string& address, const std::string& email, const std::string& password) {
    return svc_.client().Post("/api/auth/login", {{"X-Forwarded-For", address}},
                              json{{"email", email}, {"password", password}}.dump(), "application/json");
  }
  HttpResult password_from(const std::string& address, const std::string& path, const std::string& password) {
    return svc_.client().Post(path, {{"X-Forwarded-For", address}}, "password=" + password, kForm);
  }
};

TEST_F(HttpSharePasswords, WrongSharePasswordsAndFailedSignInsNeverBlockEachOther) {
  enum class Fail { SharePasswords, SignIns };
  enum class Then { SignIn, SharePassword };
  struct Case {
    const char* what;
    Fail fail;
    Then then;
    int status;
  };
  // The expected status follows one pattern: failures of one kind leave the other kind working,
  // 200 for a sign-in and 303 for a share password, and block a further attempt of their own kind
  // with 429.
  const std::vector<Case> cases = {
      {"share passwords, then the owner signs in", Fail::SharePasswords, Then::SignIn, 200},
      {"share passwords, then a right one for another link", Fail::SharePasswords, Then::SharePassword, 429},
      {"sign-ins, then a right share password", Fail::SignIns, Then::SharePassword, 303},
      {"sign-ins, then the owner signs in", Fail::SignIns, Then::SignIn, 429},
  };
  // The address's free failures: the next attempt of that kind is refused unchecked for a while.
  constexpr int kFailures = 20;
  // Spreads the 20 failures over 20 / 2 = 10 links, since a third wrong password on one link would
  // bring that link's own throttle into play and hide the one that counts by address.
  constexpr int kPerLink = 2;  // under each link's own free failures
  int n = 0;
  for (const auto& c : cases) {
    const auto address = "203.0.113." + std::to_string(++n);
    // All the files land in the same owner's top level, so the prefix keeps their names apart from
    // one case to the next.
    const auto prefix = std::to_string(n) + "-";
    // Made first, so that the last attempt follows the failures at once.
    const auto last_link = share(file(prefix + "ultimo.txt", "x"), {{"password", "giusta"}});
    std::vector<std::string> links;
    // For failed sign-ins the list stays empty; the loop below then takes its other branch and
    // does not index it.
    if (c.fail == Fail::SharePasswords)
      for (int i = 0; i < kFailures / kPerLink; ++i)
        links.push_back(share(file(prefix + std::to_string(i) + ".txt", "x"), {{"password", "giusta"}}));
    for (int i = 0; i < kFailures; ++i) {
      // Unknown e-mails, each failing once: no account's own throttle comes into it.
      const auto failed = c.fail == Fail::SharePasswords
                              ? password_from(address, links[i / kPerLink], "sbagliata")
                              : sign_in_from(address, "nessuno" + std::to_string(i) + "@x.test", "sbagliata");
      // The index i / kPerLink sends attempts 0 and 1 to the first link and 18 and 19 to the
      // tenth. Each one has to be refused as wrong, 403 or 401; a 429 here would mean that a
      // throttle had set in early.
      ASSERT_EQ(failed->status, c.fail == Fail::SharePasswords ? 403 : 401) << c.what << ", failure " << i;
    }
    // Neither target has failed before: last_link received no wrong password, and the owner's
    // e-mail is not among the unknown ones. A 429 can thus come only from the count for the
    // address.
    const auto last = c.then == Then::SignIn ? sign_in_from(address, "a@x.test", "correct horse battery")
                                             : password_from(address, last_link, "giusta");
    EXPECT_EQ(last->status, c.status) << c.what << ": " << last->body.substr(0, 200);
  }
}

TEST_F(HttpShares, ASharedDownloadAnswersARangeAsTheAppsDownloadsDo) {
  const auto content = random_bytes(200'000, 13);
  const auto box = folder("Box");
  const auto inner = file("inner.bin", content, box);
  const auto top = file("top.bin", content);
  // The same bytes are reached in the two ways a share offers, as the linked file itself and as a
  // file below a linked folder, since each has a path of its own.
  for (const auto& path : {share(top) + "/download", share(box) + "/download/" + inner}) {
    auto part = visit(path, {{"Range", "bytes=1000-1999"}});
    ASSERT_EQ(part->status, 206) << path;
    EXPECT_EQ(part->body, content.substr(1000, 1000));
    EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 1000-1999/200000");
    // The ETag comes from the partial answer just received, as a client resuming a download would
    // have it. It still names the current content, so the rest is given: 50,000 bytes from 150,000
    // on.
    auto rest = visit(path, {{"Range", "bytes=150000-"}, {"If-Range", part->get_header_value("ETag")}});
    ASSERT_EQ(rest->status, 206);
    EXPECT_EQ(rest->body, content.substr(150000));
    EXPECT_EQ(visit(path, {{"Range", "bytes=300000-"}})->status, 416);
  }
}

TEST_F(HttpShares, ThePagesNeverCarryTheAppsCorsAndTheApiDoes) {
  const auto uid = file("a.txt", "a");
  const auto path = share(uid);
  const Headers app = {{"Origin", "redar://localhost"}};
  // Covers a page, a download and the 404, so the app's CORS headers are missing whether the link
  // opens or not.
  for (const auto& target : {path, path + "/download", std::string("/s/nothing")}) {
    auto r = visit(target, app);
    EXPECT_FALSE(r->has_header("Access-Control-Allow-Origin")) << target;
    EXPECT_FALSE(r->has_header("Vary")) << target;
  }
  // A true preflight, with Access-Control-Request-Method, unlike the plain OPTIONS in the test of
  // equal answers. Without an allowed origin in the reply, a browser will not let the app's page
  // go on to a cross-origin request that needs one.
  auto preflight =
      c_->Options("/s/" + path.substr(3), {{"Origin", "redar://localhost"}, {"Access-Control-Request-Method", "POST"}});
  EXPECT_FALSE(preflight->has_header("Access-Control-Allow-Origin"));

  auto headers = bearer(token_);
  headers.emplace("Origin", "redar://localhost");
  // The same Origin is accepted on the API, which proves that the checks above did not pass merely
  // because the service does not know this origin.
  EXPECT_EQ(c_->Get("/api/redar/files/" + uid + "/shares", headers)->get_header_value("Access-Control-Allow-Origin"),
            "redar://localhost");
  auto api_preflight = c_->Options("/api/redar/shares/x", {{"Origin", "redar://localhost"},
                                                           {"Access-Control-Request-Method", "DELETE"},
                                                           {"Access-Control-Request-Headers", "Authorization"}});
  EXPECT_EQ(api_preflight->status, 204);
  EXPECT_EQ(api_preflight->get_header_value("Access-Control-Allow-Origin"), "redar://localhost");
}

// Behind a proxy that ends TLS, the links are on the public origin and the cookie is Secure all the same.
TEST(HttpSharesBehindProxy, LinksAreOnThePublicOriginAndTheCookieIsSecure) {
  ServiceProcess svc({"--public-origin", "https://drive.example.test"});
  const auto token = svc.add_user("a@x.test");
  auto c = svc.client();
  const auto uid = body_of(upload(c, token, "a.txt", "a"))["uid"].get<std::string>();
  auto made =
      c.Post("/api/redar/files/" + uid + "/shares", bearer(token), R"({"password":"porta-1"})", "application/json");
  const auto url = body_of(made)["url"].get<std::string>();
  const std::string origin = "https://drive.example.test";
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  ASSERT_EQ(url.rfind(origin + "/s/", 0), 0u) << url;
  // The public origin is only a name here. Its part is cut off and the path goes straight to the
  // local service over plain HTTP, so Secure has to follow from the configured origin and not from
  // the connection.
  auto opened = c.Post(url.substr(origin.size()), {}, "password=porta-1", kForm);
  ASSERT_EQ(opened->status, 303);
  EXPECT_NE(opened->get_header_value("Set-Cookie").find("; Secure"), std::string::npos)
      << opened->get_header_value("Set-Cookie");
}

// The access log's lines name /s/- where the token was, whatever path and status.
class HttpSharesLog : public HttpShares {
 protected:
  HttpSharesLog() : HttpShares({"--access-log", log_path().string()}) {}
  // Static because the constructor calls it to build the base class's arguments, before the object
  // exists. The process id keeps test processes running side by side from sharing a log, and each
  // call gives the same path within one process.
  static fs::path log_path() {
    return fs::temp_directory_path() / ("redar-share-log-" + std::to_string(::getpid()) + ".log");
  }
  void TearDown() override { fs::remove(log_path()); }
};

TEST_F(HttpSharesLog, NoTokenAppearsInALogLine) {
  const auto path = share(file("a.txt", "a"), {{"password", "la-password"}});
  // A log line that held this text would let its reader open the link, so the requests below put
  // it in every place a request target offers: the path, after doubled slashes, before an encoded
  // line feed and in the query.
  const auto token = path.substr(3);
  give_password(path, "sbagliata");
  visit(path);
  visit(path + "/download");
  visit(path + "/f/x");
  visit("/s/" + token + "?share=" + token);
  visit("//s/" + token);
  visit("/s//" + token + "/download");
  visit(path + "%0A");
  const auto revoked = body_of(make(file("b.txt", "b")));
  c_->Delete("/api/redar/shares/" + revoked["id"].get<std::string>(), bearer(token_));
  visit(path_of(revoked));
  std::string text;
  // The log may be written after the answer has reached the client, so the file is read again
  // every 50 ms, for about five seconds at most. Each round replaces the text as a whole; if lines
  // are still missing, the checks below fail and print what there was.
  for (int i = 0; i < 100 && std::count(text.begin(), text.end(), '\n') < 13; ++i) {
    std::this_thread::sleep_for(50ms);
    std::ifstream in(log_path());
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_NE(text.find("\"GET /s/- HTTP/1.1\" 200"), std::string::npos) << text;
  EXPECT_NE(text.find("\"POST /s/- HTTP/1.1\" 403"), std::string::npos) << text;
  EXPECT_NE(text.find("\"GET /s/-/download HTTP/1.1\" 303"), std::string::npos) << text;
  // The doubled slash stays in the logged path while the token is masked, so the masking cannot
  // depend on the path being one that the service serves.
  EXPECT_NE(text.find("\"GET //s/- HTTP/1.1\" 404"), std::string::npos) << text;
  EXPECT_NE(text.find("\"GET /s//-/download HTTP/1.1\" 404"), std::string::npos) << text;
  // Searches the whole log, not just the lines matched above, so it covers the query string and
  // the encoded line feed as well.
  EXPECT_EQ(text.find(token), std::string::npos) << text;
  EXPECT_EQ(text.find(path_of(revoked).substr(3)), std::string::npos) << text;
}

// Any instance on the same database and link key opens a link made through another, and the
// count it keeps is the same.
TEST(HttpSharesOnBackends, ALinkMadeOnOneInstanceOpensOnAnother) {
  ServiceProcess first;
  if (!first.remote()) GTEST_SKIP() << "two instances need PostgreSQL and S3";
  // Built from the first instance so that both work on the same database, storage and link key;
  // the user and the token made through the first are valid here too.
  ServiceProcess second(first, {});
  const auto token = first.add_user("a@x.test");
  auto c1 = first.client();
  auto c2 = second.client();
  const auto uid = body_of(upload(c1, token, "a.txt", "shared bytes"))["uid"].get<std::string>();
  auto made = c1.Post("/api/redar/files/" + uid + "/shares", bearer(token), "{}", "application/json");
  ASSERT_EQ(made->status, 201);
  const auto url = body_of(made)["url"].get<std::string>();
  // Only the path is kept, because the URL names the first instance's origin and the second has
  // another.
  const auto path = url.substr(first.origin().size());
  EXPECT_EQ(c2.Get(path + "/download")->body, "shared bytes");
  auto listed = body_of(c2.Get("/api/redar/files/" + uid + "/shares", bearer(token)))["shares"];
  ASSERT_EQ(listed.size(), 1u);
  // Each instance writes its own origin into the URL, so the paths are compared. Equal paths mean
  // that the second arrived at the same token for a link it did not make.
  EXPECT_EQ(listed[0]["url"].get<std::string>().substr(second.origin().size()), path);
  EXPECT_EQ(body_of(c2.Get("/api/redar/files/" + uid, bearer(token)))["_count"]["shares"], 1);
  ASSERT_EQ(c2.Delete("/api/redar/shares/" + listed[0]["id"].get<std::string>(), bearer(token))->status, 204);
  // The link was revoked through the second instance, so the first must not go on answering from
  // something it remembers. The count on the next line has to follow in the same way.
  EXPECT_EQ(c1.Get(path)->status, 404);
  EXPECT_EQ(body_of(c1.Get("/api/redar/files/" + uid, bearer(token)))["_count"]["shares"], 0);
}

}  // namespace
}  // namespace redar::testing
