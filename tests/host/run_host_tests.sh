#!/usr/bin/env bash
# Runs the host probe under Xvfb with WebKitGTK in a private home and checks what the page observed:
# the policy applied, the bridge's refusals, host events, the link opener, persistent local storage,
# the window's geometry, the view kept at the internal origin, the bridge kept from other origins and
# the exit statuses of the ways the process ends.
# Usage: run_host_tests.sh <redar-host-probe> <nuvora-redar> <identifier> <redar-clipboard-watch>
set -uo pipefail
probe=$1 shipped=$2 identifier=$3 watch=$4
here=$(cd "$(dirname "$0")" && pwd)

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache XDG_CONFIG_HOME=$home/config
export XDG_RUNTIME_DIR=$home/run XDG_DATA_DIRS=$home/data:/usr/share
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME" && chmod 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS

# The system's handler for https addresses, as the URL-opening service finds it: records the address.
opened=$home/opened.txt
cat >"$home/record-url" <<SCRIPT
#!/bin/sh
printf '%s\n' "\$1" >>"$opened"
SCRIPT
chmod +x "$home/record-url"
cat >"$XDG_DATA_HOME/applications/record-url.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Record URL
Exec=$home/record-url %u
MimeType=x-scheme-handler/https;x-scheme-handler/http;
NoDisplay=true
DESKTOP
printf '[Default Applications]\nx-scheme-handler/https=record-url.desktop\nx-scheme-handler/http=record-url.desktop\n' \
  >"$XDG_CONFIG_HOME/mimeapps.list"

failures=0
check() {  # check <description> <haystack> <needle>
  if [[ "$2" == *"$3"* ]]; then
    echo "ok   - $1"
  else
    echo "FAIL - $1: expected to find '$3'"
    failures=$((failures + 1))
  fi
}
check_status() {  # check_status <description> <actual> <expected>
  if [[ "$2" == "$3" ]]; then echo "ok   - $1"; else echo "FAIL - $1: status $2, expected $3"; failures=$((failures + 1)); fi
}

run_probe() {  # run_probe <end-by>; sets $out and $status
  out=$(timeout 60 xvfb-run -a -s "-screen 0 1280x800x24" "$probe" --end-by "$1" 2>"$home/stderr")
  status=$?
}

# First run: everything the page sees, ended by closing the window.
run_probe close
report=$(grep '^TITLE REPORT ' <<<"$out" || true)
check_status "closing the window ends the process with status 0" "$status" 0
check "the document loads and its module runs" "$report" '"module":true'
check "an inline script is refused" "$report" '"inline":"refused"'
check "the nonce'd style element applies" "$report" '"nonceStyle":"rgb(1, 2, 3)"'
check "a style element added at run time without the nonce does not apply" "$report" '"lateStyle":"rgb(0, 0, 0)"'
check "local storage starts empty" "$report" '"storage":"empty"'
check "a command the table refuses rejects the promise, naming the command" "$report" \
  '"refused":"err:command window:set-title not allowed"'
check "a granted command the host does not implement says so" "$report" \
  '"unsupported":"err:command app:version is not supported by this host"'
check "open refuses an address the rule does not allow" "$report" '"badUrl":"err:opener:open refused'
check "a call without this process's key does not run" "$report" \
  'command event:emit refused: the host bridge key does not match\",\"id\":2}'
check "a host event reaches the page's listener with its payload" "$report" '"event":"probe-event:{\"n\":7}"'
check "fetch to an origin outside connect-src is refused by the policy" "$report" '"connect":"failed"'
check "the refusal is a connect-src violation" "$report" 'connect-src'
check "window.open opens no window" "$report" '"windowOpen":"null"'
check "the link opener keeps the page where it is" "$report" '"location":"redar://localhost/"'
check "a press on the bare marked element drags; a child, an unmarked one, another button or a double click do not" \
  "$report" '"drag":"drag,page,page,page,page"'
check "links without a new-window target or with a local address stay with the page" "$report" '"links":"page,page"'
check "the web view shows 900 x 620" "$report" '"size":"900x620"'
check "the window is centred on the 1280 x 800 screen and titled" "$out" 'WINDOW 190 90 900 620 Nuvora Redar'
sleep 0.5
check "the link opener handed the address to the system's handler" "$(cat "$opened" 2>/dev/null)" \
  'https://example.test/help'
check "the web view's data directory is private" "$(stat -c %a "$XDG_DATA_HOME/$identifier")" 700
check "the web view's cache directory is private" "$(stat -c %a "$XDG_CACHE_HOME/$identifier")" 700

# Second run: local storage survived; Ctrl+Q quits with status 0.
run_probe ctrl-q
check "a value put in local storage is there after a restart" "$(grep '^TITLE REPORT ' <<<"$out")" '"storage":"kept"'
check_status "Ctrl+Q ends the process with status 0" "$status" 0

# Ctrl+W closes the window, which ends the process with status 0.
run_probe ctrl-w
check_status "Ctrl+W ends the process with status 0" "$status" 0

# The view stays at the internal origin, and only its documents reach the host: a link without a
# target, a script setting the location and a file:// load (as a dropped file asks for) leave the page
# in place; a document of another origin gets no bridge, and its messages are refused even with this
# process's key, also while it navigates to the internal origin and posts at once.
: >"$opened"
out=$(timeout 90 xvfb-run -a -s "-screen 0 1280x800x24" "$probe" --end-by close --guard "$here/foreign.html" \
  2>"$home/stderr")
status=$?
check_status "the guarded run ends with status 0" "$status" 0
check "a link without a target, a script setting the location and a file:// load leave the page in place" \
  "$out" 'TITLE STAYED redar://localhost/ yes'
others=$(grep '^COMMITTED ' <<<"$out" | grep -v -x -e 'COMMITTED redar://localhost/' \
  -e 'COMMITTED https://foreign.example.test/' || true)
check_status "no document of another address is committed but the one the test puts in" "${others:-none}" none
check "a document of another origin gets no bridge" "$out" '"bridge":"undefined"'
check "its message with this process's key is refused" "$out" '"withKey":"command event:emit not allowed"'
check_status "after it navigated to the internal origin the page reports again" \
  "$(grep -c '^TITLE REPORT ' <<<"$out")" 2
sleep 0.5
race=$(grep -c 'race-' "$opened" 2>/dev/null)
check_status "what it posted while navigating to the internal origin was refused" "${race:-0}" 0

# The clipboard: the page's own, and the host's command, whose text another client of the display
# reads back while the probe stays up (after its report, until the reader has ended).
link='https://drive.example.test/s/Copia-è'
timeout 60 xvfb-run -a -s "-screen 0 1280x800x24" sh -c \
  '"$1" --await-lines "$7" 1 >"$3" 2>"$4" & probe=$!; "$2" 30 "$5" >"$6"; seen=$?; echo $seen >"$7"; wait $probe
   exit $seen' \
  sh "$probe" "$watch" "$home/clipboard-probe.txt" "$home/stderr" "$link" "$home/clipboard-seen.txt" "$home/read.txt"
check_status "another client of the display reads the link the page copied through the host" "$?" 0
out=$(cat "$home/clipboard-probe.txt")
report=$(grep '^TITLE CLIPBOARD ' <<<"$out" || true)
check "the command hands the link over" "$report" '"link":"ok:true"'
check "it takes a text of 8 KiB and refuses one byte more, control characters, empty text and a number" \
  "$report" '{"bound":"ok:","overBound":"err","lineFeed":"err","nul":"err","escape":"err","nextLine":"err","empty":"err","number":"err",'
echo "# the page's clipboard at the internal origin:" \
  "$(grep -o '"clipboardApi":.*"inClick":{[^}]*}' <<<"$report")"
echo "# the texts the display's clipboard held in turn:"; sed 's/^/#   /' "$home/clipboard-seen.txt"

# The shipped executable without a display: a clear report and status 101, no crash.
err=$(env -u DISPLAY -u WAYLAND_DISPLAY "$shipped" 2>&1 >/dev/null)
check_status "without a display the host ends with status 101" "$?" 101
check "without a display the host says so" "$err" "error while running Nuvora Redar: cannot open a display"

if ((failures > 0)); then
  echo "--- probe output"; echo "$out"; echo "--- probe stderr"; cat "$home/stderr"
  exit 1
fi
