// POST /api/auth/login {"email","password"} → 200 {"token","expiresAt"}; 401 for wrong credentials;
// 429 (with Retry-After) while failed attempts for the e-mail or from the client's address are
// being slowed down; 503 (with Retry-After) when no password check can start soon enough.
#include "http/http_util.hpp"
#include "service.hpp"

namespace redar {

std::int64_t Service::user_of(const http::Request& req) {
  auto token = auth::bearer(req.header("Authorization"));
  if (token.empty() || token.size() > 256) throw ServiceError(ErrorKind::Unauthorized, "sign-in required");
  auto user = store.token_user(auth::token_hash(token), http::now_s());
  if (!user) throw ServiceError(ErrorKind::Unauthorized, "the session has expired or is not valid");
  return *user;
}

namespace {

// The password check under both throttles: the client's address first, then the e-mail. A busy
// check counts as neither a failure nor a success.
auth::Check check_sign_in(Service& service, const std::string& address, const std::string& key,
                          const std::string& secret, http::Response& res) {
  using Clock = auth::LoginThrottle::Clock;
  auto refuse = [&res](std::chrono::seconds wait) {
    res.set_header("Retry-After", std::to_string(wait.count()));
    throw ServiceError(ErrorKind::RateLimited, "too many failed sign-ins; try again later");
  };
  if (auto wait = service.address_throttle.begin(address, Clock::now()); wait.count() > 0) refuse(wait);
  if (auto wait = service.throttle.begin(key, Clock::now()); wait.count() > 0) {
    service.address_throttle.cancel(address);
    refuse(wait);
  }
  auth::Check result = auth::Check::Busy;
  try {
    auto creds = service.store.credentials(key);
    result = auth::check_password(creds ? &creds->password_hash : nullptr, secret,
                                  std::chrono::milliseconds(service.options.sign_in_wait));
  } catch (...) {
    service.throttle.cancel(key);
    service.address_throttle.cancel(address);
    throw;
  }
  if (result == auth::Check::Busy) {
    service.throttle.cancel(key);
    service.address_throttle.cancel(address);
  } else {
    service.throttle.finish(key, result == auth::Check::Match, Clock::now());
    service.address_throttle.finish(address, result == auth::Check::Match, Clock::now());
  }
  return result;
}

}  // namespace

void install_auth_routes(http::Router& router, Service& service) {
  router.add("POST", "/api/auth/login", http::kMaxJsonBody, [&service](const http::Request& req, http::Response& res) {
    auto body = http::read_json_object(req);
    auto email = body.find("email");
    auto password = body.find("password");
    if (email == body.end() || !email->is_string() || password == body.end() || !password->is_string())
      throw ServiceError(ErrorKind::BadInput, "email and password must be text");
    auto key = auth::normalise_email(email->get_ref<const std::string&>());
    const auto& secret = password->get_ref<const std::string&>();
    if (key.empty() || key.size() > 320 || secret.size() > auth::kMaxPasswordBytes)
      throw ServiceError(ErrorKind::Unauthorized, "wrong e-mail or password");

    auto result = check_sign_in(service, req.remote_addr, key, secret, res);
    if (result == auth::Check::Busy) {
      res.set_header("Retry-After", "1");
      throw ServiceError(ErrorKind::Busy, "the service is busy; try again in a moment");
    }
    if (result != auth::Check::Match) throw ServiceError(ErrorKind::Unauthorized, "wrong e-mail or password");
    auto creds = service.store.credentials(key);
    if (!creds) throw ServiceError(ErrorKind::Unauthorized, "wrong e-mail or password");

    auto token = auth::new_token();
    auto now_s = http::now_s();
    auto expires = now_s + service.options.token_ttl;
    service.store.drop_expired_tokens(now_s);
    service.store.add_token(token.hash, creds->user, expires);
    http::send_json(res, 200, {{"token", token.text}, {"expiresAt", http::iso8601(expires * 1000)}});
  });
}

}  // namespace redar
