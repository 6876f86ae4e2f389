// The permission check for commands that pages send to the host.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "redar/runtime/glob.hpp"

namespace redar::rt {

// Where the calling page came from.
struct PageOrigin {
  enum class Kind { Local, Remote };
  Kind kind = Kind::Local;
  std::string url;  // the page's URL (used to match remote grants)
};

struct CommandGrant {
  std::string command;  // full name: area ":" command
  std::vector<GlobPattern> windows;
  std::vector<GlobPattern> webviews;
  PageOrigin::Kind origin = PageOrigin::Kind::Local;
  std::vector<GlobPattern> remoteUrls;  // for remote grants: the page URLs admitted
  std::optional<std::string> scope;     // reference to data narrowing the command; none here
};

struct Allowed {
  std::vector<CommandGrant> grants;  // the grants that matched; their scopes go to the command
};

// Ordered map from full command name (byte order) to its grants. One lock guards it; a check holds
// the lock only while it looks the command up and collects the matching grants.
class PermissionTable {
 public:
  explicit PermissionTable(std::vector<CommandGrant> grants);

  std::optional<Allowed> commandAllowed(std::string_view command, std::string_view windowLabel,
                                        std::string_view webviewLabel, const PageOrigin& origin) const;

  std::size_t size() const;
  std::vector<std::string> commands() const;  // in table order

 private:
  mutable std::mutex lock_;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> grants_;
};

}  // namespace redar::rt
