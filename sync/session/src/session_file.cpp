// The file store: a JSON array of {"service", "email", "token"}, written to a new file made by
// mkstemp (O_EXCL, mode 0600), synced, then renamed over the old one, so that the file is never
// readable by others, not even briefly, and a crash leaves the old file or the new one whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "redar/sync/session_store.hpp"
#include "redar/sync/state_dir.hpp"

namespace redar::sync {

namespace fs = std::filesystem;

namespace {

// Reads errno when called, so the message ends with the text of the last error set, as in "<path>:
// cannot sync: No space left on device".
[[noreturn]] void fail(const fs::path& file, const std::string& what) {
  throw std::runtime_error(file.string() + ": " + what + ": " + std::strerror(errno));
}

// Nothing is cached: each save, load and forget reads the whole file anew, so a change made by
// another process is seen at the next call.
class FileSessionStore : public SessionStore {
 public:
  explicit FileSessionStore(fs::path file) : file_(std::move(file)) {}

  void save(const SessionKey& key, const std::string& token) override {
    auto sessions = read();
    bool replaced = false;
    // The loop goes on after a match, so if the file holds the same key twice, both entries get
    // the new token and load() cannot return an old one.
    for (auto& s : sessions)
      if (s.at("service") == key.service && s.at("email") == key.email) s["token"] = token, replaced = true;
    if (!replaced) sessions.push_back({{"service", key.service}, {"email", key.email}, {"token", token}});
    write(sessions);
  }

  // Returns the first match. at() cannot throw for a missing field here, because read() has
  // already checked every entry.
  std::optional<std::string> load(const SessionKey& key) const override {
    for (const auto& s : read())
      if (s.at("service") == key.service && s.at("email") == key.email) return s.at("token").get<std::string>();
    return std::nullopt;
  }

  void forget(const SessionKey& key) override {
    auto sessions = read();
    const auto before = sessions.size();
    sessions.erase(std::remove_if(sessions.begin(), sessions.end(),
                                  [&](const nlohmann::json& s) {
                                    return s.at("service") == key.service && s.at("email") == key.email;
                                  }),
                   sessions.end());
    // Without a match nothing is written, so forgetting an unknown key neither touches the file
    // nor creates one.
    if (sessions.size() != before) write(sessions);
  }

  std::string where() const override { return file_.string(); }

 private:
  nlohmann::json read() const {
    std::error_code ec;
    // Only a file known to be absent counts as an empty list. If the check itself fails, the open
    // below decides, so an unreachable file is not mistaken for having no sessions.
    if (!fs::exists(file_, ec) && !ec) return nlohmann::json::array();
    std::ifstream in(file_, std::ios::binary);
    if (!in) throw std::runtime_error(file_.string() + ": cannot read");
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions off, bad JSON gives a discarded value, which is not an array and is refused
    // below. The message thus names only the path and quotes none of the text, which may hold
    // tokens. An empty file is refused the same way.
    auto sessions = nlohmann::json::parse(text.str(), nullptr, false);
    if (!sessions.is_array()) throw std::runtime_error(file_.string() + ": not a sessions file");
    for (const auto& s : sessions)
      if (!s.is_object() || !s.contains("service") || !s.contains("email") || !s.contains("token") ||
          !s.at("token").is_string())
        throw std::runtime_error(file_.string() + ": not a sessions file");
    return sessions;
  }

  void write(const nlohmann::json& sessions) const {
    make_private_dir(file_.parent_path());
    // The temporary file sits beside the target because rename replaces a file atomically only
    // within one filesystem. mkstemp writes the chosen name into this string, which the clean-up
    // then uses.
    std::string temp = file_.string() + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());  // O_CREAT | O_EXCL, mode 0600
    if (fd < 0) fail(temp, "cannot create");
    const std::string text = sessions.dump() + "\n";
    std::size_t done = 0;
    // write() may take only part of the text, so the loop continues from `done`; a call
    // interrupted by a signal is repeated.
    while (done < text.size()) {
      const auto n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(fd), ::unlink(temp.c_str());
        fail(temp, "cannot write");
      }
      done += static_cast<std::size_t>(n);
    }
    // The content must reach the disk before the rename, or a crash could leave the new name on an
    // incomplete file.
    if (::fsync(fd) != 0) {
      ::close(fd), ::unlink(temp.c_str());
      fail(temp, "cannot sync");
    }
    ::close(fd);
    if (::rename(temp.c_str(), file_.c_str()) != 0) {
      ::unlink(temp.c_str());
      fail(file_, "cannot replace");
    }
    // Syncing the directory makes the rename itself last through a crash. The new file is already
    // in place by now, so a failure here is not reported.
    const int dir = ::open(file_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) ::fsync(dir), ::close(dir);
  }

  fs::path file_;
};

}  // namespace

std::unique_ptr<SessionStore> file_session_store(fs::path file) {
  return std::make_unique<FileSessionStore>(std::move(file));
}

fs::path default_session_file() {
  return state_home() / "sessions";
}

}  // namespace redar::sync
