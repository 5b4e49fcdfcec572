#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs each once. Extra arguments go to every benchmark program.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/cache-env.sh
scripts/install-deps.sh bench
cmake --preset release -DQZ_BUILD_BENCH=ON >/dev/null
cmake --build --preset release -j "$(nproc)"
status=0
while read -r b; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@" || status=1
done < build/release/benchmarks.txt
exit $status
