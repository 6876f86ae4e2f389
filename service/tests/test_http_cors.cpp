// Cross-origin access to the real service over loopback: which preflights are granted (origins,
// methods, request headers), that an OPTIONS request without a preflight's headers reaches the
// routes, and which answer headers every granted answer lets a page read.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "service_process.hpp"

namespace redar::testing {
namespace {

using nlohmann::json;
using Names = std::set<std::string>;

constexpr const char* kDevOrigin = "http://127.0.0.1:5173";

// A comma-separated header value as a set of lower-cased names (the order is no part of it).
Names names_in(const std::string& list) {
  Names out;
  std::size_t at = 0;
  // The bound is inclusive so that the last name, which no comma follows, is handled by the same
  // steps. For "a, b" the first pass takes "a" and sets `at` to 2; the second finds no comma,
  // takes " b" up to 4, trims it and sets `at` to 5, which ends the loop. An empty value passes
  // once and gives an empty set.
  while (at <= list.size()) {
    auto comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    auto name = list.substr(at, comma - at);
    while (!name.empty() && name.front() == ' ') name.erase(0, 1);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    // Empty items are dropped and repeated ones fall together in the set. Lower-casing suits
    // header names, whose case has no meaning; it also means that the method lists are compared
    // without regard to case.
    if (!name.empty()) out.insert(text::to_lower(name));
    at = comma + 1;
  }
  return out;
}

// These sets are written in lower case to match what names_in returns, and are compared for
// equality: a name the service adds fails the tests just as a missing one does.
const Names kAdmittedMethods = {"get", "head", "post", "put", "patch", "delete", "options"};
const Names kAdmittedHeaders = {"authorization", "content-type",  "if-match",        "tus-resumable",
                                "upload-length", "upload-offset", "upload-metadata", "upload-checksum"};
// A page's script can read only a few basic answer headers from another origin unless the answer
// names the others in Access-Control-Expose-Headers.
const Names kExposedHeaders = {"content-disposition", "retry-after",   "etag",           "location",
                               "upload-offset",       "upload-length", "upload-expires", "tus-resumable",
                               "tus-version",         "tus-extension", "tus-max-size",   "tus-checksum-algorithm",
                               "redar-item"};

// Every case goes to the same path of one service, so the origin, the method and the header names
// asked for are all that decides between 204 and 403.
TEST(HttpCors, PreflightsAreGrantedOnlyToKnownOriginsForAdmittedMethodsAndHeaders) {
  ServiceProcess svc({"--allow-origin", kDevOrigin});
  auto c = svc.client();
  struct Case {
    std::string origin;
    std::string method;
    std::vector<std::string> header_fields;  // Access-Control-Request-Headers, one entry per field
    int status;
  };
  // Besides plain grants and refusals, the table fixes how values are compared. Header names match
  // in any case, with spaces and empty items around them ignored, while "patch" is not PATCH and
  // an origin must match exactly: another port, a longer host or capitals are refused.
  const std::vector<Case> cases = {
      // What the app and a development page send before each kind of request.
      {"redar://localhost", "GET", {"authorization"}, 204},
      {"redar://localhost", "PUT", {"authorization,content-type,if-match"}, 204},
      {"redar://localhost", "DELETE", {"authorization,if-match"}, 204},
      {"redar://localhost", "POST", {"authorization,tus-resumable,upload-length,upload-metadata"}, 204},
      {"redar://localhost", "PATCH", {"authorization,content-type,tus-resumable,upload-checksum,upload-offset"}, 204},
      {"redar://localhost", "HEAD", {"authorization,tus-resumable"}, 204},
      {"redar://localhost", "OPTIONS", {"tus-resumable"}, 204},
      {kDevOrigin, "PATCH", {"Upload-Offset, Content-Type", "Tus-Resumable"}, 204},
      {kDevOrigin, "POST", {}, 204},
      {kDevOrigin, "PUT", {" authorization ,, content-type "}, 204},
      // Methods and headers outside the admitted ones, from a granted origin.
      {"redar://localhost", "TRACE", {}, 403},
      {"redar://localhost", "CONNECT", {}, 403},
      {"redar://localhost", "PROPFIND", {"authorization"}, 403},
      {"redar://localhost", "patch", {"upload-offset"}, 403},
      {"redar://localhost", "", {}, 403},
      {kDevOrigin, "PATCH", {"upload-offset,x-custom"}, 403},
      {kDevOrigin, "POST", {"upload-defer-length"}, 403},
      {kDevOrigin, "GET", {"authorization", "cookie"}, 403},
      {kDevOrigin, "PUT", {"if-none-match"}, 403},
      // Bytes that are not text, or a long name, still get an answer that is valid JSON.
      {"redar://localhost", "PA\xffTCH", {}, 403},
      {kDevOrigin, "PATCH", {"upload-offset,x-\xc3\x28"}, 403},
      {kDevOrigin, "PATCH", {"x-" + std::string(5000, 'h')}, 403},
      // Origins with no grant, whatever they ask for.
      {"http://evil.test", "PATCH", {"upload-offset"}, 403},
      {"http://evil.test", "GET", {}, 403},
      {"null", "PUT", {"if-match"}, 403},
      {"http://127.0.0.1:5174", "GET", {"authorization"}, 403},
      {"redar://localhost.evil", "PATCH", {"tus-resumable"}, 403},
      {"REDAR://LOCALHOST", "GET", {}, 403},
      {"", "GET", {}, 403},
  };
  for (const auto& t : cases) {
    Headers headers{{"Origin", t.origin}, {"Access-Control-Request-Method", t.method}};
    // Each entry becomes a header field of its own beside the earlier ones. The case with
    // "authorization" and then "cookie" is refused only if the service reads every field, not just
    // the first.
    for (const auto& field : t.header_fields) headers.emplace("Access-Control-Request-Headers", field);
    const std::string what = "origin " + t.origin + ", method " + t.method;
    auto r = c.Options("/api/redar/uploads", headers);
    ASSERT_TRUE(r) << what;
    EXPECT_EQ(r->status, t.status) << what << ": " << r->body;
    EXPECT_FALSE(r->has_header("Access-Control-Allow-Credentials")) << what;
    // Refusals carry it too, so that a cache does not hand the answer for one origin to another.
    EXPECT_TRUE(names_in(r->get_header_value("Vary")).count("origin")) << what;
    // The origin is judged apart from the rest of the question: a known origin asking for TRACE
    // gets a 403 that still names the origin but lists no methods or headers.
    const bool known = t.origin == "redar://localhost" || t.origin == kDevOrigin;
    if (known) {
      EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), t.origin) << what;
    } else {
      EXPECT_FALSE(r->has_header("Access-Control-Allow-Origin")) << what;
    }
    if (t.status == 204) {
      EXPECT_EQ(r->body, "") << what;
      // A grant lists everything admitted, not just the method and headers that were asked for.
      EXPECT_EQ(names_in(r->get_header_value("Access-Control-Allow-Methods")), kAdmittedMethods) << what;
      EXPECT_EQ(names_in(r->get_header_value("Access-Control-Allow-Headers")), kAdmittedHeaders) << what;
      // In seconds: a browser may reuse the grant for up to ten minutes before it asks again.
      EXPECT_EQ(r->get_header_value("Access-Control-Max-Age"), "600") << what;
      // The grant depends on what was asked, so a cache must keep it apart per question.
      EXPECT_EQ(names_in(r->get_header_value("Vary")),
                (Names{"origin", "access-control-request-method", "access-control-request-headers"}))
          << what;
    } else {
      EXPECT_FALSE(r->has_header("Access-Control-Allow-Methods")) << what;
      EXPECT_FALSE(r->has_header("Access-Control-Allow-Headers")) << what;
      // Parsing the body is part of the check: the names with broken UTF-8 and the one of 5000
      // letters must not spoil the JSON of the error.
      EXPECT_TRUE(body_of(r).at("error").is_string()) << what;
    }
  }
}

TEST(HttpCors, AnOptionsRequestWithoutAPreflightsHeadersReachesTheRoutes) {
  ServiceProcess svc({"--allow-origin", kDevOrigin});
  auto c = svc.client();
  // A path that no route takes is not found, whoever asks: the CORS rules did not answer it.
  for (const std::string path : {"/api/redar/uploads", "/api/redar/no-such-route"}) {
    // The baseline, with no Origin at all. The cases below must get the same status and body,
    // whatever the route answers to OPTIONS.
    auto plain = c.Options(path);
    ASSERT_TRUE(plain) << path;
    EXPECT_FALSE(plain->has_header("Access-Control-Allow-Methods")) << path;
    // Only for the unknown path is the status itself fixed; for the uploads path it is enough that
    // all the answers agree.
    if (path == "/api/redar/no-such-route") {
      EXPECT_EQ(plain->status, 404);
    }
    struct Case {
      Headers headers;
      bool granted;
    };
    // A preflight needs both Origin and Access-Control-Request-Method, and each case lacks at
    // least one of them. The second has an origin and asks about headers but names no method; the
    // fourth names a method but has no origin.
    const std::vector<Case> cases = {
        {{{"Origin", "redar://localhost"}}, true},
        {{{"Origin", kDevOrigin}, {"Access-Control-Request-Headers", "tus-resumable"}}, true},
        {{{"Origin", "http://evil.test"}}, false},
        {{{"Access-Control-Request-Method", "PATCH"}}, false},
        {{{"Tus-Resumable", "1.0.0"}}, false},
    };
    for (const auto& t : cases) {
      auto r = c.Options(path, t.headers);
      ASSERT_TRUE(r) << path;
      const std::string what = path + " with " + t.headers.begin()->first + ": " + t.headers.begin()->second;
      EXPECT_EQ(r->status, plain->status) << what;
      EXPECT_EQ(r->body, plain->body) << what;
      EXPECT_FALSE(r->has_header("Access-Control-Allow-Methods")) << what;
      // The origin is still looked at on an ordinary request: a granted one is named in the
      // answer, while the status and body stay the same for all.
      EXPECT_EQ(r->has_header("Access-Control-Allow-Origin"), t.granted) << what;
      // Exactly Origin, unlike a preflight's three names, since the answer does not depend on the
      // other two headers here.
      EXPECT_EQ(names_in(r->get_header_value("Vary")), Names{"origin"}) << what;
    }
  }
}

TEST(HttpCors, EveryAnswerToAGrantedOriginExposesTheHeadersAClientReads) {
  ServiceProcess svc({"--allow-origin", kDevOrigin});
  auto token = svc.add_user("a@x.test");
  auto c = svc.client();
  // Each origin (or none) gets its own items, so that every request of the table is asked afresh.
  int round = 0;
  for (const std::string origin : {"redar://localhost", kDevOrigin, "http://evil.test", "redar://localhost:1", ""}) {
    const bool granted = origin == "redar://localhost" || origin == kDevOrigin;
    // A name may not hold '/', which every origin does.
    auto folder = body_of(create_folder(c, token, "Folder " + std::to_string(++round))).at("uid").get<std::string>();
    // The same name is uploaded in every round; the requests below go by the uid, so they reach
    // this round's file.
    auto file = body_of(upload(c, token, "note.txt", "some text")).at("uid").get<std::string>();
    auto link = body_of(c.Get("/api/redar/files/" + file, bearer(token))).at("downloadUrl").get<std::string>();
    auto download = link.substr(svc.origin().size());

    // Unlike the preflight test, where an empty origin is sent as an empty header, here it leaves
    // the header out.
    auto with = [&](Headers headers) {
      if (!origin.empty()) headers.emplace("Origin", origin);
      return headers;
    };
    // Adds the session and then goes through `with`, so a signed-in request carries the round's
    // origin as well.
    auto auth = [&](Headers headers) {
      headers.emplace("Authorization", "Bearer " + token);
      return with(std::move(headers));
    };
    const std::string login = json{{"email", "a@x.test"}, {"password", "wrong password!"}}.dump();
    struct Case {
      std::string what;
      std::function<HttpResult()> send;
      int status;
    };
    // The lambdas only describe the requests; they are sent in table order by the loop below. The
    // removal has to stay last, because "new folder" creates its item inside the folder that it
    // deletes.
    const std::vector<Case> cases = {
        {"listing", [&] { return c.Get("/api/redar/files", auth({})); }, 200},
        {"listing without a session", [&] { return c.Get("/api/redar/files", with({})); }, 401},
        {"listing's head", [&] { return c.Head("/api/redar/files", auth({})); }, 200},
        // Not JSON: refused before any password is checked, so no sign-in throttle counts it.
        {"refused sign-in", [&] { return c.Post("/api/auth/login", with({}), login, "text/plain"); }, 415},
        {"new folder",
         [&] {
           return c.Post("/api/redar/files", auth({}), json{{"name", "Sub"}, {"parentId", folder}}.dump(),
                         "application/json");
         },
         201},
        {"item", [&] { return c.Get("/api/redar/files/" + file, auth({})); }, 200},
        {"favourite",
         [&] { return c.Put("/api/redar/files/" + file, auth({}), R"({"isFavorite":true})", "application/json"); },
         200},
        {"download", [&] { return c.Get(download, with({})); }, 200},
        {"forged download", [&] { return c.Get("/api/download/" + file + "?expires=1&sig=x", with({})); }, 403},
        {"patch no route takes",
         [&] {
           return c.Patch("/api/redar/files/" + file, auth({{"Upload-Offset", "0"}, {"Tus-Resumable", "1.0.0"}}), "abc",
                          "application/offset+octet-stream");
         },
         404},
        {"options no route takes", [&] { return c.Options("/api/redar/no-such-route", with({})); }, 404},
        {"removal", [&] { return c.Delete("/api/redar/files/" + folder, auth({})); }, 204},
    };
    for (const auto& t : cases) {
      const std::string what = t.what + " from origin \"" + origin + "\"";
      auto r = t.send();
      ASSERT_TRUE(r) << what;
      // The expected status is the same for every origin. An ungranted origin is not refused here:
      // the service does the work and leaves out the headers, and the browser then keeps the
      // answer from the page.
      EXPECT_EQ(r->status, t.status) << what << ": " << r->body;
      EXPECT_EQ(names_in(r->get_header_value("Vary")), Names{"origin"}) << what;
      EXPECT_FALSE(r->has_header("Access-Control-Allow-Credentials")) << what;
      // The method list belongs to preflights, so no ordinary answer has it, not even the 404 to
      // OPTIONS.
      EXPECT_FALSE(r->has_header("Access-Control-Allow-Methods")) << what;
      // This holds for errors as for successes: without these headers on a 401, 403, 404 or 415, a
      // page of a granted origin could not read why its request failed.
      if (granted) {
        EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), origin) << what;
        EXPECT_EQ(names_in(r->get_header_value("Access-Control-Expose-Headers")), kExposedHeaders) << what;
      } else {
        EXPECT_FALSE(r->has_header("Access-Control-Allow-Origin")) << what;
        EXPECT_FALSE(r->has_header("Access-Control-Expose-Headers")) << what;
      }
    }
  }
}

}  // namespace
}  // namespace redar::testing
