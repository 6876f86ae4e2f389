// The protocol the client speaks, against the real service over loopback: sign-in, listings with
// their three parts, folders, uploads, favourites, trash, permanent delete, search and downloads.
#include <gtest/gtest.h>

#include <thread>

#include "service_process.hpp"

namespace redar::testing {
namespace {

using nlohmann::json;
using V = std::vector<std::string>;

// Each test starts its own service, adds one or two accounts and speaks plain HTTP to it as a
// client would: JSON for sign-in and changes, form uploads, and a bearer token on the file routes.
// A uid from one answer is the handle for the next request, and most effects are checked by
// listing again and not by trusting the answer to the change. Download links are the exception to
// the token rule and are fetched by path alone. Tests about waiting or expiry sleep slightly past
// the limit they check, so their sleeps and time settings must be changed together.
TEST(HttpProtocol, SignInAnswersATokenOnlyForTheRightPassword) {
  ServiceProcess svc;
  svc.add_user("User@Example.com");
  auto c = svc.client();
  auto login = [&](const std::string& email, const std::string& password) {
    return c.Post("/api/auth/login", json{{"email", email}, {"password", password}}.dump(), "application/json");
  };
  auto wrong = login("user@example.com", "wrong password!");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 401);
  EXPECT_FALSE(body_of(wrong).contains("token"));
  // An unknown address gets the same 401 as a wrong password, so the status does not tell which
  // accounts exist.
  EXPECT_EQ(login("nobody@example.com", "correct horse battery")->status, 401);

  // E-mails match without regard to case or surrounding spaces; the password exactly.
  auto right = login(" user@EXAMPLE.com", "correct horse battery");
  ASSERT_EQ(right->status, 200);
  auto token = body_of(right).at("token").get<std::string>();
  EXPECT_GE(token.size(), 40u);
  EXPECT_EQ(login("user@example.com", "correct horse battery ")->status, 401);

  // The session probe: GET /files without a query succeeds exactly while the token is valid.
  EXPECT_EQ(c.Get("/api/redar/files", bearer(token))->status, 200);
  EXPECT_EQ(c.Get("/api/redar/files", bearer(token + "x"))->status, 401);
}

TEST(HttpProtocol, RepeatedFailedSignInsAreSlowedDown) {
  ServiceProcess svc;
  svc.add_user("a@x.test");
  auto c = svc.client();
  auto attempt = [&](const std::string& password) {
    return c.Post("/api/auth/login", json{{"email", "a@x.test"}, {"password", password}}.dump(), "application/json");
  };
  for (int i = 0; i < 3; ++i) EXPECT_EQ(attempt("guess " + std::to_string(i))->status, 401);
  // After three failures the next attempt must wait, and is refused unchecked, right or not.
  auto blocked = attempt("correct horse battery");
  EXPECT_EQ(blocked->status, 429);
  EXPECT_EQ(blocked->get_header_value("Retry-After"), "1");
  // Just past the announced second. The next attempt must be checked again and fail on its
  // password with 401, not be turned away with 429.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(attempt("guess 3")->status, 401);  // the fourth failure doubles the wait
  // Sent at once, inside the new wait, so even the right password is refused.
  EXPECT_EQ(attempt("correct horse battery")->status, 429);
  // The wait has doubled from one second to two, so the sleep must pass two seconds before the
  // right password is accepted.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(attempt("correct horse battery")->status, 200);
  // Without the fresh start this would be one more failure in the old row; it is answered 401
  // here, as a first failure is.
  EXPECT_EQ(attempt("guess 5")->status, 401);  // a success starts the count afresh
}

TEST(HttpProtocol, ListingCarriesItemsBreadcrumbAndStorage) {
  ServiceProcess svc;
  // The limit of 1000 bytes makes the share easy to check: the upload of 250 bytes below is 25.0
  // percent.
  auto token = svc.add_user("a@x.test", 1000);
  auto c = svc.client();
  auto docs = body_of(create_folder(c, token, "Docs")).at("uid").get<std::string>();
  auto sub = body_of(create_folder(c, token, "Sub", docs)).at("uid").get<std::string>();
  auto up = upload(c, token, "photo.png", std::string(250, 'p'), docs, "image/png");
  ASSERT_EQ(up->status, 201);

  auto root = body_of(list(c, token, "?"));
  ASSERT_EQ(root.at("files").size(), 1u);
  const auto& folder = root["files"][0];
  EXPECT_EQ(folder["uid"], docs);
  EXPECT_EQ(folder["type"], "folder");
  EXPECT_EQ(folder["mimeType"], nullptr);
  // Counts the direct children, here Sub and photo.png. The extra parentheses keep the commas
  // within the braces from splitting the macro's arguments.
  EXPECT_EQ(folder["_count"], (json{{"shares", 0}, {"children", 2}}));
  EXPECT_EQ(folder["isFavorite"], false);
  EXPECT_EQ(root["breadcrumb"], json::array());
  // The storage figures belong to the account and not to the listed folder: the root holds no file
  // itself, yet the 250 bytes inside Docs are counted.
  EXPECT_EQ(root["storage"], (json{{"used", 250}, {"limit", 1000}, {"percentage", 25.0}}));

  auto inside = body_of(list(c, token, "?parentId=" + docs));
  // Folders come before files, which is why the photo is read at index 1 below.
  EXPECT_EQ(names_of(inside), (V{"Sub", "photo.png"}));
  const auto& file = inside["files"][1];
  EXPECT_EQ(file["type"], "file");
  EXPECT_EQ(file["mimeType"], "image/png");
  EXPECT_EQ(file["size"], 250);
  auto when = file["updatedAt"].get<std::string>();
  EXPECT_EQ(when.size(), 24u);  // 2026-01-31T12:00:00.000Z
  EXPECT_EQ(when[10], 'T');
  EXPECT_EQ(when.back(), 'Z');
  EXPECT_EQ(inside["breadcrumb"], (json{{{"uid", docs}, {"name", "Docs"}}}));
  auto deeper = body_of(list(c, token, "?parentId=" + sub));
  // The path runs from the outermost folder down and ends with the listed folder itself.
  EXPECT_EQ(deeper["breadcrumb"], (json{{{"uid", docs}, {"name", "Docs"}}, {{"uid", sub}, {"name", "Sub"}}}));
  EXPECT_EQ(deeper["files"], json::array());
}

TEST(HttpProtocol, NamesAreKeptAsSentAndTakenNamesAreNumbered) {
  ServiceProcess svc;
  auto token = svc.add_user("a@x.test");
  auto c = svc.client();
  // The spaces around the name are part of it and must not be trimmed.
  EXPECT_EQ(body_of(create_folder(c, token, " Spazi "))["name"], " Spazi ");
  EXPECT_EQ(body_of(create_folder(c, token, "Foto"))["name"], "Foto");
  EXPECT_EQ(body_of(create_folder(c, token, "Foto"))["name"], "Foto (1)");
  EXPECT_EQ(body_of(upload(c, token, "note.txt", "1"))["name"], "note.txt");
  // The number goes before the extension, so the file keeps its type; a folder name such as Foto
  // gets it at the end.
  EXPECT_EQ(body_of(upload(c, token, "note.txt", "2"))["name"], "note (1).txt");
  EXPECT_EQ(body_of(upload(c, token, "note.txt", "3"))["name"], "note (2).txt");
  // Browsers write a quote in a form file name as %22.
  EXPECT_EQ(body_of(upload(c, token, "say %22hi%22.txt", "4"))["name"], "say \"hi\".txt");
  // Folders first, then files by name. The numbered notes precede note.txt because a space sorts
  // before a dot.
  EXPECT_EQ(names_of(body_of(list(c, token))),
            (V{" Spazi ", "Foto", "Foto (1)", "note (1).txt", "note (2).txt", "note.txt", "say \"hi\".txt"}));
}

TEST(HttpProtocol, FavouriteTrashRestoreAndPermanentDelete) {
  ServiceProcess svc;
  auto token = svc.add_user("a@x.test", 10000);
  auto c = svc.client();
  auto album = body_of(create_folder(c, token, "Album")).at("uid").get<std::string>();
  auto pic =
      body_of(upload(c, token, "pic.jpg", std::string(3000, 'j'), album, "image/jpeg"))["uid"].get<std::string>();
  auto loose = body_of(upload(c, token, "loose.txt", std::string(1000, 'l')))["uid"].get<std::string>();
  // Asks the service's store again on each call, so the same check can follow each step. Folders
  // have no content, so two uploads make two objects.
  auto content_files = [&] { return svc.stored_objects(); };
  ASSERT_EQ(content_files(), 2u);

  EXPECT_EQ(put_json(c, token, album, {{"isFavorite", true}})->status, 200);
  // The album is at index 0 although loose.txt is beside it, because folders are listed first.
  EXPECT_EQ(body_of(list(c, token))["files"][0]["isFavorite"], true);
  EXPECT_EQ(put_json(c, token, album, {{"isFavorite", false}})->status, 200);
  EXPECT_EQ(body_of(list(c, token))["files"][0]["isFavorite"], false);

  // Trash the folder: it and its contents leave the listing and the search.
  EXPECT_EQ(put_json(c, token, album, {{"isDeleted", true}})->status, 200);
  EXPECT_EQ(names_of(body_of(list(c, token))), (V{"loose.txt"}));
  EXPECT_EQ(names_of(body_of(list(c, token, "?search=pic"))), V{});
  auto trash = body_of(list(c, token, "?deleted=true"));
  EXPECT_EQ(names_of(trash), (V{"Album"}));
  EXPECT_EQ(trash["storage"]["used"], 4000);  // the trash still takes space
  // A folder in the trash shows what went there with it; nothing new may go in.
  EXPECT_EQ(names_of(body_of(list(c, token, "?parentId=" + album))), (V{"pic.jpg"}));
  EXPECT_EQ(create_folder(c, token, "late", album)->status, 409);
  EXPECT_EQ(upload(c, token, "late.txt", "x", album)->status, 409);
  // The refused upload must leave no content behind: still the two objects from before.
  EXPECT_EQ(content_files(), 2u);

  // Restore brings the contents back.
  EXPECT_EQ(put_json(c, token, album, {{"isDeleted", false}})->status, 200);
  // Restoring the folder is enough; its contents need no request of their own.
  EXPECT_EQ(names_of(body_of(list(c, token, "?parentId=" + album))), (V{"pic.jpg"}));
  EXPECT_EQ(names_of(body_of(list(c, token, "?deleted=true"))), V{});

  // Delete for good: the subtree, its content files and its share of the quota are gone.
  EXPECT_EQ(put_json(c, token, album, {{"isDeleted", true}})->status, 200);
  EXPECT_EQ(c.Delete("/api/redar/files/" + album, bearer(token))->status, 204);
  EXPECT_EQ(names_of(body_of(list(c, token, "?deleted=true"))), V{});
  // The picture was never deleted by its own uid. It is gone because its folder was, and its uid
  // no longer finds anything.
  EXPECT_EQ(c.Get("/api/redar/files/" + pic, bearer(token))->status, 404);
  // Of the 4000 bytes, the 3000 of the picture are given back and the 1000 of loose.txt remain.
  EXPECT_EQ(body_of(list(c, token))["storage"]["used"], 1000);
  EXPECT_EQ(content_files(), 1u);
  EXPECT_EQ(c.Delete("/api/redar/files/" + loose, bearer(token))->status, 204);
  EXPECT_EQ(content_files(), 0u);
  EXPECT_EQ(body_of(list(c, token))["storage"]["used"], 0);
}

TEST(HttpProtocol, SearchMatchesNamesIgnoringCaseOutsideTheTrash) {
  ServiceProcess svc;
  auto token = svc.add_user("a@x.test");
  auto c = svc.client();
  auto deep = body_of(create_folder(c, token, "Progetti")).at("uid").get<std::string>();
  // Lies in a folder, so finding it from a plain search shows that the search is not bound to the
  // root.
  upload(c, token, "Relazione Finale.pdf", "x", deep);
  upload(c, token, "relazione bozza.txt", "x");
  upload(c, token, "ÈSAME.txt", "x");
  auto old = body_of(upload(c, token, "RELAZIONE vecchia.doc", "x"))["uid"].get<std::string>();
  // Matches the search word but is in the trash, so it must stay out of the results, as must the
  // file of the second account below.
  put_json(c, token, old, {{"isDeleted", true}});
  auto other = svc.add_user("b@x.test");
  upload(c, other, "relazione di b.txt", "x");

  // Names are ordered without regard to case: b comes before F, whereas in byte order the capital
  // R would put the other file first.
  EXPECT_EQ(names_of(body_of(list(c, token, "?search=RELAZIONE"))), (V{"relazione bozza.txt", "Relazione Finale.pdf"}));
  // The query holds a small è and the name a capital È, so case is ignored beyond ASCII letters
  // too.
  EXPECT_EQ(names_of(body_of(list(c, token, "?search=%C3%A8same"))), (V{"ÈSAME.txt"}));  // è, percent-encoded
  // A single space is a search term like any other and is not trimmed away: it finds the two names
  // that contain one, and not Progetti or ÈSAME.txt.
  EXPECT_EQ(names_of(body_of(list(c, token, "?search=%20"))), (V{"relazione bozza.txt", "Relazione Finale.pdf"}));
  EXPECT_EQ(names_of(body_of(list(c, token, "?search=100%25"))), V{});
  auto found = body_of(list(c, token, "?search=prog"));
  EXPECT_EQ(names_of(found), (V{"Progetti"}));
  // Even with a match, a search has an empty path, since its results may come from different
  // folders.
  EXPECT_EQ(found["breadcrumb"], json::array());
}

TEST(HttpProtocol, DownloadLinkServesTheBytesWithoutTheToken) {
  ServiceProcess svc;
  auto token = svc.add_user("a@x.test");
  auto c = svc.client();
  auto bytes = random_bytes(300000, 7);
  auto uid =
      body_of(upload(c, token, "perché è.bin", bytes, std::nullopt, "application/x-thing"))["uid"].get<std::string>();
  auto item = body_of(c.Get("/api/redar/files/" + uid, bearer(token)));
  EXPECT_EQ(item["name"], "perché è.bin");
  auto url = item.at("downloadUrl").get<std::string>();
  ASSERT_EQ(url.rfind(svc.origin() + "/api/download/" + uid + "?", 0), 0u) << url;

  // The client is already bound to the origin, so only the path and query of the link are
  // requested.
  auto path = url.substr(svc.origin().size());
  // The request offers compression, yet the length must be that of the stored file. A compressed
  // answer would carry another Content-Length.
  auto r = c.Get(path, Headers{{"Accept-Encoding", "gzip, br"}});
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(r->body, bytes);
  EXPECT_EQ(r->get_header_value("Content-Length"), std::to_string(bytes.size()));
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/x-thing");
  // The plain name replaces each character outside ASCII with one underscore, not one for each of
  // its two UTF-8 bytes. The second form carries the exact name: é becomes %C3%A9 and the space
  // %20.
  EXPECT_EQ(r->get_header_value("Content-Disposition"),
            "attachment; filename=\"perch_ _.bin\"; filename*=UTF-8''perch%C3%A9%20%C3%A8.bin");
  EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff");

  // A changed signature, uid or expiry is refused; a folder has no link.
  auto tampered = path;
  // The character really changes whatever it was: A becomes B, and anything else becomes A.
  tampered[tampered.size() - 2] = tampered[tampered.size() - 2] == 'A' ? 'B' : 'A';
  EXPECT_EQ(c.Get(tampered)->status, 403);
  // The 8 is the length of "expires=", so the position is that of the first digit. Raising it, say
  // from 1 to 2, moves the expiry far ahead, so the 403 must come from the signature and not from
  // a link that has run out.
  auto pos = path.find("expires=") + 8;
  auto later = path;
  later[pos] = static_cast<char>(later[pos] + 1);
  EXPECT_EQ(c.Get(later)->status, 403);
  auto folder = body_of(create_folder(c, token, "F"))["uid"].get<std::string>();
  auto folder_item = body_of(c.Get("/api/redar/files/" + folder, bearer(token)));
  EXPECT_FALSE(folder_item.contains("downloadUrl"));

  // Once the file is deleted for good the link is dead.
  c.Delete("/api/redar/files/" + uid, bearer(token));
  // The link is unchanged and was accepted before, so the answer is 404 for the missing file and
  // not 403.
  EXPECT_EQ(c.Get(path)->status, 404);
}

TEST(HttpProtocol, DownloadLinksAndTokensExpire) {
  // Links last one second and tokens two, so that a single sleep can outlast both.
  ServiceProcess svc({"--link-ttl", "1", "--token-ttl", "2"});
  auto token = svc.add_user("a@x.test");
  auto c = svc.client();
  auto uid = body_of(upload(c, token, "a.txt", "abc", std::nullopt, "text/plain"))["uid"].get<std::string>();
  auto url = body_of(c.Get("/api/redar/files/" + uid, bearer(token)))["downloadUrl"].get<std::string>();
  auto path = url.substr(svc.origin().size());
  // Fetched right after it was made, to show that the link works before it is expected to fail.
  EXPECT_EQ(c.Get(path)->body, "abc");
  std::this_thread::sleep_for(std::chrono::milliseconds(3100));
  auto late = c.Get(path);
  EXPECT_EQ(late->status, 403);
  // An expired link is told apart by its text, as the status 403 is also that of a changed one.
  EXPECT_EQ(body_of(late)["error"], "the download link has expired");
  auto probe = c.Get("/api/redar/files", bearer(token));
  EXPECT_EQ(probe->status, 401);
  EXPECT_EQ(probe->get_header_value("WWW-Authenticate"), "Bearer");
}

TEST(HttpProtocol, CorsGrantsOnlyTheAppAndConfiguredOrigins) {
  ServiceProcess svc({"--allow-origin", "http://127.0.0.1:5173"});
  auto token = svc.add_user("a@x.test");
  auto c = svc.client();
  // Sends what a browser sends on its own before a cross-origin PUT: the origin, the method and
  // the headers it means to use, and no token.
  auto preflight = [&](const std::string& origin) {
    return c.Options("/api/redar/files", Headers{{"Origin", origin},
                                                 {"Access-Control-Request-Method", "PUT"},
                                                 {"Access-Control-Request-Headers", "authorization,content-type"}});
  };
  // The first origin is not among the arguments above and must be accepted all the same; the
  // second is accepted because it was configured.
  for (const std::string origin : {"redar://localhost", "http://127.0.0.1:5173"}) {
    auto r = preflight(origin);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 204) << origin;
    // The answer names the one origin that asked, neither a wildcard nor the whole list.
    EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), origin);
    EXPECT_EQ(r->get_header_value("Access-Control-Allow-Methods"), "GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS");
    EXPECT_EQ(r->get_header_value("Access-Control-Allow-Headers"),
              "Authorization, Content-Type, If-Match, Tus-Resumable, Upload-Length, Upload-Offset, Upload-Metadata, "
              "Upload-Checksum");
    // The real request, and its refusals too, carry the grant.
    auto ok = c.Get("/api/redar/files", Headers{{"Origin", origin}, {"Authorization", "Bearer " + token}});
    EXPECT_EQ(ok->get_header_value("Access-Control-Allow-Origin"), origin);
    // No token here, hence the 401. Without the grant on a refusal too, a browser would hide the
    // status from the page, which could not tell an ended session from a network error.
    auto refused = c.Get("/api/redar/files", Headers{{"Origin", origin}});
    EXPECT_EQ(refused->status, 401);
    EXPECT_EQ(refused->get_header_value("Access-Control-Allow-Origin"), origin);
  }
  // Near misses among them: another port, and an accepted origin with more text after it. A
  // comparison by prefix would let the last one through, so the whole string must match.
  for (const std::string origin : {"http://evil.test", "null", "http://127.0.0.1:5174", "redar://localhost.evil"}) {
    auto r = preflight(origin);
    EXPECT_EQ(r->status, 403) << origin;
    EXPECT_FALSE(r->has_header("Access-Control-Allow-Origin")) << origin;
    // The status is left unchecked: what counts is the absent header, without which a browser
    // keeps the answer from the page.
    auto get = c.Get("/api/redar/files", Headers{{"Origin", origin}, {"Authorization", "Bearer " + token}});
    EXPECT_FALSE(get->has_header("Access-Control-Allow-Origin")) << origin;
  }
}

TEST(HttpProtocol, ARepeatedListingFollowsEveryChange) {
  ServiceProcess svc;
  auto token = svc.add_user("a@x.test", 10000);
  auto c = svc.client();
  auto listing = [&](const std::string& query) { return body_of(list(c, token, query)); };
  auto docs = body_of(create_folder(c, token, "Docs")).at("uid").get<std::string>();
  const auto in_docs = "?parentId=" + docs;
  // Every step lists the same folders again right after one change.
  EXPECT_EQ(names_of(listing(in_docs)), V{});
  EXPECT_EQ(listing("")["files"][0]["_count"]["children"], 0);
  auto sub = body_of(create_folder(c, token, "Sub", docs)).at("uid").get<std::string>();
  EXPECT_EQ(names_of(listing(in_docs)), (V{"Sub"}));
  // The change was made inside Docs, but the root listing must follow as well, because it shows
  // the number of children.
  EXPECT_EQ(listing("")["files"][0]["_count"]["children"], 1);
  auto file = body_of(upload(c, token, "a.txt", "abc", docs)).at("uid").get<std::string>();
  EXPECT_EQ(names_of(listing(in_docs)), (V{"Sub", "a.txt"}));
  EXPECT_EQ(listing("")["storage"]["used"], 3);
  ASSERT_EQ(put_json(c, token, sub, {{"isFavorite", true}})->status, 200);
  EXPECT_EQ(listing(in_docs)["files"][0]["isFavorite"], true);
  ASSERT_EQ(put_json(c, token, docs, {{"isDeleted", true}})->status, 200);
  EXPECT_EQ(names_of(listing("")), V{});
  // Index 1 is a.txt, after the folder Sub. It was not changed itself, but its mark follows that
  // of the folder above it.
  EXPECT_EQ(listing(in_docs)["files"][1]["isDeleted"], true);
  ASSERT_EQ(put_json(c, token, docs, {{"isDeleted", false}})->status, 200);
  EXPECT_EQ(names_of(listing("")), (V{"Docs"}));
  EXPECT_EQ(listing(in_docs)["files"][1]["isDeleted"], false);
  ASSERT_EQ(c.Delete("/api/redar/files/" + file, bearer(token))->status, 204);
  auto after = listing(in_docs);
  EXPECT_EQ(names_of(after), (V{"Sub"}));
  // Deleting the file for good gives its three bytes back, and the listing of the folder shows
  // this along with the shorter list.
  EXPECT_EQ(after["storage"]["used"], 0);
  // The limit changes from outside the service (set-quota) and shows at once.
  ASSERT_EQ(svc.command("set-quota", {"--email", "a@x.test", "--quota", "20000"}), 0);
  EXPECT_EQ(listing(in_docs)["storage"]["limit"], 20000);
}

}  // namespace
}  // namespace redar::testing
