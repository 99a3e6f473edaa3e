#!/usr/bin/env bash
# Builds everything and runs all tests: format check, a Release build with
# g++ (unit tests with ctest, end-to-end tests with pytest against the fake
# platform, four workers), then the same tests on an AddressSanitizer +
# UndefinedBehaviorSanitizer build with clang, whose objects also make the
# fuzz targets: each runs a few seconds over its seed corpus. Both compilers'
# warnings are errors here, not in a plain build.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/format.sh --check
/usr/bin/python3 scripts/check_layers.py
# Every Python file of the tree: the platform, the tests and fakes, the scripts.
git ls-files --cached --others --exclude-standard -- '*.py' | xargs -d '\n' pyflakes3
echo "== local platform unit tests"
(cd tools/localplatform && /usr/bin/python3 -m pytest -q -p no:cacheprovider velklocal)

run_suite() {
  local dir=$1 cxx=$2; shift 2
  # CMake cannot change the compiler of an existing cache: start afresh.
  if [ -f "$dir/CMakeCache.txt" ] &&
    ! grep -qx "CMAKE_CXX_COMPILER:[A-Z]*=$(command -v "$cxx")" "$dir/CMakeCache.txt"; then
    rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
  fi
  # A unity build compiles each layer's files in a few large units: the
  # headers (the JSON library, GoogleTest) are read and their templates
  # made once per unit, not once per file, which halves the compile.
  cmake -S . -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER="$(command -v "$cxx")" \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DCMAKE_UNITY_BUILD=ON "$@" >/dev/null
  ninja -C "$dir"
  (cd "$dir" && ctest --output-on-failure -j2)
  # Four workers on two cores: most of a scenario's time is spent waiting (on
  # a platform's build, an instance's start, a time limit), not computing.
  ZVELKCTL_BIN="$PWD/$dir/zvelkctl" /usr/bin/python3 -m pytest -q -p no:cacheprovider -n 4 tests/e2e
}

echo "== release build (g++)"
run_suite build g++ -DCMAKE_BUILD_TYPE=Release
echo "== sanitizer build (clang)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_suite build-asan clang++-14 -DCMAKE_BUILD_TYPE=Debug -DZVELK_SANITIZE=ON -DZVELK_FUZZ=ON
echo "== fuzz targets, 5 s each"
FUZZ_BUILD=build-asan FUZZ_KEEP_CONFIG=1 bash scripts/fuzz.sh 5
