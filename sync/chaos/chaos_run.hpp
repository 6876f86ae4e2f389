// One seeded run of the random test: one account on a real redar-service reached through a
// loopback relay, two devices each synced by `redar-sync run --once` processes started again and
// again, a third synced by `redar-sync run` that stays (killed and started again), and the drive
// edited through the API as a fourth writer. While the writers work: passes
// killed at random moments (amid an upload too), the service killed and started again on its data,
// the relay's connections cut, and (when it could be mounted) one device's small file system
// filled up. Then quiet: passes until both devices find nothing to do, and the checks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace redar::sync::chaos {

struct ChaosOptions {
  std::uint64_t seed = 1;
  int operations = 60;
  // Puts the second device's folder on a small file system of its own that the run fills now and
  // then; when it cannot be mounted the run says so on standard output and goes on without that fault.
  bool small_disk = true;
};

struct ChaosOutcome {
  std::vector<std::string> failures;  // empty: every check held
  std::vector<std::string> log;       // every step, in order
};

ChaosOutcome run_chaos(const ChaosOptions& options);

}  // namespace redar::sync::chaos
