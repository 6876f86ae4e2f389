// Preloaded into the service by a test to stand for a failing disk. REDAR_FAIL_SYNC picks what
// fails with EIO:
//   content-dir   fsync of the content directory (after an upload's rename);
//   upload-flush  fdatasync of an upload's temporary file (the flushes while it streams in).
// Every other call is the real one.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

std::string_view path_of(int fd, char (&buffer)[4096]) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const auto n = ::readlink(link, buffer, sizeof buffer - 1);
  return n > 0 ? std::string_view(buffer, static_cast<std::size_t>(n)) : std::string_view();
}

bool failing(const char* what) {
  const char* chosen = std::getenv("REDAR_FAIL_SYNC");
  return chosen && std::strcmp(chosen, what) == 0;
}

template <typename Fn>
Fn real(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
  static const auto next = real<int (*)(int)>("fsync");
  char buffer[4096];
  if (failing("content-dir") && path_of(fd, buffer).ends_with("/content")) {
    errno = EIO;
    return -1;
  }
  return next(fd);
}

extern "C" int fdatasync(int fd) {
  static const auto next = real<int (*)(int)>("fdatasync");
  char buffer[4096];
  const auto path = path_of(fd, buffer);
  if (failing("upload-flush") && path.find("/tmp/") != std::string_view::npos && path.ends_with(".part")) {
    errno = EIO;
    return -1;
  }
  return next(fd);
}
