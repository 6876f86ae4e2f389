// The whole sync under faults, on real processes: a few seeds in the test command; REDAR_SEED=<n>
// replays one, REDAR_CHAOS_LOG=1 prints every run's steps, REDAR_CHAOS_SEEDS and REDAR_CHAOS_OPERATIONS widen the run
// (bench/sync/chaos.sh).
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "chaos_run.hpp"

namespace redar::sync::chaos {
namespace {

std::uint64_t number_from(const char* name, std::uint64_t otherwise) {
  const char* text = std::getenv(name);
  return text && *text ? std::stoull(text) : otherwise;
}

TEST(SyncChaos, EverySideEndsWithTheSameTreeAndNothingLost) {
  const auto operations = static_cast<int>(number_from("REDAR_CHAOS_OPERATIONS", 60));
  std::uint64_t first = 1, last = number_from("REDAR_CHAOS_SEEDS", 3);
  if (std::getenv("REDAR_SEED")) first = last = number_from("REDAR_SEED", 1);
  for (auto seed = first; seed <= last; ++seed) {
    const auto started = std::chrono::steady_clock::now();
    const auto outcome = run_chaos({seed, operations, true});
    const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::cout << "[chaos] seed " << seed << ": " << operations << " operations, " << took << " s, "
              << (outcome.failures.empty() ? "held" : "FAILED") << std::endl;
    std::string report;
    for (const auto& line : outcome.log) report += "  " + line + "\n";
    for (const auto& failure : outcome.failures) report += "FAILED: " + failure + "\n";
    if (std::getenv("REDAR_CHAOS_LOG")) std::cout << report;
    if (outcome.failures.empty()) continue;
    ADD_FAILURE() << "seed " << seed << " (replay: REDAR_SEED=" << seed << ")\n" << report;
  }
}

}  // namespace
}  // namespace redar::sync::chaos
