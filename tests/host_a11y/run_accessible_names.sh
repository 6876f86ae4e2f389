#!/usr/bin/env bash
# The real host (the probe build with the built UI) read over AT-SPI, as a screen reader reads it, on
# the private session bus of dbus-run-session and its accessibility bus, under Xvfb, against the
# reference service on loopback: the names of the sign-in view on a fresh start; then, signed in, the
# names of the main view, "Nuova cartella" pressed through its accessible action, and the names of
# the new-folder bar. The expected names are the table accessible_names.tsv.
# Usage: run_accessible_names.sh <redar-host-probe-ui> <redar-service> <redar-test-accessible-names> <host> <port>
set -uo pipefail
probe=$1 service=$2 checker=$3 host=$4 port=$5
here=$(cd "$(dirname "$0")" && pwd)
table=$here/accessible_names.tsv
app=$(basename "$probe")

source "$here/../host_service/reference_service.sh"
make_private_home
# The session bus starts the accessibility bus on demand with its own environment: give it this run's
# private home, so that its socket is this run's alone and no other run on the machine can take it.
dbus-update-activation-environment HOME XDG_RUNTIME_DIR XDG_CACHE_HOME XDG_DATA_HOME XDG_CONFIG_HOME
service_pid='' probe_pid=''
stop_probe() {
  [[ -n "$probe_pid" ]] && kill "$probe_pid" 2>/dev/null && wait "$probe_pid" 2>/dev/null
  probe_pid=''
}
stop() {
  stop_probe
  [[ -n "$service_pid" ]] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  rm -rf "$home"
}
trap stop EXIT
unset NO_AT_BRIDGE  # the toolkit's bridge to the accessibility bus stays on

failures=0
check_names() {  # check_names <view> [checker options...]
  local view=$1
  shift
  "$checker" --app "$app" --table "$table" --view "$view" "$@" || failures=$((failures + 1))
}

start_reference_service "$service" "$host" "$port"

# A fresh start: the sign-in view.
"$probe" --end-by none >"$home/sign-in.out.log" 2>"$home/sign-in.log" &
probe_pid=$!
check_names sign-in
stop_probe

# Signed in through the UI: the main view, then the new-folder bar opened through AT-SPI.
drive_script "{\"email\":\"$email\",\"password\":\"$password\"}" "$here/sign_in.js" >"$home/sign_in.js"
"$probe" --end-by none --drive "$home/sign_in.js" >"$home/main.out.log" 2>"$home/main.log" &
probe_pid=$!
for _ in $(seq 600); do
  grep -q '^TITLE REPORT ' "$home/main.out.log" && break
  kill -0 "$probe_pid" 2>/dev/null || give_up "the host ended before signing in"
  sleep 0.1
done
grep -q '^TITLE REPORT {"signedIn":true}' "$home/main.out.log" || give_up "signing in through the UI failed"
check_names main --press "Nuova cartella"
check_names new-folder
stop_probe

if ((failures > 0)); then
  print_logs
  exit 1
fi
