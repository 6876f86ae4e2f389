# shellcheck shell=bash
# Checks shared by the package tests; sourced after a `fail MESSAGE` function is defined.

# depends_satisfied DEB: each dependency the package declares (one of its alternatives) is installed
# on this machine at a version that satisfies it.
depends_satisfied() {
  local depends group alt name op want have ok
  local -a groups alternatives
  local -A dpkg_op=(['<<']=lt ['<=']=le ['=']=eq ['>=']=ge ['>>']=gt)
  depends=$(dpkg-deb -f "$1" Depends)
  IFS=',' read -r -a groups <<<"$depends"
  for group in "${groups[@]}"; do
    ok=0
    IFS='|' read -r -a alternatives <<<"$group"
    for alt in "${alternatives[@]}"; do
      if [[ $alt =~ ^\ *([a-z0-9][a-z0-9.+-]*)(:[a-z0-9]+)?\ *(\((<<|<=|=|>=|>>)\ *([^\)]+)\))?\ *$ ]]; then
        name=${BASH_REMATCH[1]} op=${BASH_REMATCH[4]} want=${BASH_REMATCH[5]}
        have=$(dpkg-query -W -f='${Status} ${Version}\n' "$name" 2>/dev/null | sed -n 's/^install ok installed //p' | head -n1)
        [ -n "$have" ] || continue
        if [ -z "$op" ]; then ok=1; break; fi
        dpkg --compare-versions "$have" "${dpkg_op[$op]}" "$want" && { ok=1; break; }
      else
        fail "malformed dependency '$alt'"
      fi
    done
    [ "$ok" -eq 1 ] || fail "dependency '${group# }' is not satisfied on this machine"
  done
}

# depends_name DEB PACKAGE...: the package's Depends names each PACKAGE.
depends_name() {
  local deb=$1 lib depends
  shift
  depends=$(dpkg-deb -f "$deb" Depends)
  for lib in "$@"; do
    grep -qE "(^|[ ,|])$lib( |,|$)" <<<"$depends" || fail "Depends lacks $lib: $depends"
  done
}

# no_lintian_errors DEB: lintian finds no errors (its warnings and notes are advice, not failures).
no_lintian_errors() {
  local out
  out=$(lintian --fail-on error --tag-display-limit 0 "$1" 2>&1) || fail "lintian: $out"
}

# deb_files DEB: the package's files and links, one absolute path a line, sorted.
deb_files() {
  dpkg-deb --fsys-tarfile "$1" | tar -t | grep -v '/$' | sed 's|^\./|/|' | sort
}
