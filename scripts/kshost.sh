#!/usr/bin/env bash
# Builds kshost and the driver (Release) and runs the driver over recordings:
#   scripts/kshost.sh --mic MIC.wav --speaker FAR.wav --out CLEAN.wav [--mode N] [--config NAME=VALUE ...]
# Relative file names are taken from the folder the script is started in.
set -euo pipefail
here=$(pwd)
cd "$(dirname "$0")/.."
source scripts/cache-env.sh
repo=$(pwd)
scripts/install-deps.sh build >/dev/null
build=${QZ_BUILD_DIR:-build/release}
cmake --preset release -B "$build" -DQZ_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target kshost hushwell >/dev/null
cd "$here"
exec "$repo/$build/tools/kshost/kshost" "$@"
