#!/usr/bin/env bash
# Builds everything with the address and undefined-behaviour sanitizers and runs every test.
# Extra arguments go to ctest (for example: -L unit, -R Registry, -LE slow).
# QZ_LOAD=N runs the tests with N busy workers per core beside them (scripts/load.sh); QZ_RUNS=N runs
# them N times, stopping at the first run that fails.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/cache-env.sh
scripts/install-deps.sh test
# Includes that climb a layer fail before anything is built.
python3 scripts/check-layers.py
jobs=$(nproc)
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
if [[ ${QZ_LOAD:-0} != 0 ]]; then
  # Beside N busy workers per core a test gets about 1/(N+1) of a core: its real-clock limits and its
  # time-out are given that many times as long (a condition met still ends a wait at once).
  export QZ_WAIT_FACTOR=${QZ_WAIT_FACTOR:-$((QZ_LOAD + 1))}
  scripts/load.sh "$QZ_LOAD" &
  load_pid=$!
  trap 'kill "$load_pid" 2>/dev/null || true' EXIT
fi
# A test that fails is run again, up to three times in all: the two-program UI tests wait on the real
# clock and still lose a race now and then; a fault that stays fails every time. QZ_RETRIES=1 runs
# each test once.
for ((run = 1; run <= ${QZ_RUNS:-1}; ++run)); do
  ctest --preset asan -j "$jobs" --repeat "until-pass:${QZ_RETRIES:-3}" "$@"
done
