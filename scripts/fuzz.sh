#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for SECONDS (default
# 30), in parallel, from the seed corpora in tests/fuzz/corpus (which are left
# as they are). Fails on any crash, leak, wrong answer or time-out.
#   scripts/fuzz.sh [SECONDS]
# Longer runs: scripts/fuzz.sh 3600, or one target by hand:
#   build-fuzz/tests/fuzz/fuzz_record_stream -runs=10000000 tests/fuzz/corpus/fuzz_record_stream
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/lib.sh"
seconds=${1:-30}
build=$top/build-fuzz
"$top/scripts/install-deps.sh" clang
# libFuzzer's runtime comes with the release's own clang (14 on Debian 12, 19 on 13).
clang_major=$(clang -dumpversion | cut -d. -f1)
"$top/scripts/install-deps.sh" "libclang-rt-$clang_major-dev"
cmake -S "$top" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DPELLUCAM_FUZZ=ON -DPELLUCAM_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz_targets >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
targets=(fuzz_record_decoder fuzz_record_stream fuzz_status_frames fuzz_console_records fuzz_camera_listing)
# One target's run and its line.
fuzz() {
  local target=$1 runs
  mkdir -p "$work/$target"
  # The first corpus directory takes what the run finds; the seeds stay as they are.
  if (cd "$work" && exec "$build/tests/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 "$work/$target" "$top/tests/fuzz/corpus/$target" >"$work/$target.log" 2>&1); then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$target.log" | grep -o '[0-9]*$' || echo '?')
    echo "$target: $runs runs in ${seconds} s, no fault"
  else
    echo "$target: FAILED"
    tail -40 "$work/$target.log"
    return 1
  fi
}
side_by_side fuzz "${targets[@]}"
