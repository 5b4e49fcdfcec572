#!/usr/bin/env bash
# Builds the program (Release), installs it into its root when needed and starts it. Arguments go to
# the program. With an X display ($DISPLAY) the program's windows appear on it; without one it runs
# headless and writes a picture of each of its windows into the root's "snapshots" folder.
# The root is $QZ_ROOT, else ~/.local/share/qz30; the build folder is $QZ_BUILD_DIR, else build/release.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/cache-env.sh
scripts/install-deps.sh build
build=${QZ_BUILD_DIR:-build/release}
cmake --preset release -B "$build" -DQZ_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target qz30 qzinstall rasapi32 rnaui qz_winipcfg qz_route qz_command \
  quenby morvek qzh323comm zqv tapi32 qzexchange qzbrowse qzurl kesh20 qzils lkw2

root=${QZ_ROOT:-$HOME/.local/share/qz30}
export QZ_ROOT=$root
mkdir -p "$root"

install_args=(--program "$build/app/qz30" --program "$build/app/qzwzrd.dll" --program "$build/app/qzresen.lrc"
  --system-module "$build/backends/rasapi32.dll" --system-module "$build/backends/rnaui.dll"
  --system-module "$build/platform/tapi/module/tapi32.dll"
  --windows-tool "WINIPCFG.EXE=$build/backends/qz_winipcfg" --windows-tool "ROUTE.EXE=$build/backends/qz_route"
  --windows-tool "COMMAND.COM=$build/backends/qz_command"
  --data tools/installer/files)
# The stand-ins of H.323 calls, loaded by name from the system folder.
install_args+=(--system-module "$build/backends/quenby.dll" --system-module "$build/backends/morvek.dll"
  --system-module "$build/backends/qzh323comm.dll")
install_args+=(--program "$build/backends/zqv.dll")
# The modem call control, loaded by bare name from the program's folder.
install_args+=(--program "$build/backends/kesh20.dll")
# The connection-diagnosis tool's stand-in, found by its bare name in the program's folder.
install_args+=(--program "$build/backends/lkw2.dll")
# The directory component, loaded by its bare name as an in-process COM server.
install_args+=(--system-module "$build/backends/qzils.dll")
# The logo files the painter drew, and the stand-in browser with its URL.DLL for web pages.
install_args+=(--pictures "$build/resources/pictures" --browser "$build/tools/qzbrowse/qzbrowse"
  --system-module "$build/tools/qzbrowse/url.dll")
# The speakerphone-training module, loaded by name from the system folder.
cmake --build "$build" -j "$(nproc)" --target talomb32 >/dev/null
install_args+=(--system-module "$build/backends/talomb/talomb32.dll")
installed="$root/drive_c/Program Files/Velor/Ombrel/qz30"
if [ -n "${DISPLAY:-}" ]; then
  export QZ_DISPLAY=x11
else
  export QZ_DISPLAY=headless
  export QZ_SNAPSHOT_DIR=${QZ_SNAPSHOT_DIR:-$root/snapshots}
  mkdir -p "$QZ_SNAPSHOT_DIR"
  # Nobody can answer the licence agreement on a headless machine: the installation records it accepted.
  install_args+=(--licence-accepted)
fi
if ! "$build/tools/installer/qzinstall" --check || [ "$build/app/qz30" -nt "$installed" ]; then
  "$build/tools/installer/qzinstall" "${install_args[@]}"
  # As a set-up program does: the program records its registrations once, so its first start need not.
  "$installed" /register
fi

if [ "$QZ_DISPLAY" = headless ]; then
  echo "No display: qz30 runs headless. Pictures of its windows are written to $QZ_SNAPSHOT_DIR"
  echo "(one PNG per window, replaced as it repaints). Press Ctrl-C to end the program."
fi
exec "$installed" "$@"
