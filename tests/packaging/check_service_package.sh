#!/usr/bin/env bash
# Usage: check_service_package.sh BUILD_DIR CPACK
# Packs the build and checks the drive service's package, nuvora-redar-service: its control fields
# and dependencies, exactly the files it should hold (the executable, the systemd unit, the sysusers.d
# entry, the settings file as its only conffile, the copyright and changelog), its maintainer scripts,
# lintian, the unit under systemd-analyze (verify, and a security exposure of at most 2.0), and that
# the unit's parts name each other consistently. systemd cannot start the unit here, so the packaged
# executable is then started by hand with the command line the unit gives it (the settings file
# expanded the way systemd expands it), as an unprivileged user on a fresh data directory: an account
# made with the administration command signs in over loopback, and SIGTERM ends the service cleanly.
set -euo pipefail
build=$(realpath "$1") cpack=$2
package=nuvora-redar-service
work=$(mktemp -d)
service_pid=
cleanup() {
  [ -z "$service_pid" ] || kill "$service_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# shellcheck source-path=SCRIPTDIR source=deb_checks.sh
. "$(dirname "$0")/deb_checks.sh"
finish() {
  if [ "$failures" -gt 0 ]; then
    echo "$failures failure(s)"
    exit 1
  fi
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
(cd "$work" && "$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$work/pkg" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; echo "FAIL: cpack"; exit 1; }
deb=$work/pkg/${package}_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { echo "FAIL: no $(basename "$deb"), got: $(ls "$work/pkg")"; exit 1; }

# Control fields and dependencies.
[ "$(dpkg-deb -f "$deb" Package)" = "$package" ] || fail "Package is $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version is $(dpkg-deb -f "$deb" Version), not $version"
depends_name "$deb" libsodium23 libsqlite3-0 libexpat1 libc6 systemd
depends_satisfied "$deb"
no_lintian_errors "$deb"

# Exactly these files.
unit_path=/lib/systemd/system/$package.service
env_path=/etc/$package/service.env
sysusers_path=/usr/lib/sysusers.d/$package.conf
diff <(deb_files "$deb") <(sort <<EOF
/usr/bin/redar-service
$unit_path
$sysusers_path
$env_path
/usr/share/doc/$package/copyright
/usr/share/doc/$package/changelog.gz
EOF
) >"$work/files.diff" || fail "the package's files differ from the expected ones: $(cat "$work/files.diff")"

root=$work/root
dpkg-deb -x "$deb" "$root"
control=$work/control
dpkg-deb -e "$deb" "$control"
mode() { stat -c %a "$1"; }
[ "$(mode "$root/usr/bin/redar-service")" = 755 ] || fail "redar-service has mode $(mode "$root/usr/bin/redar-service")"
[ "$(mode "$root$env_path")" = 644 ] || fail "service.env has mode $(mode "$root$env_path")"
[ "$(cat "$control/conffiles" 2>/dev/null)" = "$env_path" ] ||
  fail "conffiles is not exactly $env_path: $(cat "$control/conffiles" 2>/dev/null)"
for script in postinst prerm postrm; do
  if [ ! -x "$control/$script" ]; then
    fail "no executable $script"
  elif ! out=$(sh -n "$control/$script" 2>&1); then
    fail "$script does not parse: $out"
  fi
done
# The packaged binary is this version's.
out=$("$root/usr/bin/redar-service" --version) || fail "redar-service --version failed"
[ "$out" = "redar-service $version" ] || fail "redar-service --version printed '$out'"

# The unit: its settings as systemd reads them (the last assignment of a key wins).
unit=$root$unit_path
setting() { sed -n "s/^$1=//p" "$unit" | tail -n1; }
user=$(setting User)
[ -n "$user" ] && [ "$user" != root ] || fail "the unit runs as '${user:-root}'"
grep -qE "^u $user " "$root$sysusers_path" || fail "sysusers.d does not create the unit's user $user"
[ "$(setting EnvironmentFile)" = "$env_path" ] || fail "EnvironmentFile is $(setting EnvironmentFile), not $env_path"
state_dir=/var/lib/$(setting StateDirectory)
grep -q "install -d -m 0700 -o $user -g $user $state_dir\$" "$control/postinst" ||
  fail "postinst does not make $state_dir for $user"
read -r -a exec_start <<<"$(setting ExecStart)"
[ "${exec_start[0]}" = /usr/bin/redar-service ] || fail "ExecStart runs ${exec_start[0]}"

# systemd-analyze on a copy of the unit that runs the extracted executable (verify wants it to exist)
# and otherwise reads this machine's units; verify reports mistakes as warnings, so any output fails.
mkdir "$work/verify"
sed "s|^ExecStart=/usr/bin/redar-service |ExecStart=$root/usr/bin/redar-service |" "$unit" >"$work/verify/$(basename "$unit")"
out=$(systemd-analyze verify --man=no "$work/verify/$(basename "$unit")" 2>&1) && [ -z "$out" ] ||
  fail "systemd-analyze verify: $out"
security=$(systemd-analyze security --offline=true --no-pager "$work/verify/$(basename "$unit")" 2>&1) || true
# The arrow and the marks are ASCII ("->", "-") outside a UTF-8 locale.
exposure=$(sed -nE 's/^(→|->) Overall exposure level for [^:]*: ([0-9][0-9.]*) .*/\2/p' <<<"$security")
if [ -z "$exposure" ]; then
  fail "no exposure level in systemd-analyze security's output: $security"
elif ! awk -v e="$exposure" 'BEGIN { exit !(e <= 2.0) }'; then
  fail "security exposure $exposure is above 2.0: $(grep -E '^(✗|-) ' <<<"$security")"
fi

# Expand ExecStart the way systemd does, with the packaged settings file: ${NAME} is one argument
# (empty when unset), $NAME splits at white space (nothing when unset). Only the listening port (a free
# one, 0) and the data directory (a fresh one) differ from what the unit gives.
settings=$work/service.env
sed 's/^REDAR_LISTEN=.*/REDAR_LISTEN=127.0.0.1:0/' "$root$env_path" >"$settings"
declare -A env=()
while IFS= read -r line; do
  [[ $line =~ ^[[:space:]]*(#|$) ]] && continue
  if [[ $line =~ ^([A-Za-z_][A-Za-z0-9_]*)=\"([^\"]*)\"$ || $line =~ ^([A-Za-z_][A-Za-z0-9_]*)=([^\"\']*)$ ]]; then
    env[${BASH_REMATCH[1]}]=${BASH_REMATCH[2]}
  else
    fail "service.env line not understood by this test: $line"
  fi
done <"$settings"
[ -n "${env[REDAR_LISTEN]:-}" ] || fail "service.env sets no REDAR_LISTEN"
finish
data=$work/data
args=()
for word in "${exec_start[@]:1}"; do
  if [[ $word =~ ^\$\{([A-Za-z_][A-Za-z0-9_]*)\}$ ]]; then
    args+=("${env[${BASH_REMATCH[1]}]:-}")
  elif [[ $word =~ ^\$([A-Za-z_][A-Za-z0-9_]*)$ ]]; then
    read -r -a split <<<"${env[${BASH_REMATCH[1]}]:-}"
    args+=("${split[@]}")
  elif [[ $word == *'$'* || $word == *%* ]]; then
    fail "ExecStart word not understood by this test: $word"
  elif [ "$word" = "$state_dir" ]; then
    args+=("$data")
  else
    args+=("$word")
  fi
done
[[ " ${args[*]} " == *" --data-dir $data "* ]] || fail "ExecStart does not serve $state_dir: ${exec_start[*]}"
finish

# As an unprivileged user with nothing to gain (root's run drops to nobody), with the unit's umask.
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  chmod 0711 "$work"
  install -d -m 0700 -o nobody -g "$(id -gn nobody)" "$data"
  as_user=(setpriv --reuid=nobody --regid="$(id -gn nobody)" --clear-groups --no-new-privs --bounding-set=-all)
else
  install -d -m 0700 "$data"
fi
binary=$root/usr/bin/redar-service
(umask 0077 && exec "${as_user[@]}" "$binary" "${args[@]}") >"$work/serve.log" 2>&1 &
service_pid=$!
origin=
for _ in $(seq 300); do
  origin=$(sed -n 's|^listening on \(http://127\.0\.0\.1:[0-9]*\)$|\1|p' "$work/serve.log")
  [ -z "$origin" ] && kill -0 "$service_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$origin" ] || { echo "FAIL: the service did not start: $(cat "$work/serve.log")"; exit 1; }

# The administration command on the same data directory, as the same user, while the service runs.
email=admin@example.test
password=$(head -c 18 /dev/urandom | base64)
out=$(umask 0077 && "${as_user[@]}" "$binary" create-account --data-dir "$data" --email "$email" <<<"$password" 2>&1) ||
  fail "create-account: $out"
token=$(curl -sS --max-time 10 -H 'Content-Type: application/json' \
  --data "{\"email\":\"$email\",\"password\":\"$password\"}" "$origin/api/auth/login" |
  sed -n 's/.*"token":"\([^"]*\)".*/\1/p')
if [ -z "$token" ]; then
  fail "the new account did not sign in at $origin"
else
  status=$(curl -sS --max-time 10 -o /dev/null -w '%{http_code}' -H "Authorization: Bearer $token" \
    "$origin/api/redar/files")
  [ "$status" = 200 ] || fail "the account's listing answered $status"
fi
# Everything the service wrote is its user's alone.
others=$(find "$data" -perm /077 -printf '%m %p\n')
[ -z "$others" ] || fail "files open to others in the data directory: $others"
if [ "$(id -u)" -eq 0 ]; then
  foreign=$(find "$data" ! -user nobody -printf '%u %p\n')
  [ -z "$foreign" ] || fail "files not owned by the service's user: $foreign"
fi

# systemd stops the service with SIGTERM.
kill -TERM "$service_pid"
status=0
wait "$service_pid" || status=$?
service_pid=
[ "$status" -eq 0 ] || fail "the service exited with $status on SIGTERM: $(cat "$work/serve.log")"

finish
echo "service package: $(basename "$deb"), its unit (exposure $exposure) and its command line checked"
