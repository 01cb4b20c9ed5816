#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, if any are missing.
#   scripts/install-deps.sh [--qt 5|6] [PACKAGE...]           building and the tests (promtool included)
#   scripts/install-deps.sh --build [--qt 5|6] [PACKAGE...]   building and packaging only (a board's own build)
# --qt: the Qt to build on. Without it, Qt 5 (the packages'), or Qt 6 where
# only Qt 6's development packages are installed, as CMake takes it then: so
# the tests' own calls for a tool or two bring no Qt 5 to a Qt 6 machine.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

build_only=
qt=
while [ $# -gt 0 ]; do
  case $1 in
    --build) build_only=yes; shift ;;
    --qt) qt=${2:-none}; shift; [ $# -eq 0 ] || shift ;;
    *) break ;;
  esac
done

if [ -z "$qt" ]; then
  qt=5
  ! package_installed qt6-base-dev || package_installed qtbase5-dev || qt=6
fi
case $qt in
  5) qt_packages=(qtbase5-dev libqt5serialport5-dev) ;;
  6) qt_packages=(qt6-base-dev qt6-serialport-dev) ;;
  *) echo "install-deps.sh: --qt 5 or --qt 6" >&2; exit 2 ;;
esac
# Tests that need more (lintian, man-db) call this while others run: one at
# a time, or a package another install is setting up looks missing and a
# second apt finds dpkg locked.
install_lock_timeout_s=900
exec 7>"${TMPDIR:-/tmp}/pellucam-install-deps-$(id -u).lock"
flock -w $install_lock_timeout_s 7 ||
  { echo "install-deps.sh: another one has installed for $install_lock_timeout_s s"; exit 1; }

packages=(cmake make g++ pkg-config dpkg-dev file help2man "${qt_packages[@]}" zlib1g-dev "$@")
# The man page test renders with man-db and groff; the console's plot needs a font.
[ -n "$build_only" ] || packages+=(man-db groff-base fonts-dejavu-core)
install_missing "${packages[@]}"

# The tests check the metrics file with promtool. Debian 13 and later ship it
# as a package of its own, which starts nothing: it is installed as it is.
# Debian 12 has it only inside the prometheus package, whose installing would
# also enable and start a Prometheus server listening on every address, so
# there only the tool is taken out of it, into a cache of ours
# (tests/CMakeLists.txt looks there).
[ -z "$build_only" ] || exit 0
promtool_dir=${XDG_CACHE_HOME:-$HOME/.cache}/pellucam/promtool
if ! command -v promtool >/dev/null && [ ! -x "$promtool_dir/usr/bin/promtool" ]; then
  as_root apt-get update -q
  if [ -n "$(apt-cache show --no-all-versions promtool 2>/dev/null | sed -n 's/^Package: //p')" ]; then
    install_missing promtool
  else
    echo "Fetching promtool (Debian's prometheus package, unpacked into $promtool_dir)"
    download=$(mktemp -d)
    trap 'rm -rf "$download"' EXIT
    chmod 755 "$download" # apt's download user writes there
    (cd "$download" && apt-get download -q prometheus)
    dpkg-deb -x "$download"/prometheus_*.deb "$download/unpacked"
    [ -x "$download/unpacked/usr/bin/promtool" ] ||
      { echo "this release's prometheus package has no usr/bin/promtool, and there is no promtool package"; exit 1; }
    mkdir -p "$promtool_dir/usr/bin"
    mv "$download/unpacked/usr/bin/promtool" "$promtool_dir/usr/bin/promtool"
  fi
fi
