// The parts of the metadata interface that every store shares: new uids and the view of an item.
#include <sodium.h>

#include "store/metadata/metadata.hpp"

namespace redar {

std::string random_uid() {
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  char out[sodium_base64_ENCODED_LEN(16, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
  sodium_bin2base64(out, sizeof out, bytes, sizeof bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return out;
}

ItemView view_of(const Item& item) {
  ItemView v;
  v.uid = item.uid;
  v.name = item.name;
  v.is_folder = item.is_folder;
  v.mime_type = item.mime_type;
  v.size = item.size;
  v.favorite = item.favorite;
  v.in_trash = item.in_trash();
  v.updated_ms = item.updated_ms;
  v.children = item.children;
  if (item.parent_uid) v.parent_uid = *item.parent_uid;
  v.version = item.version;
  v.content_hash = item.content_hash;
  if (item.location) v.location = *item.location;
  v.shares = item.shares;
  return v;
}

}  // namespace redar
