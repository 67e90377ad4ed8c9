#!/usr/bin/env bash
# Cross-builds the Windows DLL and test programs with mingw-w64 and runs the tests under wine,
# headless, in a fresh wine prefix that is removed afterwards. Then registers the DLL as a COM
# server and runs a COM host against it (com_client.exe, with a simulated scale of the Linux build
# connecting to it on 127.0.0.1) and a VBScript through wine's cscript; unregisters it at the end.
# Then the message-box DLLs on a display of their own (scripts/test-windows-msgbox.sh).
# Usage: scripts/test-windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."

# The cross build's packages and the Linux build's (the simulated scale below).
scripts/deps.sh windows
cmake --preset windows
cmake --build --preset windows -j "$(nproc)"
# The simulated scale is a Linux program.
[[ -f build/build.ninja ]] || cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target scalelink_cli

wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono/Gecko installer prompts
export WINEPREFIX
WINEPREFIX=$(mktemp -d /tmp/scalelink-wine.XXXXXX)
sim_pid=
cleanup() {
  [[ -z $sim_pid ]] || kill "$sim_pid" 2>/dev/null || true
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
unset DISPLAY WAYLAND_DISPLAY

"$wine" wineboot --init >/dev/null 2>&1

failed=0
for test in build-windows/bin/*_tests.exe; do
  echo "== $test (wine)"
  if ! (cd "$(dirname "$test")" && timeout 300 "$wine" "$(basename "$test")"); then
    echo "FAILED: $test" >&2
    failed=1
  fi
done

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

bin=build-windows/bin
dll=$bin/libscalelink.dll
echo "== regsvr32 $dll (wine)"
if ! "$wine" regsvr32 /s "$dll"; then
  echo "FAILED: regsvr32 $dll" >&2
  exit 1
fi

port=$(free_port)
# One scale at 127.0.0.1; it retries its connection until the control inside wine listens.
build/bin/scalelink simulate --lan "127.0.0.1:$port" --count 1 --first-ip 127.0.0.1 \
  --sales-per-minute 120 --duration 240 >"$WINEPREFIX/simulate.log" 2>&1 &
sim_pid=$!

echo "== $bin/com_client.exe (wine, simulated scale on port $port)"
if ! SCALELINK_SIM_PORT=$port timeout 300 "$wine" "$bin/com_client.exe"; then
  echo "FAILED: com_client.exe" >&2
  cat "$WINEPREFIX/simulate.log" >&2
  failed=1
fi

echo "== tests/com/members.vbs (wine cscript)"
script="Z:$(pwd -P)/tests/com/members.vbs"
if ! timeout 120 "$wine" cscript //nologo "${script//\//\\}"; then
  echo "FAILED: members.vbs" >&2
  failed=1
fi

echo "== regsvr32 /u $dll (wine)"
if ! "$wine" regsvr32 /s /u "$dll" ||
  "$wine" reg query 'HKCR\TRELUN2.ZelvorScaleOCX3' >/dev/null 2>&1; then
  echo "FAILED: unregistering left the ProgID behind" >&2
  failed=1
fi

if ! scripts/test-windows-msgbox.sh; then
  echo "FAILED: the message-box DLLs" >&2
  failed=1
fi
exit $failed
