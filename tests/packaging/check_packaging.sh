#!/usr/bin/env bash
# Usage: check_packaging.sh BUILD_DIR IDENTIFIER CMAKE CPACK
# Installs the build into a scratch DESTDIR and checks what a desktop relies on: a valid desktop entry
# whose Exec and Icon resolve to installed files, the sync client and its systemd user unit, theme
# icons that are square at the size their folder names, a loadable symbolic icon, valid AppStream
# metainfo that names the desktop entry, a copyright
# file in Debian's machine-readable format and a compressed Debian changelog of this version. Then
# packs the .deb and checks that it declares its library dependencies (each satisfiable on this
# machine), fits this machine's architecture, holds exactly the installed files and has no lintian
# errors.
set -euo pipefail
build=$1 id=$2 cmake=$3 cpack=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# shellcheck source-path=SCRIPTDIR source=deb_checks.sh
. "$(dirname "$0")/deb_checks.sh"

cmake_version() { sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt"; }

root=$work/root
DESTDIR=$root "$cmake" --install "$build" --prefix /usr >/dev/null
share=$root/usr/share

# The desktop entry.
desktop=$share/applications/$id.desktop
[ -f "$desktop" ] || { echo "FAIL: no desktop entry at ${desktop#"$root"}"; exit 1; }
if ! out=$(desktop-file-validate "$desktop" 2>&1) || grep -qiE 'error|warning' <<<"$out"; then
  fail "desktop-file-validate: $out"
fi
key() { sed -n "s/^$1=//p" "$desktop" | head -n1; }
exec_word=$(key Exec); exec_word=${exec_word%% *}
case $exec_word in
  /*) exec_path=$root$exec_word ;;
  *) exec_path=$root/usr/bin/$exec_word ;;
esac
if [ ! -x "$exec_path" ]; then
  fail "Exec=$(key Exec) names no installed executable"
elif [ "$(head -c 4 "$exec_path" | od -An -tx1 | tr -d ' ')" != 7f454c46 ]; then
  fail "$exec_word is not an ELF executable"
fi
# The sync client, installed beside the app.
sync_client=$root/usr/bin/redar-sync
if [ ! -x "$sync_client" ]; then
  fail "no redar-sync at /usr/bin/redar-sync"
elif ! "$sync_client" --help | grep -q '^  redar-sync login '; then
  fail "redar-sync --help does not show its commands"
fi
# The sync client's systemd user unit: it runs the installed redar-sync in the desktop's mode, again
# after a failure, for the user's default target; systemd-analyze --user verify accepts it (on a copy
# that runs the extracted executable), where a user manager can be set up here at all.
sync_unit=$root/usr/lib/systemd/user/nuvora-redar-sync.service
if [ -f "$sync_unit" ]; then
  unit_key() { sed -n "s/^$1=//p" "$sync_unit" | tail -n1; }
  [ "$(unit_key ExecStart)" = "/usr/bin/redar-sync run --app" ] || fail "the sync unit runs $(unit_key ExecStart)"
  [ "$(unit_key Restart)" = on-failure ] || fail "the sync unit restarts $(unit_key Restart)"
  [ "$(unit_key WantedBy)" = default.target ] || fail "the sync unit is wanted by $(unit_key WantedBy)"
  mkdir -p "$work/user-verify" "$work/runtime" && chmod 0700 "$work/runtime"
  sed "s|^ExecStart=/usr/bin/redar-sync |ExecStart=$sync_client |" "$sync_unit" >"$work/user-verify/nuvora-redar-sync.service"
  if out=$(XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$work/runtime} systemd-analyze --user verify --man=no \
      "$work/user-verify/nuvora-redar-sync.service" 2>&1) && [ -z "$out" ]; then
    :
  elif grep -q 'Failed to initialize manager' <<<"$out"; then
    echo "note: no systemd user manager here, the sync unit is not verified: $out"
  else
    fail "systemd-analyze --user verify of the sync unit: $out"
  fi
else
  fail "no sync user unit at /usr/lib/systemd/user/nuvora-redar-sync.service"
fi
icon=$(key Icon)
compgen -G "$share/icons/hicolor/*/apps/$icon.png" >/dev/null || fail "Icon=$icon has no hicolor icon"

# Theme icons: square PNGs of the size their folder names, at the sizes desktops ask for.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8 }'; }
for size in 32 64 128 256; do
  file=$share/icons/hicolor/${size}x${size}/apps/$id.png
  if [ ! -f "$file" ]; then fail "no ${size}x${size} icon"; continue; fi
  [ "$(head -c 8 "$file" | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] || fail "${size}x${size} icon is not a PNG"
  [ "$(png_size "$file")" = "${size}x${size}" ] || fail "${size}x${size} icon measures $(png_size "$file")"
done
symbolic=$share/icons/hicolor/scalable/apps/$id-symbolic.svg
if [ -f "$symbolic" ]; then
  gdk-pixbuf-thumbnailer -s 32 "$symbolic" "$work/symbolic.png" 2>/dev/null || fail "the symbolic icon does not load"
else
  fail "no symbolic icon $id-symbolic"
fi

# AppStream metainfo: valid (errors and warnings fail; infos do not), about this application.
metainfo=$share/metainfo/$id.metainfo.xml
if [ -f "$metainfo" ]; then
  out=$(appstreamcli validate --no-net "$metainfo" 2>&1) || fail "appstreamcli validate: $out"
  grep -q "<id>$id</id>" "$metainfo" || fail "the metainfo's id is not $id"
  grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
    fail "the metainfo does not launch $id.desktop"
else
  fail "no metainfo at ${metainfo#"$root"}"
fi

# The package's documents: copyright and changelog, where Debian keeps them.
doc=$share/doc/nuvora-redar
if [ -f "$doc/copyright" ]; then
  head -n1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "the copyright file is not in the machine-readable format"
else
  fail "no copyright file at ${doc#"$root"}/copyright"
fi
if [ -f "$doc/changelog.gz" ]; then
  gzip -dc "$doc/changelog.gz" >"$work/changelog"
  version=$(dpkg-parsechangelog -l "$work/changelog" -S Version 2>&1) ||
    fail "the changelog does not parse: $version"
  [ "$version" = "$(cmake_version)" ] || fail "the changelog's version is $version, not $(cmake_version)"
else
  fail "no changelog.gz at ${doc#"$root"}"
fi

# The Debian package.
(cd "$work" && "$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$work/pkg" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; echo "FAIL: cpack"; exit 1; }
# One package per install component; the app's is nuvora-redar.
debs=("$work"/pkg/nuvora-redar_*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] ||
  { echo "FAIL: expected one nuvora-redar .deb, got: $(ls "$work/pkg")"; exit 1; }
deb=${debs[0]}
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] ||
  fail "architecture $(dpkg-deb -f "$deb" Architecture)"
depends_name "$deb" libwebkit2gtk-4.1-0 libgtk-3-0 libglib2.0-0 libc6
depends_satisfied "$deb"
no_lintian_errors "$deb"
# The package holds exactly the installed files.
diff <(deb_files "$deb") \
     <(cd "$root" && find . -type f -o -type l | sed 's|^\.||' | sort) >"$work/files.diff" ||
  fail "the package's files differ from the installed ones: $(cat "$work/files.diff")"

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "packaging: install layout, desktop entry, icons and $(basename "$deb") checked"
