// POST /api/redar/files/<uid>/copy with JSON {"parentId": <uid or null>, "name"?: <text>}: a copy of
// a file, or of a folder with its live subtree, in the target folder (the item's own folder when
// parentId is absent); a taken name is numbered. The contents are copied by the content store
// first, then every row in one transaction that checks the whole copy against the quota; a refused
// copy removes the contents it made. 201 with the new top item.
#include "http/http_util.hpp"
#include "http/whole_body.hpp"
#include "log/log.hpp"
#include "routes/conditional.hpp"
#include "routes/item_json.hpp"
#include "service.hpp"
#include "store/names.hpp"

namespace redar {

namespace {

void remove_all(Service& service, const std::vector<std::string>& blobs) {
  for (const auto& blob : blobs) {
    if (blob.empty()) continue;
    try {
      service.content.remove(blob);
    } catch (const std::exception& e) {
      log::warn("a copied content object could not be removed now (left for gc): ", e.what());
    }
  }
}

// A copy of the content of `file`, one of the items read for the copy. When that fails because the
// file was deleted, or its content replaced (which removes the old content), since it was read, the
// refusal says so instead of an internal error.
std::string copied_content(Service& service, std::int64_t user, const Item& file) {
  try {
    return service.content.copy(file.blob, static_cast<std::uint64_t>(file.size));
  } catch (const std::exception&) {
    const auto now = service.store.item(user, file.uid);
    if (!now) throw ServiceError(ErrorKind::NotFound, "an item of the copy was deleted meanwhile");
    if (now->blob != file.blob) throw ServiceError(ErrorKind::Conflict, "a file of the copy changed meanwhile");
    throw;
  }
}

void copy(Service& service, const http::Request& req, http::Response& res) {
  auto user = service.user_of(req);
  auto body = http::read_json_object(req);
  for (const auto& [key, value] : body.items())
    if (key != "parentId" && key != "name")
      throw ServiceError(ErrorKind::BadInput, "unknown field " + key + ": a copy takes parentId and name");
  std::optional<std::string> name;
  if (auto it = body.find("name"); it != body.end() && !it->is_null()) {
    if (!it->is_string()) throw ServiceError(ErrorKind::BadInput, "name must be text");
    if (auto why = names::problem(it->get_ref<const std::string&>())) throw ServiceError(ErrorKind::InvalidName, *why);
    name = it->get<std::string>();
  }
  const auto expected = if_match_version(req);
  auto items = service.store.live_subtree(user, req.matches[1]);
  std::optional<std::string> parent = items.front().parent_uid;
  if (auto it = body.find("parentId"); it != body.end()) {
    if (!it->is_null() && !it->is_string()) throw ServiceError(ErrorKind::BadInput, "parentId must be text or null");
    parent.reset();
    if (it->is_string() && !it->get_ref<const std::string&>().empty()) parent = it->get<std::string>();
  }
  if (expected && *expected != items.front().version) refuse_version(VersionMismatch(items.front()));

  // Refused at once when it cannot fit; the transaction decides on what has committed meanwhile.
  std::int64_t bytes = 0;
  for (const auto& it : items) bytes += it.size;
  const auto usage = service.store.usage(user);
  if (usage.used + bytes > usage.limit)
    throw ServiceError(ErrorKind::Quota, "the copy does not fit in the storage quota");

  std::vector<std::string> blobs(items.size());
  try {
    for (std::size_t i = 0; i < items.size(); ++i)
      if (!items[i].is_folder) blobs[i] = copied_content(service, user, items[i]);
    auto made = service.store.add_copy(user, items, blobs, parent, name, expected, http::now_ms());
    http::send_json(res, 201, item_json(made));
  } catch (const VersionMismatch& e) {
    remove_all(service, blobs);
    refuse_version(e);
  } catch (...) {
    remove_all(service, blobs);
    throw;
  }
}

}  // namespace

void install_copy_route(http::Router& router, Service& service) {
  router.add("POST", R"(/api/redar/files/([^/]+)/copy)", http::kMaxJsonBody,
             [&service](http::Request& req, http::Response& res) { copy(service, req, res); });
}

}  // namespace redar
