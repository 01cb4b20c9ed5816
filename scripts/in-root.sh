#!/usr/bin/env bash
# Runs a command on a copy of this tree inside a fresh Debian root of a given
# release, as on a machine of that release that has nothing but the tree:
# the root is scripts/debian-root.sh's (this machine's architecture), laid
# fresh for each run as an overlay on the cached one, which stays as it was.
# The tree's files (all that .gitignore does not ignore: a clone's or an
# unpacked archive's) are copied to /root/pellucam; the command runs there
# as root, with the root's own /proc, a terminal multiplexer of its own
# (/dev/pts) and this machine's network (for apt; the tests use loopback
# only). apt's downloads are kept between runs beside the cached roots
# (apt-archives), so a second run downloads only what changed.
#
#   scripts/in-root.sh --release trixie [--packages "PACKAGE..."] [--collect GLOB --out DIR]... -- COMMAND...
#
# --packages: the cached root has these installed already (a build
# machine's tools; the command still installs whatever it lacks).
# --collect: files or folders of the tree copy, relative to it, copied into
# --out after the command has succeeded. Needs root. Everything it makes,
# apart from the caches, is removed at the end.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/lib.sh"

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
# git reads .gitignore for the copy.
install_missing git >/dev/null || { echo "in-root.sh cannot install git" >&2; exit 1; }

# The longest a command may run inside: a build and the whole suite on 2 cores.
command_timeout_s=3600
arch=$(dpkg --print-architecture)
root_options=(--release "$release")
[ -z "$packages" ] || root_options+=(--packages "$packages")
cached_root=$("$top/scripts/debian-root.sh" "${root_options[@]}")
archives=$root_cache_dir/apt-archives/$release-$arch
mkdir -p "$archives/partial"

work=$(mktemp -d /var/tmp/pellucam-in-root.XXXXXX)
trap 'rm -rf "$work"' EXIT
copy=$work/upper/root/pellucam
mkdir -p "$copy" "$work/upper/etc"
# git's list of a tree's files with an empty repository of its own: the
# same for a clone as for a tree without .git, and .git is never in it.
git init -q --bare "$work/files.git"
(cd "$top" && git --git-dir="$work/files.git" --work-tree=. ls-files -z --others --exclude-standard |
  tar --null -T - -cf -) | tar -xf - -C "$copy"
cp /etc/resolv.conf "$work/upper/etc/resolv.conf"

echo "== in a fresh Debian root ($release, $arch): $*"
status=0
in_fresh_root --bind "$archives" /var/cache/apt/archives "$work" "$cached_root" $command_timeout_s \
  TERM=dumb CI="${CI:-}" /bin/sh -c 'cd /root/pellucam && exec "$@"' sh "$@" || status=$?
[ $status -ne 124 ] || echo "in-root.sh: the command ran for $command_timeout_s s and was stopped" >&2
if [ $status -eq 0 ] && [ ${#collect[@]} -gt 0 ]; then
  mkdir -p "$out"
  for pattern in "${collect[@]}"; do
    found=0
    for file in "$copy/"$pattern; do
      [ -e "$file" ] || continue
      cp -a "$file" "$out/"
      found=1
    done
    [ $found -eq 1 ] || { echo "in-root.sh: the command left no $pattern" >&2; status=1; }
  done
fi
exit $status
