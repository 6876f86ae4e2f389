/*
 * Makes and checks object ids: 16 random bytes written as 32 lower-case hex digits, the only form
 * the check accepts before an id becomes a name.
 */
#include <sodium.h>

#include "store/content/store.hpp"

namespace redar::content {

std::string new_object_id() {
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  char hex[33];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

bool valid_object_id(const std::string& id) {
  if (id.size() != 32) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace redar::content
