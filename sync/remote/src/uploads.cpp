// Uploads: a small file in one request (a multipart form for a new file, the raw body for new
// content), a larger one through the drive's tus endpoint in checksummed parts that a later
// resume() continues from what the service holds.
#include <nlohmann/json.hpp>
#include <random>

#include "answers.hpp"
#include "connection_pool.hpp"
#include "digest.hpp"
#include "local_source.hpp"
#include "redar/sync/remote/drive_client.hpp"
#include "request_text.hpp"

namespace redar::sync::remote {

namespace {

constexpr const char* kTus = "Tus-Resumable: 1.0.0";
constexpr const char* kUploads = "/api/redar/uploads/";
// A PATCH refused because another request still holds the upload (the lease of a cut connection's
// PATCH lasts 2 s past its last bytes) is tried again after a pause, for this long at most.
constexpr auto kBusyFor = std::chrono::seconds(15);

// The service refused a part for a reason that passes: the upload's lease is held, or the part's
// checksum did not match what arrived. After the pause the service asked for (Retry-After), the
// offset is read again and the parts go on from there.
struct PartRefused {
  std::chrono::milliseconds pause = std::chrono::milliseconds(500);
};

PartRefused part_refused(const HttpResponse& response) {
  PartRefused refused;
  const auto* after = response.header("retry-after");
  if (after && !after->empty() && after->size() < 4 && after->find_first_not_of("0123456789") == std::string::npos)
    refused.pause = std::max(refused.pause, std::chrono::milliseconds(std::stoi(*after) * 1000));
  return refused;
}

std::string metadata(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out += ',';
    out += key + ' ' + base64(value);
  }
  return out;
}

// A multipart form's file name cannot carry these exactly (the service reads %22 as a quote); such
// names go through tus, whose metadata is base64.
bool fits_a_form(const Name& name) {
  return name.str().find_first_of("\"\\%") == std::string::npos;
}

std::string random_boundary() {
  std::random_device device;
  std::string raw;
  for (int i = 0; i < 4; ++i) {
    const auto word = device();
    raw.append(reinterpret_cast<const char*>(&word), sizeof word);
  }
  return "redar-sync-" + hex(raw);
}

std::uint64_t number_header(const HttpResponse& response, const std::string& name, std::string_view what) {
  const auto* value = response.header(name);
  try {
    if (value && !value->empty() && value->find_first_not_of("0123456789") == std::string::npos)
      return std::stoull(*value);
  } catch (const std::out_of_range&) {}
  throw DriveError(Failure::other, std::string(what) + ": the answer lacks a valid " + name);
}

}  // namespace

UploadResult DriveClient::upload_new(const UploadSource& source, const std::optional<Uid>& parent, const Name& name,
                                     const UploadHooks& hooks) {
  auto result = [&] {
    if (source.expected.size <= options_.single_request_limit && fits_a_form(name))
      return upload_small(source, parent, name, std::nullopt);
    std::vector<std::pair<std::string, std::string>> pairs{{"filename", name.str()}, {"filetype", source.media_type}};
    if (parent) pairs.emplace_back("parentId", parent->str());
    return upload_resumable(source, metadata(pairs), hooks);
  }();
  result.record = refuse_numbered(std::move(result.record), name);
  return result;
}

UploadResult DriveClient::upload_content(const UploadSource& source, const Uid& uid, std::uint64_t version,
                                         const UploadHooks& hooks) {
  if (source.expected.size <= options_.single_request_limit)
    return upload_small(source, std::nullopt, std::nullopt, std::make_pair(uid, version));
  // The service takes the replaced file's name; the filename only has to be a valid one.
  return upload_resumable(source,
                          metadata({{"filename", "content"},
                                    {"filetype", source.media_type},
                                    {"replace", uid.str()},
                                    {"ifMatch", std::to_string(version)}}),
                          hooks);
}

UploadResult DriveClient::upload_small(const UploadSource& source, const std::optional<Uid>& parent,
                                       const std::optional<Name>& name,
                                       const std::optional<std::pair<Uid, std::uint64_t>>& replace) {
  // The whole content is read, and the file checked, before a byte is sent: what goes is one
  // version of the file, and the one planned.
  LocalSource file(source);
  const std::string content = file.read(0, static_cast<std::size_t>(file.size()));
  const std::string hash = hex(sha256_raw(content));
  if (source.hash && *source.hash != hash)
    throw DriveError(Failure::changed_while_sending, source.file.string() + ": its content is not the planned one");

  HttpRequest request;
  std::string body;
  const char* what = replace ? "uploading new content" : "uploading a file";
  if (replace) {
    request = api("PUT", "/api/redar/files/" + path_escape(replace->first.str()) + "/content");
    request.headers.push_back(if_match(replace->second));
    request.headers.push_back("Content-Type: " + source.media_type);
    request.body = content;
  } else {
    request = api("POST", "/api/redar/files");
    std::string boundary = random_boundary();
    while (content.find(boundary) != std::string::npos) boundary = random_boundary();
    if (parent)
      body +=
          "--" + boundary + "\r\nContent-Disposition: form-data; name=\"parentId\"\r\n\r\n" + parent->str() + "\r\n";
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name->str() +
            "\"\r\nContent-Type: " + source.media_type + "\r\n\r\n";
    body += content;
    body += "\r\n--" + boundary + "--\r\n";
    request.headers.push_back("Content-Type: multipart/form-data; boundary=" + boundary);
    request.body = body;
  }
  auto response = send(request);
  if (response.status != (replace ? 200 : 201)) throw refusal(response, what);
  UploadResult result{item_of(json_of(response, what)), hash};
  if (result.record.item.hash != hash)
    throw DriveError(Failure::other, std::string(what) + ": the drive stored another content than was sent");
  return result;
}

UploadResult DriveClient::upload_resumable(const UploadSource& source, const std::string& meta,
                                           const UploadHooks& hooks) {
  { LocalSource check_first(source); }  // a file already changed makes no upload
  auto request = api("POST", "/api/redar/uploads");
  request.headers.push_back(kTus);
  request.headers.push_back("Upload-Length: " + std::to_string(source.expected.size));
  request.headers.push_back("Upload-Metadata: " + meta);
  auto response = send(request);
  if (response.status != 201) throw refusal(response, "starting an upload");
  const auto* location = response.header("location");
  if (!location || location->find(kUploads) == std::string::npos)
    throw DriveError(Failure::other, "starting an upload: the answer names no upload");
  if (hooks.created) hooks.created(*location);
  return resume(*location, source, hooks);
}

UploadResult DriveClient::resume(const std::string& url, const UploadSource& source, const UploadHooks& hooks) {
  // Only the path of the URL counts: requests carrying the token go to the configured origin alone.
  const auto at = url.find(kUploads);
  if (at == std::string::npos) throw DriveError(Failure::other, "resuming an upload: not an upload's address");
  const std::string path = url.substr(at);
  const auto give_up = std::chrono::steady_clock::now() + kBusyFor;
  for (;;) {
    auto head = api("HEAD", path);
    head.headers.push_back(kTus);
    auto response = send(head);
    if (response.status != 200) throw refusal(response, "resuming an upload");
    if (const auto* made = response.header("redar-item")) {
      auto record = item(Uid(*made));
      std::string hash = record.item.hash;
      return UploadResult{std::move(record), std::move(hash)};
    }
    const auto offset = number_header(response, "upload-offset", "resuming an upload");
    const auto length = number_header(response, "upload-length", "resuming an upload");
    if (length != source.expected.size) {
      abandon(url);
      throw DriveError(Failure::changed_while_sending, source.file.string() + ": the upload began with another size");
    }
    try {
      return send_from(path, source, offset, length, hooks);
    } catch (const PartRefused& refused) {
      if (std::chrono::steady_clock::now() > give_up)
        throw DriveError(Failure::other, "resuming an upload: the upload stays busy");
      if (!pool_->pause(refused.pause)) throw DriveError(Failure::stopped, "the drive client was stopped");
    }
  }
}

UploadResult DriveClient::send_from(const std::string& path, const UploadSource& source, std::uint64_t offset,
                                    std::uint64_t length, const UploadHooks& hooks) {
  try {
    return send_parts(path, source, offset, length, hooks);
  } catch (const DriveError& e) {
    // What the service holds of a file that moved on is of no use: its bytes and their hold on the
    // quota go at once (best effort: they expire anyway).
    if (e.failure() == Failure::changed_while_sending) {
      try {
        abandon(path);
      } catch (const DriveError&) {}
    }
    throw;
  }
}

UploadResult DriveClient::send_parts(const std::string& path, const UploadSource& source, std::uint64_t offset,
                                     std::uint64_t length, const UploadHooks& hooks) {
  LocalSource file(source);
  // The digest of the whole content, to compare with the planned one before the last part makes the
  // file: the bytes the service already holds are read again (not sent) for it.
  Sha256 whole;
  for (std::uint64_t at = 0; at < offset;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(options_.chunk_size, offset - at));
    whole.update(file.read(at, n));
    at += n;
  }
  std::string hash;
  while (offset < length) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(options_.chunk_size, length - offset));
    const std::string part = file.read(offset, n);
    whole.update(part);
    const bool last = offset + n == length;
    if (last) {
      hash = hex(whole.finish());
      if (source.hash && *source.hash != hash) {
        throw DriveError(Failure::changed_while_sending, source.file.string() + ": its content is not the planned one");
      }
    }
    auto request = api("PATCH", path);
    request.headers.push_back(kTus);
    request.headers.push_back("Content-Type: application/offset+octet-stream");
    request.headers.push_back("Upload-Offset: " + std::to_string(offset));
    request.headers.push_back("Upload-Checksum: sha256 " + base64(sha256_raw(part)));
    request.body = part;
    // A busy upload is refused before its body is read: the part waits for the service's word.
    request.expect_continue = true;
    auto response = send(request);
    // 409: busy, at another offset, or (a last part sent again) already made the file; 460: the
    // part arrived damaged. HEAD tells where the upload stands.
    if (response.status == 409 || response.status == 460) throw part_refused(response);
    if (response.status != 204) throw refusal(response, "sending an upload's part");
    const auto now = number_header(response, "upload-offset", "sending an upload's part");
    if (now != offset + n) throw DriveError(Failure::other, "sending an upload's part: the drive holds another offset");
    offset = now;
    if (hooks.progress) hooks.progress(offset, length);
    if (last) {
      const auto* made = response.header("redar-item");
      if (!made) throw DriveError(Failure::other, "finishing an upload: the answer names no file");
      auto record = item(Uid(*made));
      if (record.item.hash != hash)
        throw DriveError(Failure::other, "finishing an upload: the drive stored another content than was sent");
      return UploadResult{std::move(record), hash};
    }
  }
  throw PartRefused{};  // nothing left to send but no file named: HEAD names it
}

void DriveClient::abandon(const std::string& url) {
  const auto at = url.find(kUploads);
  if (at == std::string::npos) return;
  auto request = api("DELETE", url.substr(at));
  request.headers.push_back(kTus);
  auto response = send(request);
  if (response.status != 204 && response.status != 404) throw refusal(response, "abandoning an upload");
}

}  // namespace redar::sync::remote
