#!/usr/bin/env bash
# Keeps the cores busy so the tests can be tried under load: `factor` busy workers per core (default 1)
# for `seconds` (default 0: until this script is ended). scripts/test.sh starts it with QZ_LOAD=factor.
set -euo pipefail
factor=${1:-1}
seconds=${2:-0}
workers=$(($(nproc) * factor))
pids=()
stop() { if ((${#pids[@]})); then kill "${pids[@]}" 2>/dev/null || true; fi; }
trap stop EXIT
trap 'exit 0' INT TERM
for ((i = 0; i < workers; ++i)); do
  (while :; do :; done) &
  pids+=($!)
done
if ((seconds > 0)); then
  # In the background and waited for: a signal's trap runs at once, not when a foreground sleep ends.
  sleep "$seconds" &
  pids+=($!)
  wait $!
else
  wait
fi
