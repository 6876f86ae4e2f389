// POST /api/auth/login {"email","password"} → 200 {"token","expiresAt"}; 401 for wrong credentials;
// 429 (with Retry-After) while failed attempts for the account (from this address, when the account
// has signed in from it before; else from all addresses new to it) or from the client's address are
// being slowed down; 503 (with Retry-After) when no password check can start soon enough.
#include "http/http_util.hpp"
#include "service.hpp"
#include "text/time_text.hpp"

namespace redar {

std::int64_t Service::user_of(const http::Request& req) {
  auto token = auth::bearer(req.header("Authorization"));
  if (token.empty() || token.size() > 256) throw ServiceError(ErrorKind::Unauthorized, "sign-in required");
  auto user = store.token_user(auth::token_hash(token), http::now_s());
  if (!user) throw ServiceError(ErrorKind::Unauthorized, "the session has expired or is not valid");
  return *user;
}

namespace {

// The outcome of a sign-in's password check, with the account when the e-mail names one.
struct SignIn {
  auth::Check check = auth::Check::Busy;
  std::optional<Credentials> account;
};

// The password check under two throttles: the client's address first, then the account's. The
// account's failures are counted apart for each address it has signed in from before, and
// together for every other address: a stranger's failures slow down guessing from anywhere new,
// but never refuse the owner at a familiar address. A busy check counts as neither a failure nor
// a success; a success makes the address familiar.
SignIn check_sign_in(Service& service, const std::string& address, const std::string& email, const std::string& secret,
                     http::Response& res) {
  using Clock = auth::LoginThrottle::Clock;
  auto refuse = [&res](std::chrono::seconds wait) {
    res.set_header("Retry-After", std::to_string(wait.count()));
    throw ServiceError(ErrorKind::RateLimited, "too many failed sign-ins; try again later");
  };
  if (auto wait = service.address_throttle.begin(address, Clock::now()); wait.count() > 0) refuse(wait);
  SignIn out;
  bool familiar = false;
  try {
    out.account = service.store.credentials(email);
    familiar = out.account && service.store.familiar_address(out.account->user, address);
  } catch (...) {
    service.address_throttle.cancel(address);
    throw;
  }
  auto& throttle = familiar ? service.familiar_throttle : service.throttle;
  const std::string key = familiar ? std::to_string(out.account->user) + ' ' + address : email;
  if (auto wait = throttle.begin(key, Clock::now()); wait.count() > 0) {
    service.address_throttle.cancel(address);
    refuse(wait);
  }
  try {
    out.check = auth::check_password(out.account ? &out.account->password_hash : nullptr, secret,
                                     std::chrono::milliseconds(service.options.sign_in_wait));
    if (out.check == auth::Check::Match) service.store.remember_address(out.account->user, address, http::now_ms());
  } catch (...) {
    throttle.cancel(key);
    service.address_throttle.cancel(address);
    throw;
  }
  if (out.check == auth::Check::Busy) {
    throttle.cancel(key);
    service.address_throttle.cancel(address);
  } else {
    throttle.finish(key, out.check == auth::Check::Match, Clock::now());
    service.address_throttle.finish(address, out.check == auth::Check::Match, Clock::now());
  }
  return out;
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

    auto sign_in = check_sign_in(service, service.client_address(req), key, secret, res);
    if (sign_in.check == auth::Check::Busy) {
      res.set_header("Retry-After", "1");
      throw ServiceError(ErrorKind::Busy, "the service is busy; try again in a moment");
    }
    if (sign_in.check != auth::Check::Match || !sign_in.account)
      throw ServiceError(ErrorKind::Unauthorized, "wrong e-mail or password");
    const auto& creds = sign_in.account;

    auto token = auth::new_token();
    auto now_s = http::now_s();
    auto expires = now_s + service.options.token_ttl;
    service.store.drop_expired_tokens(now_s);
    service.store.add_token(token.hash, creds->user, expires);
    http::send_json(res, 200, {{"token", token.text}, {"expiresAt", text::iso8601_ms(expires * 1000)}});
  });
}

}  // namespace redar
