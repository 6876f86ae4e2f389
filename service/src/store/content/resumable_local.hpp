#pragma once
// Resumable uploads on the local disk, beside the content directory of LocalStore:
//   <data>/uploads/<id>/data   the bytes received
//   <data>/uploads/<id>/state  length, durable offset, SHA-256 state, the object id it becomes
// An append writes its bytes at the offset through a FileWriter (large writes; past a few MiB on
// threads that write behind the caller and flush as the bytes stream in) and, at commit, makes them
// durable (fsync) before a new state names them (written to state.new, fsync'd, renamed over state, directory fsync'd):
// the state never claims a byte that is not on disk, and bytes past its offset (an append that did
// not commit) are cut off by the next append. finish() renames the data file into the content
// directory under the object id and then marks the state finished. Each append holds an flock on
// the data file, so appends exclude each other across threads and processes.
#include <filesystem>

#include "store/content/resumable.hpp"

namespace redar::content {

class LocalResumableStore : public ResumableStore {
 public:
  // `data_dir` is LocalStore's: the content object appears in <data>/content.
  explicit LocalResumableStore(const std::filesystem::path& data_dir);

  ResumableInfo begin(const std::string& id, std::uint64_t length) const override;
  std::unique_ptr<Append> append(const std::string& id, std::uint64_t offset,
                                 std::optional<AppendChecksum> checksum = std::nullopt) const override;
  std::optional<ResumableInfo> info(const std::string& id) const override;
  FinishedUpload finish(const std::string& id) const override;
  void abort(const std::string& id) const override;
  std::vector<ResumableInfo> list() const override;

  const std::filesystem::path& uploads_dir() const { return uploads_; }

 private:
  class LocalAppend;
  std::filesystem::path dir_of(const std::string& id) const;

  std::filesystem::path content_;
  std::filesystem::path uploads_;
};

}  // namespace redar::content
