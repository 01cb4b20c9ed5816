#!/usr/bin/env bash
# Prints the path of a minimal Debian 12 root for this machine's architecture:
# debootstrap's minbase with systemd as its init, dbus (for systemd-analyze)
# and procps (the unit's /bin/kill), and apt's lists of bookworm, its updates
# and its security fixes. Made once from Debian's mirror and kept in
# /var/cache/pellucam-system-test (never in the tree), keyed by the
# architecture and the package list. Needs root and debootstrap. Callers work
# on copies of it; they only add downloaded packages to its apt cache.
set -euo pipefail

suite=bookworm
mirror=http://deb.debian.org/debian
security_mirror=http://deb.debian.org/debian-security
packages=systemd,systemd-sysv,dbus,procps
cache_dir=/var/cache/pellucam-system-test
arch=$(dpkg --print-architecture)

key=$(printf '%s\n' "$suite" "$arch" "$mirror" "$packages" | sha256sum | cut -c1-12)
cached=$cache_dir/$suite-$arch-$key
mkdir -p "$cache_dir"
exec 8>"$cache_dir/root.lock"
flock -w 1800 8 || { echo "another run makes the root in $cache_dir for 30 minutes" >&2; exit 1; }
if [ ! -d "$cached/root" ]; then
  staging=$(mktemp -d "$cache_dir/staging.XXXXXX")
  trap 'rm -rf "$staging"' EXIT
  echo "Making a Debian root in $cached (once)" >&2
  if ! debootstrap --variant=minbase --arch "$arch" --include="$packages" "$suite" "$staging/root" "$mirror" \
    >"$staging/debootstrap.log" 2>&1; then
    tail -20 "$staging/debootstrap.log" >&2
    exit 1
  fi
  cat >"$staging/root/etc/apt/sources.list" <<SOURCES
deb $mirror $suite main
deb $mirror $suite-updates main
deb $security_mirror $suite-security main
SOURCES
  chroot "$staging/root" apt-get -q update >/dev/null
  DEBIAN_FRONTEND=noninteractive chroot "$staging/root" apt-get -q -y dist-upgrade >/dev/null 2>&1
  chroot "$staging/root" apt-get clean
  echo pellucam-test >"$staging/root/etc/hostname"
  mv -T "$staging" "$cached"
  trap - EXIT
fi
echo "$cached/root"
