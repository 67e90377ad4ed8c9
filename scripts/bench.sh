#!/usr/bin/env bash
# Builds the benchmarks in release mode and runs every one of them pinned with taskset in two
# placements: driver and peer on the same core, then on different cores. Each program measures
# its figure and its reference in the same run and prints the ratio. Takes a few minutes.
# Usage: scripts/bench.sh [output file]   (default: build/bench-results.txt)
set -euo pipefail
cd "$(dirname "$0")/.."

out=${1:-build/bench-results.txt}
programs=(lan_rate wait_cpu many_scales sale_intake collect hall_api hostile micro activation_pass)

cmake --preset release >/dev/null
targets=(bench_peer scalelink_cli)
for p in "${programs[@]}"; do targets+=("bench_$p"); done
cmake --build --preset release -j 2 --target "${targets[@]}"

placements=("same core:0:0")
if (($(nproc) >= 2)); then placements+=("different cores:0:1"); fi

mkdir -p "$(dirname "$out")"
{
  echo "scalelink benchmarks, $(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git rev-parse --short HEAD)"
  echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
  for placement in "${placements[@]}"; do
    IFS=: read -r name driver peer <<<"$placement"
    echo
    echo "######## placement: $name (driver: taskset -c $driver, peer: taskset -c $peer)"
    for p in "${programs[@]}"; do
      echo
      echo "\$ taskset -c $driver build/bin/bench_$p --peer-cpu $peer"
      echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
      taskset -c "$driver" "build/bin/bench_$p" --peer-cpu "$peer"
    done
  done
  echo
  echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
} 2>&1 | tee "$out"
