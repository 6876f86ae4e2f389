// The quick test a pass makes before planning: whether both sides still hold exactly what the base
// says they agreed on. Then any plan would be empty, and the pass ends idle without one (planning
// is most of a pass over 100,000 files where nothing changed).
#pragma once

#include "redar/sync/trees.hpp"

namespace redar::sync::engine {

// True when every local entry is the base's entry at its path with the same kind and stamp, every
// live remote item is the base's entry of its uid with the same parent, name, kind, version and
// content, and neither side holds anything more. Any difference at all answers false, and the
// planner decides what it means.
bool sides_agree_with_base(const BaseTree& base, const LocalTree& local, const RemoteTree& remote);

}  // namespace redar::sync::engine
