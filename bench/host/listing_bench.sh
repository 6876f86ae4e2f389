#!/usr/bin/env bash
# Listing in the real host (the probe build with the built UI) under Xvfb against the reference
# service on loopback: time from pressing "Aggiorna" to the drawn listing of a folder of 3,000
# files against one of 100 files, measured side by side in the same session; then the memory of
# the WebKit web process (and of all the app's processes) with each folder on screen.
# The UI reaches the service at the origin fixed when it was built: give that host and port.
# Usage: listing_bench.sh <redar-host-probe-ui> <redar-service> <host> <port> [runs]
set -euo pipefail
probe=$1 service=$2 host=$3 port=$4 runs=${5:-5}
small=100 large=3000
if [[ -z "${DISPLAY:-}" ]]; then exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"; fi
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)

source "$repo/tests/host_service/reference_service.sh"
make_private_home
service_pid=''
stop() {
  [[ -n "$service_pid" ]] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  rm -rf "$home"
}
trap stop EXIT
start_reference_service "$service" "$host" "$port"
REDAR_BENCH_PASSWORD=$password node "$here/populate.mjs" "http://$host:$port" "$email" - "$small" "$large" >&2

descendants() {  # the pid and all its descendants
  local pid=$1
  echo "$pid"
  for child in $(ps -o pid= --ppid "$pid"); do descendants "$child"; done
}
kib() {  # kib <field> <pid>...: the field of smaps_rollup summed over the pids
  local field=$1 sum=0 v
  shift
  for p in "$@"; do
    v=$(awk -v f="$field:" '$1 == f {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null || true)
    sum=$((sum + ${v:-0}))
  done
  echo "$sum"
}

# drive <sizes JSON> <runs> <stay in>: runs the probe with the drive script, waits for its report,
# lets the page settle, then prints the report and "MEMORY <web RSS> <web PSS> <all RSS> <all PSS>".
drive() {
  local script=$home/drive.js out=$home/probe.out
  drive_script "{\"email\":\"$email\",\"password\":\"$password\",\"sizes\":$1,\"runs\":$2,\"stayIn\":$3}" \
    "$here/listing_drive.js" >"$script"
  : >"$out"
  "$probe" --drive "$script" --end-by none >"$out" 2>"$home/probe.log" &
  local pid=$!
  for _ in $(seq 6000); do grep -q '^TITLE REPORT' "$out" && break; sleep 0.1; done
  grep -q '^TITLE REPORT' "$out" || { kill "$pid"; echo "bench: the page did not report" >&2; exit 1; }
  sleep 3
  local all web
  all=$(descendants "$pid")
  web=$(for p in $all; do grep -qa WebKitWebProcess "/proc/$p/cmdline" 2>/dev/null && echo "$p"; done || true)
  echo "MEMORY $(kib Rss $web) $(kib Pss $web) $(kib Rss $all) $(kib Pss $all)"
  grep '^TITLE REPORT' "$out" | head -1
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
}

timing=$(drive "[$small,$large]" "$runs" "$small")
mem_small=$(drive "[$small]" 0 "$small" | grep '^MEMORY')
mem_large=$(drive "[$large]" 0 "$large" | grep '^MEMORY')
report=$(grep '^TITLE REPORT' <<<"$timing" | sed 's/^TITLE REPORT //')
if grep -q '"error"' <<<"$report"; then echo "bench: $report" >&2; exit 1; fi

node - "$report" "$small" "$large" "$runs" "$mem_small" "$mem_large" <<'JS'
const [report, small, large, runs, memSmall, memLarge] = process.argv.slice(2);
const { times } = JSON.parse(report);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const base = median(times[small]);
console.log(`"Aggiorna" to drawn listing in the host (WebKitGTK, Xvfb), median of ${runs} runs (baseline: ${small} files)`);
for (const n of [small, large]) {
  const t = median(times[n]);
  console.log(`  ${n.padStart(5)} files ${String(t).padStart(7)} ms  ratio ${(t / base).toFixed(2)}   (all: ${times[n].join(', ')})`);
}
const mib = (kib) => `${(kib / 1024).toFixed(1).padStart(7)} MiB`;
const [, ws, wps, as, aps] = memSmall.split(' ').map(Number);
const [, wl, wpl, al, apl] = memLarge.split(' ').map(Number);
console.log(`memory with the folder on screen, ${small} files -> ${large} files:`);
console.log(`  web process   RSS ${mib(ws)} -> ${mib(wl)}  ratio ${(wl / ws).toFixed(2)}   PSS ${mib(wps)} -> ${mib(wpl)}`);
console.log(`  all processes RSS ${mib(as)} -> ${mib(al)}  ratio ${(al / as).toFixed(2)}   PSS ${mib(aps)} -> ${mib(apl)}`);
JS
