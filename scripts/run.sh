#!/usr/bin/env bash
# Builds the scalelink command and runs the main job: the collector with three simulated scales
# for a while (20 s, or DURATION seconds), then the totals it stored in sales.db.
# Extra arguments go to `scalelink collect` (e.g. --port 5002).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target scalelink_cli

build/bin/scalelink collect --simulate 3 --duration "${DURATION:-20}" --db sales.db "$@"
echo
build/bin/scalelink sales --db sales.db --totals
