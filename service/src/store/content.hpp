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

#include "store/file_writer.hpp"

namespace redar {

class ContentStore {
 public:
  explicit ContentStore(const std::filesystem::path& data_dir);

  class Upload {
   public:
    explicit Upload(const ContentStore& store);
    Upload(const Upload&) = delete;
    Upload& operator=(const Upload&) = delete;
    // Removes the temporary file unless committed.
    ~Upload();
    // Bytes go to the file in large writes (FileWriter).
    void write(const char* data, std::size_t size);
    std::uint64_t size() const { return writer_->size(); }
    // Makes the content durable under its final name and returns its id.
    std::string commit();

   private:
    const ContentStore& store_;
    std::string id_;
    std::filesystem::path tmp_;
    int fd_ = -1;
    std::unique_ptr<FileWriter> writer_;
    bool committed_ = false;
  };

  // Opens committed content for reading; -1 when it is missing.
  int open(const std::string& id) const;
  void remove(const std::string& id) const;
  // Removes every temporary file and every content file whose id is not in `live`; returns how many.
  std::size_t sweep(const std::unordered_set<std::string>& live) const;

  const std::filesystem::path& content_dir() const { return content_; }
  const std::filesystem::path& tmp_dir() const { return tmp_; }

 private:
  std::filesystem::path path_of(const std::string& id) const;
  std::filesystem::path content_;
  std::filesystem::path tmp_;
};

}  // namespace redar
