// The planner's steps: a vanished side stops everything, then change detection, the final places,
// the mass-removal hold and the operations' order.
#include "redar/sync/planner.hpp"

#include <algorithm>

#include "graph.hpp"

namespace redar::sync {

// The early returns come before anything is planned, so a side that looks vanished is not taken as
// a wish to remove everything on the other.
Plan plan(const BaseTree& base, const LocalTree& local, const RemoteTree& remote, const PlanOptions& options) {
  Plan result;
  const std::size_t synced_files = base.file_count();
  bool local_empty = true;
  // Entries at or under a reserved top-level name do not count, so a folder that holds nothing
  // else is still treated as empty.
  for (const auto& [path, entry] : local.entries())
    if (!is_reserved(path.parts().front().str())) local_empty = false;
  if (local.marker_missing) {
    result.error = "the folder is not the one that was synced: its marker file is missing";
    return result;
  }
  if (local_empty && synced_files > 0) {
    result.error = "the folder is empty although it was synced with files: is it the right folder?";
    return result;
  }
  if (remote.items().empty() && synced_files > kMassRemovalFloor) {
    result.error = "the account holds nothing although it was synced with files: is it the right account?";
    return result;
  }

  auto graph = detail::detect_changes(base, local, remote);
  detail::merge(graph, options);
  std::size_t local_removals = 0, remote_removals = 0;
  for (const auto& node : graph.nodes) {
    if (!node.base || node.kind != Kind::file) continue;
    local_removals += node.fate == detail::Fate::trash_local;
    remote_removals += node.fate == detail::Fate::trash_remote;
  }
  // Both limits are strict: with 100 synced files, 50 removals pass because 2 * 50 is not above
  // 100, while 51 are held if they also exceed the floor.
  const auto mass = [&](std::size_t removals) { return removals > kMassRemovalFloor && 2 * removals > synced_files; };
  // Each side is judged alone; removals on the two sides are not added together.
  result.held = !options.allow_mass_removal && (mass(local_removals) || mass(remote_removals));
  if (result.held) result.held_removals = std::max(local_removals, remote_removals);
  result.operations = detail::order_operations(graph, !result.held);
  result.skipped = std::move(graph.skipped);
  return result;
}

}  // namespace redar::sync
