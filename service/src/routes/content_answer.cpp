#include "routes/content_answer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "auth/links.hpp"
#include "service.hpp"
#include "store/content/local.hpp"
#include "store/content/windowed_reader.hpp"

namespace redar {

namespace {

// An object of the content store as an answer's source, read a window at a time.
class ContentSource final : public http::BodySource {
 public:
  ContentSource(const content::Store& store, std::string id, std::uint64_t size)
      : reader_(store, std::move(id), size) {}
  std::size_t read(std::uint64_t offset, char* out, std::size_t size) override {
    return reader_.read(offset, out, size);
  }

 private:
  content::WindowedReader reader_;
};

}  // namespace

void send_content(const Service& service, const http::Request& req, http::Response& res, const Item& file) {
  res.set_header("Content-Disposition", content_disposition(file.name));
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Cache-Control", "private, no-store");
  res.set_header("ETag", '"' + (file.content_hash.empty() ? file.blob : file.content_hash) + '"');
  // Sent in pieces as the client takes them; a Range request gets its part.
  if (const auto* local = dynamic_cast<const content::LocalStore*>(&service.content)) {
    int fd = local->open(file.blob);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      if (fd >= 0) ::close(fd);
      throw std::runtime_error("content of " + file.uid + " cannot be read");
    }
    res.send_file(fd, static_cast<std::uint64_t>(st.st_size), file.mime_type);
    return;
  }
  // The size is the row's: the object is written once and never changes.
  const auto size = static_cast<std::uint64_t>(file.size);
  auto source = std::make_shared<ContentSource>(service.content, file.blob, size);
  // A whole download fetches its first window now, so that an object the store cannot give is a
  // 500 before any header is sent, as for a local file (the window is the one sent first).
  if (size > 0 && !req.has_header("Range")) {
    char first;
    source->read(0, &first, 1);
  }
  res.send_source(std::move(source), size, file.mime_type);
}

}  // namespace redar
