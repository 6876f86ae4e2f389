#pragma once
// The metadata store on an SQL database: every rule written once (free names, trash and restore of
// a subtree, the quota, listings, search and its checks, accounts, sessions and sign-in places), for
// any dialect. A dialect (sqlite/dialect.hpp, postgres/dialect.hpp) supplies its statements' SQL,
// its connection, and what truly differs between databases:
//   Connection    fetch(sql, values...) -> rows (next(), then int64, flag, text, text_view,
//                 optional_int64 and is_null by column) and execute(sql, values...) -> rows changed;
//   Opener        opens one connection (the first one creates or migrates the schema);
//   Transaction   a transaction on a connection that rolls back unless committed;
//   ItemsChange   the transaction of one change of an owner's items, which orders it after the
//                 owner's other changes and changes the owner's items version; account() gives the
//                 owner's figures, read in it;
//   Versions      items_version(owner, pool), and the CommitHook its ItemsChange calls;
//   kReadSnapshot the BEGIN of a read-only transaction whose reads all see one committed state;
//   sql           the Statements; upload_sql, the UploadStatements; share_sql, the ShareStatements;
//   storable(text)    whether a text can be a text parameter (one that cannot equals no stored value);
//   index_term(text)  the term of the search index that narrows a search for `text`, if it can.
//
// The member definitions are in accounts.hpp, item_reads.hpp, item_changes.hpp, upload_rows.hpp, feed.hpp and
// share_rows.hpp, compiled once per dialect by the dialect's store.
#include <concepts>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "store/metadata/metadata.hpp"
#include "store/metadata/sql/share_statements.hpp"
#include "store/metadata/sql/statements.hpp"
#include "store/metadata/sql/upload_statements.hpp"
#include "store/pool.hpp"

namespace redar {

// How much one change of items runs. Both dialects now run every change in a transaction of its
// own (the change number is written beside it), so neither tells the two apart.
enum class ChangeSize { one_statement, several_statements };

// Tells of each committed change of an owner's items; each dialect's Versions is one, and its
// ItemsChange calls committed() right after its commit.
class CommitHook {
 public:
  void set(MetadataStore::ChangesSeen seen) { seen_ = std::move(seen); }
  void committed(std::int64_t owner) const {
    if (seen_) seen_(owner);
  }

 private:
  MetadataStore::ChangesSeen seen_;
};

template <class D>
concept SqlDialect = requires(std::string_view text) {
  typename D::Connection;
  typename D::Opener;
  typename D::Transaction;
  typename D::ItemsChange;
  typename D::Versions;
  { D::sql } -> std::convertible_to<const sql::Statements&>;
  { D::upload_sql } -> std::convertible_to<const sql::UploadStatements&>;
  { D::share_sql } -> std::convertible_to<const sql::ShareStatements&>;
  { D::kReadSnapshot } -> std::convertible_to<const char*>;
  { D::storable(text) } -> std::same_as<bool>;
  { D::index_term(text) } -> std::same_as<std::optional<std::string>>;
};

template <SqlDialect D>
class SqlMetadataStore : public MetadataStore {
 public:
  using Connection = typename D::Connection;
  using Connections = Pool<Connection, typename D::Opener>;

  std::int64_t create_account(const std::string& email, const std::string& password_hash, std::int64_t quota) override;
  std::optional<Credentials> credentials(const std::string& email) override;
  bool set_password(const std::string& email, const std::string& password_hash) override;
  bool set_quota(const std::string& email, std::int64_t quota) override;
  bool familiar_address(std::int64_t user, const std::string& address) override;
  void remember_address(std::int64_t user, const std::string& address, std::int64_t now_ms) override;
  void add_token(const std::string& token_hash, std::int64_t user, std::int64_t expires_s) override;
  std::optional<std::int64_t> token_user(const std::string& token_hash, std::int64_t now_s) override;
  void drop_expired_tokens(std::int64_t now_s) override;
  void drop_tokens_of(const std::string& email) override;

  std::optional<Item> item(std::int64_t owner, const std::string& uid) override;
  std::optional<Item> item_by_uid(const std::string& uid) override;
  std::vector<Item> children(std::int64_t owner, const Item* folder) override;
  void each_child(std::int64_t owner, const Item* folder, const std::function<void(const ItemView&)>& visit) override;
  std::vector<Item> trash(std::int64_t owner) override;
  std::vector<Item> search(std::int64_t owner, const std::string& folded_text) override;
  std::vector<Crumb> breadcrumb(std::int64_t owner, const Item& folder) override;
  Usage usage(std::int64_t owner) override;
  std::int64_t quota(std::int64_t owner) override;
  std::uint64_t items_version(std::int64_t owner) override { return versions_.items_version(owner, pool_); }

  Item create_folder(std::int64_t owner, const std::optional<std::string>& parent_uid, const std::string& name,
                     std::int64_t now_ms) override;
  Item add_file(std::int64_t owner, const std::optional<std::string>& parent_uid, NewFile file,
                std::int64_t now_ms) override;
  void set_favorite(std::int64_t owner, const Item& item, bool favorite, std::int64_t now_ms) override;
  void move_to_trash(std::int64_t owner, const Item& item, std::int64_t now_ms) override;
  void restore(std::int64_t owner, const Item& item, std::int64_t now_ms) override;
  std::vector<std::string> delete_tree(std::int64_t owner, const Item& item) override;
  Item change_item(std::int64_t owner, const std::string& uid, const ItemChange& change, std::int64_t now_ms) override;
  std::vector<std::string> delete_tree_at(std::int64_t owner, const std::string& uid, std::int64_t expected) override;
  std::vector<Item> live_subtree(std::int64_t owner, const std::string& uid) override;
  Item add_copy(std::int64_t owner, const std::vector<Item>& items, const std::vector<std::string>& blobs,
                const std::optional<std::string>& parent_uid, const std::optional<std::string>& name,
                std::optional<std::int64_t> expected, std::int64_t now_ms) override;
  ReplacedContent replace_content(std::int64_t owner, const std::string& uid, const NewFile& file,
                                  std::optional<std::int64_t> expected, std::int64_t now_ms) override;
  std::vector<UnhashedFile> unhashed_files(std::int64_t after, std::size_t limit) override;
  void set_content_hash(std::int64_t id, const std::string& blob, const std::string& hash) override;
  std::unordered_set<std::string> all_blobs() override;
  void watch_changes(ChangesSeen seen) override { versions_.set(std::move(seen)); }

  void begin_upload(const UploadRow& row, std::int64_t held_elsewhere, std::int64_t now_ms) override;
  std::optional<UploadRow> upload(std::int64_t owner, const std::string& id) override;
  bool lease_upload(const std::string& id, const std::string& holder, std::int64_t until_ms,
                    std::int64_t now_ms) override;
  void release_upload(const std::string& id, const std::string& holder) override;
  void release_all_uploads() override;
  void release_uploads_of(const std::string& holder) override;
  void extend_upload(const std::string& id, std::int64_t expires_ms) override;
  FinishedUploadRow finish_upload(std::int64_t owner, const std::string& id, const NewFile& file,
                                  std::int64_t expires_ms, std::int64_t now_ms) override;
  void end_upload(const std::string& id) override;
  std::vector<UploadRow> all_uploads() override;
  std::int64_t upload_holds(std::int64_t owner, std::int64_t now_ms) override;
  std::string database_id() override;
  std::int64_t latest_change(std::int64_t owner) override;
  bool changed_after(std::int64_t owner, ChangePoint after) override;
  std::optional<FeedPage> changes(std::int64_t owner, std::optional<ChangePoint> after, std::size_t limit) override;
  std::int64_t prune_changes(std::int64_t now_ms, std::int64_t keep_ms, std::int64_t keep_changes) override;

  ShareRow add_share(std::int64_t owner, const std::string& uid, const NewShare& share, std::int64_t now_ms) override;
  std::vector<ShareRow> shares_of(std::int64_t owner, const std::string& uid) override;
  bool remove_share(std::int64_t owner, const std::string& id) override;
  std::optional<OpenedShare> open_share(const std::string& digest) override;
  std::optional<ItemPlace> item_place(std::int64_t owner, const std::string& uid) override;
  void fold_expired_shares(std::int64_t owner, std::int64_t now_ms) override;
  bool lies_within(std::int64_t inner, std::int64_t outer) override;

 protected:
  // Opens `connections` pooled connections (at least one) with `opener`.
  SqlMetadataStore(typename D::Opener opener, std::size_t connections) : pool_(std::move(opener), connections) {}

 private:
  using Change = typename D::ItemsChange;

  // The id of the owner's live folder `uid`; throws ServiceError when it is missing, not a folder
  // or in the trash.
  static std::int64_t parent_id(Connection& c, std::int64_t owner, const std::string& uid);
  // `name` when no other live item of the folder has it, else its first free numbered form.
  static std::string free_name(Connection& c, std::int64_t owner, std::optional<std::int64_t> parent,
                               const std::string& name, bool is_file, std::int64_t except_id);
  static Item insert(Connection& c, std::int64_t owner, std::optional<std::int64_t> parent, const std::string& name,
                     const NewFile* file, std::int64_t now_ms);
  static std::optional<Item> item_by_id(Connection& c, std::int64_t id);
  // The owner's item `uid` read inside a change; NotFound, or VersionMismatch when `expected` is
  // given and is not its version.
  static Item current_item(Connection& c, std::int64_t owner, const std::string& uid,
                           std::optional<std::int64_t> expected);
  // The owner's file `uid` whose content is to be replaced: current_item's errors, NotAFile for a
  // folder, InTrash.
  static Item replaced_file(Connection& c, std::int64_t owner, const std::string& uid,
                            std::optional<std::int64_t> expected);
  // The id of the owner's folder `uid` as the target of a move or a copy: NotFound, NotAFolder or
  // InTrash when it cannot be one.
  static std::int64_t target_folder(Connection& c, std::int64_t owner, const std::string& uid);
  // The parts of change_item, each inside the caller's change.
  static void trash_in(Connection& c, std::int64_t id, std::int64_t now_ms);
  static void restore_in(Connection& c, std::int64_t owner, std::int64_t id, std::int64_t now_ms);
  static std::vector<std::string> delete_in(Connection& c, std::int64_t owner, std::int64_t id);
  // Fills the location of each item, from one query for all of them.
  static void add_locations(Connection& c, std::int64_t owner, std::vector<Item>& items);
  // The rows of a folder's (or the root's) visible children, by one of two statements.
  static auto children_rows(Connection& c, const char* in_root, const char* in_folder, std::int64_t owner,
                            const Item* folder);

  Connections pool_;
  typename D::Versions versions_;
  std::mutex database_id_mutex_;
  std::string database_id_;  // read once
};

}  // namespace redar
