// Preloaded into the service by a test: fsync of the content directory fails with EIO, as it may on
// a failing disk; every other fsync is the real one.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  static const auto real = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
  char link[64];
  char path[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const auto n = ::readlink(link, path, sizeof path - 1);
  constexpr const char* kSuffix = "/content";
  if (n > 8 && std::memcmp(path + n - 8, kSuffix, 8) == 0) {
    errno = EIO;
    return -1;
  }
  return real(fd);
}
