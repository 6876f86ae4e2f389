#!/usr/bin/env bash
# The desktop's side of sync, end to end: the real host (the probe build with the built UI) under
# Xvfb, on the private session bus of dbus-run-session (no systemd user manager there), the real
# reference service on loopback, and the real redar-sync, which the app runs by the absolute path
# REDAR_SYNC_PROGRAM names in place of the installed one (never looked up on PATH):
#   1. signing in hands the session to the sync service, which the app starts detached because no
#      user manager answers: its name gets an owner, its State leaves signed-out, the session store
#      holds the token the page got, the settings name the service and the account;
#   2. the title bar follows the State: "Aggiornato" once idle, "Non in linea" once the drive service
#      stops;
#   3. the panel's "Sincronizza ora" starts a pass (LastPass moves with nothing changed), and a file
#      made through the drive's API arrives in the folder with its bytes;
#   4. the status-bar menu's "Sincronizza ora" (its DBusMenu item clicked) starts a pass too;
#   5. a pass that would remove most of the synced files is held, the title bar's bar offers to let it
#      go on, and after the question the files go to the drive's trash;
#   6. "Cambia…" opens the desktop's folder chooser (GTK's dialog, answered by the probe) and the
#      folder picked becomes the synced one;
#   7. signing out ends the session: State signed-out, the token gone from the store;
#   8. another account signing in finds the folder the first one synced: the service refuses it, the
#      bar says so, and the folder picked next syncs for the new account;
#   9. the sync service outlives the window, in a session of its own, started in the root folder.
# Usage: run_host_sync_tests.sh <redar-host-probe-ui> <redar-service> <redar-sync> <host> <port>
set -uo pipefail
probe=$1 service=$2 sync=$3 host=$4 port=$5
here=$(cd "$(dirname "$0")" && pwd)

source "$here/../host_service/reference_service.sh"
make_private_home
export REDAR_SYNC_PROGRAM="$sync"
service_pid='' probe_pid='' sync_pid=''
stop() {
  for pid in $probe_pid $service_pid $sync_pid; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  rm -rf "$home"
}
trap stop EXIT

failures=0
verdict() {  # verdict <description> <what went wrong; empty when it held>
  if [[ -z $2 ]]; then
    echo "ok   - $1"
  else
    echo "FAIL - $1: $2"
    failures=$((failures + 1))
  fi
}
check_equal() { verdict "$1" "$([[ "$2" == "$3" ]] || echo "got '$2', expected '$3'")"; }
check() { verdict "$1" "$([[ "$2" == *"$3"* ]] || echo "expected to find '$3' in: $2")"; }

bus_name=cloud.nuvora.redar.Sync
property() {  # property <name>: the sync service's property as gdbus prints it, or nothing
  gdbus call --session --dest "$bus_name" --object-path /cloud/nuvora/redar/Sync \
    --method org.freedesktop.DBus.Properties.Get cloud.nuvora.redar.Sync1 "$1" 2>/dev/null
}
owner_pid() {  # the process that owns the sync service's name, or nothing
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetConnectionUnixProcessID "$bus_name" 2>/dev/null |
    sed -n 's/^(uint32 \([0-9]*\),)$/\1/p'
}
has_owner() { [[ -n $(owner_pid) ]]; }
state_is() { [[ $(property State) == "(<'$1'>,)" ]]; }
wait_for() {  # wait_for <what> <seconds> <command...>: until the command succeeds
  local what=$1 seconds=$2
  shift 2
  for _ in $(seq $((seconds * 10))); do "$@" && return 0; sleep 0.1; done
  verdict "$what" "timed out"
  return 1
}

start_reference_service "$service" "$host" "$port"
origin=http://$host:$port
folder="$HOME/Nuvora Redar"
name='Dal drive.txt'
text="scritto attraverso l'API $RANDOM"
sessions=$HOME/.local/state/nuvora-redar/sessions

check_equal "no sync service runs before the sign-in" "$(owner_pid)" ""
chosen="$home/Altra cartella" other_folder="$home/Cartella di Altro"
mkdir -p "$chosen" "$other_folder"
other_email=altro@example.test
other_password=$(head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')
printf '%s\n' "$other_password" | "$service" create-account --data-dir "$home/service-data" --email "$other_email" \
  >>"$home/account.log" 2>&1 || give_up "the service could not create the second account"
settings="{\"email\":\"$email\",\"password\":\"$password\",\"name\":\"$name\",\"text\":\"$text\","
settings+="\"other\":{\"email\":\"$other_email\",\"password\":\"$other_password\"},"
settings+="\"origin\":\"$origin\",\"chosen\":[\"$chosen\",\"$other_folder\"]}"
drive_script "$settings" "$here/sign_in_and_sync.js" >"$home/sync.js"
timeout 240 xvfb-run -a -s "-screen 0 1280x800x24" "$probe" --drive "$home/sync.js" \
  --choose-folder "$chosen" --choose-folder "$other_folder" >"$home/probe.out.log" 2>"$home/probe.log" &
probe_pid=$!

# 1. The session reaches the service the app started.
wait_for "the sync service's name on the bus" 60 has_owner
sync_pid=$(owner_pid)
check_equal "the app started redar-sync run --app" "$(tr '\0' ' ' <"/proc/$sync_pid/cmdline" 2>/dev/null)" \
  "$sync run --app "
wait_for "State idle" 60 state_is idle
sync_settings=$(cat "$XDG_CONFIG_HOME/nuvora-redar/sync.json" 2>/dev/null)
check "the settings name the account" "$sync_settings" "\"email\": \"$email\""
check "the settings name the service the app is built for" "$sync_settings" "\"service\": \"$origin\""
check_equal "the settings keep no token" "$(grep -c -i token <<<"$sync_settings")" 0
check_equal "the Folder property is the default folder" "$(property Folder)" "(<'$folder'>,)"

# 3. The file made through the API arrives in the folder.
wait_for "the file made through the API in the folder" 90 test -f "$folder/$name"
check_equal "it holds the bytes made through the API" "$(cat "$folder/$name" 2>/dev/null)" "$text"

# The session store holds the token the page got (read before the sign-out forgets it); the token
# is on no command line and in no log of the app's.
token=$(python3 -c 'import json,sys
for s in json.load(open(sys.argv[1])):
    if s["email"] == sys.argv[2]: print(s["token"])' "$sessions" "$email" 2>/dev/null)
stored=$(printf '%s' "$token" | sha256sum | cut -d' ' -f1)
if [[ -n $token ]]; then
  check_equal "the token is on no command line" "$(grep -l -F -- "$token" /proc/[0-9]*/cmdline 2>/dev/null)" ""
fi

# 4. The status-bar menu's "Sincronizza ora", with nothing changed and the service quiet, makes a pass.
last_pass() { property LastPass | sed -n 's/^(<int64 \([0-9]*\)>,)$/\1/p'; }
quiet_since=''
settled() {  # idle, and LastPass the same for two seconds
  local now
  now="$(last_pass)"
  state_is idle || { quiet_since=''; return 1; }
  if [[ ${quiet_since%% *} != "$now" ]]; then quiet_since="$now $SECONDS"; return 1; fi
  ((SECONDS - ${quiet_since##* } >= 2))
}
tray_click() {  # tray_click <label>: the status items' menu item with that label, clicked as a tray does
  local item id
  for item in $(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.ListNames | grep -o "org.kde.StatusNotifierItem-[0-9]*-[0-9]*"); do
    id=$(gdbus call --session --dest "$item" --object-path /MenuBar --method com.canonical.dbusmenu.GetLayout \
      -- 0 -1 [] 2>/dev/null | python3 -c 'import re, sys
found = re.search(r"<\((\d+), \{[^}]*.label.: <.%s.>" % re.escape(sys.argv[1]), sys.stdin.read())
print(found.group(1) if found else "")' "$1")
    if [[ -n $id ]]; then
      gdbus call --session --dest "$item" --object-path /MenuBar --method com.canonical.dbusmenu.Event \
        -- "$id" clicked "<''>" 0 >/dev/null && return 0
    fi
  done
  return 1
}
if wait_for "the sync service to settle" 30 settled; then
  before=$(last_pass)
  check_equal "the status-bar menu has \"Sincronizza ora\"" "$(tray_click 'Sincronizza ora' && echo clicked)" clicked
  moved() { (($(last_pass) > before)); }
  wait_for "the pass the status-bar menu asked for" 30 moved
fi

# 5. Most of the folder's files removed at once: held until the user lets it go on in the app.
for i in $(seq 12); do printf 'copia %s\n' "$i" >"$folder/scarto $i.txt"; done
wait_for "the twelve files synced" 30 settled
trash_count() {
  curl -s -H "Authorization: Bearer $token" "$origin/api/redar/files?deleted=true" |
    python3 -c 'import json, sys; print(len(json.load(sys.stdin).get("files") or []))'
}
check_equal "the drive's trash is empty before" "$(trash_count)" 0
rm "$folder"/scarto*.txt
wait_for "State held" 30 state_is held
held_message=$(property Message)
check_equal "while held nothing went to the drive's trash" "$(trash_count)" 0
moved_on() { state_is idle && (($(trash_count) == 12)); }
wait_for "the held pass gone on" 60 moved_on
check_equal "once let go on, the twelve files are in the drive's trash" "$(trash_count)" 12

# 8. The other account syncs the folder it picked after the refusal; then
# 2. the drive service stops: the title bar says "Non in linea" (the page waits for it).
other_syncs() {
  state_is idle && [[ $(property Folder) == "(<'$other_folder'>,)" ]] &&
    grep -q "\"email\": \"$other_email\"" "$XDG_CONFIG_HOME/nuvora-redar/sync.json"
}
wait_for "the other account syncing the folder it picked" 90 other_syncs
kill "$service_pid" && wait "$service_pid" 2>/dev/null
service_pid=''
wait "$probe_pid"
status=$?
probe_pid=''
report=$(grep '^TITLE REPORT ' "$home/probe.out.log" | tail -1)
check_equal "the run ends with status 0" "$status" 0
check "every step in the page went through" "$report" '"afterSecondSignOut":"signed-out"'
check "the first sign-out ended the session" "$report" '"afterSignOut":"signed-out"'
check "the title bar said \"Aggiornato\" as the sync status" "$report" '"button:Aggiornato"'
check "the title bar said \"Non in linea\" once the drive service stopped" "$report" '"button:Non in linea"'
check "the panel's \"Sincronizza ora\" started a pass" "$report" '"passAsked":true'
check "the panel names the default folder" "$report" "\"panelFolder\":\"$folder\""
check "the file was made through the API" "$report" '"madeThroughApi":201'
token_sha=$(sed -n 's/.*"tokenSha256":"\([0-9a-f]*\)".*/\1/p' <<<"$report")
check_equal "the session store held the token the page signed in with" "$stored" "${token_sha:-none}"

check "the bar said the pass is held" "$report" '"heldBar":"La sincronizzazione è in attesa: rimuoverebbe'
check "the question asked before the removal" "$report" '"heldQuestion":"Rimuovere'
check "the service's message was the held pass's" "$held_message" "remove"

# 6. The folder picked in the chooser is the synced one.
check "the desktop's folder chooser was opened" "$(grep '^CHOOSER ' "$home/probe.out.log")" "CHOOSER Cartella da sincronizzare"
check "the panel shows the folder picked" "$report" "\"panelFolderAfter\":\"$chosen\""
check "the first account synced there" "$(ls -A "$chosen")" "$name"

check "the bar said the folder is another account's" "$report" '"otherAccountBar":"La cartella è già sincronizzata con un altro account'
check "the panel shows the other account's folder" "$report" "\"otherFolder\":\"$other_folder\""
check "the bar went once the other account synced" "$report" '"refusalGone":true'
check_equal "the Folder property is the folder picked last" "$(property Folder)" "(<'$other_folder'>,)"
check "the settings keep the folder picked last" "$(cat "$XDG_CONFIG_HOME/nuvora-redar/sync.json" 2>/dev/null)" \
  "\"folder\": \"$other_folder\""

# 7. and 9. The sign-outs ended the sessions; the service outlived the window.
check_equal "the sync service still runs after the window closed" "$(owner_pid)" "$sync_pid"
check_equal "State is signed-out" "$(property State)" "(<'signed-out'>,)"
check_equal "the app logged no token" "$(grep -l -F -- "${token:-no token}" "$home"/probe*.log)" ""
check_equal "both accounts' tokens are gone from the store" \
  "$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))))' "$sessions" 2>/dev/null)" 0
check_equal "it runs in a session of its own" "$(ps -o sid= -p "$sync_pid" | tr -d ' ')" "$sync_pid"
check_equal "it runs in the root folder" "$(readlink "/proc/$sync_pid/cwd")" "/"

if ((failures > 0)); then
  echo "--- report: $report"
  print_logs
  exit 1
fi
