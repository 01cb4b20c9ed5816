#!/usr/bin/env bash
# The board's Debian package: the daemon and its unit, with dependencies filled in.
set -euo pipefail
build=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack -B "$out" >/dev/null)
deb=$(ls "$out"/pellucam_*.deb)
arch=$(dpkg-deb -f "$deb" Architecture)
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
[ "$files" = $'./usr/bin/pellucam\n./usr/lib/systemd/system/pellucam.service' ] || { echo "package holds: $files"; exit 1; }
# Read whole before matching: grep -q leaving early would fail the pipe.
depends=$(dpkg-deb -f "$deb" Depends)
grep -q 'libqt5serialport5' <<<"$depends"
unit=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/lib/systemd/system/pellucam.service)
grep -q '^ExecStart=/usr/bin/pellucam ' <<<"$unit"
echo "$(basename "$deb"): $arch, depends on $depends"
