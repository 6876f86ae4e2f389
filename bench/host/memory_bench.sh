#!/usr/bin/env bash
# Memory once the page has loaded: RSS and PSS summed over the process and every process it started
# (the WebKit web and network processes), for the host (the shipped start-up with the built UI,
# through the probe build) and for a bare WebKitGTK window with a static page, under one Xvfb; and the
# bare window painting without GPU compositing, as the app's views do (like for like: what the app's
# document, host and bridge cost by themselves).
# Usage: memory_bench.sh <redar-host-probe-ui> <redar-minimal-window> [runs]
set -euo pipefail
probe=$1 minimal=$2 runs=${3:-3}
if [[ -z "${DISPLAY:-}" ]]; then exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"; fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache

descendants() {  # the pid and all its descendants
  local pid=$1
  echo "$pid"
  for child in $(ps -o pid= --ppid "$pid"); do descendants "$child"; done
}
# measure <command...>: starts it, waits for LOADED, lets the page settle, prints "rss_kib pss_kib".
measure() {
  local out=$home/out
  : >"$out"
  "$@" >"$out" 2>/dev/null &
  local pid=$!
  for _ in $(seq 300); do grep -q '^LOADED' "$out" && break; sleep 0.1; done
  grep -q '^LOADED' "$out" || { kill "$pid"; echo "bench: $1 did not load" >&2; exit 1; }
  sleep 3
  local rss=0 pss=0
  for p in $(descendants "$pid"); do
    read -r r s < <(awk '/^Rss:/ {r=$2} /^Pss:/ {s=$2} END {print r+0, s+0}' "/proc/$p/smaps_rollup" 2>/dev/null || echo "0 0")
    rss=$((rss + r)) pss=$((pss + s))
  done
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
  echo "$rss $pss"
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
hr=() hp=() br=() bp=() lr=() lp=()
for ((i = 0; i < runs; i++)); do
  # The probe prints LOADED when asked for timing; --end-by none keeps it open afterwards.
  read -r r p < <(measure "$probe" --end-by none --timing 1)
  hr+=("$r") hp+=("$p")
  read -r r p < <(measure "$minimal" --hold)
  br+=("$r") bp+=("$p")
  read -r r p < <(measure "$minimal" --hold --no-compositing)
  lr+=("$r") lp+=("$p")
done
m() { printf '%s\n' "$@" | median; }
awk -v hr="$(m "${hr[@]}")" -v hp="$(m "${hp[@]}")" -v br="$(m "${br[@]}")" -v bp="$(m "${bp[@]}")" \
  -v lr="$(m "${lr[@]}")" -v lp="$(m "${lp[@]}")" -v n="$runs" 'BEGIN {
  printf "memory after load, median of %d runs (app + WebKit processes):\n", n
  printf "  host:                  RSS %7.1f MiB  PSS %7.1f MiB\n", hr / 1024, hp / 1024
  printf "  bare WebKitGTK window: RSS %7.1f MiB  PSS %7.1f MiB\n", br / 1024, bp / 1024
  printf "  bare, no compositing:  RSS %7.1f MiB  PSS %7.1f MiB\n", lr / 1024, lp / 1024
  printf "  ratio host/bare:       RSS %.2f  PSS %.2f\n", hr / br, hp / bp
  printf "  ratio host/bare, like for like (no compositing): RSS %.2f  PSS %.2f\n", hr / lr, hp / lp
}'
