#!/usr/bin/env bash
# Builds the scalelink command and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target scalelink_cli
exec build/bin/scalelink --version
