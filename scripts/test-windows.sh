#!/usr/bin/env bash
# Cross-builds the Windows DLL and test programs with mingw-w64, 64-bit (build-windows/) and
# 32-bit (build-windows32/), and runs the tests of each under wine, in one fresh 64-bit wine prefix
# (32-bit programs in its WoW64 half) on a private X server (Xvfb: wine makes no windows without
# a display), removed afterwards. Per architecture: every test program; regsvr32 of the DLL (the
# 32-bit one into the 32-bit registry view, beside the 64-bit one); the COM host com_client.exe
# and the control hosted in wine's ATL host window (atl_host.exe), each with a simulated scale of
# the Linux build connecting to it on 127.0.0.1; the VBScript under the matching cscript. Both DLLs are unregistered at the end, each leaving the other's registration.
# A kernel that runs no 32-bit code (no IA-32 emulation) cannot run wine32: the 32-bit DLL is then
# built (the DLLs only) and their exports checked but nothing 32-bit is run, and the script says so.
# Then the message-box DLLs on the same display (scripts/test-windows-msgbox.sh).
# Usage: scripts/test-windows.sh   (SCALELINK_SCREENSHOT=FILE.bmp: the 64-bit atl_host.exe also
#                                    saves its window there)
set -euo pipefail
cd "$(dirname "$0")/.."

# The cross builds' packages and the Linux build's (the simulated scale below).
scripts/deps.sh windows
wine32=$(command -v wine || echo /usr/lib/wine/wine)
# 32-bit programs need a kernel that runs 32-bit code (wine32 is an i386 program itself). Where
# none can run, the 32-bit build is only the DLLs, so CI does not compile test programs it skips.
can_run_32=1
if ! "$wine32" --version >/dev/null 2>&1; then
  can_run_32=0
fi
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$(nproc)"
cmake --preset windows32 >/dev/null
if ((can_run_32)); then
  cmake --build --preset windows32 -j "$(nproc)"
else
  cmake --build --preset windows32 -j "$(nproc)" --target scalelink alertpane7 alertpane6
fi
# The simulated scale is a Linux program.
[[ -f build/build.ninja ]] || cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target scalelink_cli

wine64=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono/Gecko installer prompts
export WINEPREFIX
WINEPREFIX=$(mktemp -d /tmp/scalelink-wine.XXXXXX)
sim_pid=
xvfb_pid=
cleanup() {
  [[ -z $sim_pid ]] || kill "$sim_pid" 2>/dev/null || true
  "$wineserver" -k 2>/dev/null || true
  [[ -z $xvfb_pid ]] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

# Xvfb picks a free display and writes its number into the pipe once it accepts clients.
unset WAYLAND_DISPLAY
mkfifo "$WINEPREFIX/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$WINEPREFIX/display" \
  >"$WINEPREFIX/xvfb.log" 2>&1 &
xvfb_pid=$!
if ! read -r -t 30 display <"$WINEPREFIX/display"; then
  echo "Xvfb did not start" >&2
  cat "$WINEPREFIX/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$display"

"$wine64" wineboot --init >/dev/null 2>&1

failed=0
fail() {
  echo "FAILED: $*" >&2
  failed=1
}

# A loopback port nobody listens on, for the control inside wine.
free_port() {
  local port
  for _ in $(seq 100); do
    port=$((20000 + RANDOM % 20000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return
    fi
  done
  echo "no free port" >&2
  return 1
}

# Runs a host program of the registered control with one simulated scale at 127.0.0.1 that
# retries its connection until the control inside wine listens.
with_scale() {
  local name=$1 port
  shift
  port=$(free_port)
  build/bin/scalelink simulate --lan "127.0.0.1:$port" --count 1 --first-ip 127.0.0.1 \
    --sales-per-minute 120 --duration 240 >"$WINEPREFIX/simulate.log" 2>&1 &
  sim_pid=$!
  echo "== $name (wine, simulated scale on port $port)"
  if ! SCALELINK_SIM_PORT=$port timeout 300 "$@"; then
    fail "$name"
    cat "$WINEPREFIX/simulate.log" >&2
  fi
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=
}

# The exports a COM host and regsvr32 look up, by their plain names.
check_exports() {
  local objdump=$1 dll=$2 name exports
  exports=$("$objdump" -p "$dll")
  for name in DllGetClassObject DllCanUnloadNow DllRegisterServer DllUnregisterServer; do
    grep -qE "^[[:space:]]+\[[[:space:]]*[0-9]+\] $name\$" <<<"$exports" ||
      fail "$dll does not export $name"
  done
}

# The ProgID is one key both registry views share; each build's class is in its own view.
progid='HKCR\TRELUN2.ZelvorScaleOCX3'
clsid=  # read through the ProgID at the first registration
has_progid() {
  "$wine64" reg query "$progid" >/dev/null 2>&1
}
class_in() {  # the class, with its DLL, present in the registry view $1 (32 or 64)
  if [[ -z $clsid ]]; then
    clsid=$("$wine64" reg query "$progid\\CLSID" 2>/dev/null | grep -o '{[^}]*}' | head -n 1) ||
      true
  fi
  [[ -n $clsid ]] &&
    "$wine64" reg query "HKLM\\Software\\Classes\\CLSID\\$clsid\\InprocServer32" "/reg:$1" \
      >/dev/null 2>&1
}

# arch name, build folder, wine loader, system folder of its regsvr32 and cscript, objdump
run_arch() {
  local arch=$1 dir=$2 wine=$3 system=$4 objdump=$5
  local bin=$dir/bin dll=$dir/bin/libscalelink.dll
  check_exports "$objdump" "$dll"
  if [[ $arch == 32 && $can_run_32 == 0 ]]; then
    echo "== SKIPPED: the 32-bit programs (this kernel runs no 32-bit code, so wine32 cannot" \
      "start); $dll was built and its exports checked" >&2
    return
  fi
  for test in "$bin"/*_tests.exe; do
    echo "== $test (wine, $arch-bit)"
    (cd "$(dirname "$test")" && timeout 300 "$wine" "$(basename "$test")") || fail "$test"
  done

  echo "== regsvr32 $dll ($arch-bit)"
  if ! "$wine" "C:\\windows\\$system\\regsvr32.exe" /s "$dll" || ! class_in "$arch" ||
    ! has_progid; then
    fail "regsvr32 $dll"
    return
  fi
  with_scale "$bin/com_client.exe" "$wine" "$bin/com_client.exe"
  if [[ $arch == 64 && -n ${SCALELINK_SCREENSHOT:-} ]]; then
    SCALELINK_SCREENSHOT="Z:$(realpath -m "$SCALELINK_SCREENSHOT")"
    export SCALELINK_SCREENSHOT
  fi
  with_scale "$bin/atl_host.exe" "$wine" "$bin/atl_host.exe"
  unset SCALELINK_SCREENSHOT

  echo "== tests/com/members.vbs ($arch-bit cscript)"
  local script="Z:$(pwd -P)/tests/com/members.vbs"
  timeout 120 "$wine" "C:\\windows\\$system\\cscript.exe" //nologo "${script//\//\\}" ||
    fail "members.vbs ($arch-bit)"
}

run_arch 64 build-windows "$wine64" system32 x86_64-w64-mingw32-objdump
run_arch 32 build-windows32 "$wine32" syswow64 i686-w64-mingw32-objdump

# Unregistering one architecture leaves the other's registration alone.
echo "== regsvr32 /u (64-bit, then 32-bit)"
"$wine64" 'C:\windows\system32\regsvr32.exe' /s /u build-windows/bin/libscalelink.dll ||
  fail "regsvr32 /u (64-bit)"
class_in 64 && fail "unregistering the 64-bit DLL left its class behind"
if ((can_run_32)); then
  { class_in 32 && has_progid; } ||
    fail "unregistering the 64-bit DLL took the 32-bit registration with it"
  "$wine32" 'C:\windows\syswow64\regsvr32.exe' /s /u build-windows32/bin/libscalelink.dll ||
    fail "regsvr32 /u (32-bit)"
  class_in 32 && fail "unregistering the 32-bit DLL left its class behind"
fi
has_progid && fail "unregistering every DLL left the ProgID behind"

scripts/test-windows-msgbox.sh || fail "the message-box DLLs"
exit $failed
