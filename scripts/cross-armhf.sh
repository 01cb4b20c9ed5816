#!/usr/bin/env bash
# Cross-builds pellucam for the board (32-bit ARM, armhf), runs the whole test
# suite under user-mode emulation, and builds the Debian packages: from that
# build pellucam and pellucam-tools, and from a headless build (the same
# daemon without Qt Gui and Widgets, tests left out, scripts/build-packages.sh)
# pellucam-headless, the board's package. Installs what it needs from this
# release's Debian packages first; the packages are this release's (~deb12 on
# Debian 12, ~deb13 on Debian 13).
#   scripts/cross-armhf.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/lib.sh"
build=$top/build-armhf
[ $# -eq 0 ] || { echo "usage: $0" >&2; exit 2; }

"$top/scripts/install-cross-deps.sh" armhf

toolchain=(-DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-armhf.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo)
cmake -S "$top" -B "$build" "${toolchain[@]}"
cmake --build "$build" -j "$(nproc)"

for binary in "$build/src/pellucam" "$build/tests/tst_message"; do built_for armhf "$binary"; done

# Under user-mode emulation a child forked by a process of several threads
# now and then never reaches its exec: it waits for good on a lock in the
# emulator's own memory. The daemon ends it at its time limit, as it would a
# hung tool, and a test that wanted the picture fails. A test that fails
# here gets one more run; the suites on this machine's own processor count
# a failure at once.
emulated_test_runs=2
(cd "$build" && ctest --output-on-failure -j "$(test_jobs)" --timeout 900 --repeat "until-pass:$emulated_test_runs")
rm -rf "$build/package"
(cd "$build" && cpack -B "$build/package" >/dev/null)

"$top/scripts/build-packages.sh" --arch armhf >/dev/null
headless_build=$top/build-armhf-headless

echo "The armhf packages:"
ls "$build"/package/pellucam_*_armhf.deb "$build"/package/pellucam-tools_*_armhf.deb \
  "$headless_build"/package/pellucam-headless_*_armhf.deb
