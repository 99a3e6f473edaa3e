#!/usr/bin/env bash
# Builds the tool and shows what it offers.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build zvelkctl >/dev/null
bin=build/zvelkctl
set -x
"$bin" -v
"$bin"
