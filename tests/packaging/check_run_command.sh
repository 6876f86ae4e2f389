#!/usr/bin/env bash
# Usage (under Xvfb): check_run_command.sh SOURCE_DIR APP SERVICE NODE IDENTIFIER
# Drives scripts/start-local with a build tree whose service origin names a free loopback port:
# refusals that start nothing (no display, port taken), then two runs under the real app and service.
# Each run must print a demo password that signs in (the second run's replaces the first's), and the
# service must be gone once the app is killed or the launcher gets Ctrl+C.
set -euo pipefail
# Job control: each launcher runs in its own process group, as from a terminal, so that it takes
# SIGINT (a shell without job control starts background commands with SIGINT ignored).
set -m
src=$1 app=$2 service=$3 node=$4 id=$5
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

port_open() ( exec 3<>"/dev/tcp/127.0.0.1/$1" ) 2>/dev/null
port=
for _ in $(seq 50); do
  candidate=$((20000 + RANDOM % 30000))
  port_open "$candidate" || { port=$candidate; break; }
done
[ -n "$port" ] || { echo "FAIL: no free port"; exit 1; }

# A build tree as the launcher reads it: its cache names the origin, the binaries sit in place.
tree=$work/build
mkdir -p "$tree/host" "$tree/service"
ln -s "$app" "$tree/host/nuvora-redar"
ln -s "$service" "$tree/service/redar-service"
echo "REDAR_SERVICE_ORIGIN:STRING=http://127.0.0.1:$port" >"$tree/CMakeCache.txt"
export REDAR_BUILD_DIR=$tree HOME=$work/home XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
export XDG_DOWNLOAD_DIR=$work/downloads
mkdir -p "$HOME"
data=$XDG_DATA_HOME/nuvora-redar-service

status_of_login() {  # prints the HTTP status of a sign-in with the demo e-mail and the given password
  "$node" -e '
    fetch(process.argv[1] + "/api/auth/login", {method: "POST", headers: {"Content-Type": "application/json"},
      body: JSON.stringify({email: "demo@nuvora.local", password: process.argv[2]})})
      .then(r => console.log(r.status), e => { console.log("error " + e.message); });' \
    "http://127.0.0.1:$port" "$1"
}

wait_for() {  # wait_for SECONDS COMMAND...: polls until the command succeeds
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

# 1. No display: a clear message, a failing status, nothing started or created.
out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$src/scripts/start-local" 2>&1) && fail "ran without a display"
grep -q "DISPLAY" <<<"$out" || fail "no-display message: $out"
[ ! -e "$data" ] || fail "the data directory was created without a display"

# 2. Port taken by another program (a second service on its own data directory): a message naming
# the port, a failing status, nothing started or created.
"$service" serve --data-dir "$work/other" --listen "127.0.0.1:$port" >/dev/null 2>&1 &
other=$!
pids+=("$other")
wait_for 20 port_open "$port" || fail "the occupying service did not listen"
out=$("$src/scripts/start-local" 2>&1) && fail "ran with its port taken"
grep -q "port $port .*taken" <<<"$out" || fail "port-taken message: $out"
[ ! -e "$data" ] || fail "the data directory was created although the port was taken"
kill "$other"
wait "$other" 2>/dev/null || true
wait_for 20 bash -c "! (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null" || fail "the occupying service stayed"

# Starts the launcher; sets launcher, app_pid, service_pid and password (from its output).
start() {
  log=$work/run$1.log
  "$src/scripts/start-local" >"$log" 2>&1 &
  launcher=$!
  pids+=("$launcher")
  wait_for 60 grep -q "^  password: " "$log" || { cat "$log"; echo "FAIL: run $1 printed no password"; exit 1; }
  password=$(sed -n 's/^  password: //p' "$log")
  wait_for 30 pgrep -P "$launcher" -x nuvora-redar >/dev/null || fail "run $1: the app did not start"
  app_pid=$(pgrep -P "$launcher" -x nuvora-redar || true)
  service_pid=$(pgrep -P "$launcher" -x redar-service || true)
  [ -n "$service_pid" ] || fail "run $1: no service beside the app"
  pids+=($app_pid $service_pid)
}

# Waits for the launcher to end and checks that it left neither the service nor the app behind.
ended() {
  local run=$1 expected=$2 status=0
  wait "$launcher" || status=$?
  [ "$status" -eq "$expected" ] || fail "run $run: launcher status $status, expected $expected"
  for p in $app_pid $service_pid; do
    if kill -0 "$p" 2>/dev/null; then fail "run $run: process $p still running"; fi
  done
  ! port_open "$port" || fail "run $run: the service still answers on $port"
}

# 3. First run creates the account; the printed password signs in; SIGTERM to the app ends it in the
# orderly way (status 0, passed on by the launcher) and stops the service.
start 1
first=$password
[ "$(status_of_login "$first")" = 200 ] || fail "run 1: the printed password does not sign in"
[ "$(status_of_login "not-$first")" = 401 ] || fail "run 1: a wrong password is not refused"
kill -TERM "$app_pid"
ended 1 0
[ "$(stat -c %a "$data")" = 700 ] || fail "service data directory mode $(stat -c %a "$data")"
[ "$(stat -c %a "$XDG_DATA_HOME/$id" 2>/dev/null || echo missing)" = 700 ] ||
  fail "the app's data directory is not 0700"

# 4. Second run: the account exists, so a new password replaces the old; Ctrl+C (SIGINT to the
# launcher's whole process group, as a terminal sends it) stops both processes.
start 2
[ "$password" != "$first" ] || fail "run 2 printed the same password"
[ "$(status_of_login "$password")" = 200 ] || fail "run 2: the new password does not sign in"
[ "$(status_of_login "$first")" = 401 ] || fail "run 2: the old password still signs in"
kill -INT -- "-$launcher"
ended 2 130
grep -q "drive service stopped" "$log" || fail "run 2: no word that the service stopped"

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "run command: refusals, two runs with working passwords, service stopped with the app"
