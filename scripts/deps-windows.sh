#!/usr/bin/env bash
# Installs what the Windows cross build and its wine test run need, on top of scripts/deps.sh;
# does nothing when they are all present.
set -euo pipefail

packages=(g++-mingw-w64-x86-64 mingw-w64-tools wine64 libwine-dev googletest nlohmann-json3-dev
          cmake ninja-build)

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
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
