#!/usr/bin/env bash
# Builds the program (Release), installs it into its root when needed and starts it. Arguments go to
# the program. With an X display ($DISPLAY) the program's windows appear on it; without one it runs
# headless and writes a picture of each of its windows into the root's "snapshots" folder.
# The root is $QZ_ROOT, else ~/.local/share/qz30; the build folder is $QZ_BUILD_DIR, else build/release.
#
# --directory [HOST:PORT] (anywhere among the arguments) logs the program on to a directory server:
# without an address, a local one on 127.0.0.1:38900, started under $QZ_ROOT/directory when nothing
# listens there yet; with an address, that running server. The local server is stopped when the last
# program run this way that uses it ends, whichever root it runs in. The program then runs as a child
# of this script rather than in its place, and the script ends with its exit code (0 when Ctrl-C ended
# it).
#
# --address 127.X.Y.Z and --number DIGITS give the root its own loopback address (127.0.0.2 unless
# given) and its modem's telephone number on the simulated exchange (5550101 unless given); the root is
# installed again with them. A second instance beside the first runs in a root of its own with an
# address and number of its own:  QZ_ROOT=~/qz-b scripts/run.sh --address 127.0.0.3 --number 5550102
#
# --test-service runs the program as the test service that the guided first call reaches: without a
# display whatever $DISPLAY says, on a switch-to-video modem under the guided call's number (5550100
# unless --number gives another) and address 127.0.0.100 (unless --address), answering every call and
# accepting every video offer by itself. Run it in a root of its own beside the program that calls it:
#   QZ_ROOT=~/qz-service scripts/run.sh --test-service
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/cache-env.sh

directory=""
address=""
number=""
program_args=()
service=""
while [ $# -gt 0 ]; do
  if [ "$1" = --test-service ]; then
    service=1
  elif [ "$1" = --address ] && [ $# -gt 1 ]; then
    address=$2
    shift
  elif [ "$1" = --number ] && [ $# -gt 1 ]; then
    number=$2
    shift
  elif [ "$1" = --directory ]; then
    if [ $# -gt 1 ] && [[ "$2" =~ ^[A-Za-z0-9._-]{1,255}:[0-9]{1,5}$ ]]; then
      directory=$2
      shift
    else
      directory=local
    fi
  else
    program_args+=("$1")
  fi
  shift
done
set -- ${program_args[@]+"${program_args[@]}"}
if [ -n "$service" ]; then
  [ -z "$number" ] && number=5550100
  [ -z "$address" ] && address=127.0.0.100
  unset DISPLAY
fi

scripts/install-deps.sh build
[ -n "$directory" ] && scripts/install-deps.sh directory
build=${QZ_BUILD_DIR:-build/release}
cmake --preset release -B "$build" -DQZ_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target qz30 qzinstall rasapi32 rnaui qz_winipcfg qz_route qz_command \
  halvor quenby morvek qzh323comm zqv tapi32 qzexchange qzbrowse qzurl kesh20 qzils qzsys lkw2 update_agent qzchat qzwhiteboard qzt120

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
install_args+=(--system-module "$build/backends/halvor.dll" --system-module "$build/backends/quenby.dll"
  --system-module "$build/backends/morvek.dll" --system-module "$build/backends/qzh323comm.dll")
install_args+=(--program "$build/backends/zqv.dll")
# The modem call control, loaded by bare name from the program's folder.
install_args+=(--program "$build/backends/kesh20.dll")
# The connection-diagnosis tool's stand-in, found by its bare name in the program's folder.
install_args+=(--program "$build/backends/lkw2.dll")
# The data-conferencing program's chat and whiteboard tools, registered for their classes.
install_args+=(--chat "$build/tools/qzconftools/qzchat" --whiteboard "$build/tools/qzconftools/qzwhiteboard")
# The update agent in a folder of its own; it installs updates only with a trusted key, which
# QZ_UPDATE_KEY may name (a public key made with qzupdpack keygen).
install_args+=(--update-agent "$build/backends/Update.DLL")
[ -n "${QZ_UPDATE_KEY:-}" ] && install_args+=(--update-key "$QZ_UPDATE_KEY")
# The data-conferencing program's stand-in, an in-process COM server in the system folder.
install_args+=(--conferencing "$build/backends/qzt120.dll")
# The directory component, loaded by its bare name as an in-process COM server.
install_args+=(--system-module "$build/backends/qzils.dll")
# The logo files the painter drew, and the stand-in browser with its URL.DLL for web pages.
install_args+=(--pictures "$build/resources/pictures" --browser "$build/tools/qzbrowse/qzbrowse"
  --system-module "$build/tools/qzbrowse/url.dll")
# The speakerphone-training module, loaded by name from the system folder.
cmake --build "$build" -j "$(nproc)" --target talomb32 >/dev/null
install_args+=(--system-module "$build/backends/talomb/talomb32.dll")
installed="$root/drive_c/Program Files/Velor/Ombrel/qz30"
# Only the program is given the display: the installer and the tools have no window, and a display
# that cannot be reached must be said by the program, not end the installation.
unset QZ_DISPLAY
if [ -n "${DISPLAY:-}" ]; then
  display=x11
else
  display=headless
  export QZ_SNAPSHOT_DIR=${QZ_SNAPSHOT_DIR:-$root/snapshots}
  mkdir -p "$QZ_SNAPSHOT_DIR"
  # Nobody can answer the licence agreement on a headless machine: the installation records it accepted.
  install_args+=(--licence-accepted)
fi
[ -n "$address" ] && install_args+=(--address "$address")
[ -n "$number" ] && install_args+=(--modem-number "$number")
if [ -n "$address$number" ] || ! "$build/tools/installer/qzinstall" --check || [ "$build/app/qz30" -nt "$installed" ]; then
  "$build/tools/installer/qzinstall" "${install_args[@]}"
  # As a set-up program does: the program records its registrations once, so its first start need not.
  "$installed" /register
fi

# A start in a root whose program runs already hands over to it and ends at once, saying what it did;
# the lines about a program that keeps running are not for it. (A program found here that is closing
# lets the new start run on its own after it.)
running=""
exe=$(realpath -e "$installed" 2>/dev/null) || exe=""
if [ -n "$exe" ]; then
  pattern=$(printf '%s' "$exe" | sed 's/[][*?\\]/\\&/g')
  [ -n "$(find /proc -mindepth 2 -maxdepth 2 -name exe -lname "$pattern" -print -quit 2>/dev/null)" ] && running=1
fi

if [ -n "$service" ]; then
  qzsys=$build/tools/qzsys/qzsys
  shell_key='SOFTWARE\Velor\Ombrel\3.3.0.X\Shell'
  wizard_key='Software\Velor\A/V Configuration Wizard'
  # The set-up records the modem's kind at a first start; a root set up before is told directly.
  "$qzsys" reg set "HKLM\\$wizard_key\\Stand-in" ModemCapability dword 3
  "$qzsys" reg set "HKLM\\$wizard_key" ModemCapability dword 3
  "$qzsys" reg set "HKLM\\$shell_key" AutoAnswer dword 2
  "$qzsys" reg set "HKCU\\$shell_key" ShowGuidedFirstCall dword 0
  [ -z "$running" ] && echo "qz30 runs as the test service on the telephone number $number."
fi
if [ "$display" = headless ] && [ -z "$running" ]; then
  echo "No display: qz30 runs headless. Pictures of its windows are written to $QZ_SNAPSHOT_DIR"
  echo "(one PNG per window, named by its class and title and listed in index.txt, replaced as it repaints"
  echo "and removed when the window closes). Press Ctrl-C to end the program."
fi
[ -z "$directory" ] && QZ_DISPLAY=$display exec "$installed" "$@"

# The local directory server and who uses it: one folder per port for every root, so that programs of
# several roots share one server and the last to end stops it.
share=${XDG_RUNTIME_DIR:-/tmp}/qz30-directory-38900
listening() { (exec 3<>"/dev/tcp/127.0.0.1/38900") 2>/dev/null; }
if [ "$directory" = local ]; then
  mkdir -p "$share/users"
  exec 9>"$share/lock"
  flock 9
  if ! listening; then
    folder="$root/directory"
    mkdir -p "$folder/db"
    sed -e "s|@FOLDER@|$folder|g" -e "s|@SCHEMA@|$PWD/backends/ils/qzdir.schema|g" -e "s|@PURGE@|60|g" \
      backends/ils/slapd.conf.in >"$folder/slapd.conf"
    if [ ! -e "$folder/db/data.mdb" ]; then
      /usr/sbin/slapadd -q -f "$folder/slapd.conf" -l backends/ils/slapd_base.ldif
    fi
    # -d keeps it in the foreground, so its process is the one recorded; a session of its own keeps a
    # Ctrl-C meant for this program from ending it.
    setsid /usr/sbin/slapd -f "$folder/slapd.conf" -h ldap://127.0.0.1:38900/ -d 0 >>"$folder/slapd.log" 2>&1 &
    echo $! >"$share/server"
    for _ in $(seq 100); do listening && break; sleep 0.1; done
    listening || { echo "run.sh: the directory server did not start (see $folder/slapd.log)" >&2; exit 1; }
  fi
  flock -u 9
  directory=127.0.0.1:38900
fi
# Given by its address or not, a program on the local server counts as one of its users.
if [ "$directory" = 127.0.0.1:38900 ]; then
  mkdir -p "$share/users"
  exec 9>"$share/lock"
  flock 9
  touch "$share/users/$$"
  flock -u 9
fi
shell_key='SOFTWARE\Velor\Ombrel\3.3.0.X\Shell'
"$build/tools/qzsys/qzsys" reg set "HKLM\\$shell_key" PrimaryServerName sz "$directory"
"$build/tools/qzsys/qzsys" reg set "HKLM\\$shell_key" EnableILS dword 1
# Until the data-conferencing program is installed, its check is skipped and no conference starts.
"$build/tools/qzsys/qzsys" reg set "HKLM\\$shell_key" VerifyNetMeetingVersion dword 0
"$build/tools/qzsys/qzsys" reg set "HKCU\\$shell_key" DataConfEnabled dword 0

leave() {
  [ -d "$share/users" ] || return 0
  exec 9>"$share/lock"
  flock 9
  rm -f "$share/users/$$"
  for user in "$share"/users/*; do
    [ -e "$user" ] && ! kill -0 "${user##*/}" 2>/dev/null && rm -f "$user"
  done
  if [ -z "$(ls -A "$share/users")" ] && [ -s "$share/server" ]; then
    kill "$(cat "$share/server")" 2>/dev/null || true
    rm -f "$share/server"
  fi
  flock -u 9
}
[ -z "$running" ] && echo "qz30 logs on to the directory server $directory."
QZ_DISPLAY=$display "$installed" "$@" &
program=$!
stopped=""
trap 'stopped=1; kill -TERM $program 2>/dev/null || true' INT TERM
status=0
wait $program || status=$?
# A signal ends the first wait early: the second waits for the program itself.
if [ -n "$stopped" ]; then
  status=0
  wait $program 2>/dev/null || true
fi
[ -d "$share/users" ] && [ -e "$share/users/$$" ] && leave
# The program's own end (a display it cannot reach, a start that failed) is the script's; ended by
# Ctrl-C, the script ends well.
exit $status
