#!/usr/bin/env bash
# The message-box DLLs under wine on a display of their own (Xvfb), in a fresh wine prefix that is
# removed afterwards: the host tests of both builds (alertpane_box.exe), then both registered as
# COM servers and a VBScript that creates clsMessage by its ProgID, answered from outside; the
# 32-bit builds when build-windows32/ holds them.
# Run by scripts/test-windows.sh after the cross build; usage: scripts/test-windows-msgbox.sh
# [SHOTS_DIR] (SHOTS_DIR: also save the boxes' pictures there, as alertpane<N>-<fa|en>.png).
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ -z ${DISPLAY:-} ]]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi

wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono/Gecko installer prompts
export WINEPREFIX
WINEPREFIX=$(mktemp -d /tmp/scalelink-wine-msgbox.XXXXXX)
presser=
cleanup() {
  [[ -z $presser ]] || kill "$presser" 2>/dev/null || true
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
"$wine" wineboot --init >/dev/null 2>&1
# Without a window manager, wine would wait for one at every box that closes: it manages the
# windows itself. The prefix has no Tahoma; DejaVu Sans stands in (Latin and Arabic letters).
"$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
"$wine" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v Tahoma /d 'DejaVu Sans' /f \
  >/dev/null 2>&1

bin=build-windows/bin
winpath() { local p; p="Z:$(cd "$(dirname "$1")" && pwd -P)/$(basename "$1")"; echo "${p//\//\\}"; }
failed=0

echo "== $bin/alertpane_box.exe (wine, Xvfb)"
shots=()
if [[ -n ${1:-} ]]; then
  mkdir -p "$1"
  shots=(env "ALERTPANE_SHOTS=$(winpath "$1/.")")
fi
if ! (cd "$bin" && timeout 300 "${shots[@]}" "$wine" alertpane_box.exe); then
  echo "FAILED: alertpane_box.exe" >&2
  failed=1
fi

regsvr() {
  echo "== regsvr32 $* (wine)"
  if ! "$wine" regsvr32 /s "$@"; then
    echo "FAILED: regsvr32 $*" >&2
    failed=1
  fi
}
progid='HKCR\dllOrvanta.clsMessage'
regsvr "$bin/alertpane7.dll"
regsvr "$bin/alertpane6.dll"

# The name belongs to the build registered last: the presser reports alertpane6's width.
echo "== tests/msgbox/win32/answer.vbs (wine cscript, ProgID of the build registered last)"
(cd "$bin" && timeout 120 "$wine" alertpane_box.exe --press "&No") >"$WINEPREFIX/press.log" &
presser=$!
if ! timeout 120 "$wine" cscript //nologo "$(winpath tests/msgbox/win32/answer.vbs)"; then
  echo "FAILED: answer.vbs" >&2
  failed=1
fi
wait "$presser" || true
presser=
width=$(tr -d '\r' <"$WINEPREFIX/press.log" | sed -n 's/^width=//p')
if [[ $width != 347 ]]; then
  echo "FAILED: the ProgID reached a box ${width:-never shown} pixels wide, not alertpane6's 347" >&2
  failed=1
fi

# Unregistering the build that no longer holds the name leaves the name; the last one takes it.
regsvr /u "$bin/alertpane7.dll"
if ! "$wine" reg query "$progid" >/dev/null 2>&1; then
  echo "FAILED: unregistering alertpane7 removed the name alertpane6 holds" >&2
  failed=1
fi
regsvr /u "$bin/alertpane6.dll"
if "$wine" reg query "$progid" >/dev/null 2>&1; then
  echo "FAILED: unregistering both left the ProgID behind" >&2
  failed=1
fi

# The 32-bit builds (build-windows32/, for 32-bit hosts), when they were built: their exports by
# their plain names, and where this kernel runs 32-bit code, the host tests in wine's 32-bit half.
bin32=build-windows32/bin
if [[ -f $bin32/alertpane7.dll && -f $bin32/alertpane6.dll ]]; then
  for dll in "$bin32/alertpane7.dll" "$bin32/alertpane6.dll"; do
    exports=$(i686-w64-mingw32-objdump -p "$dll" | sed -n 's/^\t\[ *[0-9]*\] //p')
    for name in DllGetClassObject DllCanUnloadNow DllRegisterServer DllUnregisterServer; do
      if ! grep -qx "$name" <<<"$exports"; then
        echo "FAILED: $dll does not export $name" >&2
        failed=1
      fi
    done
  done
  wine32=$(command -v wine || echo /usr/lib/wine/wine)
  if "$wine32" --version >/dev/null 2>&1; then
    echo "== $bin32/alertpane_box.exe (wine, 32-bit)"
    if ! (cd "$bin32" && timeout 300 "$wine32" alertpane_box.exe); then
      echo "FAILED: 32-bit alertpane_box.exe" >&2
      failed=1
    fi
  else
    echo "== 32-bit alertpane DLLs: exports checked; this kernel runs no 32-bit code, not run"
  fi
fi
exit $failed
