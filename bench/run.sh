#!/usr/bin/env bash
# Builds pellucam in Release mode and measures it against its floors; prints one table.
#   bench/run.sh [relay] [picture] [codec]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build-bench
"$top/scripts/install-deps.sh"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPELLUCAM_BUILD_TESTS=OFF -DPELLUCAM_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target pellucam-bench >/dev/null
XDG_RUNTIME_DIR=$(mktemp -d)
export XDG_RUNTIME_DIR
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
"$build/bench/pellucam-bench" "$@"
