#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the programs need; does nothing when
# they are all present (so apt-get update runs only on a machine that lacks something).
# Usage: scripts/deps.sh [windows]   (windows: also the cross build and its wine test run)
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  nlohmann-json3-dev libsqlite3-dev libcli11-dev libedit-dev libmicrohttpd-dev
  libsystemd-dev  # sd_notify for running as a systemd service
  libpq-dev postgresql  # the PostgreSQL store, and a server its tests and benchmark start
  qt6-base-dev qt6-svg-dev qt6-qpa-plugins fonts-noto-core fonts-dejavu-core
  chromium  # the dashboard test drives it headless
  clang libclang-rt-14-dev  # the fuzz targets: clang 14 and its libFuzzer and sanitizer runtimes
  iproute2  # the keepalive test: network namespaces joined by a veth pair
)
if [[ ${1:-} == windows ]]; then
  # mingw-w64 for the DLLs (x86-64 and i686), widl (mingw-w64-tools) with the standard IDL files
  # of libwine-dev for their type libraries, wine64 and wine32 to run the tests of both (wine32
  # from Debian's i386 architecture).
  packages+=(g++-mingw-w64-x86-64 g++-mingw-w64-i686 mingw-w64-tools wine64 wine32:i386
             libwine-dev)
fi
if [[ ${1:-} == windows ]]; then
  # The message-box DLLs' icons rasterized at build time; a virtual display for the windows of
  # the message box and of the hosted control.
  packages+=(librsvg2-bin xvfb xauth)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}" >&2
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  if [[ " ${missing[*]} " == *:i386\ * ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo_cmd[@]}" dpkg --add-architecture i386
  fi
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
