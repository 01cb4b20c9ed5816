#!/usr/bin/env bash
# Builds pellucam and runs its whole test suite, installing what it needs first.
#   scripts/test.sh              plain build, in build/
#   scripts/test.sh --sanitize   AddressSanitizer and UndefinedBehaviorSanitizer, in build-sanitize/
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/lib.sh"

build_dir=$top/build
options=()
if [ "${1:-}" = "--sanitize" ]; then
  build_dir=$top/build-sanitize
  options=(-DPELLUCAM_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  # Any report fails the run.
  export ASAN_OPTIONS=abort_on_error=0:halt_on_error=1:detect_leaks=1
  export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
  export LSAN_OPTIONS=suppressions=$top/tests/lsan.supp:print_suppressions=0
fi

"$top/scripts/install-deps.sh"
cmake -S "$top" -B "$build_dir" "${options[@]}"
cmake --build "$build_dir" -j "$(nproc)"
cd "$build_dir"
# A process a test leaves running (a tool outliving a killed daemon, a child
# never stopped) fails the run, named, and is killed.
"$build_dir/tests/pellucam-no-leftovers" ctest --output-on-failure -j "$(test_jobs)" --timeout 600
