/*
 * Carries out the login and status commands, turning exceptions into a message on err and exit
 * code 1. login() trades a password for a session token and stores it under the service and email;
 * status() prints what the folder's journal holds.
 */
#include "commands.hpp"

#include <filesystem>
#include <istream>
#include <ostream>

#include "redar/sync/journal.hpp"
#include "redar/sync/session_store.hpp"
#include "redar/sync/state_dir.hpp"
#include "sign_in.hpp"

namespace redar::sync::cli {

int login(const LoginOptions& options, std::istream& password_in, std::ostream& out, std::ostream& err) {
  std::string password;
  std::getline(password_in, password);
  // getline removes only the newline, so a line ending in CRLF would leave a carriage return in
  // the password.
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (password.empty()) {
    err << "redar-sync: login reads the password from standard input, and it was empty\n";
    return 1;
  }
  try {
    const std::string token = sign_in(options.service, options.email, password);
    const auto store = open_session_store();
    // Reached only after sign_in() returned a token; a failed login saves nothing.
    store->save(SessionKey::of(options.service, options.email), token);
    out << "signed in as " << options.email << " at " << options.service << "; the session is kept in "
        << store->where() << "\n";
    return 0;
  } catch (const std::exception& e) {
    err << "redar-sync: " << e.what() << "\n";
    return 1;
  }
}

int status(const StatusOptions& options, std::ostream& out, std::ostream& err) {
  try {
    const auto state = Journal::read_status(journal_file(options.folder));
    // A folder without a status is reported on out, yet still with exit code 1.
    if (!state) {
      out << "error: " << options.folder.string() << " has never been synced\n";
      return 1;
    }
    out << status_line(*state) << "\n";
    return 0;
  } catch (const std::exception& e) {
    err << "redar-sync: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace redar::sync::cli
