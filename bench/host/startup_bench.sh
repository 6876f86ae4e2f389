#!/usr/bin/env bash
# Start-up to the page's load finishing: the host (the shipped start-up with the built UI, through the
# probe build) against a bare WebKitGTK window with a static page, run alternately under one Xvfb, and
# against the bare window painting without GPU compositing, as the app's views do (like for like).
# Usage: startup_bench.sh <redar-host-probe-ui> <redar-minimal-window> [runs]
set -euo pipefail
probe=$1 minimal=$2 runs=${3:-7}
if [[ -z "${DISPLAY:-}" ]]; then exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"; fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
host=() base=() flat=()
for ((i = 0; i < runs; i++)); do
  host+=("$("$probe" --end-by close --timing 1 | awk '/^LOADED/ {print $2}')")
  base+=("$("$minimal" | awk '/^LOADED/ {print $2}')")
  flat+=("$("$minimal" --no-compositing | awk '/^LOADED/ {print $2}')")
done
h=$(printf '%s\n' "${host[@]}" | median)
b=$(printf '%s\n' "${base[@]}" | median)
f=$(printf '%s\n' "${flat[@]}" | median)
ratio() { awk -v h="$1" -v b="$2" 'BEGIN {printf "%.2f", h / b}'; }
echo "start-up to load finished, median of $runs runs: host ${h} ms, bare WebKitGTK window ${b} ms," \
  "ratio $(ratio "$h" "$b"); bare without compositing ${f} ms, ratio like for like $(ratio "$h" "$f")"
