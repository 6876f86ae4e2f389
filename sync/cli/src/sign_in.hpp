// The one request `redar-sync login` sends: POST /api/auth/login, which answers a session token.
#pragma once

#include <stdexcept>
#include <string>

namespace redar::sync::cli {

// Why the sign-in failed, in one line for the user (never holding the password).
class SignInError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The session token the service at `origin` gives for the e-mail and password.
std::string sign_in(const std::string& origin, const std::string& email, const std::string& password);

}  // namespace redar::sync::cli
