/*
 * Keeps a folder's identity as a small JSON file whose path is derived from the journal's. Loading
 * tells a file that does not exist from one that cannot be used, and saving replaces the file in
 * one step through a temporary one beside it.
 */
#include "redar/sync/engine/folder_record.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

namespace redar::sync::engine {

namespace fs = std::filesystem;

fs::path record_file(const fs::path& journal) {
  // The suffix is appended, not swapped for the extension: x.db gives x.db.folder.
  return fs::path(journal.string() + ".folder");
}

std::optional<FolderRecord> load_record(const fs::path& file) {
  std::ifstream in(file);
  if (!in) {
    if (errno == ENOENT) return std::nullopt;
    throw std::runtime_error("cannot read " + file.string() + ": " + std::strerror(errno));
  }
  // Broken JSON, a missing key and a value of the wrong type all end in the same error.
  try {
    const auto json = nlohmann::json::parse(in);
    FolderRecord record;
    record.identity.service = json.at("service").get<std::string>();
    record.identity.email = json.at("email").get<std::string>();
    record.folder.device = json.at("device").get<std::uint64_t>();
    record.folder.marker_id = json.at("marker").get<std::string>();
    return record;
  } catch (const nlohmann::json::exception&) {
    throw std::runtime_error(file.string() + " is not a folder record redar-sync can read");
  }
}

void save_record(const fs::path& file, const FolderRecord& record) {
  const nlohmann::json json{{"service", record.identity.service},
                            {"email", record.identity.email},
                            {"device", record.folder.device},
                            {"marker", record.folder.marker_id}};
  const std::string text = json.dump() + "\n";
  const fs::path temporary = file.string() + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot write " + temporary.string() + ": " + std::strerror(errno));
  // The data is flushed before the rename, so a crash cannot put an unfinished file under the
  // final name.
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  // Saved at once because close may overwrite errno.
  const int error = errno;
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), file.c_str()) != 0) {
    const int failure = written ? errno : error;
    ::unlink(temporary.c_str());
    throw std::runtime_error("cannot write " + file.string() + ": " + std::strerror(failure));
  }
}

}  // namespace redar::sync::engine
