// Where `redar-sync login` keeps the session token of each service origin and e-mail: in the
// Secret Service when one answers on the session bus, otherwise in a file only its user can read.
// A token is never written to a log or an error message.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace redar::sync {

struct SessionKey {
  std::string service;  // origin: scheme://host[:port]
  std::string email;    // as the service matches it: without surrounding spaces, lower case
  static SessionKey of(std::string service, const std::string& email);
  bool operator==(const SessionKey&) const = default;
};

class SessionStore {
 public:
  virtual ~SessionStore() = default;
  // Keeps `token` for `key`, replacing the one kept before. Throws std::runtime_error.
  virtual void save(const SessionKey& key, const std::string& token) = 0;
  virtual std::optional<std::string> load(const SessionKey& key) const = 0;
  // Drops the token kept for `key` (none kept is no error). Throws std::runtime_error.
  virtual void forget(const SessionKey& key) = 0;
  // Where the tokens are, for messages: "the Secret Service" or the file's path.
  virtual std::string where() const = 0;
};

// The file store: one file, mode 0600, replaced whole by rename on every change.
std::unique_ptr<SessionStore> file_session_store(std::filesystem::path file);
// state_home()/sessions.
std::filesystem::path default_session_file();

// Whether a Secret Service answers on the session bus: the name org.freedesktop.secrets has an
// owner or can be activated.
bool secret_service_answers();
// The Secret Service store, or nullptr when none answers (or this build has no libsecret).
std::unique_ptr<SessionStore> secret_session_store();

// The Secret Service store where one answers, else the file store at default_session_file().
std::unique_ptr<SessionStore> open_session_store();

}  // namespace redar::sync
