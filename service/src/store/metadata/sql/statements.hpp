#pragma once
// The statements the metadata rules run, by name: each dialect fills one table with its SQL text.
// A statement's parameters are listed after it, in order (its 1st, 2nd, ... parameter); the columns
// it gives after "->". Every text is a string literal: the connections cache a prepared statement by
// the literal's address.
namespace redar::sql {

struct Statements {
  // Accounts and sessions.
  const char* create_account;       // email, password hash, quota -> id; no row when the e-mail is taken
  const char* credentials;          // email -> id, password hash
  const char* set_password;         // password hash, email
  const char* set_quota;            // quota, email
  const char* add_token;            // hash (bytes), user, expiry
  const char* token_user;           // hash (bytes), now -> user
  const char* drop_expired_tokens;  // now
  const char* drop_tokens_of;       // email

  // The sign-in places.
  const char* familiar_address;      // user, address -> a row when familiar
  const char* remember_address;      // user, address, now
  const char* forget_old_addresses;  // user, how many to keep

  // Reading items (the item columns, in listing order where there are several).
  const char* item_of_owner;       // uid, owner
  const char* item_by_uid;         // uid
  const char* item_by_id;          // id
  const char* children_of_root;    // owner
  const char* children_of_folder;  // owner, folder, folder's trash root
  const char* listed_in_root;      // owner -> the listed columns
  const char* listed_in_folder;    // owner, folder, folder's trash root -> the listed columns
  const char* trash;               // owner
  // The owner's live items whose folded name holds the text: through the index with the dialect's
  // term for it, then checked as the scan checks; by a scan; and by bytes, for a text that cannot
  // be a text parameter (none where every text can).
  const char* search_indexed;    // owner, index term, folded text
  const char* search_scan;       // owner, folded text
  const char* search_bytes;      // owner, folded text (bytes)
  const char* breadcrumb;        // folder, owner -> uid, name, from the root down
  const char* usage;             // owner -> quota, used
  const char* quota;             // owner -> quota
  const char* all_blobs;         // -> blob
  const char* folders_above;     // owner, JSON array of folder ids -> id, parent, name of them and all above
  const char* unhashed_files;    // after id, limit -> id, blob of files without a content hash, by id
  const char* set_content_hash;  // hash, id, blob

  // Changing items.
  const char* parent;         // uid, owner -> id, is folder, trash root
  const char* name_taken;     // owner, parent, name, id let off -> a row when a live item has the name
  const char* names_between;  // owner, parent, from, before, id let off -> name
  // uid, owner, parent, name, folded, is folder, media type, size, blob, content hash, now -> id
  const char* insert_item;
  const char* set_favorite;  // favourite, now, id, owner (a new version)
  const char* trash_state;   // id, owner -> trash root
  // id, now: the item and its live subtree go to the trash under it, each at a new version
  const char* trash_subtree;
  const char* touch;  // now, id
  // id, its trash root: the item and what went to the trash with it, each at a new version
  const char* untrash_subtree;
  const char* place;           // parent, name, folded, now, id
  const char* move_item;       // parent, name, folded, now, id (a new version; the subtree keeps theirs)
  const char* is_below;        // folder, item -> a row when the item is the folder or one of its ancestors
  const char* delete_subtree;  // id, owner -> blob (or NULL) of every removed row
  const char* set_content;     // blob, size, hash, media type, now, id (a new version)
  const char* live_subtree;    // id -> the item columns of the item and its live subtree, parents first

  // The change feed. Every change of an owner's items raises the owner's change number and stamps
  // each item it touches with it (by trigger); every item removed for good leaves a removal entry
  // (by trigger). The feed lists both by (stamp, id).
  const char* database_id;  // -> the database's random id
  // owner -> latest change number, floor (the highest stamp of a pruned removal: the feed answers
  // only from its end on)
  const char* change_bounds;
  // owner, stamp, id, limit -> the item columns and the stamp of the items after (stamp, id)
  const char* feed_items;
  // owner, stamp, id, limit -> stamp, item id, uid of the removals after (stamp, id)
  const char* feed_removals;
  const char* feed_folders;   // owner, JSON array of folder ids -> the item columns and the stamp of those folders
  const char* entries_after;  // owner, stamp, id -> a row when an item or a removal lies after (stamp, id)
  // before (ms), changes kept -> owner, the highest stamp of its removals past both bounds
  const char* prunable_removals;
  const char* drop_removals;  // owner, stamp: the owner's removals up to the stamp
  const char* raise_floor;    // stamp, owner: the floor rises to the stamp (it never falls)
};

}  // namespace redar::sql
