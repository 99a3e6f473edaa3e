#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang under AddressSanitizer
# and UndefinedBehaviorSanitizer, and runs each one for SECONDS (default 10)
# over its seed corpus in tests/fuzz/corpus/<target>. New inputs the fuzzer
# finds go to <build dir>/corpus/<target>, never into the repository; a
# finding is saved under <build dir>/findings/<target>/ and fails the run.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# Environment: FUZZ_BUILD (build dir, default build-fuzz), FUZZ_CMAKE_ARGS
# (extra configure arguments), FUZZ_KEEP_CONFIG=1 (the build dir is already
# configured with -DZVELK_FUZZ=ON, as the test command's sanitizer build is:
# use it as it is), FUZZ_NICE (nice level of the runs, default 0).
set -euo pipefail
cd "$(dirname "$0")/.."

secs=${1:-10}
shift || true
build=${FUZZ_BUILD:-build-fuzz}
cxx=$(command -v clang++-14 || command -v clang++ || true)
if [[ -z $cxx ]]; then
  echo "fuzz.sh: clang++ not found (scripts/install-deps.sh installs it)" >&2
  exit 1
fi

if [[ ${FUZZ_KEEP_CONFIG:-} != 1 ]]; then
  # shellcheck disable=SC2086
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER="$cxx" \
    -DZVELK_SANITIZE=ON -DZVELK_FUZZ=ON -DZVELK_TESTS=OFF ${FUZZ_CMAKE_ARGS:-} >/dev/null
fi
ninja -C "$build" fuzzers

if (($# > 0)); then
  targets=("$@")
else
  targets=()
  for f in tests/fuzz/*_fuzz.cc; do
    targets+=("$(basename "$f" .cc)")
  done
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=0
printf '%-22s %12s %8s %8s %s\n' target executions cov ft result
for t in "${targets[@]}"; do
  seeds=tests/fuzz/corpus/$t
  work=$build/corpus/$t
  findings=$build/findings/$t
  log=$build/logs/$t.log
  mkdir -p "$work" "$findings" "$(dirname "$log")"
  rc=0
  nice -n "${FUZZ_NICE:-0}" "$build/$t" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$findings/" "$work" "$seeds" >"$log" 2>&1 || rc=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  result=clean
  if ((rc != 0)); then
    result="FINDING (rc $rc, see $log and $findings)"
    failed=1
  fi
  printf '%-22s %12s %8s %8s %s\n' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$result"
done
exit "$failed"
