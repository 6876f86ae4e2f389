/*
 * Decides whether a page may call a command, from grants grouped by command name. A grant applies
 * when its origin fits the page and its patterns fit the window or the webview; the lookups take
 * lock_ while they read the table.
 */
#include "redar/runtime/permissions.hpp"

#include <algorithm>

namespace redar::rt {
namespace {

bool anyMatches(const std::vector<GlobPattern>& patterns, std::string_view text) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const GlobPattern& p) { return p.matches(text); });
}

// A local page needs no address check; a remote one must match a remoteUrls pattern, so an empty
// list admits no remote page.
bool originMatches(const CommandGrant& grant, const PageOrigin& origin) {
  if (grant.origin != origin.kind) return false;
  return origin.kind == PageOrigin::Kind::Local || anyMatches(grant.remoteUrls, origin.url);
}

}  // namespace

PermissionTable::PermissionTable(std::vector<CommandGrant> grants) {
  for (auto& grant : grants) {
    std::string key = grant.command;
    grants_[key].push_back(std::move(grant));
  }
}

std::optional<Allowed> PermissionTable::commandAllowed(std::string_view command, std::string_view windowLabel,
                                                       std::string_view webviewLabel, const PageOrigin& origin) const {
  std::lock_guard guard(lock_);
  const auto found = grants_.find(command);
  if (found == grants_.end()) return std::nullopt;
  Allowed allowed;
  for (const auto& grant : found->second) {
    if (!originMatches(grant, origin)) continue;
    // Either label is enough; a grant need not name both.
    if (anyMatches(grant.windows, windowLabel) || anyMatches(grant.webviews, webviewLabel)) {
      allowed.grants.push_back(grant);
    }
  }
  // An unknown command and one without a fitting grant give the same answer.
  if (allowed.grants.empty()) return std::nullopt;
  return allowed;
}

std::size_t PermissionTable::size() const {
  std::lock_guard guard(lock_);
  // Counts grants, not commands: two commands with 2 and 1 grants give 3.
  std::size_t count = 0;
  for (const auto& [name, grants] : grants_) count += grants.size();
  return count;
}

std::vector<std::string> PermissionTable::commands() const {
  std::lock_guard guard(lock_);
  std::vector<std::string> names;
  for (const auto& [name, grants] : grants_) names.push_back(name);
  return names;
}

}  // namespace redar::rt
