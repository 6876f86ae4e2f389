// SHA-256 through OpenSSL's digest (the CPU's SHA instructions where it has them), as lower-case hex.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace redar::sync::local {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, std::size_t size);
  // The digest of everything given so far; the object is done afterwards.
  std::string hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace redar::sync::local
