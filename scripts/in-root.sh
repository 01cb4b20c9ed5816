#!/usr/bin/env bash
# Runs a command on a copy of this tree inside a fresh Debian root of a given
# release, as on a machine of that release that has nothing but the tree:
# the root is scripts/debian-root.sh's (this machine's architecture), laid
# fresh for each run as an overlay on the cached one, which stays as it was.
# The tree's files (those git tracks, and new ones it does not ignore) are
# copied to /root/pellucam; the command runs there as root, with the root's
# own /proc, a terminal multiplexer of its own (/dev/pts) and this machine's
# network (for apt; the tests use loopback only). apt's downloads are kept
# between runs in /var/cache/pellucam-system-test/apt-archives (never in the
# tree), so a second run downloads only what changed.
#
#   scripts/in-root.sh --release trixie [--packages "PACKAGE..."] [--collect GLOB --out DIR]... -- COMMAND...
#
# --packages: the cached root has these installed already (a build
# machine's tools; the command still installs whatever it lacks).
# --collect: files or folders of the tree copy, relative to it, copied into
# --out after the command has succeeded. Needs root. Everything it makes, apart from the
# caches, is removed at the end.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

release=
packages=
out=
collect=()
usage() { echo "usage: $0 --release bookworm|trixie [--packages \"PACKAGE...\"] [--collect GLOB]... [--out DIR] -- COMMAND..." >&2; exit 2; }
while [ $# -gt 0 ]; do
  case $1 in
    --release) release=${2:-}; shift 2 || usage ;;
    --packages) packages=${2:-}; shift 2 || usage ;;
    --collect) collect+=("${2:-}"); shift 2 || usage ;;
    --out) out=${2:-}; shift 2 || usage ;;
    --) shift; break ;;
    *) usage ;;
  esac
done
[ -n "$release" ] && [ $# -gt 0 ] || usage
[ ${#collect[@]} -eq 0 ] || [ -n "$out" ] || usage
[ "$(id -u)" -eq 0 ] || { echo "in-root.sh needs root (it mounts an overlay and chroots)" >&2; exit 1; }
command -v git >/dev/null || { echo "in-root.sh copies the tree with git: apt install git" >&2; exit 1; }

cache_dir=/var/cache/pellucam-system-test
# The longest a command may run inside: a build and the whole suite on 2 cores.
command_timeout_s=3600
arch=$(dpkg --print-architecture)
root_options=(--release "$release")
[ -z "$packages" ] || root_options+=(--packages "$packages")
cached_root=$("$top/scripts/debian-root.sh" "${root_options[@]}")
archives=$cache_dir/apt-archives/$release-$arch
mkdir -p "$archives/partial"

work=$(mktemp -d /var/tmp/pellucam-in-root.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/upper" "$work/overlay-work" "$work/root" "$work/upper/root/pellucam"
(cd "$top" && git ls-files -z --cached --others --exclude-standard |
  xargs -0 -r sh -c 'for f; do [ -e "$f" ] || [ -L "$f" ] && printf "%s\0" "$f"; done' sh |
  tar --null -T - -cf -) | tar -xf - -C "$work/upper/root/pellucam"
cp /etc/resolv.conf "$work/upper/etc-resolv.conf"

# The mounts live in a mount namespace of their own and end with it.
inner='set -e
root=$1/root
mount -t overlay overlay -o "lowerdir=$2,upperdir=$1/upper,workdir=$1/overlay-work" "$root"
cp "$1/upper/etc-resolv.conf" "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
mount -t sysfs -o ro sysfs "$root/sys"
mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts"
mount --bind "$root/dev/pts/ptmx" "$root/dev/ptmx"
mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
mount --bind "$3" "$root/var/cache/apt/archives"
shift 3
exec timeout '"$command_timeout_s"' chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  HOME=/root LANG=C.UTF-8 TERM=dumb CI="${CI:-}" /bin/sh -c "cd /root/pellucam && exec \"\$@\"" sh "$@"'
echo "== in a fresh Debian root ($release, $arch): $*"
status=0
unshare --mount --propagation private --pid --fork /bin/bash -c "$inner" sh "$work" "$cached_root" "$archives" "$@" ||
  status=$?
[ $status -ne 124 ] || echo "in-root.sh: the command ran for $command_timeout_s s and was stopped" >&2
if [ $status -eq 0 ] && [ ${#collect[@]} -gt 0 ]; then
  mkdir -p "$out"
  for pattern in "${collect[@]}"; do
    found=0
    for file in "$work/upper/root/pellucam/"$pattern; do
      [ -e "$file" ] || continue
      cp -a "$file" "$out/"
      found=1
    done
    [ $found -eq 1 ] || { echo "in-root.sh: the command left no $pattern" >&2; status=1; }
  done
fi
exit $status
