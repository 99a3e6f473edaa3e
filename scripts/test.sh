#!/usr/bin/env bash
# Builds everything and runs all tests: format check, unit tests (ctest),
# end-to-end tests (pytest against the fake platform), then the same tests
# on an AddressSanitizer + UndefinedBehaviorSanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/format.sh --check

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  ninja -C "$dir"
  (cd "$dir" && ctest --output-on-failure -j2)
  ZVELKCTL_BIN="$PWD/$dir/zvelkctl" /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/e2e
}

echo "== release build"
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== sanitizer build"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DZVELK_SANITIZE=ON
