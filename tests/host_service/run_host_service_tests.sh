#!/usr/bin/env bash
# Runs the host with the built UI under Xvfb against the reference service on loopback, in a private
# home with a fresh service data directory, on the session bus that dbus-run-session gives it:
#   1. sign in through the UI, the listing appears, a file uploaded by a drop is listed, "Scarica"
#      twice saves it twice into the XDG download folder ("name.ext", then "name (1).ext") with the
#      right bytes and a notification each, addresses of other schemes are never downloaded, and a
#      link the service refuses leaves no file and is reported as failed;
#   2. after a restart the main view appears without signing in again and lists the file;
#   3. right clicks delivered as the mouse's: on a row the app's own menu opens and WebKit's never
#      does, in the search field exactly the Italian editing menu, elsewhere no menu of WebKit's even
#      where the page does not take the click, and "Ispeziona elemento" only with developer extras on;
#      the field's "Taglia", "Annulla" and "Ripeti" do their work; the document is never loaded again.
# With "https" the service speaks TLS with a server certificate of an authority this run makes, and
# the probe (built with a UI bound to https://<host>:<port>) is told to trust that certificate for
# <host>; then
#   4. the same probe without that trust gets no further than the sign-in view ("Errore di
#      connessione") and a download from the service fails on the certificate;
#   5. the shipped app (<nuvora-redar>) never asks WebKit to accept a certificate.
# Usage: run_host_service_tests.sh <redar-host-probe-ui> <redar-service> <notification-recorder> <host> <port>
#                                  [https <nuvora-redar>]
# REDAR_HS_TLS_TERMINATOR=socat (local runs only) puts socat's TLS in front of a plain service.
set -uo pipefail
probe=$1 service=$2 recorder=$3 host=$4 port=$5 scheme=${6:-http} app=${7:-}
here=$(cd "$(dirname "$0")" && pwd)

source "$here/reference_service.sh"
make_private_home
trust=()
if [[ $scheme == https ]]; then
  make_test_authority "$host"
  trust=(--trust-certificate "$tls_cert" "$host")
fi
service_pid='' recorder_pid=''
stop() {
  for pid in $service_pid $recorder_pid; do  # service_pid: the service, and socat in front of it if any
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
origin=$scheme://$host:$port
if [[ ${REDAR_HS_TLS_TERMINATOR:-} != socat ]]; then
  check_equal "the service serves the origin the UI is built for" "$service_origin" "$origin"
fi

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
refused_link="$origin/api/download/forged?expires=1&sig=00"
settings="{\"email\":\"$email\",\"password\":\"$password\",\"name\":\"$name\","
settings+="\"bytesBase64\":\"$(base64 -w0 "$expected")\",\"refusedLink\":\"$refused_link\"}"
run_probe first sign_in_and_download.js "$settings" --downloads 3 --await-lines "$notifications" 3 "${trust[@]}"
report=$(grep '^TITLE REPORT ' <<<"$out" || true)
check_equal "the first run ends with status 0" "$status" 0
check "no token is stored before the first sign-in" "$report" '"tokenAtStart":null'
check "signing in through the sign-in view shows the main view with its listing" "$report" '"signedIn":true'
check "the token is kept in local storage" "$report" '"tokenStored":true'
check "a file dropped on the main view is uploaded and listed" "$report" '"listed":true'
opened='"opened":['
# The download links are the service's own addresses (socat in front of a plain service cannot
# change them); the refused one is this run's origin.
link_scheme=${service_origin%%:*}
for opened_scheme in file data about "$link_scheme" "$link_scheme" "$scheme"; do
  opened+="{\"scheme\":\"$opened_scheme\",\"returned\":\"null\"},"
done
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
if [[ $scheme == https ]]; then
  failed=$(grep '^DOWNLOAD-FAILED' "$home/first.out.log")
  check_equal "with the trust only the refused link fails" "$(grep -c . <<<"$failed")" 1
  check_absent "with the trust the refused link reaches the service over TLS" "$failed" "TLS certificate"
fi

# Second run: the stored token brings the main view back without signing in.
run_probe second after_restart.js "{\"name\":\"$name\"}" "${trust[@]}"
report=$(grep '^TITLE REPORT ' <<<"$out" || true)
check_equal "the second run ends with status 0" "$status" 0
check "the token survived the restart" "$report" '"tokenAtStart":true'
check "the main view appears without signing in again" "$report" '"mainView":true'
check "it lists the file of the first run" "$report" '"listed":true'
check_absent "every step in the page went through" "$report" '"error"'
check "the sign-in view is gone" "$report" '"signInGone":true'
check_equal "nothing more was downloaded" "$(cd "$downloads" 2>/dev/null && ls -A | wc -l)" 2

# Third run: right clicks. Each place reports "appMenu signal actions shown": the app's menu's name
# (or null), whether WebKit went on to show a menu, its items' stock actions, and the GTK menu's labels.
run_probe third context_menu.js "{\"name\":\"$name\"}" "${trust[@]}"
report=$(grep '^TITLE REPORT ' <<<"$out" || true)
check_equal "the right-click run ends with status 0" "$status" 0
check_absent "every step in the page went through" "$report" '"error"'
editing_labels='"Annulla","Ripeti","-","Taglia (off)","Copia (off)","Incolla","Elimina (off)","-","Seleziona tutto"'
editing_actions='"custom","custom","sep","cut","copy","paste","delete","sep","select-all"'
no_menu='"signal":false,"actions":[],"shown":[]'
clicked=$(grep '^RIGHT-CLICKED ' <<<"$out" || true)
while IFS='|' read -r place expected what; do
  check "$what" "$(grep "^RIGHT-CLICKED $place " <<<"$clicked")" "{$expected}"
done <<CASES
row|"appMenu":"Azioni per $name",$no_menu|a right click on a row opens the app's menu and no menu of WebKit's
belowRows|"appMenu":"Azioni",$no_menu|a right click below the rows opens the app's menu for the listing and no menu of WebKit's
leftAlone|"appMenu":null,$no_menu|where the page does not take the click, WebKit shows no menu either
searchField|"appMenu":null,"signal":true,"actions":[$editing_actions],"shown":[$editing_labels]|in the search field, exactly the Italian editing menu, nothing copyable while nothing is selected
leftAloneDevtools|"appMenu":null,"signal":true,"actions":["inspect-element"],"shown":["Ispeziona elemento"]|with developer extras on, "Ispeziona elemento" alone outside text fields
searchFieldDevtools|"appMenu":null,"signal":true,"actions":[$editing_actions,"sep","inspect-element"],"shown":[$editing_labels,"-","Ispeziona elemento"]|with developer extras on, "Ispeziona elemento" after the editing menu
searchFieldSelected|"appMenu":null,"signal":true,"actions":[$editing_actions],"shown":["Annulla","Ripeti","-","Taglia","Copia","Incolla","Elimina","-","Seleziona tutto"]|with the field's text selected, "Taglia", "Copia" and "Elimina" can run
CASES
typed=${name:0:4}
check "\"Taglia\" cuts the selected text, \"Annulla\" brings it back, \"Ripeti\" cuts it again" "$report" \
  "\"edits\":[\"Taglia:\",\"Annulla:$typed\",\"Ripeti:\"]"
check_absent "no menu offers to reload the document" "$clicked" '"reload"'
check "every place was clicked" "$report" \
  '"clicked":["row","searchField","belowRows","leftAlone","leftAloneDevtools","searchFieldDevtools","searchFieldSelected"]'
check_equal "the document was loaded once and never again" "$(grep -c '^COMMITTED ' <<<"$out")" 1

if [[ $scheme == https ]]; then
  # Fourth run, in a data directory of its own (no token) and without the trust: the certificate of
  # this run's authority is refused like any other the system does not know.
  settings="{\"email\":\"$email\",\"password\":\"$password\",\"link\":\"$origin/api/download/x?expires=1&sig=00\"}"
  XDG_DATA_HOME=$home/data-untrusted run_probe untrusted sign_in_refused.js "$settings" --downloads 1
  report=$(grep '^TITLE REPORT ' <<<"$out" || true)
  check_equal "the run without the trust ends with status 0" "$status" 0
  check "without the trust the sign-in fails as a connection error" "$report" '"loginError":"Errore di connessione"'
  check "without the trust the main view never appears" "$report" '"signedIn":false'
  check_absent "every step in the page went through" "$report" '"error"'
  check "without the trust a download from the service fails on its certificate" \
    "$(grep '^DOWNLOAD-FAILED' <<<"$out")" "Unacceptable TLS certificate"
  check_equal "nothing more was downloaded" "$(cd "$downloads" 2>/dev/null && ls -A | wc -l)" 2

  # Only test harnesses link the hook: the shipped app's imports never name WebKit's call.
  for binary in "$probe" "$app"; do
    imports=$(nm -D --undefined-only "$binary" 2>/dev/null | grep -c ' webkit_web_context_allow_tls_certificate_for_host')
    expected=0
    [[ $binary == "$probe" ]] && expected=1
    check_equal "$(basename "$binary") imports webkit_web_context_allow_tls_certificate_for_host $expected time(s)" \
      "$imports" "$expected"
  done
fi

if ((failures > 0)); then
  print_logs
  exit 1
fi
