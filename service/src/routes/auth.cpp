// POST /api/auth/login {"email","password"} → 200 {"token","expiresAt"}; 401 for wrong credentials;
// 429 (with Retry-After) while failed attempts for the e-mail are being slowed down.
#include "http/http_util.hpp"
#include "service.hpp"

namespace redar {

std::int64_t Service::user_of(const httplib::Request& req) {
  auto token = auth::bearer(req.get_header_value("Authorization"));
  if (token.empty() || token.size() > 256) throw ServiceError(ErrorKind::Unauthorized, "sign-in required");
  auto user = store.token_user(auth::token_hash(token), http::now_s());
  if (!user) throw ServiceError(ErrorKind::Unauthorized, "the session has expired or is not valid");
  return *user;
}

void install_auth_routes(httplib::Server& server, Service& service) {
  server.Post("/api/auth/login",
              [&service](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
                auto body = http::read_json_object(req, reader);
                auto email = body.find("email");
                auto password = body.find("password");
                if (email == body.end() || !email->is_string() || password == body.end() || !password->is_string())
                  throw ServiceError(ErrorKind::BadInput, "email and password must be text");
                auto key = auth::normalise_email(email->get_ref<const std::string&>());
                const auto& secret = password->get_ref<const std::string&>();
                if (key.empty() || key.size() > 320 || secret.size() > auth::kMaxPasswordBytes)
                  throw ServiceError(ErrorKind::Unauthorized, "wrong e-mail or password");

                auto now = auth::LoginThrottle::Clock::now();
                if (auto wait = service.throttle.wait_time(key, now); wait.count() > 0) {
                  res.set_header("Retry-After", std::to_string(wait.count()));
                  throw ServiceError(ErrorKind::RateLimited, "too many failed sign-ins; try again later");
                }
                auto creds = service.store.credentials(key);
                if (!auth::verify_password(creds ? &creds->password_hash : nullptr, secret)) {
                  service.throttle.failed(key, now);
                  throw ServiceError(ErrorKind::Unauthorized, "wrong e-mail or password");
                }
                service.throttle.succeeded(key);

                auto token = auth::new_token();
                auto now_s = http::now_s();
                auto expires = now_s + service.options.token_ttl;
                service.store.drop_expired_tokens(now_s);
                service.store.add_token(token.hash, creds->user, expires);
                http::send_json(res, 200, {{"token", token.text}, {"expiresAt", http::iso8601(expires * 1000)}});
              });
}

}  // namespace redar
