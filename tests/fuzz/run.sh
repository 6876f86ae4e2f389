#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) and
# runs each from its seeds for a fixed number of inputs. A crash, a sanitizer report or a broken
# invariant fails the test; the input that did it is left in the build directory.
# Usage: run.sh <clang++> <source root> <build dir>   (FUZZ_RUNS overrides the input count)
set -euo pipefail
clangxx=$1 root=$2 build=$3
runs=${FUZZ_RUNS:-200000}
here=$(cd "$(dirname "$0")" && pwd)

cmake -S "$here/project" -B "$build" -DCMAKE_CXX_COMPILER="$clangxx" -DREDAR_SOURCE_ROOT="$root" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

status=0
for target in content_request bridge_message item_name form_data request_head s3_xml; do
  corpus=$(mktemp -d)
  cp "$here/seeds/$target"/* "$corpus"/
  echo "== $target ($runs inputs)"
  if ! (cd "$build" && "./fuzz_$target" -runs="$runs" -max_len=4096 -timeout=10 -print_final_stats=1 \
      "$corpus" 2>&1 | tail -n 25); then
    status=1
  fi
  rm -rf "$corpus"
done
exit $status
