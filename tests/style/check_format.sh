#!/usr/bin/env bash
# Checks that every C++ source of the project is in the house format (.clang-format at the root).
# Lists the files git tracks, or, outside a git checkout, every C++ file outside build and package folders.
set -euo pipefail
cd "$1"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.cpp' '*.hpp' '*.h' '*.cc')
else
  mapfile -t files < <(find . \( -name build -o -name node_modules -o -name dist -o -name '.*' \) -prune -o \
    \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.cc' \) -print)
fi
[ "${#files[@]}" -gt 0 ] || { echo "check_format: no C++ files found under $1" >&2; exit 1; }
clang-format --dry-run -Werror "${files[@]}"
echo "check_format: ${#files[@]} files in the house format"
