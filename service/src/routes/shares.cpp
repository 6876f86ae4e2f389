// The owner's share links, under /api/redar, for the bearer token's user only:
//   POST   /files/<uid>/shares  JSON {"expiresAt": <ISO 8601 or null>, "password": <text or null>}
//                               makes a link to the file or folder; 201 with the link
//   GET    /files/<uid>/shares  {"shares": [...]}: the item's links, expired ones too, oldest first
//   DELETE /shares/<id>         revokes a link; 204
// A link is {"id", "url", "expiresAt", "hasPassword", "createdAt"}; its url is
// <origin>/s/<token>, the token derived again from the id under the link key (shares/share_token.hpp).
#include "auth/auth.hpp"
#include "http/http_util.hpp"
#include "service.hpp"
#include "shares/share_token.hpp"
#include "text/time_text.hpp"

namespace redar {

namespace {

nlohmann::json share_json(const Service& service, const http::Request& req, const ShareRow& row) {
  nlohmann::json out{{"id", row.id},
                     {"url", service.origin_for(req) + "/s/" + shares::token(service.links, row.id)},
                     {"expiresAt", nullptr},
                     {"hasPassword", !row.password_hash.empty()},
                     {"createdAt", text::iso8601_ms(row.created_ms)}};
  if (row.expires_ms) out["expiresAt"] = text::iso8601_ms(*row.expires_ms);
  return out;
}

std::optional<std::int64_t> expiry(const nlohmann::json& body, std::int64_t now_ms) {
  auto it = body.find("expiresAt");
  if (it == body.end() || it->is_null()) return std::nullopt;
  std::optional<text::TimePoint> when;
  if (it->is_string()) when = text::parse_iso8601(it->get_ref<const std::string&>());
  if (!when) throw ServiceError(ErrorKind::BadInput, "expiresAt must be an ISO 8601 time or null");
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when->time_since_epoch()).count();
  if (ms <= now_ms) throw ServiceError(ErrorKind::BadInput, "expiresAt must be in the future");
  return ms;
}

std::string password_hash(const nlohmann::json& body) {
  auto it = body.find("password");
  if (it == body.end() || it->is_null()) return {};
  if (!it->is_string()) throw ServiceError(ErrorKind::BadInput, "password must be text or null");
  const auto& text = it->get_ref<const std::string&>();
  if (text.empty() || text.size() > auth::kMaxPasswordBytes)
    throw ServiceError(ErrorKind::BadInput, "password must be 1 to 1024 bytes");
  return auth::hash_password(text);
}

void create(Service& service, const http::Request& req, http::Response& res) {
  auto user = service.user_of(req);
  auto body = http::read_json_object(req);
  for (const auto& [key, value] : body.items())
    if (key != "expiresAt" && key != "password")
      throw ServiceError(ErrorKind::BadInput, "unknown field " + key + ": only expiresAt and password are taken");
  const auto now = http::now_ms();
  NewShare share;
  share.expires_ms = expiry(body, now);
  share.password_hash = password_hash(body);
  share.id = random_uid();
  share.digest = shares::digest(shares::token(service.links, share.id));
  auto row = service.store.add_share(user, req.matches[1], share, now);
  http::send_json(res, 201, share_json(service, req, row));
}

void list(Service& service, const http::Request& req, http::Response& res) {
  auto user = service.user_of(req);
  auto out = nlohmann::json::array();
  for (const auto& row : service.store.shares_of(user, req.matches[1])) out.push_back(share_json(service, req, row));
  http::send_json(res, 200, {{"shares", std::move(out)}});
}

void revoke(Service& service, const http::Request& req, http::Response& res) {
  auto user = service.user_of(req);
  if (!service.store.remove_share(user, req.matches[1])) throw ServiceError(ErrorKind::NotFound, "no such link");
  res.status = 204;
}

}  // namespace

void install_share_routes(http::Router& router, Service& service) {
  using http::Request;
  using http::Response;
  constexpr const char* kItemShares = R"(/api/redar/files/([^/]+)/shares)";
  router.add("POST", kItemShares, http::kMaxJsonBody,
             [&service](Request& req, Response& res) { create(service, req, res); });
  router.add("GET", kItemShares, 0, [&service](Request& req, Response& res) { list(service, req, res); });
  // A DELETE may carry a small body, which is read and ignored.
  router.add("DELETE", R"(/api/redar/shares/([^/]+))", http::kMaxJsonBody,
             [&service](Request& req, Response& res) { revoke(service, req, res); });
}

}  // namespace redar
