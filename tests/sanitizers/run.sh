#!/usr/bin/env bash
# Builds the runtime's, the host's, the service's and the sync engine's unit and HTTP tests with AddressSanitizer and
# UndefinedBehaviorSanitizer in a build of their own, and runs them there. A sanitizer report fails
# the test. The tests that need a real web view stay in the main build; those that need the
# throwaway PostgreSQL and Ceph skip here (this build starts no back ends), their SQLite and
# offline cases run.
# Usage: run.sh <source root> <build dir>
set -euo pipefail
root=$1 build=$2
targets=(redar_runtime_tests redar_glib_tests redar_tray_tests redar_downloads_unit_tests redar_host_tests redar_host_sync_tests
         redar_service_tests redar_metadata_tests redar_s3_tests redar_maintenance_tests redar-service
         redar_sync_tests redar_sync_local_tests redar_sync_remote_tests redar_sync_journal_tests
         redar_sync_session_tests redar_sync_cli_tests redar_sync_engine_tests redar-sync
         redar_sync_app_tests redar-sync-test-notification-recorder)

cmake -S "$root" -B "$build" -DREDAR_SANITIZE=ON -DREDAR_WERROR=ON \
  -DREDAR_COMPONENTS="runtime;host;service;sync" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
build_args=()
for t in "${targets[@]}"; do build_args+=(--target "$t"); done
cmake --build "$build" -j"$(nproc)" "${build_args[@]}" >/dev/null

# verify_asan_link_order=0: a test preloads a small library into the service it starts (a failing fsync).
export ASAN_OPTIONS=abort_on_error=0:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:verify_asan_link_order=0
export LSAN_OPTIONS=suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Everything the targets above registered, less the tests that drive a real web view and the random
# test of the whole sync (processes at their own pace: its seeds are for the plain build; the sync's
# processes run sanitized in the engine's and the app's tests).
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" -E 'webkit|sync/chaos'
