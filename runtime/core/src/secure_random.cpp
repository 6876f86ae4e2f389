/*
 * Draws random numbers and hex strings from the Linux getrandom call and ends the process if that
 * source fails, so callers have no error to handle.
 */
#include "redar/runtime/secure_random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace redar::rt {
namespace {

void fill(void* buffer, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
  // on until the buffer is full.
  while (size > 0) {
    const ssize_t got = getrandom(bytes, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Without a secure random source no nonce or key can be made safely.
      std::fputs("the system's secure random source failed\n", stderr);
      std::abort();
    }
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
}

}  // namespace

std::uint64_t secureRandom64() {
  std::uint64_t value = 0;
  fill(&value, sizeof value);
  return value;
}

// The text has two digits for each byte, high half first: 0x2f gives "2f".
std::string secureRandomHex(std::size_t count) {
  std::string bytes(count, '\0');
  fill(bytes.data(), bytes.size());
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : bytes) {
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 15]);
  }
  return hex;
}

}  // namespace redar::rt
