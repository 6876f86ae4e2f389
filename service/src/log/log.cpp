/*
 * Turns an event into one line and writes it to a file descriptor. The line's form is settled
 * once, when sink() first builds the process's sink and compares the standard error with
 * JOURNAL_STREAM; from then on write() has line() put the prefix before the flattened message.
 * Only the output itself is done under the lock.
 */
#include "log/log.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace redar::log {

std::string_view name_of(Level level) {
  switch (level) {
    case Level::Error:
      return "error";
    case Level::Warn:
      return "warn";
    case Level::Info:
      return "info";
    case Level::Debug:
      return "debug";
  }
  return "info";
}

std::optional<Level> level_named(std::string_view name) {
  // Goes through name_of(), so a name is spelled in one place; the match is exact, and "WARN"
  // gives nullopt.
  for (auto level : {Level::Error, Level::Warn, Level::Info, Level::Debug})
    if (name == name_of(level)) return level;
  return std::nullopt;
}

std::string one_line(std::string_view message) {
  std::string out;
  // A break is only remembered and becomes a space once more text follows: "a \n\t b" loses the
  // blank already copied and gives "a b", while breaks at either end leave nothing.
  bool broken = false;
  for (char c : message) {
    if (c == '\n' || c == '\r') {
      broken = true;
      continue;
    }
    if (broken && (c == ' ' || c == '\t')) continue;
    if (broken) {
      while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
      if (!out.empty()) out += ' ';
      broken = false;
    }
    out += c;
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
  return out;
}

bool Sink::is_journal(int fd, const char* journal_stream) {
  if (journal_stream == nullptr) return false;
  const std::string_view text(journal_stream);
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  unsigned long long device = 0, inode = 0;
  const auto* end = text.data() + text.size();
  auto [device_end, e1] = std::from_chars(text.data(), text.data() + colon, device);
  auto [inode_end, e2] = std::from_chars(text.data() + colon + 1, end, inode);
  // from_chars stops at the first non-digit without an error, so the end pointers are checked too:
  // "8:12x" is refused.
  if (e1 != std::errc() || device_end != text.data() + colon || e2 != std::errc() || inode_end != end ||
      colon + 1 == text.size())
    return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  return static_cast<unsigned long long>(st.st_dev) == device && static_cast<unsigned long long>(st.st_ino) == inode;
}

Sink Sink::standard_error() {
  return Sink(STDERR_FILENO, is_journal(STDERR_FILENO, std::getenv("JOURNAL_STREAM")));
}

std::string Sink::line(Level level, std::string_view message) const {
  std::string out;
  if (journal_) {
    out = "<" + std::to_string(static_cast<int>(level)) + ">";
  } else {
    out = "redar-service: ";
    out += name_of(level);
    out += ": ";
  }
  out += one_line(message);
  out += '\n';
  return out;
}

void Sink::write(Level level, std::string_view message) {
  const auto text = line(level, message);
  std::lock_guard lock(mutex_);
  std::size_t done = 0;
  while (done < text.size()) {
    // One call may take only part of the line; `done` lets the next round go on from there, still
    // under the lock.
    const auto n = ::write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere to log to: the event is lost, the service goes on
    done += static_cast<std::size_t>(n);
  }
}

Sink& sink() {
  static Sink standard = Sink::standard_error();
  return standard;
}

}  // namespace redar::log
