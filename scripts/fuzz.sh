#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer + UndefinedBehaviorSanitizer) and
# runs each for a bounded time on top of its seed corpus. A crash, a sanitizer report, a time-out
# or a broken invariant fails the run; the input that caused it is left in
# build-fuzz/findings/<target>/ (reproduce: build-fuzz/bin/fuzz_<target> <that file>).
# Usage: scripts/fuzz.sh [seconds per target]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
targets=(serial_receiver lan_dispatch sale_packet text_conversions console_line frame_joiner
  api_request engine_session)

scripts/deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

# One target per CPU at a time: each is single-threaded, so the run takes a fraction of the sum.
run_target() {
  local t=$1
  # The working corpus grows from the committed seeds, which stay as they are.
  local work=build-fuzz/corpus/$t findings=build-fuzz/findings/$t log=build-fuzz/logs/$t.log
  mkdir -p "$work" "$findings" "$(dirname "$log")"
  if ! "build-fuzz/bin/fuzz_$t" "$work" "fuzz/corpus/$t" -max_total_time="$seconds" \
      -timeout=10 -rss_limit_mb=2048 -max_len=4096 -print_final_stats=1 \
      -artifact_prefix="$findings/" >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "fuzz_$t: FAILED (log $log, input in $findings/)" >&2
    return 1
  fi
  local runs cov ft corpus
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  corpus=$(find "$work" -type f | wc -l)
  echo "fuzz_$t: ${seconds}s, ${runs} inputs, coverage ${cov} edges / ${ft} features, corpus ${corpus}"
}

jobs_max=$(nproc)
failed=0
running=0
for t in "${targets[@]}"; do
  if ((running >= jobs_max)); then
    wait -n || failed=1
    running=$((running - 1))
  fi
  run_target "$t" &
  running=$((running + 1))
done
while ((running > 0)); do
  wait -n || failed=1
  running=$((running - 1))
done
exit $failed
