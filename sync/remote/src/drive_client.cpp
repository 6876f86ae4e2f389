// The client's set-up, sign-in, the change feed and its long-poll, and the item operations.
#include "redar/sync/remote/drive_client.hpp"

#include <nlohmann/json.hpp>
#include <string_view>

#include "answers.hpp"
#include "connection_pool.hpp"
#include "request_text.hpp"

namespace redar::sync::remote {

using nlohmann::json;

// api() appends paths that begin with '/', so slashes at the end of the origin are dropped,
// however many there are.
DriveClient::DriveClient(ClientOptions options, std::string token)
    : options_(std::move(options)), pool_(std::make_unique<ConnectionPool>(options_)), token_(std::move(token)) {
  while (!options_.origin.empty() && options_.origin.back() == '/') options_.origin.pop_back();
}

DriveClient::~DriveClient() = default;

// Takes the same lock as api(), so a token can be replaced while other threads build requests. A
// request already built keeps the old one.
void DriveClient::set_token(std::string token) {
  std::lock_guard lock(token_mutex_);
  token_ = std::move(token);
}

void DriveClient::stop() {
  pool_->stop();
}

bool DriveClient::pause(std::chrono::milliseconds delay) {
  return pool_->pause(delay);
}

// The lock is held only while the token is copied into the header, not during the network call. An
// empty token adds no Authorization header.
HttpRequest DriveClient::api(std::string method, std::string path, bool json_body) const {
  HttpRequest request;
  request.method = std::move(method);
  request.url = options_.origin + path;
  {
    std::lock_guard lock(token_mutex_);
    if (!token_.empty()) request.headers.push_back("Authorization: Bearer " + token_);
  }
  if (json_body) request.headers.push_back("Content-Type: application/json");
  return request;
}

HttpResponse DriveClient::send(const HttpRequest& request) {
  return pool_->perform(request);
}

// The new token is stored in the client before it is returned, so later requests carry it. Any
// failure throws before that and leaves the previous token in place.
std::string DriveClient::login(const std::string& email, const std::string& password) {
  auto request = api("POST", "/api/auth/login", true);
  // The sign-in itself carries no session.
  std::erase_if(request.headers, [](const std::string& h) { return h.rfind("Authorization:", 0) == 0; });
  const std::string body = json{{"email", email}, {"password", password}}.dump();
  request.body = body;
  auto response = send(request);
  if (response.status != 200) throw refusal(response, "signing in");
  auto answer = json_of(response, "signing in");
  auto token = answer.value("token", std::string());
  if (token.empty()) throw DriveError(Failure::other, "signing in: the drive gave no token");
  set_token(token);
  return token;
}

// Without a cursor the parameter is left out. An expired cursor (410) comes back as a value rather
// than an exception, so the caller has to tell the two kinds of answer apart.
FeedAnswer DriveClient::changes(const std::optional<std::string>& cursor, int limit) {
  std::string path = "/api/redar/changes?limit=" + std::to_string(limit);
  if (cursor) path += "&cursor=" + query_escape(*cursor);
  auto response = send(api("GET", path));
  if (response.status == 410) return CursorExpired{};
  if (response.status != 200) throw refusal(response, "reading the change feed");
  auto answer = json_of(response, "reading the change feed");
  ChangePage page;
  // A page is taken whole or not at all: one bad entry, a missing cursor or a missing hasMore
  // discards it, so no caller moves its cursor past changes it did not get. The catch also covers
  // errors thrown by item_of().
  try {
    for (const auto& change : answer.at("changes")) {
      FeedChange entry;
      if (change.contains("item"))
        entry.item = item_of(change["item"]);
      else
        entry.removed = Uid(change.at("removed").get<std::string>());
      page.changes.push_back(std::move(entry));
    }
    page.cursor = answer.at("cursor").get<std::string>();
    page.has_more = answer.at("hasMore").get<bool>();
  } catch (const std::exception&) {
    throw DriveError(Failure::other, "reading the change feed: a page not as the protocol says");
  }
  return page;
}

// Changes go into the tree in page order, so a later entry for an item comes after an earlier one.
// A trashed item is passed on with its flag, not removed.
void apply(const ChangePage& page, RemoteTree& tree) {
  for (const auto& change : page.changes) {
    if (change.item)
      tree.apply(change.item->item, change.item->in_trash);
    else if (change.removed)
      tree.remove(*change.removed);
  }
}

// Tells only whether something changed; the cursor does not move, and changes() has to fetch the
// entries. A stop() during the wait is an ordinary result here, while other failures still throw.
WaitResult DriveClient::wait(const std::optional<std::string>& cursor, std::chrono::seconds timeout) {
  std::string path = "/api/redar/changes/wait?timeout=" + std::to_string(timeout.count());
  if (cursor) path += "&cursor=" + query_escape(*cursor);
  auto request = api("GET", path);
  // The service answers within `timeout`; only a connection silent well past it is dead.
  request.stall_timeout = timeout + std::chrono::seconds(30);
  HttpResponse response;
  try {
    response = send(request);
  } catch (const DriveError& e) {
    if (e.failure() == Failure::stopped) return WaitResult::stopped;
    throw;
  }
  if (response.status == 410) return WaitResult::cursor_expired;
  if (response.status != 200) throw refusal(response, "waiting for changes");
  auto answer = json_of(response, "waiting for changes");
  auto changed = answer.find("changes");
  // The type is checked first because get<bool>() on another type would throw the JSON library's
  // own exception instead of a DriveError.
  if (changed == answer.end() || !changed->is_boolean())
    throw DriveError(Failure::other, "waiting for changes: an answer not as the protocol says");
  return changed->get<bool>() ? WaitResult::changed : WaitResult::quiet;
}

ItemRecord DriveClient::item(const Uid& uid) {
  auto response = send(api("GET", "/api/redar/files/" + path_escape(uid.str())));
  if (response.status != 200) throw refusal(response, "reading an item");
  return item_of(json_of(response, "reading an item"));
}

namespace {

// Whether `given` is `asked` as the drive numbers a taken name: " (N)" before a file's extension
// ("note (1).txt") or at the end ("Foto (1)").
bool numbered_from(const std::string& given, const std::string& asked) {
  // Splits the asked name at `at` and accepts head + " (N)" + tail. The 4 is the length of the
  // shortest numbering, and it also keeps head and tail from overlapping in `given`. For
  // "note.txt" split at 4, "note (1).txt" has 12 = 8 + 4 characters, the middle is " (1)", and
  // substr(2, 1) leaves the digit "1".
  const auto numbered_at = [&](std::size_t at) {
    const std::string_view head(asked.data(), at), tail(asked.data() + at, asked.size() - at);
    if (given.size() < asked.size() + 4 || !std::string_view(given).starts_with(head) ||
        !std::string_view(given).ends_with(tail))
      return false;
    const std::string_view number(given.data() + head.size(), given.size() - head.size() - tail.size());
    return number.starts_with(" (") && number.ends_with(')') &&
           number.substr(2, number.size() - 3).find_first_not_of("0123456789") == std::string_view::npos;
  };
  // Both places are tried, as a dot need not begin an extension: "v1.2" may come back as "v1.2
  // (1)" or "v1 (1).2". A name whose only dot leads it, like ".profile", is tried at its end
  // alone.
  const auto dot = asked.rfind('.');
  return numbered_at(asked.size()) || (dot != std::string::npos && dot > 0 && numbered_at(dot));
}

}  // namespace

// Turns a creation under a numbered name into a name_taken failure, undoing the creation first.
// create_folder() and upload_new() pass their new records through here, so a record they return
// has the asked name or the drive's own spelling of it.
ItemRecord DriveClient::refuse_numbered(ItemRecord record, const Name& asked) {
  if (record.item.name == asked.str()) return record;
  // Another name than a numbering (the drive wrote the asked one its own way): the item is the one
  // asked for, and the feed will tell its name.
  if (!numbered_from(record.item.name, asked.str())) return record;
  // The numbered item goes only as the drive made it (its version then): a file for good, since
  // its content is the local file's; a folder to the trash, since another device may have put
  // items in it meanwhile, which its version does not show.
  if (record.item.kind == Kind::folder) {
    static const std::string kToTrash = json{{"isDeleted", true}}.dump();
    auto request = api("PUT", "/api/redar/files/" + path_escape(record.item.uid.str()), true);
    request.headers.push_back(if_match(record.item.version));
    request.body = kToTrash;
    auto response = send(request);
    // 404 means the item is already gone and 412 that it changed since it was made; in both cases
    // it is left alone and the caller still gets name_taken. Any other refusal is thrown instead,
    // and the numbered folder may then remain.
    if (response.status != 200 && response.status != 404 && response.status != 412)
      throw refusal(response, "moving a folder the drive gave another name to the trash");
  } else {
    auto request = api("DELETE", "/api/redar/files/" + path_escape(record.item.uid.str()));
    request.headers.push_back(if_match(record.item.version));
    auto response = send(request);
    if (response.status != 204 && response.status != 404 && response.status != 412)
      throw refusal(response, "removing a file the drive gave another name");
  }
  throw DriveError(Failure::name_taken, "the name " + asked.str() + " is taken in that folder", 409, "name_taken");
}

ItemRecord DriveClient::create_folder(const std::optional<Uid>& parent, const Name& name) {
  auto request = api("POST", "/api/redar/files", true);
  const std::string body =
      json{{"name", name.str()}, {"parentId", parent ? json(parent->str()) : json(nullptr)}}.dump();
  request.body = body;
  auto response = send(request);
  if (response.status != 201) throw refusal(response, "creating a folder");
  return refuse_numbered(item_of(json_of(response, "creating a folder")), name);
}

// Shared by move() and trash(): the If-Match header ties the change to the version the caller
// knows, and `what` only words the errors.
ItemRecord DriveClient::put_item(const Uid& uid, std::uint64_t version, const std::string& body, const char* what) {
  auto request = api("PUT", "/api/redar/files/" + path_escape(uid.str()), true);
  request.headers.push_back(if_match(version));
  request.body = body;
  auto response = send(request);
  if (response.status != 200) throw refusal(response, what);
  return item_of(json_of(response, what));
}

// Name and parent are both sent each time, so a plain rename must pass the present parent too:
// nullopt sends an explicit null, not "unchanged".
ItemRecord DriveClient::move(const Uid& uid, std::uint64_t version, const std::optional<Uid>& parent,
                             const Name& name) {
  const std::string body =
      json{{"name", name.str()}, {"parentId", parent ? json(parent->str()) : json(nullptr)}}.dump();
  return put_item(uid, version, body, "moving an item");
}

ItemRecord DriveClient::trash(const Uid& uid, std::uint64_t version) {
  return put_item(uid, version, json{{"isDeleted", true}}.dump(), "moving an item to the trash");
}

}  // namespace redar::sync::remote
