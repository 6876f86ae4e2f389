#include <redar/downloads/file_names.hpp>
#include <redar/glib/owned.hpp>

#include <glib.h>

#include <fcntl.h>
#include <unistd.h>
#include <array>
#include <cerrno>

namespace redar::downloads {
namespace {

constexpr std::string_view kFallbackName = "download";
// Extensions longer than this are taken as part of the name when a long name is cut.
constexpr size_t kMaxExtensionBytes = 32;
// Tries before uniqueDestination gives up: "name (1)" … "name (9999)".
constexpr int kMaxSuffix = 9999;

bool endsWithIgnoringCase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         g_ascii_strncasecmp(s.data() + s.size() - suffix.size(), suffix.data(), suffix.size()) == 0;
}

// Splits "report.pdf" into "report" and ".pdf"; compound archive extensions stay whole
// ("data.tar.gz" → "data", ".tar.gz"); a name whose only dot leads it has no extension.
std::pair<std::string_view, std::string_view> splitExtension(std::string_view name) {
  static constexpr std::array kCompound = {".tar.gz", ".tar.bz2", ".tar.xz", ".tar.zst"};
  for (std::string_view compound : kCompound) {
    if (name.size() > compound.size() && endsWithIgnoringCase(name, compound)) {
      const size_t at = name.size() - compound.size();
      return {name.substr(0, at), name.substr(at)};
    }
  }
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, {}};
  return {name.substr(0, dot), name.substr(dot)};
}

// The longest prefix of valid UTF-8 `s` that has at most `bytes` bytes and ends on a character
// boundary.
std::string_view utf8Prefix(std::string_view s, size_t bytes) {
  if (s.size() <= bytes) return s;
  size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

std::string_view trim(std::string_view s, std::string_view leading, std::string_view trailing) {
  const size_t first = s.find_first_not_of(leading);
  if (first == std::string_view::npos) return {};
  s.remove_prefix(first);
  const size_t last = s.find_last_not_of(trailing);
  return last == std::string_view::npos ? std::string_view{} : s.substr(0, last + 1);
}

}  // namespace

std::filesystem::path downloadDirectory() {
  const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  std::filesystem::path dir = special != nullptr && *special != '\0'
                                  ? std::filesystem::path(special)
                                  : std::filesystem::path(g_get_home_dir()) / "Downloads";
  if (g_mkdir_with_parents(dir.c_str(), 0755) != 0) return {};
  return dir;
}

std::string safeFileName(std::string_view suggested) {
  const size_t slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);

  // ASCII control bytes (NUL among them) go first, then invalid UTF-8 is repaired, then the
  // remaining (C1) control characters go.
  std::string bytes;
  for (char c : suggested) {
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) bytes += c;
  }
  const glib::CharPtr valid(g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())));
  std::string clean;
  for (const gchar* p = valid.get(); *p != '\0'; p = g_utf8_next_char(p)) {
    if (g_unichar_iscntrl(g_utf8_get_char(p))) continue;
    clean.append(p, static_cast<size_t>(g_utf8_next_char(p) - p));
  }

  // No hidden files, and so never "." or "..".
  std::string_view name = trim(clean, ". ", " ");
  std::string out;
  if (name.size() <= kMaxNameBytes) {
    out = name;
  } else {
    auto [stem, extension] = splitExtension(name);
    if (extension.size() > kMaxExtensionBytes) {
      stem = name;
      extension = {};
    }
    out = utf8Prefix(stem, kMaxNameBytes - extension.size());
    out = trim(out, " ", " ");
    out += extension;
  }
  return out.empty() ? std::string(kFallbackName) : out;
}

std::filesystem::path uniqueDestination(const std::filesystem::path& dir, std::string_view name,
                                        std::error_code& error) {
  const auto [stem, extension] = splitExtension(name);
  for (int n = 0; n <= kMaxSuffix; ++n) {
    std::string candidate(n == 0 ? name : std::string(stem) + " (" + std::to_string(n) + ")" + std::string(extension));
    const std::filesystem::path path = dir / candidate;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) {
      ::close(fd);
      error.clear();
      return path;
    }
    if (errno != EEXIST) {
      error.assign(errno, std::generic_category());
      return {};
    }
  }
  error = std::make_error_code(std::errc::file_exists);
  return {};
}

std::string lastPathSegment(std::string_view url) {
  const std::string text(url.substr(0, url.find('\0')));
  const glib::Owned<GUri, g_uri_unref> uri(g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr));
  if (uri == nullptr) return {};
  const std::string_view path = g_uri_get_path(uri.get());
  const std::string segment(path.substr(path.find_last_of('/') + 1));
  const glib::CharPtr decoded(g_uri_unescape_string(segment.c_str(), nullptr));
  return decoded != nullptr ? std::string(decoded.get()) : segment;
}

}  // namespace redar::downloads
