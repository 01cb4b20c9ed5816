#!/usr/bin/env bash
# Cross-builds pellucam for the board (32-bit ARM, armhf), runs the whole test
# suite under user-mode emulation, and builds the board's Debian package.
# Installs what it needs from Debian's packages first.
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

cmake -S "$top" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-armhf.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$(nproc)"

for binary in "$build/src/pellucam" "$build/tests/tst_message"; do
  kind=$(file -L "$binary")
  case "$kind" in
    *"ELF 32-bit LSB"*ARM*) ;;
    *) echo "not a 32-bit ARM program: $kind"; exit 1 ;;
  esac
done

cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 900
cpack -B "$build/package" >/dev/null
ls "$build"/package/pellucam_*_armhf.deb
