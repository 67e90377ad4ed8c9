#!/usr/bin/env bash
# Builds the scalelink command and runs the main job: the collector with three simulated scales
# for a while (20 s, or DURATION seconds), with its HTTP API on 127.0.0.1:8080 (HTTP=ADDR:PORT
# to move it), then the totals it stored in sales.db.
# Extra arguments go to `scalelink collect` (e.g. --port 5002).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target scalelink_cli

http=${HTTP:-127.0.0.1:8080}
echo "the hall service: http://$http/api/v1/scales (and /api/v1/events, /metrics)" >&2
build/bin/scalelink collect --simulate 3 --duration "${DURATION:-20}" --db sales.db \
  --http "$http" "$@"
echo
build/bin/scalelink sales --db sales.db --totals
