#pragma once
// The service's log: one line per event on the standard error, so that journald keeps it under the
// unit. Each line has a level; those below the chosen one (`serve --log-level`) are dropped before
// anything is formatted. Under journald (JOURNAL_STREAM names the standard error) a line starts with
// its syslog priority, "<3>", which journald records as the entry's priority; anywhere else it reads
// "redar-service: warn: …".
#include <atomic>
#include <charconv>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace redar::log {

// Ordered as syslog's priorities, whose numbers they carry.
enum class Level : int { Error = 3, Warn = 4, Info = 6, Debug = 7 };

// "error", "warn", "info", "debug".
std::string_view name_of(Level level);
std::optional<Level> level_named(std::string_view name);

// `message` on one line: every run of line breaks and the blanks around them becomes one space
// (libpq's messages span several lines), trailing blanks are dropped.
std::string one_line(std::string_view message);

// Where lines go: a file descriptor, written with one write() per line under a lock, so that lines of
// different threads never mix.
class Sink {
 public:
  // `journal`: lines start with "<N>" instead of the program's name and the level's.
  Sink(int fd, bool journal) : fd_(fd), journal_(journal) {}
  // The standard error, in the journal's form when JOURNAL_STREAM names it.
  static Sink standard_error();
  // Whether `journal_stream` ("DEVICE:INODE", as systemd sets JOURNAL_STREAM) names the file open on `fd`.
  static bool is_journal(int fd, const char* journal_stream);

  bool journal() const { return journal_; }
  // The whole line as written, its newline included.
  std::string line(Level level, std::string_view message) const;
  void write(Level level, std::string_view message);

 private:
  int fd_;
  bool journal_;
  std::mutex mutex_;
};

// The least severe level that is written; info unless set.
inline std::atomic<int> threshold{static_cast<int>(Level::Info)};
inline void set_level(Level level) {
  threshold.store(static_cast<int>(level), std::memory_order_relaxed);
}
inline bool enabled(Level level) {
  return static_cast<int>(level) <= threshold.load(std::memory_order_relaxed);
}

// The process's sink (the standard error), made on first use.
Sink& sink();

namespace detail {

// A part of a message: text, a number, or a callable that makes text, called only when the line is
// written (for a part that costs something to make).
template <class T>
void append(std::string& out, const T& part) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    out += std::string_view(part);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += part ? "yes" : "no";
  } else if constexpr (std::is_integral_v<T>) {
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, part);
    out.append(digits, end);
  } else {
    static_assert(std::is_invocable_v<const T&>, "a log part is text, a whole number or a callable that makes text");
    out += part();
  }
}

template <class... Parts>
void emit(Level level, const Parts&... parts) {
  if (!enabled(level)) return;
  std::string message;
  (append(message, parts), ...);
  sink().write(level, message);
}

}  // namespace detail

template <class... Parts>
void error(const Parts&... parts) {
  detail::emit(Level::Error, parts...);
}
template <class... Parts>
void warn(const Parts&... parts) {
  detail::emit(Level::Warn, parts...);
}
template <class... Parts>
void info(const Parts&... parts) {
  detail::emit(Level::Info, parts...);
}
template <class... Parts>
void debug(const Parts&... parts) {
  detail::emit(Level::Debug, parts...);
}

}  // namespace redar::log
