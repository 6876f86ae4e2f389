// Downloads: the item is read first (its version and content must be the expected ones), then its
// signed link streams the bytes, which are hashed and counted on the way.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "answers.hpp"
#include "connection_pool.hpp"
#include "digest.hpp"
#include "redar/sync/remote/drive_client.hpp"
#include "request_text.hpp"

namespace redar::sync::remote {

namespace {

// Built from an answer that was itself a 200: the 412 is set here, and the record read goes along
// so that the caller learns the item's present state without asking again.
DriveError moved_on(const ItemRecord& record, const std::string& why) {
  DriveError error(Failure::precondition_failed, "downloading a file: " + why, 412, "version_mismatch");
  error.set_current(record);
  return error;
}

}  // namespace

// The writer gets bytes before the hash of the whole is known, so a caller must discard what it
// was given when this throws.
std::uint64_t DriveClient::download(const Uid& uid, const ExpectedContent& expected,
                                    const std::function<bool(std::string_view)>& write) {
  auto response = send(api("GET", "/api/redar/files/" + path_escape(uid.str())));
  if (response.status != 200) throw refusal(response, "downloading a file");
  auto answer = json_of(response, "downloading a file");
  auto record = item_of(answer);
  if (record.item.kind != Kind::file)
    throw DriveError(Failure::name_refused, "downloading a file: the item is a folder", 400, "not_a_file");
  if (record.in_trash) throw DriveError(Failure::in_trash, "downloading a file: it is in the trash", 409, "in_trash");
  if (record.item.version != expected.version) throw moved_on(record, "the file is at another version");
  if (record.item.hash != expected.hash || record.item.size != expected.size)
    throw moved_on(record, "the file holds another content");
  const auto link = answer.value("downloadUrl", std::string());
  if (link.empty()) throw DriveError(Failure::other, "downloading a file: the drive gave no link");

  // The link is its own credential, and may lead to an object store: it never gets the token.
  HttpRequest request;
  request.url = link;
  Sha256 digest;
  std::uint64_t received = 0;
  bool too_long = false;
  bool writer_stopped = false;
  request.sink = [&](std::string_view bytes) {
    // Counted before hashing and writing, so the writer never gets more than expected.size bytes:
    // with 10 expected, pieces of 8 and 4 bring the count to 12 and the second is dropped whole.
    received += bytes.size();
    if (received > expected.size) {
      too_long = true;
      return false;
    }
    digest.update(bytes);
    if (!write(bytes)) {
      writer_stopped = true;
      return false;
    }
    return true;
  };
  auto bytes = send(request);
  // Tested first, since a transfer the writer ended is short and would otherwise be reported as a
  // content mismatch.
  if (writer_stopped) throw DriveError(Failure::other, "downloading a file: the writer stopped");
  if (!too_long && bytes.status != 200) throw refusal(bytes, "downloading a file");
  // The count catches a transfer cut short; the hash catches other bytes of the right length.
  if (too_long || received != expected.size || hex(digest.finish()) != expected.hash)
    throw DriveError(Failure::content_mismatch, "downloading a file: the bytes received are not the file's content");
  return record.item.version;
}

// Writes from the descriptor's current position, which must be seekable. On failure the file is
// cut back to that position: started at 100 with 40 bytes written, it ends at 100 again, and the
// next write goes there.
std::uint64_t DriveClient::download(const Uid& uid, const ExpectedContent& expected, int fd) {
  const off_t start = ::lseek(fd, 0, SEEK_CUR);
  if (start < 0) throw DriveError(Failure::other, std::string("downloading a file: ") + std::strerror(errno));
  int write_error = 0;
  auto write = [&](std::string_view bytes) {
    // write() may take only part of the bytes, so the loop goes on with the rest; an interrupted
    // call is simply repeated.
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        write_error = errno;
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  };
  try {
    auto version = download(uid, expected, write);
    return version;
  } catch (...) {
    // Nothing of a refused download stays where the caller would find it.
    if (::ftruncate(fd, start) == 0) ::lseek(fd, start, SEEK_SET);
    // The sink can only say that the writer stopped; the errno saved at the failed write gives the
    // real reason, which the calls just above may have overwritten in errno itself.
    if (write_error) throw DriveError(Failure::other, std::string("downloading a file: ") + std::strerror(write_error));
    throw;
  }
}

}  // namespace redar::sync::remote
