#!/usr/bin/env bash
# Builds the board's packages (pellucam-headless and pellucam-tools, with
# scripts/build-packages.sh) for every architecture a board of a Debian
# release runs: armhf and arm64, cross-built, and this machine's own
# (amd64), each against that release's libraries, so that dpkg-shlibdeps
# writes that release's names. The build runs in a fresh root of the
# release (scripts/in-root.sh) whose cached copy has the release's cross
# toolchains and multiarch Qt installed once.
#
#   scripts/release-packages.sh bookworm|trixie... [--suite] [--cross-only] [--qt 5|6]
#
# Both releases named: their builds run side by side, each in its own root
# (making a root is mostly downloads and dpkg), and each one's lines are
# printed when it ends.
# --suite: armhf through scripts/cross-armhf.sh, which also runs the whole
# test suite under emulation there. --cross-only: armhf and arm64 only (CI
# takes amd64's from its native build in a fresh root). Leaves
# build-release/RELEASE/ARCH/ with the two packages and the stand-in capture
# tools raspiyuv and rpicam-still built for ARCH (for scripts/try-package.sh).
# With --here instead of a release it builds on this machine, for its own
# release, into build-release/ARCH/. --qt 6: on the release's Qt 6 rather
# than Qt 5 (the default), into build-release-qt6/. Works as well from an
# unpacked archive of the tree as from a clone.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/lib.sh"
releases=()
suite=
cross_only=
qt=5
usage() { echo "usage: $0 bookworm|trixie...|--here [--suite] [--cross-only] [--qt 5|6]" >&2; exit 2; }
while [ $# -gt 0 ]; do
  case $1 in
    --suite) suite=yes ;;
    --cross-only) cross_only=yes ;;
    --qt) qt=${2:-}; shift ;;
    --here | bookworm | trixie) releases+=("$1") ;;
    *) usage ;;
  esac
  [ $# -eq 0 ] || shift
done
[ ${#releases[@]} -gt 0 ] || usage
case $qt in 5 | 6) ;; *) usage ;; esac
# The suite under emulation (scripts/cross-armhf.sh) is built on Qt 5.
[ -z "$suite" ] || [ "$qt" = 5 ] || { echo "release-packages.sh: --suite runs on Qt 5 only" >&2; exit 2; }
release_dir=build-release
[ "$qt" = 5 ] || release_dir+=-qt$qt
# What each release's build is asked, besides its release.
options=(--qt "$qt")
[ -z "$suite" ] || options+=(--suite)
[ -z "$cross_only" ] || options+=(--cross-only)
if [ ${#releases[@]} -gt 1 ]; then
  [[ " ${releases[*]} " != *" --here "* ]] || usage
  one_release() { "$0" "$1" "${options[@]}"; }
  side_by_side one_release "${releases[@]}"
  exit
fi
release=${releases[0]}
cross_archs=(armhf arm64)
native=$(dpkg --print-architecture)
archs=()
[ -n "$cross_only" ] || archs+=("$native")
for arch in "${cross_archs[@]}"; do [ "$arch" = "$native" ] || archs+=("$arch"); done

if [ "$release" != --here ]; then
  # The cached root's tools; scripts/install-cross-deps.sh would install
  # them anyway, each run. The test suite's own needs are among them.
  case $release in
    bookworm) emulator=qemu-user-static ;;
    *) emulator=qemu-user ;;
  esac
  case $qt in
    5) qt_packages="qtbase5-dev libqt5serialport5-dev" ;;
    6) qt_packages="qt6-base-dev qt6-serialport-dev" ;;
  esac
  packages="git cmake make g++ pkg-config dpkg-dev file help2man $qt_packages zlib1g-dev
    man-db groff-base fonts-dejavu-core lintian $emulator"
  for arch in "${cross_archs[@]}"; do
    packages+=" crossbuild-essential-$arch zlib1g-dev:$arch"
    for package in $qt_packages; do packages+=" $package:$arch"; done
  done
  for arch in "${archs[@]}"; do rm -rf "${top:?}/$release_dir/$release/$arch"; done
  mkdir -p "$top/$release_dir/$release"
  exec "$top/scripts/in-root.sh" --release "$release" --packages "$(tr -s ' \n' ' ' <<<"$packages")" \
    --collect "$release_dir/*" --out "$top/$release_dir/$release" -- scripts/release-packages.sh --here "${options[@]}"
fi

# The packages and both stand-in capture tools built for the architecture.
stage() {
  local arch=$1 build=$2 standins=$3
  mkdir -p "$top/$release_dir/$arch"
  cp "$build"/package/pellucam-headless_*_"$arch".deb "$build"/package/pellucam-tools_*_"$arch".deb \
    "$top/$release_dir/$arch/"
  cp "$standins/raspiyuv" "$standins/rpicam-still" "$top/$release_dir/$arch/"
}
# scripts/build-packages.sh's folders are named for the Qt, past Qt 5.
qt_suffix=
[ "$qt" = 5 ] || qt_suffix=-qt$qt
# A native build keeps each stand-in in a folder of its own.
stage_native() {
  local standins build=$top/build-headless$qt_suffix
  standins=$(mktemp -d)
  cp "$build/standin/raspiyuv" "$build/standin-rpicam/rpicam-still" "$standins/"
  stage "$native" "$build" "$standins"
  rm -rf "$standins"
}
if [ -z "$cross_only" ]; then
  "$top/scripts/build-packages.sh" --qt "$qt"
  stage_native
fi
for arch in "${archs[@]}"; do
  # An ARM build machine's own architecture was built natively above.
  [ "$arch" != "$native" ] || continue
  if [ "$arch" = armhf ] && [ -n "$suite" ]; then
    "$top/scripts/cross-armhf.sh"
  else
    "$top/scripts/build-packages.sh" --arch "$arch" --qt "$qt"
  fi
  stage "$arch" "$top/build-$arch-headless$qt_suffix" "$top/build-$arch-headless$qt_suffix/standin-foreign"
done
echo "The packages:"
for arch in "${archs[@]}"; do
  for deb in "$top/$release_dir/$arch"/*.deb; do
    echo "  $arch/$(basename "$deb"): $(dpkg-deb -f "$deb" Depends)"
  done
done
