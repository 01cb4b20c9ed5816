#!/usr/bin/env bash
# Makes a plain apt repository of the release packages, as a lab hosts it on
# any web server (or a shared folder) for all its boards: the packages in
# pool/, one suite named for the Debian release they are built for, and
# Release signed with the lab's own key. Run it again with newer packages to
# publish an upgrade: what is already in the pool stays, the indices are made
# anew, and apt on the boards takes the highest version.
#
#   scripts/lab-repository.sh --key KEY [--suite trixie|bookworm] DIR DEB...
#   scripts/lab-repository.sh --unsigned [--suite trixie|bookworm] DIR DEB...
#
# KEY is the lab's signing key as gpg names it (its fingerprint or address,
# in GNUPGHOME or ~/.gnupg); its public half goes to the boards (the README's
# "Install it on the board"). --unsigned writes no signature: the boards then
# need [trusted=yes], which lets anyone who can answer for the server give
# them packages, and is only for a repository that never leaves one machine.
# The suite is the release named in the packages' version (~deb13: trixie)
# unless given. Needs apt-ftparchive (package apt-utils) and, to sign, gpg.
set -euo pipefail

key=
unsigned=
suite=
usage() { echo "usage: $0 --key KEY|--unsigned [--suite NAME] DIR DEB..." >&2; exit 2; }
while [ $# -gt 0 ]; do
  case $1 in
    --key) key=${2:-}; shift 2 || usage; [ -n "$key" ] || usage ;;
    --unsigned) unsigned=yes; shift ;;
    --suite) suite=${2:-}; shift 2 || usage ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -ge 2 ] && { [ -n "$key" ] || [ -n "$unsigned" ]; } && ! { [ -n "$key" ] && [ -n "$unsigned" ]; } || usage
dir=$1
shift
command -v apt-ftparchive >/dev/null || { echo "lab-repository.sh: no apt-ftparchive (apt-get install apt-utils)" >&2; exit 1; }
[ -n "$unsigned" ] || command -v gpg >/dev/null || { echo "lab-repository.sh: no gpg to sign with" >&2; exit 1; }

# The release a package is for, from its version's ~debN.
release_of() {
  case $(dpkg-deb -f "$1" Version) in
    *~deb12*) echo bookworm ;;
    *~deb13*) echo trixie ;;
    *) echo "lab-repository.sh: $1 names no Debian release in its version (~deb12, ~deb13): give --suite" >&2; return 1 ;;
  esac
}

mkdir -p "$dir/pool/main"
for deb in "$@"; do
  [ -f "$deb" ] || { echo "lab-repository.sh: no package $deb" >&2; exit 1; }
  dpkg-deb -f "$deb" Package >/dev/null || { echo "lab-repository.sh: not a package: $deb" >&2; exit 1; }
  deb_suite=${suite:-$(release_of "$deb")}
  [ -z "$suite" ] && suite=$deb_suite
  [ "$deb_suite" = "$suite" ] || { echo "lab-repository.sh: $deb is for $deb_suite, not $suite" >&2; exit 1; }
  package=$(dpkg-deb -f "$deb" Package)
  mkdir -p "$dir/pool/main/${package:0:1}/$package"
  cp "$deb" "$dir/pool/main/${package:0:1}/$package/"
done

# The indices, from everything in the pool.
dists=$dir/dists/$suite
rm -rf "$dists"
archs=$(find "$dir/pool" -name '*.deb' -exec dpkg-deb -f {} Architecture \; | grep -vx all | sort -u | tr '\n' ' ')
for arch in $archs; do
  mkdir -p "$dists/main/binary-$arch"
  (cd "$dir" && apt-ftparchive --arch "$arch" packages pool/main) >"$dists/main/binary-$arch/Packages"
  gzip -9nc "$dists/main/binary-$arch/Packages" >"$dists/main/binary-$arch/Packages.gz"
done
# Origin and Label are what unattended-upgrades' Origins-Pattern matches.
apt-ftparchive \
  -o APT::FTPArchive::Release::Origin=pellucam \
  -o APT::FTPArchive::Release::Label=pellucam \
  -o APT::FTPArchive::Release::Suite="$suite" \
  -o APT::FTPArchive::Release::Codename="$suite" \
  -o APT::FTPArchive::Release::Architectures="${archs% }" \
  -o APT::FTPArchive::Release::Components=main \
  -o APT::FTPArchive::Release::Description="pellucam for Debian $suite" \
  release "$dists" >"$dists/Release.new"
mv "$dists/Release.new" "$dists/Release"
if [ -n "$key" ]; then
  gpg --batch --yes --local-user "$key" --clearsign -o "$dists/InRelease" "$dists/Release"
  gpg --batch --yes --local-user "$key" --armor --detach-sign -o "$dists/Release.gpg" "$dists/Release"
fi
echo "apt repository in $dir: suite $suite, architectures ${archs% }"
find "$dir/pool" -name '*.deb' -printf '  %P\n' | sort
