#pragma once
// Everything a request handler needs, built once by `serve` and shared by all worker threads.
#include <httplib.h>

#include <string>

#include "auth/auth.hpp"
#include "auth/links.hpp"
#include "cli.hpp"
#include "store/content.hpp"
#include "store/listing_cache.hpp"
#include "store/quota_reservations.hpp"
#include "store/store.hpp"

namespace redar {

struct Service {
  Service(const cli::ServeOptions& serve_options, Store& store_, ContentStore& content_, LinkSigner links_)
      : options(serve_options), store(store_), content(content_), links(std::move(links_)) {}

  cli::ServeOptions options;
  Store& store;
  ContentStore& content;
  LinkSigner links;
  // Per account, for sign-ins from addresses it has not signed in from before.
  auth::LoginThrottle throttle;
  // Per account and address, for sign-ins from each address it has signed in from before.
  auth::LoginThrottle familiar_throttle;
  // Per client address: more attempts are free (a shared address serves several people), and a
  // success does not clear the count (one known account must not reset it).
  auth::LoginThrottle address_throttle{20, false};

  // scheme://host:port of this service, for the download links it hands out; empty when the
  // service listens on a wildcard address (the request's Host is used then).
  std::string public_origin;
  QuotaReservations reservations;
  ListingCache listings{static_cast<std::size_t>(options.listing_cache)};

  // The user of the request's bearer token; throws ServiceError(Unauthorized).
  std::int64_t user_of(const httplib::Request& req);
  std::string origin_for(const httplib::Request& req) const;
};

// Route installers, one per group of routes.
void install_cors(httplib::Server& server, const Service& service);
void install_auth_routes(httplib::Server& server, Service& service);
void install_file_routes(httplib::Server& server, Service& service);
void install_download_route(httplib::Server& server, Service& service);

}  // namespace redar
