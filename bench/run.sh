#!/usr/bin/env bash
# Builds pellucam in Release mode and measures it against its floors; prints one table.
#   bench/run.sh [--qt 5|6] [relay] [picture] [codec]
# --qt: the Qt to build on, 5 (the default) or 6, in build-bench/ or build-bench-qt6/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
qt=5
if [ "${1:-}" = --qt ]; then
  qt=${2:-}
  shift; [ $# -eq 0 ] || shift
fi
case $qt in 5 | 6) ;; *) echo "usage: $0 [--qt 5|6] [relay] [picture] [codec]" >&2; exit 2 ;; esac
build=$top/build-bench
[ "$qt" = 5 ] || build+=-qt$qt
"$top/scripts/install-deps.sh" --qt "$qt"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPELLUCAM_BUILD_TESTS=OFF -DPELLUCAM_BUILD_BENCH=ON \
  -DPELLUCAM_QT_MAJOR="$qt" >/dev/null
cmake --build "$build" -j "$(nproc)" --target pellucam-bench >/dev/null
XDG_RUNTIME_DIR=$(mktemp -d)
export XDG_RUNTIME_DIR
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
"$build/bench/pellucam-bench" "$@"
