#!/usr/bin/env bash
# Start-up cost: `zvelkctl -v` against a bare C++ program that prints one
# line. Prints both means and their ratio. Not a test: run it by hand.
#   bash bench/startup.sh [path/to/zvelkctl]
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/zvelkctl}
[ -x "$bin" ] || { echo "build the tool first (bash scripts/test.sh or ninja -C build)" >&2; exit 1; }
command -v hyperfine >/dev/null || apt-get install -y -qq hyperfine </dev/null >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
g++ -O2 -std=c++20 bench/bare_print.cc -o "$work/bare"
hyperfine -N --warmup 20 --runs 500 --export-json "$work/r.json" \
  "$work/bare" "$bin -v" >/dev/null
/usr/bin/python3 - "$work/r.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
bare, tool = r[0]["mean"], r[1]["mean"]
print(f"bare program : {bare*1000:.2f} ms")
print(f"zvelkctl -v  : {tool*1000:.2f} ms")
print(f"ratio        : {tool/bare:.2f}")
PY
