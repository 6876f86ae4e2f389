// SHA-256 over streamed bytes (OpenSSL), as the drive names content: lower-case hex; and base64,
// as tus's Upload-Checksum and Upload-Metadata carry bytes.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace redar::sync::remote {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::string_view bytes);
  // The digest's 32 raw bytes; the object starts over afterwards.
  std::string finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

std::string sha256_raw(std::string_view bytes);
std::string hex(std::string_view raw);
std::string base64(std::string_view raw);

}  // namespace redar::sync::remote
