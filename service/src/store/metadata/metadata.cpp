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
  return ItemView{item.uid,      item.name,       item.is_folder,  item.mime_type, item.size,
                  item.favorite, item.in_trash(), item.updated_ms, item.children};
}

}  // namespace redar
