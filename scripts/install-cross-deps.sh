#!/usr/bin/env bash
# Installs what cross-building for ARCH (armhf or arm64) needs, if any of it
# is missing: this release's cross toolchain, its user-mode emulator (the
# tests and the man pages run the programs built) and its multiarch Qt and
# zlib for ARCH, besides what scripts/install-deps.sh installs.
#   scripts/install-cross-deps.sh ARCH [--build] [--qt 5|6]    --build: building only, not the tests
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/lib.sh"
arch=${1:-}
usage() { echo "usage: $0 armhf|arm64 [--build] [--qt 5|6]" >&2; exit 2; }
case $arch in armhf | arm64) shift ;; *) usage ;; esac
build_only=()
qt=5
while [ $# -gt 0 ]; do
  case $1 in
    --build) build_only=(--build); shift ;;
    --qt) qt=${2:-}; shift; [ $# -eq 0 ] || shift ;;
    *) usage ;;
  esac
done
case $qt in 5 | 6) ;; *) usage ;; esac
"$top/scripts/install-deps.sh" "${build_only[@]}" --qt "$qt"

# Debian 12's static emulators are qemu-user-static's; from Debian 13 on,
# qemu-user's are static and qemu-user-static only a transitional package
# that brings the binfmt registration along.
# (apt-cache's answer is read whole: grep -q would end the pipe early.)
emulator=qemu-user-static
static_package=$(apt-cache show --no-all-versions qemu-user-static 2>/dev/null || true)
if package_installed qemu-user-static; then
  :
elif [ -z "$static_package" ] || grep -q '^Depends:.*qemu-user ' <<<"$static_package"; then
  emulator=qemu-user
fi
# The build machine's Qt development tools give moc for both architectures;
# ARCH's twins would replace them, so they are not installed.
case $qt in
  5) qt_packages=("qtbase5-dev:$arch" "libqt5serialport5-dev:$arch") ;;
  6) qt_packages=("qt6-base-dev:$arch" "qt6-serialport-dev:$arch") ;;
esac
needed=("crossbuild-essential-$arch" "$emulator" "${qt_packages[@]}" "zlib1g-dev:$arch")
# ARCH's packages are there only once dpkg knows ARCH.
dpkg --print-foreign-architectures | grep -qx "$arch" || as_root dpkg --add-architecture "$arch"
install_missing "${needed[@]}"
