#pragma once
// The error every metadata store throws when its database fails (as opposed to ServiceError, which
// says what is wrong with a request).
#include <stdexcept>
#include <string>

namespace redar::db {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& what, bool full = false) : std::runtime_error(what), full_(full) {}
  // The database or its disk is full.
  bool full() const { return full_; }

 private:
  bool full_;
};

}  // namespace redar::db
