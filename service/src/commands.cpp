/*
 * Runs the three account commands against the metadata store, each inside one wrapper that turns
 * exceptions into an error line and an exit status. A command first normalises the e-mail address,
 * so that the store is always asked with the same form of it. Commands that take a password read
 * and check it before they open the store, so a refused password leaves the store unopened. The
 * store lives only as long as the command's lambda.
 */
#include "commands.hpp"

#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "auth/auth.hpp"
#include "errors.hpp"
#include "log/log.hpp"
#include "store/data_dir.hpp"
#include "store/open.hpp"

namespace redar {

namespace {

// One line from standard input; on a terminal with a prompt and without echo.
std::string read_password(std::istream& in, std::ostream& err) {
  // Comparing addresses keeps any other stream passed as `in` from touching the terminal, even
  // when the process has one.
  bool tty = &in == &std::cin && ::isatty(STDIN_FILENO);
  termios saved{};
  if (tty) {
    err << "Password: " << std::flush;
    ::tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    // Only echo is cleared; line editing stays as it was, and the saved settings are put back
    // after the read.
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::string line;
  std::getline(in, line);
  if (tty) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    err << "\n";
  }
  // getline removes only the newline, so input with CRLF endings would otherwise hash a trailing
  // carriage return as part of the password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

bool plausible_email(const std::string& email) {
  auto at = email.find('@');
  // Needs text on both sides of the first @: "a@" has at = 1 and size 2, so 2 >= 2 refuses it,
  // while "a@b" passes.
  if (at == std::string::npos || at == 0 || at + 1 >= email.size() || email.size() > 254) return false;
  for (unsigned char c : email)
    if (c <= ' ' || c == 0x7F) return false;
  return true;
}

std::string checked_password(std::istream& in, std::ostream& err) {
  auto password = read_password(in, err);
  if (password.size() < auth::kMinPasswordBytes)
    throw std::runtime_error("the password (read from standard input) must have at least " +
                             std::to_string(auth::kMinPasswordBytes) + " characters");
  if (password.size() > auth::kMaxPasswordBytes) throw std::runtime_error("the password is too long");
  return password;
}

// Returns f's own status, or 1 after an exception derived from std::exception, whose message is
// put on one line.
template <class F>
int guarded(std::ostream& err, F f) {
  try {
    return f();
  } catch (const std::exception& e) {
    err << "redar-service: " << log::one_line(e.what()) << std::endl;
    return 1;
  }
}

std::unique_ptr<MetadataStore> open_store(const cli::AccountOptions& options) {
  return storage::open_metadata(options, 1);
}

}  // namespace

int create_account(const cli::AccountOptions& options, std::istream& in, std::ostream& out, std::ostream& err) {
  return guarded(err, [&] {
    auto email = auth::normalise_email(options.email);
    if (!plausible_email(email)) throw std::runtime_error("not an e-mail address: " + options.email);
    auto password = checked_password(in, err);
    auto store = open_store(options);
    auto quota = options.quota.value_or(cli::kDefaultQuota);
    try {
      store->create_account(email, auth::hash_password(password), quota);
    } catch (const ServiceError& e) {
      // Only a conflict is reworded; other kinds go on to guarded with their own message.
      if (e.kind() == ErrorKind::Conflict) throw std::runtime_error("an account for " + email + " exists already");
      throw;
    }
    out << "created account " << email << " with a quota of " << quota << " bytes" << std::endl;
    return 0;
  });
}

int set_password(const cli::AccountOptions& options, std::istream& in, std::ostream& out, std::ostream& err) {
  return guarded(err, [&] {
    auto email = auth::normalise_email(options.email);
    auto password = checked_password(in, err);
    auto store = open_store(options);
    if (!store->set_password(email, auth::hash_password(password)))
      throw std::runtime_error("there is no account for " + email);
    // Reached only once the new password is stored; an unknown account has thrown by then.
    store->drop_tokens_of(email);
    out << "password of " << email << " changed; its sessions are signed out" << std::endl;
    return 0;
  });
}

int set_quota(const cli::AccountOptions& options, std::ostream& out, std::ostream& err) {
  return guarded(err, [&] {
    auto email = auth::normalise_email(options.email);
    auto store = open_store(options);
    // The quota is dereferenced with no fallback, so the caller must have set it, unlike in
    // create_account, which has a default.
    if (!store->set_quota(email, *options.quota)) throw std::runtime_error("there is no account for " + email);
    out << "quota of " << email << " set to " << *options.quota << " bytes" << std::endl;
    return 0;
  });
}

}  // namespace redar
