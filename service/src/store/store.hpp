#pragma once
// Metadata of accounts, sessions and items in one SQLite database (WAL). Every change that must
// hold together runs in one IMMEDIATE transaction. Content bytes live in the content store; an
// item only names its content file by an opaque id.
//
// Trash: an item moved to the trash directly gets trash_root = its own id; the live items below it
// get trash_root = that id as well. An item is live when trash_root is NULL. The items visible
// inside a folder are its children in the same trash state as the folder (same trash_root), so a
// trashed folder still shows what went to the trash with it. Restoring brings back exactly the items
// that went with it.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "store/sqlite.hpp"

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
};

class Store {
 public:
  // Opens (and creates or migrates) the database with `connections` pooled connections.
  Store(const std::string& path, std::size_t connections);
  ~Store();

  // Accounts. E-mails are compared as given (callers normalise them).
  std::int64_t create_account(const std::string& email, const std::string& password_hash, std::int64_t quota);
  std::optional<Credentials> credentials(const std::string& email);
  bool set_password(const std::string& email, const std::string& password_hash);
  bool set_quota(const std::string& email, std::int64_t quota);

  // Client addresses from which the account has signed in successfully: the most recent
  // kFamiliarAddresses of them, the oldest forgotten first.
  static constexpr int kFamiliarAddresses = 16;
  bool familiar_address(std::int64_t user, const std::string& address);
  void remember_address(std::int64_t user, const std::string& address, std::int64_t now_ms);

  // Sessions: only a hash of each token is kept.
  void add_token(const std::string& token_hash, std::int64_t user, std::int64_t expires_s);
  std::optional<std::int64_t> token_user(const std::string& token_hash, std::int64_t now_s);
  void drop_expired_tokens(std::int64_t now_s);
  // Removes every session of the account (after a password change).
  void drop_tokens_of(const std::string& email);

  // Items of one owner. A uid of another owner is not found.
  std::optional<Item> item(std::int64_t owner, const std::string& uid);
  // Any owner's item: only for the download route, whose signed link is the credential.
  std::optional<Item> item_by_uid(const std::string& uid);
  // The visible children of a folder, or of the root when folder is null; folders first, by name.
  std::vector<Item> children(std::int64_t owner, const Item* folder);
  // The same items in the same order, each handed to `visit` as it is read, without a copy.
  void each_child(std::int64_t owner, const Item* folder, const std::function<void(const ItemView&)>& visit);
  std::vector<Item> trash(std::int64_t owner);
  std::vector<Item> search(std::int64_t owner, const std::string& folded_text);
  std::vector<Crumb> breadcrumb(std::int64_t owner, const Item& folder);
  Usage usage(std::int64_t owner);
  // The owner's storage limit alone (it changes from outside the service: set-quota).
  std::int64_t quota(std::int64_t owner);

  // A number that changes after every change to the owner's items, read before a listing is built
  // so that a copy of it can be reused while the number stays the same. Only this process changes
  // items (one service per data directory; the administration commands touch accounts only).
  std::uint64_t items_version(std::int64_t owner);

  // Creates a folder inside `parent` (a live folder of the owner) or the root; a taken name gets a
  // number. Throws ServiceError for a missing, non-folder or trashed parent.
  Item create_folder(std::int64_t owner, const std::optional<std::string>& parent_uid, const std::string& name,
                     std::int64_t now_ms);
  // Records an uploaded file whose content is already durable. Throws ServiceError(TooLarge) when
  // it does not fit the quota, and the parent errors of create_folder.
  Item add_file(std::int64_t owner, const std::optional<std::string>& parent_uid, NewFile file, std::int64_t now_ms);

  void set_favorite(std::int64_t owner, const Item& item, bool favorite, std::int64_t now_ms);
  void move_to_trash(std::int64_t owner, const Item& item, std::int64_t now_ms);
  void restore(std::int64_t owner, const Item& item, std::int64_t now_ms);
  // Removes the item and everything below it; returns the content ids to delete.
  std::vector<std::string> delete_tree(std::int64_t owner, const Item& item);

  // Every content id that an item refers to (for the start-up sweep of orphans).
  std::unordered_set<std::string> all_blobs();

  // A pooled connection, held for the lifetime of the lease.
  class Lease {
   public:
    Lease(Store& store);
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    db::Connection& operator*() { return *conn_; }
    db::Connection* operator->() { return conn_; }

   private:
    Store& store_;
    db::Connection* conn_;
  };

 private:
  std::int64_t parent_id(db::Connection& c, std::int64_t owner, const std::optional<std::string>& parent_uid);
  std::string free_name(db::Connection& c, std::int64_t owner, std::optional<std::int64_t> parent,
                        const std::string& name, bool is_file, std::int64_t except_id);
  Item insert(db::Connection& c, std::int64_t owner, std::optional<std::int64_t> parent, const std::string& name,
              bool is_folder, const NewFile* file, std::int64_t now_ms);

  // Bumps the owner's items version when it goes out of scope: after the change's transaction has
  // ended (declared before it), so that a reader that saw the old number reads the old state only.
  class ItemsChanged {
   public:
    ItemsChanged(Store& store, std::int64_t owner) : store_(store), owner_(owner) {}
    ~ItemsChanged();
    ItemsChanged(const ItemsChanged&) = delete;
    ItemsChanged& operator=(const ItemsChanged&) = delete;

   private:
    Store& store_;
    std::int64_t owner_;
  };

  std::mutex versions_mutex_;
  std::unordered_map<std::int64_t, std::uint64_t> versions_;
  std::uint64_t next_version_ = 1;

  std::vector<std::unique_ptr<db::Connection>> all_;
  std::vector<db::Connection*> idle_;
  std::mutex mutex_;
  std::condition_variable available_;
};

// Opaque random identifiers, safe in a URL and in a file name.
std::string random_uid();

}  // namespace redar
