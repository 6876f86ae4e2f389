#pragma once
// The administration commands: create-account, set-password, set-quota. Passwords come from
// standard input only (never from the command line, where other users could read them).
#include <iosfwd>

#include "cli.hpp"

namespace redar {

// Each returns the process exit status and reports on `out` / `err`.
int create_account(const cli::AccountOptions& options, std::istream& in, std::ostream& out, std::ostream& err);
int set_password(const cli::AccountOptions& options, std::istream& in, std::ostream& out, std::ostream& err);
int set_quota(const cli::AccountOptions& options, std::ostream& out, std::ostream& err);

}  // namespace redar
