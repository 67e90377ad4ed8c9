#!/usr/bin/env bash
# Installs what is missing, builds from scratch-or-cache and runs every test.
# Usage: scripts/test.sh [release|asan|tsan]   (default: release)
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${1:-release}
scripts/deps.sh
cmake --preset "$preset"
cmake --build --preset "$preset" -j "$(nproc)"
ctest --preset "$preset" -j "$(nproc)"
