// Accounts and their sessions in the SQLite store.
#include "errors.hpp"
#include "store/metadata/sqlite/sqlite_store.hpp"

namespace redar {

// The check and the insert run under one write lock, so no other writer can add the same e-mail
// between them. The throw on a taken address leaves tx uncommitted, and its destructor rolls back.
std::int64_t SqliteMetadataStore::create_account(const std::string& email, const std::string& password_hash,
                                                 std::int64_t quota) {
  Lease c(*this);
  db::Transaction tx(*c);
  auto exists = c->prepare("SELECT 1 FROM users WHERE email = ?");
  exists.bind(1, email);
  if (exists.step()) throw ServiceError(ErrorKind::Conflict, "an account with this e-mail exists already");
  c->prepare("INSERT INTO users(email, password_hash, quota) VALUES (?, ?, ?)")
      .bind(1, email)
      .bind(2, password_hash)
      .bind(3, quota)
      .run();
  // SQLite keeps this number per connection, so it is read while the lease still holds the
  // connection that did the insert.
  auto id = c->last_insert_rowid();
  tx.commit();
  return id;
}

std::optional<Credentials> SqliteMetadataStore::credentials(const std::string& email) {
  Lease c(*this);
  auto s = c->prepare("SELECT id, password_hash FROM users WHERE email = ?");
  s.bind(1, email);
  if (!s.step()) return std::nullopt;
  return Credentials{s.int64(0), s.text(1)};
}

bool SqliteMetadataStore::set_password(const std::string& email, const std::string& password_hash) {
  Lease c(*this);
  c->prepare("UPDATE users SET password_hash = ? WHERE email = ?").bind(1, password_hash).bind(2, email).run();
  // Counts the rows the WHERE matched, even when the new value equals the old one, so false means
  // that no account has this e-mail.
  return c->changes() > 0;
}

bool SqliteMetadataStore::set_quota(const std::string& email, std::int64_t quota) {
  Lease c(*this);
  c->prepare("UPDATE users SET quota = ? WHERE email = ?").bind(1, quota).bind(2, email).run();
  return c->changes() > 0;
}

void SqliteMetadataStore::add_token(const std::string& token_hash, std::int64_t user, std::int64_t expires_s) {
  Lease c(*this);
  // The hash is bound as a blob here and in token_user. SQLite never treats a blob and a text as
  // equal, so both must keep the same binding or no token would be found.
  c->prepare("INSERT INTO tokens(hash, user_id, expires_at) VALUES (?, ?, ?)")
      .bind_blob(1, token_hash.data(), token_hash.size())
      .bind(2, user)
      .bind(3, expires_s)
      .run();
}

std::optional<std::int64_t> SqliteMetadataStore::token_user(const std::string& token_hash, std::int64_t now_s) {
  Lease c(*this);
  // A token ends at its expiry second: with expires_at 1000 it is accepted at 999 and refused at
  // 1000, the same moment from which drop_expired_tokens may delete it.
  auto s = c->prepare("SELECT user_id FROM tokens WHERE hash = ? AND expires_at > ?");
  s.bind_blob(1, token_hash.data(), token_hash.size()).bind(2, now_s);
  if (!s.step()) return std::nullopt;
  return s.int64(0);
}

void SqliteMetadataStore::drop_expired_tokens(std::int64_t now_s) {
  Lease c(*this);
  c->prepare("DELETE FROM tokens WHERE expires_at <= ?").bind(1, now_s).run();
}

void SqliteMetadataStore::drop_tokens_of(const std::string& email) {
  Lease c(*this);
  // For an unknown e-mail the subquery is NULL, which equals no user_id, so nothing is deleted.
  c->prepare("DELETE FROM tokens WHERE user_id = (SELECT id FROM users WHERE email = ?)").bind(1, email).run();
}

}  // namespace redar
