// What each command of redar-sync does, given its checked options: its exit status, with one
// line on standard output or, on failure, on standard error.
#pragma once

#include <iosfwd>

#include "options.hpp"

namespace redar::sync::cli {

int login(const LoginOptions& options, std::istream& password_in, std::ostream& out, std::ostream& err);
int status(const StatusOptions& options, std::ostream& out, std::ostream& err);
int run(const RunOptions& options, std::ostream& out, std::ostream& err);

}  // namespace redar::sync::cli
