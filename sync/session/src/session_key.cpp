/*
 * Builds the key a session is kept under from a service and a trimmed, lower-cased e-mail, and
 * opens the Secret Service store, or the file store when that gives null.
 */
#include <algorithm>
#include <cctype>

#include "redar/sync/session_store.hpp"

namespace redar::sync {

SessionKey SessionKey::of(std::string service, const std::string& email) {
  const auto space = [](unsigned char c) { return std::isspace(c) != 0; };
  const auto first = std::find_if_not(email.begin(), email.end(), space);
  const auto last = std::find_if_not(email.rbegin(), email.rend(), space).base();
  // For "\n" the forward search stops at end() and the reverse one at begin(), so first < last
  // fails and the e-mail is empty.
  std::string trimmed = first < last ? std::string(first, last) : std::string();
  std::transform(trimmed.begin(), trimmed.end(), trimmed.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return SessionKey{std::move(service), std::move(trimmed)};
}

std::unique_ptr<SessionStore> open_session_store() {
  if (auto secret = secret_session_store()) return secret;
  return file_session_store(default_session_file());
}

}  // namespace redar::sync
