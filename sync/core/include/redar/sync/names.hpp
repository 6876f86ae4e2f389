// Names and paths as the sync engine holds them: a Name is one path segment any local file system
// can hold, a Path a '/'-separated list of them relative to the synced folder (empty: the folder).
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace redar::sync {

// The longest name, in bytes, that both the drive and the usual local file systems hold.
inline constexpr std::size_t kMaxNameBytes = 255;

class Name {
 public:
  // A name the local file system can hold: 1 to 255 bytes, neither '/' nor NUL inside, not "." or "..".
  static std::optional<Name> parse(std::string_view text);
  // For names known to be valid; throws std::invalid_argument otherwise.
  static Name of(std::string_view text);

  const std::string& str() const { return text_; }
  auto operator<=>(const Name&) const = default;

 private:
  explicit Name(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// Whether the drive accepts the name as well: valid UTF-8, no control characters, not blank.
bool service_accepts(const Name& name);

// The engine's own names inside the folder (its marker `.redar-sync` and temporary `.redar-sync-*`
// files): never synced, never reported.
bool is_reserved(std::string_view name);

class Path {
 public:
  Path() = default;
  explicit Path(std::vector<Name> parts) : parts_(std::move(parts)) {}
  // "a/b/c"; "" is the root. Empty segments or invalid names make it nullopt.
  static std::optional<Path> parse(std::string_view text);
  static Path of(std::string_view text);

  bool is_root() const { return parts_.empty(); }
  std::size_t depth() const { return parts_.size(); }
  const std::vector<Name>& parts() const { return parts_; }
  // Precondition: not the root.
  const Name& leaf() const { return parts_.back(); }
  Path parent() const;
  Path child(const Name& name) const;
  // Whether this path is `prefix` or lies below it.
  bool within(const Path& prefix) const;
  // This path with its leading `from` replaced by `to`; precondition: within(from).
  Path rebased(const Path& from, const Path& to) const;
  std::string str() const;

  auto operator<=>(const Path&) const = default;

 private:
  std::vector<Name> parts_;
};

}  // namespace redar::sync
