#!/usr/bin/env bash
# Builds the program (Release) and runs it. Arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build
cmake --preset release -DQZ_BUILD_BENCH=OFF >/dev/null
cmake --build --preset release --target qz30 -j "$(nproc)"
exec build/release/app/qz30 "$@"
