#!/usr/bin/env bash
# Prints the path of a minimal Debian root: mmdebstrap's minbase with
# systemd as its init, dbus (for systemd-analyze) and procps (the unit's
# /bin/kill), and apt's lists of the release, its updates and its security
# fixes (with the time they were fetched, for callers that fetch them
# again). Made once from Debian's mirror and kept in
# /var/cache/pellucam-system-test, or PELLUCAM_CACHE_DIR (never in the
# tree), keyed by the release, the architecture and the package lists.
# Needs root; installs mmdebstrap if need be. Callers work on copies of it;
# they only add downloaded packages to its apt cache.
#
#   scripts/debian-root.sh [--release bookworm|trixie] [--arch ARCH] [--no-init] [--packages "PACKAGE..."]
#
# The release is Debian 12 (bookworm) unless asked, the architecture this
# machine's; one of another architecture is made and used through
# qemu-user-static (binfmt_enable in scripts/lib.sh), which this script
# registers for the time it runs. --no-init leaves out systemd and dbus,
# for a root that is only chrooted into, never booted (under emulation
# their setup takes minutes). --packages installs more with apt once the
# root is made (a build machine's tools, say); they are part of the key.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/lib.sh"

suite=bookworm
arch=$(dpkg --print-architecture)
extra=
packages=systemd,systemd-sysv,dbus,procps
usage() { echo "usage: $0 [--release bookworm|trixie] [--arch ARCH] [--no-init] [--packages \"PACKAGE...\"]" >&2; exit 2; }
while [ $# -gt 0 ]; do
  case $1 in
    --release) suite=${2:-}; shift 2 || usage ;;
    --arch) arch=${2:-}; shift 2 || usage ;;
    --no-init) packages=procps; shift ;;
    --packages) extra=${2:-}; shift 2 || usage ;;
    *) usage ;;
  esac
done
case $suite in bookworm | trixie) ;; *) echo "debian-root.sh: no release $suite (bookworm or trixie)" >&2; exit 2 ;; esac

mirror=http://deb.debian.org/debian
security_mirror=http://deb.debian.org/debian-security
# Making a root of another architecture runs its package scripts under
# emulation: minutes, not seconds.
lock_timeout_s=2700

key_lines=(mmdebstrap "$suite" "$arch" "$mirror" "$packages")
[ -z "$extra" ] || key_lines+=("$extra")
key=$(printf '%s\n' "${key_lines[@]}" | sha256sum | cut -c1-12)
cached=$root_cache_dir/$suite-$arch-$key
mkdir -p "$root_cache_dir"
# One maker for each root; roots of other keys are made side by side.
exec 8>"$cached.lock"
flock -w $lock_timeout_s 8 || { echo "another run makes $cached for $lock_timeout_s s" >&2; exit 1; }
if [ -d "$cached/root" ]; then
  echo "$cached/root"
  exit 0
fi

# Standard output is the root's path alone.
install_missing mmdebstrap arch-test >&2
staging=$(mktemp -d "$root_cache_dir/staging.XXXXXX")
trap 'binfmt_undo; rm -rf "$staging"' EXIT
binfmt_enable "$arch"

echo "Making a Debian root ($suite, $arch) in $cached (once)" >&2
# mmdebstrap fetches with this machine's apt and runs only the packages'
# scripts under emulation: twice as fast there as debootstrap, and with the
# updates in from the start. The lists stay for the callers' apt.
# Its mounts in the new root are its own namespace's, gone with it even
# when it is stopped halfway, so that the staging folder can be removed.
if ! unshare --mount --propagation private mmdebstrap --mode=root --variant=minbase --arch="$arch" \
  --include="$packages" --skip=cleanup/apt/lists \
  "$suite" "$staging/root" "deb $mirror $suite main" "deb $mirror $suite-updates main" \
  "deb $security_mirror $suite-security main" >"$staging/mmdebstrap.log" 2>&1; then
  tail -20 "$staging/mmdebstrap.log" >&2
  echo "mmdebstrap of $suite for $arch failed (its log above)" >&2
  exit 1
fi
if [ -n "$extra" ]; then
  # Other architectures named as PACKAGE:ARCH are multiarch's.
  for foreign in $(tr ' ' '\n' <<<"$extra" | sed -n 's/^[^:]*:\([a-z0-9]*\)$/\1/p' | sort -u); do
    in_root "$staging/root" dpkg --add-architecture "$foreign"
  done
  in_root "$staging/root" apt-get -q update >/dev/null
  # Without dpkg's syncs: a root that breaks half-made is thrown away anyway.
  # shellcheck disable=SC2086 # a list of package names
  DEBIAN_FRONTEND=noninteractive in_root "$staging/root" apt-get -q -y --no-install-recommends \
    -o DPkg::Options::=--force-unsafe-io install $extra \
    >"$staging/apt.log" 2>&1 || { tail -30 "$staging/apt.log" >&2; echo "cannot install into the new root: $extra" >&2; exit 1; }
fi
in_root "$staging/root" apt-get clean
touch "$staging/root/$lists_stamp"
echo pellucam-test >"$staging/root/etc/hostname"
mv -T "$staging" "$cached"
echo "$cached/root"
