// The drive as the sync engine sees it, over HTTP: sign-in, the change feed and its long-poll, and
// the operations a plan asks of the remote side. Every failure is a DriveError.
//
// One client serves the engine's thread and a long-poll on another at once: each request borrows a
// connection of its own from the client's pool and gives it back for reuse (keep-alive). stop(),
// from any thread, ends every request in flight within a fraction of a second.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "redar/sync/names.hpp"
#include "redar/sync/remote/drive_error.hpp"
#include "redar/sync/trees.hpp"

namespace redar::sync::remote {

class ConnectionPool;
struct HttpRequest;
struct HttpResponse;

struct ClientOptions {
  std::string origin;  // "http://host:port" or "https://host", without a trailing '/'
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(10);
  // A request that moves no byte for this long is cut off (offline).
  std::chrono::seconds stall_timeout = std::chrono::seconds(60);
  // Files up to this size go in one request; larger ones through resumable uploads.
  std::uint64_t single_request_limit = 8u << 20;
  // The size of each PATCH of a resumable upload.
  std::uint64_t chunk_size = 4u << 20;
  // Extra certificate authorities for https (PEM file); empty: the system's.
  std::string ca_file;
};

// One change of the feed: an item's whole record, or the uid of an item deleted for good.
struct FeedChange {
  std::optional<ItemRecord> item;
  std::optional<Uid> removed;
};

struct ChangePage {
  std::vector<FeedChange> changes;
  std::string cursor;
  bool has_more = false;
};

// The service no longer serves the cursor: read the feed again from no cursor.
struct CursorExpired {};

using FeedAnswer = std::variant<ChangePage, CursorExpired>;

// Applies a page's changes, in order, to the tree.
void apply(const ChangePage& page, RemoteTree& tree);

enum class WaitResult { changed, quiet, cursor_expired, stopped };

// The local file an upload sends, as the plan saw it: the upload refuses to send anything else.
struct UploadSource {
  std::filesystem::path file;
  LocalStamp expected;              // identity, size and mtime
  std::optional<std::string> hash;  // the planned SHA-256 hex, when known
  std::string media_type = "application/octet-stream";
};

struct UploadHooks {
  // Called once a resumable upload exists, with its URL (to keep for resume()).
  std::function<void(const std::string& url)> created;
  // Called after each part the service acknowledged, with the bytes it now holds.
  std::function<void(std::uint64_t offset, std::uint64_t length)> progress;
};

struct UploadResult {
  ItemRecord record;
  std::string hash;  // SHA-256 hex of what was sent
};

// What a download must bring: its bytes are checked against this while they stream.
struct ExpectedContent {
  std::uint64_t version = 0;
  std::string hash;
  std::uint64_t size = 0;
};

class DriveClient {
 public:
  explicit DriveClient(ClientOptions options, std::string token = {});
  ~DriveClient();
  DriveClient(const DriveClient&) = delete;
  DriveClient& operator=(const DriveClient&) = delete;

  // Signs in; keeps the token for the requests that follow and returns it. A wrong pair is
  // unauthorized, a throttle throttled (with retry_after), no service offline.
  std::string login(const std::string& email, const std::string& password);
  void set_token(std::string token);

  // One page of the feed after `cursor` (none: from nothing); limit 1 to 1000.
  FeedAnswer changes(const std::optional<std::string>& cursor, int limit = 500);
  // Waits until the feed holds something after `cursor`, or `timeout` (1 to 90 s) passes.
  WaitResult wait(const std::optional<std::string>& cursor, std::chrono::seconds timeout);

  // The item as the drive holds it now.
  ItemRecord item(const Uid& uid);
  // A new folder `name` in `parent` (none: the root). A taken name is name_taken (the drive would
  // number it: the numbered item is removed again), as for upload_new.
  ItemRecord create_folder(const std::optional<Uid>& parent, const Name& name);
  // Renames and/or moves the item, only while it is at `version`.
  ItemRecord move(const Uid& uid, std::uint64_t version, const std::optional<Uid>& parent, const Name& name);
  // Moves the item, with its subtree, to the drive's trash, only while it is at `version`.
  ItemRecord trash(const Uid& uid, std::uint64_t version);

  // A new file `name` in `parent` with the source's content.
  UploadResult upload_new(const UploadSource& source, const std::optional<Uid>& parent, const Name& name,
                          const UploadHooks& hooks = {});
  // The source's content replaces the file's, only while it is at `version`.
  UploadResult upload_content(const UploadSource& source, const Uid& uid, std::uint64_t version,
                              const UploadHooks& hooks = {});
  // Continues a resumable upload that upload_new or upload_content began, from what the service
  // holds. An upload the service already finished gives the item it made (whose name the drive
  // numbered if the name was taken when the last part came). An upload that is gone (ended,
  // expired) is not_found: upload again.
  UploadResult resume(const std::string& url, const UploadSource& source, const UploadHooks& hooks = {});
  // Gives up a resumable upload (its held bytes go); an unknown one is no error.
  void abandon(const std::string& url);

  // Streams the file's content to `write` (which returns false to stop), checking version, size and
  // hash; content_mismatch when the bytes are not the expected ones, and then the caller must throw
  // away what it was given. Returns the version read.
  std::uint64_t download(const Uid& uid, const ExpectedContent& expected,
                         const std::function<bool(std::string_view)>& write);
  // The same into a file descriptor from its current offset; on failure the descriptor is cut back
  // to where it started, so that nothing of a refused download stays in it.
  std::uint64_t download(const Uid& uid, const ExpectedContent& expected, int fd);

  // Ends every request in flight (they fail with stopped, a wait returns stopped) and refuses new
  // ones. Safe from any thread.
  void stop();
  // Sleeps up to `delay`, less when stop() comes meanwhile; false when stopped. Safe from any thread.
  bool pause(std::chrono::milliseconds delay);

 private:
  // A request to the drive's API at `path`, with the session's token.
  HttpRequest api(std::string method, std::string path, bool json = false) const;
  HttpResponse send(const HttpRequest& request);
  ItemRecord put_item(const Uid& uid, std::uint64_t version, const std::string& body, const char* what);
  // The drive numbers a taken name where it creates an item; the engine asked for that very name, so
  // the numbered item goes again (only while as the drive made it; a folder to the trash) and the
  // caller learns that the name is taken.
  ItemRecord refuse_numbered(ItemRecord record, const Name& asked);
  UploadResult upload_small(const UploadSource& source, const std::optional<Uid>& parent,
                            const std::optional<Name>& name,
                            const std::optional<std::pair<Uid, std::uint64_t>>& replace);
  UploadResult upload_resumable(const UploadSource& source, const std::string& metadata, const UploadHooks& hooks);
  // Sends the parts from `offset` on; abandons the upload when the file moved on.
  UploadResult send_from(const std::string& path, const UploadSource& source, std::uint64_t offset,
                         std::uint64_t length, const UploadHooks& hooks);
  UploadResult send_parts(const std::string& path, const UploadSource& source, std::uint64_t offset,
                          std::uint64_t length, const UploadHooks& hooks);

  ClientOptions options_;
  std::unique_ptr<ConnectionPool> pool_;
  mutable std::mutex token_mutex_;
  std::string token_;
};

}  // namespace redar::sync::remote
