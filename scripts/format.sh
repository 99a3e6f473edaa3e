#!/usr/bin/env bash
# Formats every C and C++ source of the tree with clang-format (the tool, its
# tests and fuzz targets, the benchmarks' helpers), files not yet added to git
# included; with --check only reports.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.cc' '*.h' '*.c')
[ ${#files[@]} -gt 0 ] || exit 0
if [ "${1:-}" = "--check" ]; then
  clang-format --dry-run --Werror "${files[@]}"
else
  clang-format -i "${files[@]}"
fi
