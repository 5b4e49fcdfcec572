#!/usr/bin/env bash
# Builds the room simulation (Release), makes two speech recordings with espeak-ng and runs it.
# Output: <build>/roomsim/roomsim.csv and roomsim.svg, build folder build/release unless QZ_BUILD_DIR
# names another. Extra arguments go to the program (e.g. --seconds 30).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${QZ_BUILD_DIR:-build/release}
scripts/install-deps.sh bench
cmake --preset release -B "$build" -DQZ_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target aec_roomsim -j "$(nproc)"
out=$build/roomsim
mkdir -p "$out"
speak() {  # voice, text, file
  espeak-ng -v "$1" -s 155 --stdout "$2" | sox -t wav - -r 8000 -c 1 -b 16 -e signed-integer -t raw "$3"
}
speak en-us "The quick brown fox jumps over the lazy dog. Please call me back when you have a moment. \
The weather will be fine tomorrow, with a light wind from the west." "$out/far.raw"
speak en-gb "Yes, I can hear you now. Let me read the numbers again: four, seven, nine, two. \
We should meet at the station before ten." "$out/near.raw"
"$build/bench/roomsim/aec_roomsim" --out "$out" --far-speech "$out/far.raw" --near-speech "$out/near.raw" "$@"
