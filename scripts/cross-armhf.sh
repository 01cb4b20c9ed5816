#!/usr/bin/env bash
# Cross-builds pellucam for the board (32-bit ARM, armhf), runs the whole test
# suite under user-mode emulation, and builds the Debian packages: from that
# build pellucam and pellucam-tools, and from a headless build (the same
# daemon without Qt Gui and Widgets, tests left out) pellucam-headless, the
# board's package. Installs what it needs from Debian's packages first.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build-armhf

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
# The amd64 qtbase5-dev-tools gives moc for both architectures; its armhf
# twin would replace it, so it is not installed.
needed=(crossbuild-essential-armhf qemu-user-static qtbase5-dev:armhf libqt5serialport5-dev:armhf zlib1g-dev:armhf)
missing=()
for package in "${needed[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  "$top/scripts/install-deps.sh"
  "${as_root[@]}" dpkg --add-architecture armhf
  "${as_root[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

toolchain=(-DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-armhf.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo)
cmake -S "$top" -B "$build" "${toolchain[@]}"
cmake --build "$build" -j "$(nproc)"

for binary in "$build/src/pellucam" "$build/tests/tst_message"; do
  kind=$(file -L "$binary")
  case "$kind" in
    *"ELF 32-bit LSB"*ARM*) ;;
    *) echo "not a 32-bit ARM program: $kind"; exit 1 ;;
  esac
done

(cd "$build" && ctest --output-on-failure -j "$(nproc)" --timeout 900)
rm -rf "$build/package"
(cd "$build" && cpack -B "$build/package" >/dev/null)

headless_build=$top/build-armhf-headless
rm -rf "$headless_build/package"
cmake -S "$top" -B "$headless_build" "${toolchain[@]}" -DPELLUCAM_HEADLESS=ON -DPELLUCAM_BUILD_TESTS=OFF
cmake --build "$headless_build" -j "$(nproc)"
(cd "$headless_build" && cpack -B "$headless_build/package" >/dev/null)
if readelf -d "$headless_build/src/pellucam" | grep -qE 'libQt5(Gui|Widgets)'; then
  echo "the headless daemon links Qt Gui or Widgets"
  exit 1
fi

echo "The armhf packages:"
ls "$build"/package/pellucam_*_armhf.deb "$build"/package/pellucam-tools_*_armhf.deb \
  "$headless_build"/package/pellucam-headless_*_armhf.deb
