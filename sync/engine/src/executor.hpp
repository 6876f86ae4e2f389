// Runs one planned operation on the side it names and says what it learnt, for the base.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "redar/sync/journal.hpp"
#include "redar/sync/local/local_side.hpp"
#include "redar/sync/operations.hpp"
#include "redar/sync/remote/drive_client.hpp"

namespace redar::sync::engine {

// What the operations of the plan run so far left: the uid each created and the version each left,
// by the operation's index (one slot for each operation of the plan, empty until it ran), so that
// later operations of the plan find their parents and versions.
struct PlanProgress {
  std::vector<std::optional<Uid>> created;
  std::vector<std::optional<std::uint64_t>> versions;
};

class Executor {
 public:
  Executor(Journal& journal, remote::DriveClient& client, const local::SyncFolder& folder);

  // Runs `op`. Throws DriveError or LocalError when a side refused; then nothing of the operation is
  // in the base. Transfers may run on several threads at once: what they write to the journal (the
  // pending uploads) goes under journal_mutex(), which every other user of the journal holds too
  // while transfers are under way.
  Outcome run(const Operation& op, const PlanProgress& progress);
  std::mutex& journal_mutex() { return journal_mutex_; }

  // Gives up the resumable uploads the journal still holds (none of the last plan needs them).
  void abandon_uploads();

 private:
  struct Visitor;
  remote::UploadResult upload(const LocalExpectation& local, const std::optional<std::string>& hash,
                              const std::optional<Uid>& replaces,
                              const std::function<remote::UploadResult(const remote::UploadHooks&)>& begin);
  remote::UploadSource source(const LocalExpectation& local, const std::optional<std::string>& hash) const;

  Journal& journal_;
  std::mutex journal_mutex_;
  remote::DriveClient& client_;
  const local::SyncFolder& folder_;
  local::LocalSide local_;
};

}  // namespace redar::sync::engine
