/*
 * Each method borrows a pooled connection for its own duration and runs one statement of the
 * dialect, except remember_address, which runs two in a transaction. Methods that find an account
 * by e-mail, and the address check, first ask D::storable and answer as for an unknown value when
 * the text cannot be stored. Token hashes are bound as sql::Bytes both when added and when looked
 * up, so the two sides compare alike.
 */
#pragma once
// Accounts, their sessions and the client addresses each has signed in from (which the sign-in
// throttles treat as the owner's own: failures from elsewhere cannot refuse a sign-in from them).
#include "errors.hpp"
#include "store/metadata/sql/parameters.hpp"
#include "store/metadata/sql/store.hpp"

namespace redar {

template <SqlDialect D>
std::int64_t SqlMetadataStore<D>::create_account(const std::string& email, const std::string& password_hash,
                                                 std::int64_t quota) {
  auto c = pool_.lease();
  // One statement: a creation of the same e-mail at the same moment loses on the unique index. It
  // runs to its end, where SQLite completes it.
  auto rows = c->fetch(D::sql.create_account, email, password_hash, quota);
  // Stays empty when the statement gives no row, which is how an e-mail already in use shows here.
  std::optional<std::int64_t> id;
  while (rows.next()) id = rows.int64(0);
  if (!id) throw ServiceError(ErrorKind::Conflict, "an account with this e-mail exists already");
  return *id;
}

template <SqlDialect D>
std::optional<Credentials> SqlMetadataStore<D>::credentials(const std::string& email) {
  // Text the database cannot hold matches no account, so it is answered before a connection is
  // taken.
  if (!D::storable(email)) return std::nullopt;
  auto c = pool_.lease();
  auto rows = c->fetch(D::sql.credentials, email);
  if (!rows.next()) return std::nullopt;
  return Credentials{rows.int64(0), rows.text(1)};
}

template <SqlDialect D>
bool SqlMetadataStore<D>::set_password(const std::string& email, const std::string& password_hash) {
  if (!D::storable(email)) return false;
  auto c = pool_.lease();
  // The count of changed rows tells whether an account has this e-mail.
  return c->execute(D::sql.set_password, password_hash, email) > 0;
}

template <SqlDialect D>
bool SqlMetadataStore<D>::set_quota(const std::string& email, std::int64_t quota) {
  if (!D::storable(email)) return false;
  auto c = pool_.lease();
  return c->execute(D::sql.set_quota, quota, email) > 0;
}

template <SqlDialect D>
void SqlMetadataStore<D>::add_token(const std::string& token_hash, std::int64_t user, std::int64_t expires_s) {
  auto c = pool_.lease();
  c->execute(D::sql.add_token, sql::Bytes{token_hash}, user, expires_s);
}

template <SqlDialect D>
std::optional<std::int64_t> SqlMetadataStore<D>::token_user(const std::string& token_hash, std::int64_t now_s) {
  auto c = pool_.lease();
  auto rows = c->fetch(D::sql.token_user, sql::Bytes{token_hash}, now_s);
  if (!rows.next()) return std::nullopt;
  return rows.int64(0);
}

template <SqlDialect D>
void SqlMetadataStore<D>::drop_expired_tokens(std::int64_t now_s) {
  auto c = pool_.lease();
  c->execute(D::sql.drop_expired_tokens, now_s);
}

template <SqlDialect D>
void SqlMetadataStore<D>::drop_tokens_of(const std::string& email) {
  if (!D::storable(email)) return;
  auto c = pool_.lease();
  c->execute(D::sql.drop_tokens_of, email);
}

template <SqlDialect D>
bool SqlMetadataStore<D>::familiar_address(std::int64_t user, const std::string& address) {
  if (!D::storable(address)) return false;
  auto c = pool_.lease();
  // The row's content is not read: its presence is the answer.
  return c->fetch(D::sql.familiar_address, user, address).next();
}

template <SqlDialect D>
void SqlMetadataStore<D>::remember_address(std::int64_t user, const std::string& address, std::int64_t now_ms) {
  auto c = pool_.lease();
  // Both statements commit together or not at all. The address is written first, so the trimming
  // to kFamiliarAddresses already sees it.
  typename D::Transaction tx(*c);
  c->execute(D::sql.remember_address, user, address, now_ms);
  c->execute(D::sql.forget_old_addresses, user, kFamiliarAddresses);
  tx.commit();
}

}  // namespace redar
