// Built when libsecret is not installed: sessions are kept in the file store only.
#include "redar/sync/session_store.hpp"

namespace redar::sync {

std::unique_ptr<SessionStore> secret_session_store() {
  return nullptr;
}

}  // namespace redar::sync
