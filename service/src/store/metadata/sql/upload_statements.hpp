#pragma once
// The statements of resumable uploads' rows, by name, as statements.hpp lists those of items: each
// dialect fills one table with its SQL text (string literals, cached by address). Parameters in
// order; the columns after "->". The upload columns are: id, owner, name, parent uid, media type,
// replace uid, if-match, length, object id, held, expiry, item uid.
namespace redar::sql {

struct UploadStatements {
  // the upload columns, in order
  const char* insert_upload;
  const char* upload_of_owner;    // id, owner -> the upload columns
  const char* upload_for_update;  // id, owner -> the upload columns, the row locked where rows lock
  const char* all_uploads;        // -> the upload columns
  // holder, until, id, now: the lease taken or renewed, when free, run out or the holder's own
  const char* lease_upload;
  const char* release_upload;  // id, holder
  const char* release_all_uploads;
  const char* extend_upload;  // expiry, id
  const char* finish_upload;  // item uid, expiry, id: held back to 0
  const char* end_upload;     // id
  const char* upload_holds;   // owner, now -> the sum held by open, unexpired uploads
};

}  // namespace redar::sql
