#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that are missing.
# Usage: scripts/install-deps.sh [build|test|bench|fuzz|directory]   (all include build; test and bench
# include directory)
set -euo pipefail
set_name=${1:-test}

build_pkgs=(build-essential cmake ninja-build pkg-config libsqlite3-dev libfreetype-dev fonts-dejavu-core
            libx11-dev libxext-dev libxtst-dev libpng-dev binutils python3
            libcairo2-dev libavcodec-dev libswscale-dev libavutil-dev
            libldap-dev libcurl4-openssl-dev libssl-dev ca-certificates)
test_pkgs=(googletest libgtest-dev libgmock-dev xvfb xauth x11-apps
           poppler-utils)
# A local directory server: for the tests and for scripts/run.sh --directory.
directory_pkgs=(slapd ldap-utils)
bench_pkgs=(libbenchmark-dev espeak-ng sox)
fuzz_pkgs=(clang libclang-rt-14-dev)

want=("${build_pkgs[@]}")
case "$set_name" in
  build) ;;
  test) want+=("${test_pkgs[@]}" "${directory_pkgs[@]}") ;;
  bench) want+=("${test_pkgs[@]}" "${directory_pkgs[@]}" "${bench_pkgs[@]}") ;;
  directory) want+=("${directory_pkgs[@]}") ;;
  fuzz) want+=("${fuzz_pkgs[@]}") ;;
  *) echo "install-deps: unknown set '$set_name' (build, test, bench, fuzz or directory)" >&2; exit 2 ;;
esac
# ccache speeds up rebuilds where the archive has it; the build never depends on it.
optional=(ccache)

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
opt_missing=()
for p in "${optional[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || opt_missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && [ ${#opt_missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null; then sudo="sudo"; else
    echo "install-deps: missing packages (${missing[*]}) and not root; install them and retry" >&2
    exit 1
  fi
fi
export DEBIAN_FRONTEND=noninteractive
# The tests start their own directory servers: slapd installs without a system directory of its own.
if printf '%s\n' "${missing[@]}" | grep -qx slapd; then
  echo "slapd slapd/no_configuration boolean true" | $sudo debconf-set-selections
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  log=$(mktemp)
  $sudo apt-get update -qq >"$log" 2>&1 || true
  if ! $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >>"$log" 2>&1; then
    cat "$log" >&2
    echo "install-deps: could not install ${missing[*]}" >&2
    exit 1
  fi
  rm -f "$log"
fi
if [ ${#opt_missing[@]} -gt 0 ]; then
  $sudo apt-get install -y -qq --no-install-recommends "${opt_missing[@]}" >/dev/null 2>&1 || true
fi
