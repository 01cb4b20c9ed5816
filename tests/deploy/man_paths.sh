#!/usr/bin/env bash
# Every path a manual names is one that the package shipping the manual
# installs, or one the system makes, listed below with who makes it:
# pellucam(8) against the daemon's package (pellucam, or pellucam-headless
# in a headless build), pellucam-pc(1) and pellucam-uc-sim(1) against
# pellucam-tools. Every section of operator.md.gz the daemon's page sends the
# admin to is in that file. The page made for the other daemon package names
# that package's doc folder.
#   man_paths.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$1
"$top/scripts/install-deps.sh" man-db groff-base
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack -B "$out" >/dev/null)
daemon=$(ls "$out"/pellucam_*.deb "$out"/pellucam-headless_*.deb 2>/dev/null || true)
tools=$(ls "$out"/pellucam-tools_*.deb)
[ "$(wc -w <<<"$daemon")" -eq 1 ] || { echo "not one daemon package: $daemon"; exit 1; }
package=$(dpkg-deb -f "$daemon" Package)
other=pellucam-headless
[ "$package" = pellucam-headless ] && other=pellucam

# Paths no package installs: made by systemd for the unit, by the kernel, by
# other packages, by the board's firmware, or named by the admin. An entry
# ending in / takes every path below it.
system_paths=(
  /var/lib/pellucam /var/lib/pellucam/   # the unit's StateDirectory=, the daemon's files in it
  /run /run/pellucam                     # the system's run-time folder, the unit's RuntimeDirectory=
  /run/lock /run/lock/                   # the system's lock folder and its lock files (LCK..PORT)
  /dev/                                  # device nodes: the UART, the camera; bash's /dev/tcp
  /var/lib/prometheus/node-exporter/     # prometheus-node-exporter's textfile folder
  /boot/firmware/config.txt              # the Raspberry Pi's firmware settings (Bookworm on)
  /boot/config.txt                       # the same before Bookworm
  /tmp /tmp/                             # the unit's private /tmp; an example link of the simulator
  /usr/local/bin /usr/bin                # folders of the unit's PATH, where the capture tool is
)
is_system_path() {
  local entry
  for entry in "${system_paths[@]}"; do
    case $entry in
      */) [[ $1 == "$entry"* ]] && return 0 ;;
      *) [ "$1" = "$entry" ] && return 0 ;;
    esac
  done
  return 1
}

. "$(dirname "$0")/plain_man.sh"

render() { plain_man "$1" 2>/dev/null; }
flat() { tr '\n' ' ' | tr -s ' \t' ' '; }
# Absolute paths: a slash not inside a word (not 1/256, not analog/digital),
# without the punctuation of the sentence after it.
paths_in() {
  grep -oE '(^|[^[:alnum:]_.~/-])/[[:alnum:]_.@+-]+(/[[:alnum:]_.@+*-]*)*' | sed -E 's|^[^/]||; s|[.,;:]+$||' | sort -u
}
# The package's files and folders, as absolute paths, folders with and without their slash.
package_paths() {
  dpkg-deb -c "$1" | awk '{print $6}' | sed 's|^\.||' | awk '{print; if (sub(/\/$/, "")) print}' | grep . | sort -u
}

failures=0
check_page() {
  local page=$1 deb=$2 installed path
  installed=$(package_paths "$deb")
  while read -r path; do
    [ -n "$path" ] || continue
    if grep -qxF -- "$path" <<<"$installed" || is_system_path "$path"; then
      continue
    fi
    echo "$(basename "$page") names $path, which $(dpkg-deb -f "$deb" Package) does not install"
    failures=$((failures + 1))
  done < <(render "$page" | flat | paths_in)
}

contents=$out/contents
dpkg-deb -x "$daemon" "$contents"
dpkg-deb -x "$tools" "$contents"
check_page "$contents/usr/share/man/man8/pellucam.8.gz" "$daemon"
check_page "$contents/usr/share/man/man1/pellucam-pc.1.gz" "$tools"
check_page "$contents/usr/share/man/man1/pellucam-uc-sim.1.gz" "$tools"

daemon_page=$(render "$contents/usr/share/man/man8/pellucam.8.gz" | flat)
grep -qF "/usr/share/doc/$package/operator.md.gz" <<<"$daemon_page" \
  || { echo "pellucam.8 of $package does not name /usr/share/doc/$package/operator.md.gz"; failures=$((failures + 1)); }

# Each "SECTION" in .../operator.md.gz is a heading of the file shipped there.
operator=$(zcat "$contents/usr/share/doc/$package/operator.md.gz")
referred=0
while IFS= read -r title; do
  referred=$((referred + 1))
  if ! grep -qxF -e "## $title" -e "### $title" <<<"$operator"; then
    echo "pellucam.8 sends the admin to \"$title\" in operator.md.gz, which has no such section"
    failures=$((failures + 1))
  fi
done < <(grep -oE '"[^"]+" in /usr/share/doc/[^ ]+/operator\.md\.gz' <<<"$daemon_page" | sed -E 's/^"([^"]+)".*/\1/' | sort -u)
[ "$referred" -gt 0 ] || { echo "pellucam.8 refers to no section of operator.md.gz"; failures=$((failures + 1)); }
# A board has no source tree: operator.md.gz links to no file of it.
if links=$(grep -oE '\]\([^):#][^):]*\)' <<<"$operator"); then
  echo "operator.md.gz links to files the package does not carry: $links"
  failures=$((failures + 1))
fi

# The page as the other daemon package would ship it: its own doc folder only.
sh "$top/doc/tables.sh" page "$top/doc/pellucam.8.in" 0 2000-01-01 "$other" > "$out/other.8"
other_docs=$(render "$out/other.8" | flat | paths_in | grep '^/usr/share/doc/' || true)
if [ -z "$other_docs" ] || grep -v "^/usr/share/doc/$other/" <<<"$other_docs"; then
  echo "pellucam.8 made for $other names another doc folder than /usr/share/doc/$other/: $other_docs"
  failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] || exit 1
echo "pellucam.8 ($package), pellucam-pc.1, pellucam-uc-sim.1: every path named is installed or the system's;" \
  "$referred sections of operator.md.gz referred to, all there"
