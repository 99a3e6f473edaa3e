#!/usr/bin/env bash
# Builds the tool and runs a short session against a local fake platform
# (every service on 127.0.0.1, nothing leaves the machine).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build zvelkctl >/dev/null
/usr/bin/python3 scripts/demo.py build/zvelkctl
