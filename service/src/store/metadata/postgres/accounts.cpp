// Accounts, their sessions and the addresses they signed in from, in the PostgreSQL store.
#include "errors.hpp"
#include "store/metadata/postgres/postgres_store.hpp"

namespace redar {

std::int64_t PostgresMetadataStore::create_account(const std::string& email, const std::string& password_hash,
                                                   std::int64_t quota) {
  Lease c(*this);
  // One statement: a concurrent creation of the same e-mail loses on the unique index instead.
  auto r = c->query(
      "INSERT INTO users(email, password_hash, quota) VALUES ($1, $2, $3) ON CONFLICT (email) DO NOTHING "
      "RETURNING id",
      pg::Params().add(email).add(password_hash).add(quota));
  // DO NOTHING makes RETURNING yield no row when the e-mail is taken, so zero rows means a
  // conflict and not a failed statement. Other database errors leave query() as db::Error.
  if (r.rows() == 0) throw ServiceError(ErrorKind::Conflict, "an account with this e-mail exists already");
  return r.int64(0, 0);
}

std::optional<Credentials> PostgresMetadataStore::credentials(const std::string& email) {
  // The server would reject such text with an error; returning early gives the same answer as for
  // an unknown e-mail.
  if (!pg::is_storable_text(email)) return std::nullopt;
  Lease c(*this);
  auto r = c->query("SELECT id, password_hash FROM users WHERE email = $1", pg::Params().add(email));
  if (r.rows() == 0) return std::nullopt;
  return Credentials{r.int64(0, 0), r.text(0, 1)};
}

// Replaces the hash only. Rows in tokens stay as they are, so existing sessions go on until they
// expire or drop_tokens_of removes them.
bool PostgresMetadataStore::set_password(const std::string& email, const std::string& password_hash) {
  if (!pg::is_storable_text(email)) return false;
  Lease c(*this);
  // PostgreSQL counts matched rows even when the new value equals the old one, so false means that
  // no account has this e-mail.
  return c->query("UPDATE users SET password_hash = $1 WHERE email = $2", pg::Params().add(password_hash).add(email))
             .changed() > 0;
}

// The used space is not compared here. With 80 used, a quota of 50 is accepted and no item is
// removed, but add_file then refuses any file with content, since used + size exceeds the quota.
bool PostgresMetadataStore::set_quota(const std::string& email, std::int64_t quota) {
  if (!pg::is_storable_text(email)) return false;
  Lease c(*this);
  return c->query("UPDATE users SET quota = $1 WHERE email = $2", pg::Params().add(quota).add(email)).changed() > 0;
}

bool PostgresMetadataStore::familiar_address(std::int64_t user, const std::string& address) {
  if (!pg::is_storable_text(address)) return false;
  Lease c(*this);
  return c->query("SELECT 1 FROM sign_in_addresses WHERE user_id = $1 AND address = $2",
                  pg::Params().add(user).add(address))
             .rows() > 0;
}

void PostgresMetadataStore::remember_address(std::int64_t user, const std::string& address, std::int64_t now_ms) {
  Lease c(*this);
  // Both statements commit together, so no other connection sees the list grown but not yet
  // trimmed.
  pg::Transaction tx(*c);
  c->query(
      "INSERT INTO sign_in_addresses(user_id, address, last_used) VALUES ($1, $2, $3) "
      "ON CONFLICT (user_id, address) DO UPDATE SET last_used = excluded.last_used",
      pg::Params().add(user).add(address).add(now_ms));
  // Trims after the upsert, so the refreshed row takes part in the ranking by last_used. If the
  // limit were 3 and the user had four addresses, the one with the smallest last_used would go.
  c->query(
      "DELETE FROM sign_in_addresses WHERE user_id = $1 AND address NOT IN "
      "(SELECT address FROM sign_in_addresses WHERE user_id = $1 ORDER BY last_used DESC LIMIT $2)",
      pg::Params().add(user).add(static_cast<std::int64_t>(kFamiliarAddresses)));
  tx.commit();
}

void PostgresMetadataStore::add_token(const std::string& token_hash, std::int64_t user, std::int64_t expires_s) {
  Lease c(*this);
  c->query("INSERT INTO tokens(hash, user_id, expires_at) VALUES ($1::bytea, $2, $3)",
           pg::Params().add_bytes(token_hash).add(user).add(expires_s));
}

// The expiry is exclusive and matches drop_expired_tokens: a token with expires_at 1000 is
// accepted at 999 and refused at 1000, the same second from which it may be deleted. Correct
// answers therefore do not depend on how often the cleanup runs.
std::optional<std::int64_t> PostgresMetadataStore::token_user(const std::string& token_hash, std::int64_t now_s) {
  Lease c(*this);
  auto r = c->query("SELECT user_id FROM tokens WHERE hash = $1::bytea AND expires_at > $2",
                    pg::Params().add_bytes(token_hash).add(now_s));
  if (r.rows() == 0) return std::nullopt;
  return r.int64(0, 0);
}

void PostgresMetadataStore::drop_expired_tokens(std::int64_t now_s) {
  Lease c(*this);
  c->query("DELETE FROM tokens WHERE expires_at <= $1", pg::Params().add(now_s));
}

void PostgresMetadataStore::drop_tokens_of(const std::string& email) {
  if (!pg::is_storable_text(email)) return;
  Lease c(*this);
  // For an unknown e-mail the subquery is NULL, the comparison matches no row and nothing is
  // deleted.
  c->query("DELETE FROM tokens WHERE user_id = (SELECT id FROM users WHERE email = $1)", pg::Params().add(email));
}

}  // namespace redar
