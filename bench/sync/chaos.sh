#!/bin/sh
# The random test of the whole sync with faults at its large budget: SEEDS seeds (default 100) of
# OPERATIONS steps (default 500) each, against the redar-sync and redar-service of a build folder.
# Prints each seed's time and outcome, then the total, the time per step, and the seeds that failed
# (each replays with REDAR_SEED=<n>; REDAR_CHAOS_LOG=1 prints the steps).
#   bench/sync/chaos.sh [build dir]
set -eu
build=${1:-build}
seeds=${SEEDS:-100}
operations=${OPERATIONS:-500}
test_binary="$build/sync/chaos/redar_sync_chaos_tests"
[ -x "$test_binary" ] || { echo "no $test_binary: build the sync and service components first" >&2; exit 2; }
log=$(mktemp)
trap 'rm -f "$log"' EXIT
start=$(date +%s.%N)
status=0
REDAR_CHAOS_SEEDS=$seeds REDAR_CHAOS_OPERATIONS=$operations "$test_binary" >"$log" 2>&1 || status=$?
end=$(date +%s.%N)
grep '^\[chaos\]' "$log" || true
held=$(grep -c '^\[chaos\] seed .* held$' "$log" || true)
failed=$(grep '^\[chaos\] seed .* FAILED$' "$log" | sed 's/^\[chaos\] seed \([0-9]*\):.*/\1/' | tr '\n' ' ')
ran=$(grep -c '^\[chaos\] seed ' "$log" || true)
awk -v s="$start" -v e="$end" -v n="$ran" -v o="$operations" -v h="$held" 'BEGIN {
  if (n == 0) { print "no seed ran"; exit }
  t = e - s
  printf "%d seeds x %d steps: %.1f s in all, %.1f s a seed, %.1f ms a step; %d held\n", n, o, t, t / n, 1000 * t / (n * o), h
}'
if [ -n "$failed" ]; then
  echo "failed seeds: $failed"
  grep -E '^FAILED: ' "$log" | sort | uniq -c | sort -rn | head -20
fi
exit "$status"
