#!/usr/bin/env bash
# Builds the board's packages on this machine, for its own Debian release:
# pellucam-headless (the daemon without Qt Gui and Widgets) and pellucam-tools
# (the console and the simulator), with cpack, installing the build
# dependencies first. Natively by default, as on a Raspberry Pi 1 or Zero
# (ARMv6, which Debian's armhf does not run on) under Raspberry Pi OS;
# --arch cross-builds for another architecture with this release's cross
# toolchain and multiarch Qt. No tests are built; scripts/test.sh and
# scripts/cross-armhf.sh run them.
#   scripts/build-packages.sh                 this machine's architecture, in build-headless/package/
#   scripts/build-packages.sh --arch ARCH     armhf or arm64, in build-ARCH-headless/package/
#   scripts/build-packages.sh --qt 6          on Qt 6 rather than Qt 5, in build-headless-qt6/package/
# The packages' version names the release (0.1.0~deb13).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/lib.sh"
native=$(dpkg --print-architecture)
arch=$native
qt=5
usage() { echo "usage: $0 [--arch armhf|arm64] [--qt 5|6]" >&2; exit 2; }
while [ $# -gt 0 ]; do
  case $1 in
    --arch) arch=${2:-} ;;
    --qt) qt=${2:-} ;;
    *) usage ;;
  esac
  shift; [ $# -eq 0 ] || shift
done
case $qt in 5 | 6) ;; *) usage ;; esac

options=(-DPELLUCAM_HEADLESS=ON -DPELLUCAM_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELLUCAM_QT_MAJOR="$qt")
if [ "$arch" = "$native" ]; then
  build=$top/build-headless
  "$top/scripts/install-deps.sh" --build --qt "$qt"
else
  case $arch in armhf | arm64) ;; *) echo "build-packages.sh: cannot cross-build for $arch (armhf or arm64)" >&2; exit 2 ;; esac
  build=$top/build-$arch-headless
  "$top/scripts/install-cross-deps.sh" "$arch" --build --qt "$qt"
  options+=(-DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-$arch.cmake")
fi
[ "$qt" = 5 ] || build+=-qt$qt

cmake -S "$top" -B "$build" "${options[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)"
rm -rf "$build/package"
(cd "$build" && cpack -B "$build/package" >/dev/null) || { echo "cpack failed in $build" >&2; exit 1; }
daemon=$(ls "$build"/package/pellucam-headless_*_"$arch".deb)
tools=$(ls "$build"/package/pellucam-tools_*_"$arch".deb)

built_for "$arch" "$build/src/pellucam"
if readelf -d "$build/src/pellucam" | grep -qE "libQt$qt(Gui|Widgets)"; then
  echo "the headless daemon links Qt Gui or Widgets" >&2
  exit 1
fi
echo "The packages for $arch, version $(dpkg-deb -f "$daemon" Version):"
ls "$daemon" "$tools"
echo "$(basename "$daemon") depends on: $(dpkg-deb -f "$daemon" Depends)"
