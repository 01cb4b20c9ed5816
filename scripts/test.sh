#!/usr/bin/env bash
# Builds pellucam and runs its whole test suite, installing what it needs first.
#   scripts/test.sh [--qt 5|6]              plain build, in build/ (on Qt 6: build-qt6/)
#   scripts/test.sh --sanitize [--qt 5|6]   AddressSanitizer and UndefinedBehaviorSanitizer, in build-sanitize/ (build-sanitize-qt6/)
# --qt: the Qt to build on, 5 (the packages', the default) or 6.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/lib.sh"

sanitize=
qt=5
while [ $# -gt 0 ]; do
  case $1 in
    --sanitize) sanitize=yes; shift ;;
    --qt) qt=${2:-}; shift; [ $# -eq 0 ] || shift ;;
    *) qt= ; break ;;
  esac
done
case $qt in 5 | 6) ;; *) echo "usage: $0 [--sanitize] [--qt 5|6]" >&2; exit 2 ;; esac
build_dir=$top/build
options=(-DPELLUCAM_QT_MAJOR="$qt")
if [ -n "$sanitize" ]; then
  build_dir=$top/build-sanitize
  options+=(-DPELLUCAM_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  # Any report fails the run.
  export ASAN_OPTIONS=abort_on_error=0:halt_on_error=1:detect_leaks=1
  export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
  export LSAN_OPTIONS=suppressions=$top/tests/lsan.supp:print_suppressions=0
fi

[ "$qt" = 5 ] || build_dir+=-qt$qt

"$top/scripts/install-deps.sh" --qt "$qt"
cmake -S "$top" -B "$build_dir" "${options[@]}"
cmake --build "$build_dir" -j "$(nproc)"
cd "$build_dir"
# A process a test leaves running (a tool outliving a killed daemon, a child
# never stopped) fails the run, named, and is killed.
"$build_dir/tests/pellucam-no-leftovers" ctest --output-on-failure -j "$(test_jobs)" --timeout 600
