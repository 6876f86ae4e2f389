// The public pages of share links, without a session (shares/share_page.hpp draws them):
//   GET  /s/<token>                 a file: its name, size and a download; a folder: its live items
//   GET  /s/<token>/download        the shared file's bytes (Range as the app's downloads)
//   GET  /s/<token>/f/<uid>         a folder anywhere below the shared folder
//   GET  /s/<token>/download/<uid>  a file anywhere below the shared folder
//   POST /s/<token>                 form field `password`: a right one gives the link's cookie
// Every path under /s/ costs the same first work: the SHA-256 of its first segment, one indexed
// lookup of that digest (the link and its item's row, no count of a folder's children), and the
// two cheap lookups of a uid (its row's id, and the walk up from it). An unknown, revoked or expired
// token, a shared item in the trash or gone, a uid outside the shared folder (or not a uid), and any
// other path, all get the same 404 page with the same headers: nothing tells them apart; the whole
// item a uid names is read only once it has passed every check. So does any other spelling of a
// path under /s: more slashes before the s, control characters anywhere. Wrong passwords are
// slowed down per link and per client address, as sign-ins are, but on counts of their own.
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

// Where the live item `uid` is, when it lies anywhere below the shared folder `shared` of `owner`,
// or nothing. Every request makes these two cheap lookups (the uid's row, and the walk up from it),
// whether or not it names a uid, a link or a folder, so that no answer takes another time for what
// the path named; the whole item is read only after every check has passed (whole_item).
std::optional<ItemPlace> below(Service& service, std::int64_t owner, std::string_view uid, std::int64_t shared) {
  auto place = service.store.item_place(owner, std::string(uid));
  const bool within = service.store.lies_within(place ? place->id : 0, shared);
  if (!place || !within || place->in_trash || place->id == shared) return std::nullopt;
  return place;
}

// The whole item at `place`, as long as it is still the live item of that kind there.
std::optional<Item> whole_item(Service& service, std::int64_t owner, std::string_view uid, const ItemPlace& place) {
  auto item = service.store.item(owner, std::string(uid));
  if (!item || item->id != place.id || item->in_trash() || item->is_folder != place.is_folder) return std::nullopt;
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

// The password form's answer, under two throttles as a sign-in's: the client's address (its share
// passwords only, counted apart from its sign-ins), then the link.
void check_password(Service& service, const http::Request& req, http::Response& res, const Link& link) {
  using Clock = auth::LoginThrottle::Clock;
  const auto address = service.client_address(req);
  const auto& key = link.opened.share.id;
  if (auto wait = service.share_address_throttle.begin(address, Clock::now()); wait.count() > 0)
    return refuse_for(res, link, wait);
  if (auto wait = service.share_throttle.begin(key, Clock::now()); wait.count() > 0) {
    service.share_address_throttle.cancel(address);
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
    service.share_address_throttle.cancel(address);
    throw;
  }
  if (check == auth::Check::Busy) {
    service.share_throttle.cancel(key);
    service.share_address_throttle.cancel(address);
    res.set_header("Retry-After", "1");
    return shares::send_page(res, 503,
                             shares::password_page(link.base, "Il servizio è occupato: riprova fra un momento."));
  }
  const bool right = check == auth::Check::Match;
  service.share_throttle.finish(key, right, Clock::now());
  service.share_address_throttle.finish(address, right, Clock::now());
  if (!right) return shares::send_page(res, 403, shares::password_page(link.base, "Password errata."));
  const auto value = shares::cookie_value(service.links, key, http::now_s() + shares::kCookieSeconds);
  std::string cookie = std::string(shares::kCookieName) + "=" + value + "; Path=" + link.base +
                       "; Max-Age=" + std::to_string(shares::kCookieSeconds) + "; HttpOnly; SameSite=Strict";
  // Secure over TLS, whether this service ends it or a proxy in front of it (an https public origin).
  if (req.secure || service.origin_for(req).rfind("https://", 0) == 0) cookie += "; Secure";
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
  // Only /s/... names a link: another spelling (//s/...) is answered as no link, without a lookup.
  if (req.path.substr(0, 2) != "/s") return not_found(res);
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
  const bool as_folder = segments.size() == 3 && segments[1] == "f";
  const bool as_file = segments.size() == 3 && segments[1] == "download";
  if (shared.is_folder && target && (as_folder || as_file) && target->is_folder == as_folder) {
    if (auto item = whole_item(service, link->opened.owner, segments[2], *target)) {
      if (as_folder) return folder_page(service, res, *link, *item);
      return download(service, req, res, *item);
    }
  }
  not_found(res);
}

}  // namespace

bool is_share_path(std::string_view path) {
  // However many slashes stand before the s.
  const auto start = path.find_first_not_of('/');
  if (start == 0 || start == std::string_view::npos) return false;
  path.remove_prefix(start);
  return path == "s" || path.substr(0, 2) == "s/";
}

void install_share_pages(http::Router& router, Service& service) {
  using http::Request;
  using http::Response;
  // Any bytes after the s, line feeds too (which "." would not take), and any number of slashes before it.
  constexpr const char* kPages = R"(/+s(/[\s\S]*)?)";
  router.add("GET", kPages, 0, [&service](Request& req, Response& res) { serve(service, req, res); });
  router.add("POST", kPages, kMaxFormBody, [&service](Request& req, Response& res) { serve(service, req, res); });
  // The pages change nothing: any other method gets the same 404 page (a preflight is answered before).
  for (const char* method : {"PUT", "PATCH", "DELETE", "OPTIONS"})
    router.add(method, kPages, kMaxFormBody, [](Request&, Response& res) { not_found(res); });
}

}  // namespace redar
