#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over every source file of
# a configured build dir (its compile_commands.json); any finding is an
# error. Usage: bash scripts/tidy.sh [build-dir, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
db="$dir/compile_commands.json"
if [ ! -f "$db" ]; then
  echo "tidy: $db not found; configure the build dir first" >&2
  exit 1
fi
# The files of the tree as the build compiles them (generated ones aside).
mapfile -t files < <(/usr/bin/python3 -c '
import json, os, sys
root = os.path.realpath("src") + os.sep
for f in sorted({os.path.realpath(os.path.join(e["directory"], e["file"]))
                 for e in json.load(open(sys.argv[1]))}):
    if f.startswith(root):
        print(f)
' "$db")
[ ${#files[@]} -gt 0 ] || exit 0
printf '%s\0' "${files[@]}" |
  xargs -0 -n 8 -P 2 clang-tidy-14 --quiet -p "$dir" 2> >(grep -v '^[0-9]* warnings\? generated\.$' >&2)
