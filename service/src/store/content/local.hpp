#pragma once
// File contents on disk, named by opaque random ids (never by anything a client sent):
//   <data>/content/<id>   committed content, referenced by exactly one item
//   <data>/tmp/<id>.part  an upload being written
// An upload is written to tmp, fsync'd, renamed into content and the directory fsync'd before the
// database records it, so a recorded item always has its whole content. Whatever a crash leaves
// behind (tmp files, content that no item records) is removed by sweep() at start-up.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_set>

#include "store/content/file_writer.hpp"
#include "store/content/store.hpp"

namespace redar::content {

class LocalStore : public Store {
 public:
  explicit LocalStore(const std::filesystem::path& data_dir);

  class Upload : public content::Upload {
   public:
    explicit Upload(const LocalStore& store);
    Upload(const Upload&) = delete;
    Upload& operator=(const Upload&) = delete;
    // Removes the temporary file unless committed.
    ~Upload() override;
    // Bytes go to the file in large writes (FileWriter).
    void write(const char* data, std::size_t size) override;
    std::uint64_t size() const override { return writer_ ? writer_->size() : 0; }
    // Makes the content durable under its final name and returns its id.
    std::string commit() override;
    // Closes and removes the temporary file now.
    void abandon() override;

   private:
    const LocalStore& store_;
    std::string id_;
    std::filesystem::path tmp_;
    int fd_ = -1;
    std::unique_ptr<FileWriter> writer_;
    bool committed_ = false;
  };

  std::unique_ptr<content::Upload> begin_upload() const override;
  // A reflink (FICLONE) where the file system shares blocks, else copy_file_range; then fsync and
  // rename, as an upload's commit.
  std::string copy(const std::string& id, std::uint64_t size) const override;
  bool read(const std::string& id, const Sink& sink) const override;
  bool read_range(const std::string& id, std::uint64_t first, std::uint64_t length, const Sink& sink) const override;
  void remove(const std::string& id) const override;
  void list(const std::function<void(const ObjectInfo&)>& each) const override;
  // The temporary files of uploads under way (or left by a crash); the handle is unused.
  std::vector<UploadInFlight> uploads_in_flight() const override;
  // The temporary file's modification time, which every write to it sets, and its size.
  std::optional<UploadProgress> progress(const UploadInFlight& upload) const override;
  void abort_upload(const UploadInFlight& upload) const override;
  std::optional<std::string> presigned_get(const std::string&, const DownloadAs&, std::chrono::seconds) const override {
    return std::nullopt;
  }

  // Opens committed content for reading; -1 when it is missing (the routes answer from the file).
  int open(const std::string& id) const;
  // Removes every temporary file and every content file whose id is not in `live`; returns how many.
  std::size_t sweep(const std::unordered_set<std::string>& live) const;

  const std::filesystem::path& content_dir() const { return content_; }
  const std::filesystem::path& tmp_dir() const { return tmp_; }

 private:
  std::filesystem::path path_of(const std::string& id) const;
  std::filesystem::path content_;
  std::filesystem::path tmp_;
};

}  // namespace redar::content
