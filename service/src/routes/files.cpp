// The drive routes under /api/redar, all for the bearer token's user only:
//   GET    /files                 listing of the root, or ?parentId=<uid>, ?search=<text>, ?deleted=true
//   POST   /files                 JSON {"name","parentId"} creates a folder; multipart "file" (+ "parentId")
//                                 uploads a file; 201 with the new item
//   GET    /files/<uid>           the item, with "downloadUrl" for a file
//   PUT    /files/<uid>           JSON {"isFavorite"?, "isDeleted"?, "name"?, "parentId"?}: all apply
//                                 together or none; 200 with the item
//   DELETE /files/<uid>           removes the item and its subtree for good; 204
// A change with If-Match: "<version>" applies only to that version of the item (else 412 with the
// current item).
// Another user's uid is not found (404), exactly like an unknown one.
#include <chrono>

#include "http/http_util.hpp"
#include "http/whole_body.hpp"
#include "log/log.hpp"
#include "routes/conditional.hpp"
#include "routes/item_json.hpp"
#include "routes/upload.hpp"
#include "service.hpp"
#include "store/names.hpp"

namespace redar {

namespace {

constexpr const char* kItemPath = R"(/api/redar/files/([^/]+))";

Item find(Service& service, std::int64_t user, const std::string& uid) {
  auto item = service.store.item(user, uid);
  if (!item) throw ServiceError(ErrorKind::NotFound, "no such item");
  return *item;
}

std::optional<std::string> optional_uid(const nlohmann::json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw ServiceError(ErrorKind::BadInput, std::string(key) + " must be text or null");
  const auto& text = it->get_ref<const std::string&>();
  if (text.empty()) return std::nullopt;
  return text;
}

// A folder's listing (the root's when folder is null): reused from the cache while the owner's
// items are unchanged; the storage limit is read afresh, since it changes from outside. `version`
// was read before anything of the listing, the folder included.
std::string folder_listing(Service& service, std::int64_t user, const Item* folder, std::uint64_t version) {
  const std::int64_t key = folder ? folder->id : 0;
  auto cached = service.listings.find(user, key, version);
  if (!cached) {
    // Written as the rows are read; about 240 bytes per item.
    std::string text;
    text.reserve(folder ? 512 + static_cast<std::size_t>(folder->children) * 256 : 64 * 1024);
    std::vector<Crumb> crumbs;
    if (folder) crumbs = service.store.breadcrumb(user, *folder);
    begin_listing(text, crumbs);
    bool first = true;
    service.store.each_child(user, folder, [&text, &first](const ItemView& item) {
      if (!first) text += ',';
      first = false;
      append_item(text, item);
    });
    close_items(text);
    const auto usage = service.store.usage(user);
    if (!service.listings.keeps(text.size())) {
      // Not kept: the text becomes the answer without a copy.
      end_listing(text, usage);
      return text;
    }
    auto entry = std::make_shared<ListingCache::Entry>();
    entry->version = version;
    entry->text = std::move(text);
    entry->used = usage.used;
    service.listings.store(user, key, entry);
    cached = std::move(entry);
  }
  std::string body;
  body.reserve(cached->text.size() + 128);
  body = cached->text;
  end_listing(body, Usage{cached->used, service.store.quota(user)});
  return body;
}

void list(Service& service, const http::Request& req, http::Response& res) {
  auto user = service.user_of(req);
  // Expired share links leave their items' counts first (a look in an index when none expired).
  service.store.fold_expired_shares(user, http::now_ms());
  if (req.param("deleted") == "true") {
    http::send_json_text(res, 200, listing_text(service.store.trash(user), {}, service.store.usage(user)));
  } else if (req.has_param("search")) {
    auto items = service.store.search(user, names::fold(req.param("search")));
    http::send_json_text(res, 200, listing_text(items, {}, service.store.usage(user)));
  } else if (auto parent = req.param("parentId"); !parent.empty()) {
    const auto version = service.store.items_version(user);
    auto folder = find(service, user, parent);
    if (!folder.is_folder) throw ServiceError(ErrorKind::NotAFolder, "parentId is not a folder");
    http::send_json_text(res, 200, folder_listing(service, user, &folder, version));
  } else {
    http::send_json_text(res, 200, folder_listing(service, user, nullptr, service.store.items_version(user)));
  }
}

void create_folder(Service& service, std::int64_t user, const http::Request& req, http::Response& res) {
  auto body = http::read_json_object(req);
  auto name = body.find("name");
  if (name == body.end() || !name->is_string()) throw ServiceError(ErrorKind::BadInput, "name must be text");
  const auto& text = name->get_ref<const std::string&>();
  if (auto why = names::problem(text)) throw ServiceError(ErrorKind::InvalidName, *why);
  auto parent = optional_uid(body, "parentId");
  auto item = service.store.create_folder(user, parent, text, http::now_ms());
  http::send_json(res, 201, item_json(item));
}

// POST /files: the user is known before any of the body is read; a form streams to the upload,
// anything else is taken whole as a folder's JSON.
std::unique_ptr<http::BodyReader> create(Service& service, http::Request& req) {
  auto user = service.user_of(req);
  if (http::is_form_data(req)) return upload_reader(service, user, req);
  return http::whole_body(req, http::kMaxJsonBody, [&service, user](http::Request& r, http::Response& res) {
    create_folder(service, user, r, res);
  });
}

void show(Service& service, const http::Request& req, http::Response& res) {
  auto user = service.user_of(req);
  service.store.fold_expired_shares(user, http::now_ms());
  auto item = find(service, user, req.matches[1]);
  auto body = item_json(item);
  if (!item.is_folder) {
    // With direct downloads the link is signed for the object store, which sends the bytes itself
    // with the item's name and media type; otherwise it is this service's own signed link.
    std::optional<std::string> direct;
    if (service.options.direct_downloads)
      direct = service.content.presigned_get(item.blob, {item.name, item.mime_type},
                                             std::chrono::seconds(service.options.link_ttl));
    auto expires = http::now_s() + service.options.link_ttl;
    body["downloadUrl"] = direct ? *direct : service.origin_for(req) + service.links.path(item.uid, item.blob, expires);
  }
  res.set_header("ETag", "\"" + std::to_string(item.version) + "\"");
  http::send_json(res, 200, body);
}

std::optional<bool> flag(const nlohmann::json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end()) return std::nullopt;
  if (!it->is_boolean()) throw ServiceError(ErrorKind::BadInput, std::string(key) + " must be true or false");
  return it->get<bool>();
}

void update(Service& service, const http::Request& req, http::Response& res) {
  auto user = service.user_of(req);
  auto body = http::read_json_object(req);
  for (const auto& [key, value] : body.items())
    if (key != "isFavorite" && key != "isDeleted" && key != "name" && key != "parentId")
      throw ServiceError(ErrorKind::BadInput,
                         "unknown field " + key + ": only isFavorite, isDeleted, name and parentId change");
  ItemChange change;
  change.expected_version = if_match_version(req);
  change.favorite = flag(body, "isFavorite");
  change.deleted = flag(body, "isDeleted");
  if (auto name = body.find("name"); name != body.end()) {
    if (!name->is_string()) throw ServiceError(ErrorKind::BadInput, "name must be text");
    const auto& text = name->get_ref<const std::string&>();
    if (auto why = names::problem(text)) throw ServiceError(ErrorKind::InvalidName, *why);
    change.name = text;
  }
  if (body.contains("parentId")) {
    change.move = true;
    change.parent_uid = optional_uid(body, "parentId");
  }
  if (!change.favorite && !change.deleted && !change.name && !change.move)
    throw ServiceError(ErrorKind::BadInput, "nothing to change");
  try {
    http::send_json(res, 200, item_json(service.store.change_item(user, req.matches[1], change, http::now_ms())));
  } catch (const VersionMismatch& e) {
    refuse_version(e);
  }
}

void remove(Service& service, const http::Request& req, http::Response& res) {
  auto user = service.user_of(req);
  // The rows are gone once delete_tree returns: the delete has happened whatever the content store
  // answers now. A content object that cannot be removed (the store unreachable) is an orphan,
  // which `gc` collects later; it never turns the answer into an error.
  std::vector<std::string> blobs;
  if (auto expected = if_match_version(req)) {
    try {
      blobs = service.store.delete_tree_at(user, req.matches[1], *expected);
    } catch (const VersionMismatch& e) {
      refuse_version(e);
    }
  } else {
    blobs = service.store.delete_tree(user, find(service, user, req.matches[1]));
  }
  std::size_t kept = 0;
  std::string why;
  for (const auto& blob : blobs) {
    try {
      service.content.remove(blob);
    } catch (const std::exception& e) {
      ++kept;
      why = e.what();
    }
  }
  if (kept > 0)
    log::warn(kept, " of ", blobs.size(),
              " content object(s) of a deleted item could not be removed now (left for gc): ", why);
  res.status = 204;
}

}  // namespace

void install_file_routes(http::Router& router, Service& service, std::uint64_t upload_limit) {
  using http::Request;
  using http::Response;
  router.add("GET", "/api/redar/files", 0, [&service](Request& req, Response& res) { list(service, req, res); });
  router.add_stream("POST", "/api/redar/files", upload_limit,
                    [&service](Request& req, Response&) { return create(service, req); });
  router.add("GET", kItemPath, 0, [&service](Request& req, Response& res) { show(service, req, res); });
  install_copy_route(router, service);
  install_content_route(router, service, upload_limit);
  router.add("PUT", kItemPath, http::kMaxJsonBody,
             [&service](Request& req, Response& res) { update(service, req, res); });
  // A DELETE may carry a small body, which is read and ignored.
  router.add("DELETE", kItemPath, http::kMaxJsonBody,
             [&service](Request& req, Response& res) { remove(service, req, res); });
}

}  // namespace redar
