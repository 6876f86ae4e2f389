// The public pages of share links, without a session (shares/share_page.hpp draws them):
//   GET  /s/<token>                 a file: its name, size and a download; a folder: its live items
//   GET  /s/<token>/download        the shared file's bytes (Range as the app's downloads)
//   GET  /s/<token>/f/<uid>         a folder anywhere below the shared folder
//   GET  /s/<token>/download/<uid>  a file anywhere below the shared folder
//   POST /s/<token>                 form field `password`: a right one gives the link's cookie
// Every path under /s/ costs the same first work: the SHA-256 of its first segment and one indexed
// lookup of that digest. An unknown, revoked or expired token, a shared item in the trash or gone, a
// uid outside the shared folder (or not a uid), and any other path, all get the same 404 page with
// the same headers: nothing tells them apart. Wrong passwords are slowed down per link and per
// client address, as sign-ins are.
#include <string_view>
#include <vector>

#include "auth/auth.hpp"
#include "http/http_util.hpp"
#include "http/url_text.hpp"
#include "routes/content_answer.hpp"
#include "service.hpp"
#include "shares/share_page.hpp"
#include "shares/share_token.hpp"

namespace redar {

namespace {

constexpr std::size_t kMaxFormBody = 4096;
constexpr const char* kDownloadPolicy = "default-src 'none'; sandbox";

std::vector<std::string_view> segments_of(std::string_view path) {
  // "/s" or "/s/...": what follows "/s/", split at every '/'.
  std::vector<std::string_view> out;
  if (path.size() < 3) return out;
  path.remove_prefix(3);
  for (;;) {
    const auto slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

void not_found(http::Response& res) {
  shares::send_page(res, 404, shares::not_found_page());
}

void see_other(http::Response& res, const std::string& where) {
  res.status = 303;
  shares::set_page_headers(res);
  res.set_header("Location", where);
}

struct Link {
  OpenedShare opened;
  std::string base;  // "/s/<token>"
};

// The live link of the path's token, or nothing: every way of not being one looks the same.
std::optional<Link> live_link(Service& service, std::string_view token) {
  auto opened = service.store.open_share(shares::digest(token));
  if (!opened || token.size() != shares::kTokenChars || opened->item.in_trash()) return std::nullopt;
  if (opened->share.expires_ms && *opened->share.expires_ms <= http::now_ms()) return std::nullopt;
  return Link{std::move(*opened), "/s/" + std::string(token)};
}

// The live item `uid` anywhere below the shared folder `shared` of `owner`, or nothing. Every
// request makes these two lookups, whether or not it names a uid, a link or a folder, so that no
// answer takes another time for what the path named.
std::optional<Item> below(Service& service, std::int64_t owner, std::string_view uid, std::int64_t shared) {
  auto item = service.store.item(owner, std::string(uid));
  const bool within = service.store.lies_within(item ? item->id : 0, shared);
  if (!item || !within || item->in_trash() || item->id == shared) return std::nullopt;
  return item;
}

bool has_cookie(const Service& service, const http::Request& req, const Link& link) {
  const auto now = http::now_s();
  auto [begin, end] = req.headers.equal_range("Cookie");
  for (auto field = begin; field != end; ++field)
    for (auto value : shares::cookie_values(field->second, shares::kCookieName))
      if (shares::cookie_opens(service.links, link.opened.share.id, value, now)) return true;
  return false;
}

void refuse_for(http::Response& res, const Link& link, std::chrono::seconds wait) {
  res.set_header("Retry-After", std::to_string(wait.count()));
  shares::send_page(res, 429,
                    shares::password_page(link.base, "Troppi tentativi con una password errata. Riprova tra " +
                                                         std::to_string(wait.count()) + " secondi."));
}

// The password form's answer, under two throttles as a sign-in's: the client's address, then the link.
void check_password(Service& service, const http::Request& req, http::Response& res, const Link& link) {
  using Clock = auth::LoginThrottle::Clock;
  const auto address = service.client_address(req);
  const auto& key = link.opened.share.id;
  if (auto wait = service.address_throttle.begin(address, Clock::now()); wait.count() > 0)
    return refuse_for(res, link, wait);
  if (auto wait = service.share_throttle.begin(key, Clock::now()); wait.count() > 0) {
    service.address_throttle.cancel(address);
    return refuse_for(res, link, wait);
  }
  auth::Check check = auth::Check::Busy;
  try {
    const auto form = http::decode_query(req.body);
    const auto given = form.find("password");
    const std::string password = given == form.end() ? std::string() : given->second;
    if (password.size() <= auth::kMaxPasswordBytes)
      check = auth::check_password(&link.opened.share.password_hash, password,
                                   std::chrono::milliseconds(service.options.sign_in_wait));
    else
      check = auth::Check::Mismatch;
  } catch (...) {
    service.share_throttle.cancel(key);
    service.address_throttle.cancel(address);
    throw;
  }
  if (check == auth::Check::Busy) {
    service.share_throttle.cancel(key);
    service.address_throttle.cancel(address);
    res.set_header("Retry-After", "1");
    return shares::send_page(res, 503,
                             shares::password_page(link.base, "Il servizio è occupato: riprova fra un momento."));
  }
  const bool right = check == auth::Check::Match;
  service.share_throttle.finish(key, right, Clock::now());
  service.address_throttle.finish(address, right, Clock::now());
  if (!right) return shares::send_page(res, 403, shares::password_page(link.base, "Password errata."));
  const auto value = shares::cookie_value(service.links, key, http::now_s() + shares::kCookieSeconds);
  std::string cookie = std::string(shares::kCookieName) + "=" + value + "; Path=" + link.base +
                       "; Max-Age=" + std::to_string(shares::kCookieSeconds) + "; HttpOnly; SameSite=Strict";
  if (req.secure) cookie += "; Secure";
  res.set_header("Set-Cookie", cookie);
  see_other(res, link.base);
}

void folder_page(Service& service, http::Response& res, const Link& link, const Item& folder) {
  const auto owner = link.opened.owner;
  const auto& shared = link.opened.item;
  std::vector<shares::PageCrumb> crumbs;
  bool below = false;
  for (auto& crumb : service.store.breadcrumb(owner, folder)) {
    below = below || crumb.uid == shared.uid;
    if (!below) continue;  // above the shared folder: not the visitor's to see
    std::string href = crumb.uid == shared.uid ? link.base : link.base + "/f/" + crumb.uid;
    if (crumb.uid == folder.uid) href.clear();
    crumbs.push_back({std::move(crumb.name), std::move(href)});
  }
  std::vector<shares::PageEntry> entries;
  for (auto& child : service.store.children(owner, &folder)) {
    const auto href = link.base + (child.is_folder ? "/f/" : "/download/") + child.uid;
    entries.push_back({std::move(child.name), child.is_folder, child.size, href});
  }
  shares::send_page(res, 200, shares::folder_page(crumbs, entries));
}

void download(Service& service, const http::Request& req, http::Response& res, const Item& file) {
  shares::set_page_headers(res);
  res.set_header("Content-Security-Policy", kDownloadPolicy);
  send_content(service, req, res, file);
}

void serve(Service& service, const http::Request& req, http::Response& res) {
  const auto segments = segments_of(req.path);
  auto link = live_link(service, segments.empty() ? std::string_view() : segments[0]);
  const auto target = below(service, link ? link->opened.owner : 0, segments.size() == 3 ? segments[2] : "",
                            link ? link->opened.item.id : 0);
  if (!link) return not_found(res);
  const auto& shared = link->opened.item;
  const bool post = req.method == "POST";
  if (!link->opened.share.password_hash.empty() && !has_cookie(service, req, *link)) {
    if (segments.size() != 1) return see_other(res, link->base);
    if (post) return check_password(service, req, res, *link);
    return shares::send_page(res, 200, shares::password_page(link->base, ""));
  }
  if (post) return see_other(res, link->base);
  if (segments.size() == 1) {
    if (shared.is_folder) return folder_page(service, res, *link, shared);
    return shares::send_page(res, 200, shares::file_page(shared.name, shared.size, link->base + "/download"));
  }
  if (segments.size() == 2 && segments[1] == "download" && !shared.is_folder)
    return download(service, req, res, shared);
  if (segments.size() == 3 && shared.is_folder && target) {
    if (segments[1] == "f" && target->is_folder) return folder_page(service, res, *link, *target);
    if (segments[1] == "download" && !target->is_folder) return download(service, req, res, *target);
  }
  not_found(res);
}

}  // namespace

bool is_share_path(std::string_view path) {
  return path == "/s" || path.substr(0, 3) == "/s/";
}

void install_share_pages(http::Router& router, Service& service) {
  using http::Request;
  using http::Response;
  constexpr const char* kPages = R"(/s(/.*)?)";
  router.add("GET", kPages, 0, [&service](Request& req, Response& res) { serve(service, req, res); });
  router.add("POST", kPages, kMaxFormBody, [&service](Request& req, Response& res) { serve(service, req, res); });
}

}  // namespace redar
