#!/usr/bin/env bash
# Cross-builds the Windows DLL and test programs with mingw-w64 and runs the tests under wine,
# headless, in a fresh wine prefix that is removed afterwards.
# Usage: scripts/test-windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps-windows.sh
cmake --preset windows
cmake --build --preset windows -j "$(nproc)"

wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono/Gecko installer prompts
export WINEPREFIX
WINEPREFIX=$(mktemp -d /tmp/scalelink-wine.XXXXXX)
cleanup() {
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
exit $failed
