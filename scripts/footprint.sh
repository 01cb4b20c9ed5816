#!/usr/bin/env bash
# What installing a daemon package brings onto a minimal Debian 12 root (the
# one scripts/debian-root.sh makes: minbase with systemd): the packages apt
# adds (the package itself counted) and their installed size, with the
# recommended packages and without them (--no-install-recommends).
#
#   scripts/footprint.sh build/pellucam_0.1.0_amd64.deb build-armhf-headless/package/pellucam-headless_0.1.0_armhf.deb ...
#
# A package for this machine's architecture is installed for real, each time
# in a fresh copy of the root: the packages dpkg then lists anew, the sum of
# their Installed-Size, and the disk the root grew by (du, apt's downloads
# left out). One for another architecture (armhf) cannot run here; apt
# resolves it against that architecture's lists of the same mirror, with the
# root's own packages taken as installed for it (apt-get -s), and the size is
# the sum of the Installed-Size of the packages it would add.
# Needs root; only apt talks to Debian's mirror.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/lib.sh"
[ "$(id -u)" -eq 0 ] || { echo "footprint.sh needs root (it installs into a copy of a Debian root)"; exit 1; }
[ $# -gt 0 ] || { echo "usage: $0 PACKAGE.deb..."; exit 2; }

mkdir -p "$root_cache_dir"
exec 9>"$root_cache_dir/run.lock"
flock -w 1800 9 || { echo "a system test holds $root_cache_dir/run.lock for 30 minutes"; exit 1; }
cached_root=$("$top/scripts/debian-root.sh")
native=$(dpkg --print-architecture)
work=$(mktemp -d /var/tmp/pellucam-footprint.XXXXXX)
trap 'rm -rf "$work"' EXIT

fresh_root() {
  rm -rf "$work/root"
  cp -a --reflink=auto "$cached_root" "$work/root"
}
in_work_root() { in_root "$work/root" "$@"; }
kib_to_mb() { awk -v k="$1" 'BEGIN { printf "%.0f", k * 1024 / 1000000 }'; }
installed() { in_work_root dpkg-query -W -f='${binary:Package} ${Installed-Size}\n' | sort; }
disk_kib() {
  du -sxk --exclude="$work/root/var/cache/apt" --exclude="$work/root/var/lib/apt/lists" --exclude="$work/root/proc" \
    "$work/root" | cut -f1
}

measure_native() {
  local deb=$1 recommends=$2 before after added
  fresh_root
  cp "$deb" "$work/root/tmp/"
  in_work_root apt-get -q update >/dev/null 2>&1
  installed >"$work/before"
  before=$(disk_kib)
  DEBIAN_FRONTEND=noninteractive in_work_root apt-get -q -y "$recommends" install "/tmp/$(basename "$deb")" >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log"; exit 1; }
  rm "$work/root/tmp/$(basename "$deb")"
  in_work_root apt-get clean
  after=$(disk_kib)
  installed >"$work/after"
  added=$(comm -13 "$work/before" "$work/after")
  echo "$(wc -l <<<"$added") packages, $(kib_to_mb "$(awk '{ s += $2 } END { print s }' <<<"$added")") MB by Installed-Size, $(kib_to_mb $((after - before))) MB on disk (du)"
}

measure_foreign() {
  local deb=$1 recommends=$2 arch
  arch=$(dpkg-deb -f "$deb" Architecture)
  fresh_root
  cp "$deb" "$work/root/tmp/"
  local root=$work/root
  mkdir -p "$root/var/lib/apt/lists-$arch/partial" "$root/var/cache/apt-$arch/archives/partial"
  sed "s/^Architecture: $native\$/Architecture: $arch/" "$root/var/lib/dpkg/status" >"$root/var/lib/dpkg/status-$arch"
  local apt_options=(-o "APT::Architecture=$arch" -o "APT::Architectures::=$arch"
    -o "Dir::State::Lists=/var/lib/apt/lists-$arch" -o "Dir::State::status=/var/lib/dpkg/status-$arch"
    -o "Dir::Cache=/var/cache/apt-$arch")
  in_work_root apt-get -q "${apt_options[@]}" update >/dev/null 2>&1
  in_work_root apt-get -s "${apt_options[@]}" "$recommends" install "/tmp/$(basename "$deb")" >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log"; exit 1; }
  # "Inst NAME (VERSION ...)" is a new package; one with "[VERSION]" is
  # already there (apt reinstalls it only for the borrowed status file).
  local new own versions kib
  new=$(sed -n 's/^Inst \([^ []*\) (\([^ ]*\) .*/\1=\2/p' "$work/apt.log")
  own=$(dpkg-deb -f "$deb" Package)
  versions=$(grep -v "^$own=" <<<"$new" || true)
  kib=$(in_work_root apt-cache "${apt_options[@]}" show --no-all-versions $versions | sed -n 's/^Installed-Size: //p' |
    awk -v own="$(dpkg-deb -f "$deb" Installed-Size)" '{ s += $1 } END { print s + own }')
  echo "$(wc -l <<<"$new") packages, $(kib_to_mb "$kib") MB by Installed-Size (apt-get -s for $arch)"
}

for deb in "$@"; do
  deb=$(realpath "$deb")
  for recommends in --install-recommends --no-install-recommends; do
    if [ "$(dpkg-deb -f "$deb" Architecture)" = "$native" ]; then
      result=$(measure_native "$deb" "$recommends")
    else
      result=$(measure_foreign "$deb" "$recommends")
    fi
    echo "$(basename "$deb") $recommends: $result"
  done
done
