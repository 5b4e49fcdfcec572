#!/usr/bin/env bash
# Builds the parsers' libFuzzer programs with clang and runs each briefly over its corpus.
# Usage: scripts/fuzz.sh [seconds per target, default 10]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/cache-env.sh
secs=${1:-10}
scripts/install-deps.sh fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzzers -j "$(nproc)"
list=build/fuzz/fuzzers.txt
[ -s "$list" ] || { echo "fuzz: no fuzz targets"; exit 0; }
status=0
while IFS='|' read -r prog corpus; do
  [ -n "$prog" ] || continue
  work=$(mktemp -d)
  cp -r "$corpus"/. "$work"/ 2>/dev/null || true
  echo "== $prog ($secs s)"
  if ! QZ_ROOT=$(mktemp -d) "build/fuzz/bin/$prog" -max_total_time="$secs" -rss_limit_mb=2048 \
       -artifact_prefix=build/fuzz/ "$work" > "build/fuzz/$prog.log" 2>&1; then
    echo "fuzz: $prog found a failing input:"; tail -n 30 "build/fuzz/$prog.log"; status=1
  else
    tail -n 1 "build/fuzz/$prog.log"
  fi
  rm -rf "$work"
done < "$list"
exit $status
