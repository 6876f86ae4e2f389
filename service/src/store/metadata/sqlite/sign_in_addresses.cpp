// The client addresses each account has signed in from, which the sign-in throttles treat as the
// owner's own: failures from elsewhere cannot refuse a sign-in from them.
#include "store/metadata/sqlite/sqlite_store.hpp"

namespace redar {

bool SqliteMetadataStore::familiar_address(std::int64_t user, const std::string& address) {
  Lease c(*this);
  auto s = c->prepare("SELECT 1 FROM sign_in_addresses WHERE user_id = ? AND address = ?");
  s.bind(1, user).bind(2, address);
  return s.step();
}

void SqliteMetadataStore::remember_address(std::int64_t user, const std::string& address, std::int64_t now_ms) {
  Lease c(*this);
  db::Transaction tx(*c);
  c->prepare(
       "INSERT INTO sign_in_addresses(user_id, address, last_used) VALUES (?, ?, ?) "
       "ON CONFLICT (user_id, address) DO UPDATE SET last_used = excluded.last_used")
      .bind(1, user)
      .bind(2, address)
      .bind(3, now_ms)
      .run();
  c->prepare(
       "DELETE FROM sign_in_addresses WHERE user_id = ?1 AND address NOT IN "
       "(SELECT address FROM sign_in_addresses WHERE user_id = ?1 ORDER BY last_used DESC LIMIT ?2)")
      .bind(1, user)
      .bind(2, static_cast<std::int64_t>(kFamiliarAddresses))
      .run();
  tx.commit();
}

}  // namespace redar
