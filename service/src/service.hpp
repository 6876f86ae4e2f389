#pragma once
// Everything a request handler needs, built once by `serve` and shared by all worker threads.
#include <string>
#include <string_view>

#include "auth/auth.hpp"
#include "auth/links.hpp"
#include "changes/waiters.hpp"
#include "cli.hpp"
#include "http/router.hpp"
#include "store/content/resumable.hpp"
#include "store/content/store.hpp"
#include "store/listing_cache.hpp"
#include "store/metadata/metadata.hpp"
#include "store/quota_reservations.hpp"

namespace redar {

struct Service {
  Service(const cli::ServeOptions& serve_options, MetadataStore& store_, const content::Store& content_,
          LinkSigner links_)
      : options(serve_options), store(store_), content(content_), links(std::move(links_)) {}

  cli::ServeOptions options;
  MetadataStore& store;
  const content::Store& content;
  LinkSigner links;
  // Per account, for sign-ins from addresses it has not signed in from before.
  auth::LoginThrottle throttle;
  // Per account and address, for sign-ins from each address it has signed in from before.
  auth::LoginThrottle familiar_throttle;
  // Per client address: more attempts are free (a shared address serves several people), and a
  // success does not clear the count (one known account must not reset it).
  auth::LoginThrottle address_throttle{20, false};
  // Per share link, for the passwords of the links that have one.
  auth::LoginThrottle share_throttle;
  // Per client address for share passwords, as address_throttle is for sign-ins and counted apart
  // from it: a visitor's wrong guesses never lock the owner's sign-in from that address, nor the
  // other way round.
  auth::LoginThrottle share_address_throttle{20, false};

  // scheme://host:port of this service, for the download links it hands out; empty when the
  // service listens on a wildcard address (the request's Host is used then).
  std::string public_origin;
  QuotaReservations reservations;
  // Resumable uploads' bytes (beside `content`), and this process's name on the leases of the
  // uploads it is writing.
  const content::ResumableStore* resumable = nullptr;
  std::string instance = random_uid();
  // The long-polls waiting for a change of their account's items (set by `serve`).
  changes::Waiters* waiters = nullptr;
  ListingCache listings{static_cast<std::size_t>(options.listing_cache)};

  // The user of the request's bearer token; throws ServiceError(Unauthorized).
  std::int64_t user_of(const http::Request& req);
  // scheme://host:port of the request's service, for links.
  std::string origin_for(const http::Request& req) const;
  // The client's address: the peer's, or behind a trusted proxy the last address its
  // X-Forwarded-For names (the one the proxy itself appended; earlier ones the client may have made up).
  std::string client_address(const http::Request& req) const;
};

// Route installers, one per group of routes.
void install_cors(http::Router& router, const Service& service);
void install_auth_routes(http::Router& router, Service& service);
// POST /files takes bodies up to `upload_limit` bytes (a file and its form framing).
void install_file_routes(http::Router& router, Service& service, std::uint64_t upload_limit);
// POST /files/<uid>/copy (routes/copy.cpp).
void install_copy_route(http::Router& router, Service& service);
// PUT /files/<uid>/content (routes/content.cpp).
void install_content_route(http::Router& router, Service& service, std::uint64_t upload_limit);
void install_download_route(http::Router& router, Service& service);
// The resumable uploads at /api/redar/uploads (routes/tus.cpp); their bodies up to `upload_limit`.
void install_tus_routes(http::Router& router, Service& service, std::uint64_t upload_limit);
// GET /changes, the change feed (routes/changes.cpp).
void install_changes_route(http::Router& router, Service& service);
// GET /changes/wait, the long-poll of the change feed (routes/changes_wait.cpp).
void install_changes_wait_route(http::Router& router, Service& service);
// The owner's share links under /api/redar (routes/shares.cpp).
void install_share_routes(http::Router& router, Service& service);
// The public pages of share links under /s/ (routes/share_pages.cpp), and whether a path is one of
// them, however many slashes stand before the s (they never carry the app's CORS).
void install_share_pages(http::Router& router, Service& service);
bool is_share_path(std::string_view path);

}  // namespace redar
