#pragma once
// The metadata of accounts, sessions and items, whatever database keeps it: one SQLite file for a
// single service, or PostgreSQL shared by any number of service instances. Content bytes live in the
// content store; an item only names its content by an opaque id. Database failures throw db::Error.
//
// Trash: an item moved to the trash directly gets trash_root = its own id; the live items below it
// get trash_root = that id as well. An item is live when trash_root is empty. The items visible
// inside a folder are its children in the same trash state as the folder (same trash_root), so a
// trashed folder still shows what went to the trash with it. Restoring brings back exactly the items
// that went with it.
//
// Listings and search results come folders first, then by folded name, name and id, each compared
// byte by byte.
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "store/metadata/error.hpp"

namespace redar {

struct Item {
  std::int64_t id = 0;
  std::string uid;
  std::optional<std::int64_t> parent;
  std::string name;
  bool is_folder = false;
  std::string mime_type;  // empty for folders
  std::int64_t size = 0;
  std::string blob;  // content file id; empty for folders
  bool favorite = false;
  std::optional<std::int64_t> trash_root;
  std::int64_t updated_ms = 0;
  std::int64_t children = 0;  // visible children (folders only)
  std::optional<std::string> parent_uid;
  // Grows with every change to the item: name, parent, content, favourite, trash, restore.
  std::int64_t version = 1;
  std::string content_hash;  // lower-case hex SHA-256 of a file's content; empty for a folder
  // The names of the folders from the root to the item's folder, joined by " / ": filled only in
  // search results and the trash.
  std::optional<std::string> location;
  std::int64_t shares = 0;  // live share links (sql/share_rows.hpp)
  bool in_trash() const { return trash_root.has_value(); }
};

// What a listing shows of an item, read straight from the database's row: the views stay valid only
// while the visitor that receives it runs.
struct ItemView {
  std::string_view uid;
  std::string_view name;
  bool is_folder = false;
  std::string_view mime_type;  // empty for folders
  std::int64_t size = 0;
  bool favorite = false;
  bool in_trash = false;
  std::int64_t updated_ms = 0;
  std::int64_t children = 0;  // visible children (folders only)
  std::optional<std::string_view> parent_uid;
  std::int64_t version = 1;
  std::string_view content_hash;  // empty for a folder
  std::optional<std::string_view> location;
  std::int64_t shares = 0;  // live share links
};
ItemView view_of(const Item& item);

struct Crumb {
  std::string uid;
  std::string name;
};

struct Usage {
  std::int64_t used = 0;
  std::int64_t limit = 0;
};

struct Credentials {
  std::int64_t user = 0;
  std::string password_hash;
};

struct NewFile {
  std::string name;
  std::string mime_type;
  std::int64_t size = 0;
  std::string blob;
  std::string content_hash{};  // lower-case hex SHA-256 of the content
};

// A file whose content hash was never computed (stored before hashes were kept).
struct UnhashedFile {
  std::int64_t id = 0;
  std::string blob;
};

// What one change of an item asks for; every part given applies, together with the others or not at
// all. `expected_version`, when given, must be the item's current version.
struct ItemChange {
  std::optional<std::int64_t> expected_version;
  std::optional<bool> favorite;
  std::optional<bool> deleted;
  std::optional<std::string> name;
  bool move = false;                      // whether to place the item in `parent_uid`
  std::optional<std::string> parent_uid;  // none: the root
};

// A place in an owner's change feed: every change up to and including (stamp, id). Each change of
// the owner's items takes the owner's next change number, its stamp, and every item it touches and
// every item it removes for good is one entry at that stamp, ordered by the item's id.
struct ChangePoint {
  std::int64_t stamp = 0;
  std::int64_t id = 0;
  auto operator<=>(const ChangePoint&) const = default;
};

// One entry of the feed: an item's whole current record, or the uid of an item removed for good.
struct FeedEntry {
  std::optional<Item> item;
  std::string removed;
};

struct FeedPage {
  std::vector<FeedEntry> entries;
  ChangePoint next;  // where the next page begins
  bool more = false;
};

// Thrown when a change names a version the item no longer has: nothing changed.
class VersionMismatch : public std::runtime_error {
 public:
  explicit VersionMismatch(Item current)
      : std::runtime_error("the item has another version"), current(std::move(current)) {}
  Item current;
};

// A resumable upload's row: who began it, what it becomes, the room it holds in the owner's quota
// until it ends or expires, and, once finished, the item it made.
struct UploadRow {
  std::string id;  // unguessable: the upload's address names it
  std::int64_t owner = 0;
  std::string name;
  std::optional<std::string> parent_uid;   // none: the root
  std::string mime_type;                   // empty: application/octet-stream, or the replaced file's
  std::optional<std::string> replace_uid;  // the file whose content it becomes
  std::optional<std::int64_t> if_match;    // the replaced file's version it expects
  std::int64_t length = 0;
  std::string object_id;  // the content object it becomes
  std::int64_t held = 0;  // bytes held in the quota
  std::int64_t expires_ms = 0;
  std::optional<std::string> item_uid;  // once finished
};

// What finishing an upload recorded (or had recorded before: `fresh` false).
struct FinishedUploadRow {
  Item item;
  std::string old_blob;  // the content a replaced file had, to remove now (empty when none)
  bool fresh = false;
};

// A share link as its owner sees it. The link's token is never kept: the row holds a digest of it
// (shares/share_token.hpp), from which no token can be made.
struct ShareRow {
  std::string id;  // 128 random bits; the token is derived from it
  std::string item_uid;
  std::string password_hash;  // Argon2id; empty: no password
  std::optional<std::int64_t> expires_ms;
  std::int64_t created_ms = 0;
};

struct NewShare {
  std::string id;
  std::string digest;  // of the token (32 raw bytes)
  std::string password_hash;
  std::optional<std::int64_t> expires_ms;
};

// What a link's token opens, as the row and its item are now: the caller decides whether it is live
// (unexpired, the item out of the trash). The item's children are not counted (0): no page of a link
// shows the count, and a count would make a link to a big folder slower to answer than no link.
struct OpenedShare {
  ShareRow share;
  std::int64_t owner = 0;
  Item item;
};

// Where an item is, without its name or counts: what a check reads before the whole item.
struct ItemPlace {
  std::int64_t id = 0;
  bool is_folder = false;
  bool in_trash = false;
};

class MetadataStore {
 public:
  virtual ~MetadataStore() = default;

  // Accounts. E-mails are compared as given (callers normalise them).
  virtual std::int64_t create_account(const std::string& email, const std::string& password_hash,
                                      std::int64_t quota) = 0;
  virtual std::optional<Credentials> credentials(const std::string& email) = 0;
  virtual bool set_password(const std::string& email, const std::string& password_hash) = 0;
  virtual bool set_quota(const std::string& email, std::int64_t quota) = 0;

  // Client addresses from which the account has signed in successfully: the most recent
  // kFamiliarAddresses of them, the oldest forgotten first.
  static constexpr int kFamiliarAddresses = 16;
  virtual bool familiar_address(std::int64_t user, const std::string& address) = 0;
  virtual void remember_address(std::int64_t user, const std::string& address, std::int64_t now_ms) = 0;

  // Sessions: only a hash of each token is kept.
  virtual void add_token(const std::string& token_hash, std::int64_t user, std::int64_t expires_s) = 0;
  virtual std::optional<std::int64_t> token_user(const std::string& token_hash, std::int64_t now_s) = 0;
  virtual void drop_expired_tokens(std::int64_t now_s) = 0;
  // Removes every session of the account (after a password change).
  virtual void drop_tokens_of(const std::string& email) = 0;

  // Items of one owner. A uid of another owner is not found.
  virtual std::optional<Item> item(std::int64_t owner, const std::string& uid) = 0;
  // Any owner's item: only for the download route, whose signed link is the credential.
  virtual std::optional<Item> item_by_uid(const std::string& uid) = 0;
  // The visible children of a folder, or of the root when folder is null; folders first, by name.
  virtual std::vector<Item> children(std::int64_t owner, const Item* folder) = 0;
  // The same items in the same order, each handed to `visit` as it is read, without a copy.
  virtual void each_child(std::int64_t owner, const Item* folder,
                          const std::function<void(const ItemView&)>& visit) = 0;
  virtual std::vector<Item> trash(std::int64_t owner) = 0;
  // The owner's live items whose folded name contains `folded_text` (byte for byte).
  virtual std::vector<Item> search(std::int64_t owner, const std::string& folded_text) = 0;
  virtual std::vector<Crumb> breadcrumb(std::int64_t owner, const Item& folder) = 0;
  virtual Usage usage(std::int64_t owner) = 0;
  // The owner's storage limit alone (it changes from outside the service: set-quota).
  virtual std::int64_t quota(std::int64_t owner) = 0;

  // A number that changes after every change to the owner's items, read before a listing is built
  // so that a copy of it can be reused while the number stays the same.
  virtual std::uint64_t items_version(std::int64_t owner) = 0;

  // Creates a folder inside `parent` (a live folder of the owner) or the root; a taken name gets a
  // number. Throws ServiceError for a missing, non-folder or trashed parent.
  virtual Item create_folder(std::int64_t owner, const std::optional<std::string>& parent_uid, const std::string& name,
                             std::int64_t now_ms) = 0;
  // Records an uploaded file whose content is already durable. Throws ServiceError(TooLarge) when
  // it does not fit the quota, and the parent errors of create_folder.
  virtual Item add_file(std::int64_t owner, const std::optional<std::string>& parent_uid, NewFile file,
                        std::int64_t now_ms) = 0;

  virtual void set_favorite(std::int64_t owner, const Item& item, bool favorite, std::int64_t now_ms) = 0;
  virtual void move_to_trash(std::int64_t owner, const Item& item, std::int64_t now_ms) = 0;
  virtual void restore(std::int64_t owner, const Item& item, std::int64_t now_ms) = 0;
  // Removes the item and everything below it; returns the content ids to delete.
  virtual std::vector<std::string> delete_tree(std::int64_t owner, const Item& item) = 0;

  // Applies `change` to the owner's item `uid` in one transaction and returns the item as it is
  // then. Throws ServiceError: NotFound (the item or the target folder), NotAFolder (the target),
  // InTrash (a renamed or moved item in the trash, or a target there), NameTaken (a live item of the
  // target folder has the name), Cycle (a folder into itself or below itself); VersionMismatch.
  // A moved folder takes its subtree, whose items keep their versions.
  virtual Item change_item(std::int64_t owner, const std::string& uid, const ItemChange& change,
                           std::int64_t now_ms) = 0;
  // delete_tree of the owner's item `uid` when its version is `expected` (VersionMismatch when not,
  // NotFound when there is no such item).
  virtual std::vector<std::string> delete_tree_at(std::int64_t owner, const std::string& uid,
                                                  std::int64_t expected) = 0;

  // Copying: the owner's item `uid` and its live subtree, parents before their children (the item
  // first); NotFound, InTrash for an item in the trash.
  virtual std::vector<Item> live_subtree(std::int64_t owner, const std::string& uid) = 0;
  // Records a copy of `items` (as live_subtree gave them) in `parent_uid` (the root when none),
  // the top one named `name` (or its own name), numbered when the name is taken; `blobs[i]` is the
  // copied content of items[i] (empty for a folder). One transaction: the item's version when
  // `expected` is given (VersionMismatch), the target (as change_item's), and the quota for the
  // whole copy (Quota). Returns the new top item.
  virtual Item add_copy(std::int64_t owner, const std::vector<Item>& items, const std::vector<std::string>& blobs,
                        const std::optional<std::string>& parent_uid, const std::optional<std::string>& name,
                        std::optional<std::int64_t> expected, std::int64_t now_ms) = 0;

  // Makes `file` (its blob, size, hash and media type; an empty media type keeps the old one) the
  // content of the owner's file `uid`, in one transaction: NotFound, NotAFile for a folder, InTrash,
  // VersionMismatch when `expected` is given and is not its version, Quota when the new size less
  // the old does not fit. Returns the item and the content id it had (to remove now).
  struct ReplacedContent {
    Item item;
    std::string old_blob;
  };
  virtual ReplacedContent replace_content(std::int64_t owner, const std::string& uid, const NewFile& file,
                                          std::optional<std::int64_t> expected, std::int64_t now_ms) = 0;

  // Up to `limit` files without a content hash whose id is above `after`, by id; and the hash of one
  // of them once computed (kept only while the item still names the same content).
  virtual std::vector<UnhashedFile> unhashed_files(std::int64_t after, std::size_t limit) = 0;
  virtual void set_content_hash(std::int64_t id, const std::string& blob, const std::string& hash) = 0;

  // Every content id that an item refers to (for the start-up sweep of orphans).
  virtual std::unordered_set<std::string> all_blobs() = 0;

  // Resumable uploads. begin_upload records `row` after the checks of its owner's change: the
  // parent (as create_folder's), a live item of that name there (NameTaken), or for a replace the
  // file (NotFound, NotAFile, InTrash, VersionMismatch); then the quota: what is stored, what the
  // owner's other open uploads hold, `held_elsewhere` (this process's other uploads) and row.held
  // together within it (Quota).
  virtual void begin_upload(const UploadRow& row, std::int64_t held_elsewhere, std::int64_t now_ms) = 0;
  // The owner's upload `id`, expired or not; nothing for another owner's.
  virtual std::optional<UploadRow> upload(std::int64_t owner, const std::string& id) = 0;
  // Takes the upload's lease for `holder` until `until_ms` when nobody else holds it (or their
  // lease has run out) and the upload has not finished; renews it when `holder` has it. One
  // statement, so of two instances only one has it at a time.
  virtual bool lease_upload(const std::string& id, const std::string& holder, std::int64_t until_ms,
                            std::int64_t now_ms) = 0;
  virtual void release_upload(const std::string& id, const std::string& holder) = 0;
  // Frees every upload's lease: at the start of the only instance on a data directory, whose
  // leases, if any, are those of its own process that ended.
  virtual void release_all_uploads() = 0;
  // Frees the leases of the requests of `instance` (holders "<instance>/<request>"): at the start of
  // an instance that keeps its name across restarts, whose leases are those of its previous run (its
  // requests died with it).
  virtual void release_uploads_of(const std::string& instance) = 0;
  // A new expiry, after bytes were received.
  virtual void extend_upload(const std::string& id, std::int64_t expires_ms) = 0;
  // Records the upload's content `file` as a new file (its name numbered when taken now) or the
  // replaced file's content, and marks the upload finished with its hold released, in one change;
  // an upload finished before gives the item it made then. Throws the errors of add_file and
  // replace_content; NotFound when the row is gone.
  virtual FinishedUploadRow finish_upload(std::int64_t owner, const std::string& id, const NewFile& file,
                                          std::int64_t expires_ms, std::int64_t now_ms) = 0;
  // Removes the row (its hold with it).
  virtual void end_upload(const std::string& id) = 0;
  // Every upload row, for the collector.
  virtual std::vector<UploadRow> all_uploads() = 0;
  // What the owner's open, unexpired uploads hold in the quota.
  virtual std::int64_t upload_holds(std::int64_t owner, std::int64_t now_ms) = 0;
  // The change feed. database_id() is a random text made with the database: a feed place is
  // meaningful only in the database that gave it.
  virtual std::string database_id() = 0;
  // The owner's newest change number (0 for an unknown owner); it grows with every committed change
  // of the owner's items, in commit order, whichever instance made it.
  virtual std::int64_t latest_change(std::int64_t owner) = 0;
  // Whether the owner's feed holds any entry after `after`.
  virtual bool changed_after(std::int64_t owner, ChangePoint after) = 0;
  // Up to `limit` entries after `after` (from the start when none), read in one snapshot, in
  // (stamp, id) order; before an item whose folder (or a folder above it) comes later in the feed,
  // that folder's record, so that no entry places an item in a folder not yet given. Nothing when the
  // feed can no longer answer from `after`: below the owner's retention floor, or past its latest
  // change.
  virtual std::optional<FeedPage> changes(std::int64_t owner, std::optional<ChangePoint> after, std::size_t limit) = 0;
  // Removes the entries of items removed for good that are both older than `keep_ms` before
  // `now_ms` and more than `keep_changes` change numbers behind their owner's latest, and raises
  // each such owner's floor past them. Returns how many entries went.
  virtual std::int64_t prune_changes(std::int64_t now_ms, std::int64_t keep_ms, std::int64_t keep_changes) = 0;

  // Share links. Each item keeps the count of its live links, changed in the transaction that adds,
  // revokes or (fold_expired_shares) retires one, so that a listing reads it from the row.
  // add_share: NotFound for an unknown item, InTrash for one in the trash.
  virtual ShareRow add_share(std::int64_t owner, const std::string& uid, const NewShare& share,
                             std::int64_t now_ms) = 0;
  // The item's links, expired ones included, oldest first; NotFound for an unknown item.
  virtual std::vector<ShareRow> shares_of(std::int64_t owner, const std::string& uid) = 0;
  // Revokes the owner's link `id`: false when there is none.
  virtual bool remove_share(std::int64_t owner, const std::string& id) = 0;
  // The link whose token has this digest, with its item: one indexed lookup.
  virtual std::optional<OpenedShare> open_share(const std::string& digest) = 0;
  // The owner's item `uid`, as one indexed lookup of its row reads it; nothing for an unknown uid.
  virtual std::optional<ItemPlace> item_place(std::int64_t owner, const std::string& uid) = 0;
  // Takes the owner's links that expired by `now_ms` out of their items' counts: a cheap indexed
  // check when none did, a change of the owner's items when some did.
  virtual void fold_expired_shares(std::int64_t owner, std::int64_t now_ms) = 0;
  // Whether the owner's item `inner` is the folder `outer` or lies anywhere below it.
  virtual bool lies_within(std::int64_t inner, std::int64_t outer) = 0;

  // Told the owner of each change of items once it has committed, made through this instance or,
  // on a database that several share, through any other; told no owner when changes may have gone
  // unseen (the database's notifications were lost for a while), so that every waiter looks again.
  // May be called on any thread. Set once, before the first change.
  using ChangesSeen = std::function<void(std::optional<std::int64_t> owner)>;
  virtual void watch_changes(ChangesSeen seen) = 0;
};

// Opaque random identifiers, safe in a URL and in a file name.
std::string random_uid();

}  // namespace redar
