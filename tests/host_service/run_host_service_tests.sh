#!/usr/bin/env bash
# Runs the host with the built UI under Xvfb against the reference service on loopback, in a private
# home with a fresh service data directory, on the session bus that dbus-run-session gives it:
#   1. sign in through the UI, the listing appears, a file uploaded by a drop is listed, "Scarica"
#      twice saves it twice into the XDG download folder ("name.ext", then "name (1).ext") with the
#      right bytes and a notification each, addresses of other schemes are never downloaded, and a
#      link the service refuses leaves no file and is reported as failed;
#   2. after a restart the main view appears without signing in again and lists the file.
# Usage: run_host_service_tests.sh <redar-host-probe-ui> <redar-service> <notification-recorder> <host> <port>
set -uo pipefail
probe=$1 service=$2 recorder=$3 host=$4 port=$5
here=$(cd "$(dirname "$0")" && pwd)

source "$here/reference_service.sh"
make_private_home
service_pid='' recorder_pid=''
stop() {
  for pid in $service_pid $recorder_pid; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  rm -rf "$home"
}
trap stop EXIT
# The download folder comes from the user's XDG settings, as on a desktop: not ~/Downloads.
downloads=$home/Scaricati
printf 'XDG_DOWNLOAD_DIR="$HOME/Scaricati"\n' >"$XDG_CONFIG_HOME/user-dirs.dirs"

failures=0
check() {  # check <description> <haystack> <needle>
  if [[ "$2" == *"$3"* ]]; then
    echo "ok   - $1"
  else
    echo "FAIL - $1: expected to find '$3' in: $2"
    failures=$((failures + 1))
  fi
}
check_absent() {  # check_absent <description> <haystack> <needle>
  if [[ "$2" != *"$3"* ]]; then
    echo "ok   - $1"
  else
    echo "FAIL - $1: did not expect '$3' in: $2"
    failures=$((failures + 1))
  fi
}
check_equal() {  # check_equal <description> <actual> <expected>
  if [[ "$2" == "$3" ]]; then
    echo "ok   - $1"
  else
    echo "FAIL - $1: got '$2', expected '$3'"
    failures=$((failures + 1))
  fi
}

# The service: a fresh data directory with one account.
start_reference_service "$service" "$host" "$port"

# A notification server on the private bus that records what it is told.
notifications=$home/notifications.txt
"$recorder" "$notifications" >"$home/recorder.log" 2>&1 &
recorder_pid=$!
for _ in $(seq 100); do grep -q READY "$home/recorder.log" && break; sleep 0.1; done
grep -q READY "$home/recorder.log" || give_up "the notification recorder did not start"

# The file the UI uploads: random bytes under a name with a space, handed to the page as Base64.
name='Relazione finale.dat'
expected=$home/expected.dat
head -c 48000 /dev/urandom >"$expected"

run_probe() {  # run_probe <name> <script> <settings JSON> [probe options...]; sets $out, $status
  local run=$1 script=$2 settings=$3
  shift 3
  drive_script "$settings" "$here/$script" >"$home/$run.js"
  out=$(timeout 120 xvfb-run -a -s "-screen 0 1280x800x24" "$probe" --drive "$home/$run.js" "$@" 2>"$home/$run.log")
  status=$?
  echo "$out" >"$home/$run.out.log"
}

# First run: sign in, upload, two downloads, three addresses of other schemes, one refused link.
refused_link="http://$host:$port/api/download/forged?expires=1&sig=00"
settings="{\"email\":\"$email\",\"password\":\"$password\",\"name\":\"$name\","
settings+="\"bytesBase64\":\"$(base64 -w0 "$expected")\",\"refusedLink\":\"$refused_link\"}"
run_probe first sign_in_and_download.js "$settings" --downloads 3 --await-lines "$notifications" 3
report=$(grep '^TITLE REPORT ' <<<"$out" || true)
check_equal "the first run ends with status 0" "$status" 0
check "no token is stored before the first sign-in" "$report" '"tokenAtStart":null'
check "signing in through the sign-in view shows the main view with its listing" "$report" '"signedIn":true'
check "the token is kept in local storage" "$report" '"tokenStored":true'
check "a file dropped on the main view is uploaded and listed" "$report" '"listed":true'
opened='"opened":['
for scheme in file data about http http http; do opened+="{\"scheme\":\"$scheme\",\"returned\":\"null\"},"; done
check "window.open never opens a window, whatever the address" "$report" "${opened%,}]"
check "the main view stays on the internal origin" "$report" '"location":"redar://localhost/"'
check_absent "every step in the page went through" "$report" '"error"'

downloaded=$(cd "$downloads" 2>/dev/null && ls -A | LC_ALL=C sort | tr '\n' '/')
check_equal "exactly the two saved downloads are in the XDG download folder, the second under a unique name" \
  "$downloaded" "${name%.dat} (1).dat/$name/"
for file in "$name" "${name%.dat} (1).dat"; do
  if cmp -s "$expected" "$downloads/$file"; then
    echo "ok   - \"$file\" holds the uploaded bytes"
  else
    echo "FAIL - \"$file\" does not hold the uploaded bytes"
    failures=$((failures + 1))
  fi
done
told=$(cat "$notifications" 2>/dev/null)
check "a notification says the first file is saved, and where" "$told" \
  "Download completato|$name è stato salvato in $downloads"
check "a notification says the second file is saved under its unique name" "$told" \
  "Download completato|${name%.dat} (1).dat è stato salvato in $downloads"
check "a notification says the refused link could not be downloaded" "$told" \
  "Download non riuscito|Impossibile scaricare forged"
check_equal "one notification per download" "$(grep -c . <<<"$told")" 3

# Second run: the stored token brings the main view back without signing in.
run_probe second after_restart.js "{\"name\":\"$name\"}"
report=$(grep '^TITLE REPORT ' <<<"$out" || true)
check_equal "the second run ends with status 0" "$status" 0
check "the token survived the restart" "$report" '"tokenAtStart":true'
check "the main view appears without signing in again" "$report" '"mainView":true'
check "it lists the file of the first run" "$report" '"listed":true'
check_absent "every step in the page went through" "$report" '"error"'
check "the sign-in view is gone" "$report" '"signInGone":true'
check_equal "nothing more was downloaded" "$(cd "$downloads" 2>/dev/null && ls -A | wc -l)" 2

if ((failures > 0)); then
  print_logs
  exit 1
fi
