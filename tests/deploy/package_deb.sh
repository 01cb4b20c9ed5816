#!/usr/bin/env bash
# The packages, as a Debian admin expects them: pellucam (the daemon, its unit
# and its settings as a conffile) and pellucam-tools, with stripped programs,
# man pages, copyright and changelog, dependencies filled in, maintainer
# scripts that do what Debian's systemd helpers do, and nothing lintian
# reports as an error or a warning.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$1
qt=$2 # the Qt the build is on: its libraries are named libqt5...5 or libqt6...6
"$top/scripts/install-deps.sh" --qt "$qt" lintian
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack -B "$out" >/dev/null)
daemon=$(ls "$out"/pellucam_*.deb)
tools=$(ls "$out"/pellucam-tools_*.deb)

files() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $6}' | sort; }
expect() {
  if [ "$1" != "$2" ]; then
    echo "$3:"; echo "$1"; echo "expected:"; echo "$2"; exit 1
  fi
}
expect "$(files "$daemon")" "./etc/default/pellucam
./usr/lib/systemd/system/pellucam.service
./usr/sbin/pellucam
./usr/share/doc/pellucam/changelog.gz
./usr/share/doc/pellucam/copyright
./usr/share/doc/pellucam/operator.md.gz
./usr/share/man/man8/pellucam.8.gz" "pellucam holds"
expect "$(files "$tools")" "./usr/bin/pellucam-pc
./usr/bin/pellucam-uc-sim
./usr/share/doc/pellucam-tools/changelog.gz
./usr/share/doc/pellucam-tools/copyright
./usr/share/man/man1/pellucam-pc.1.gz
./usr/share/man/man1/pellucam-uc-sim.1.gz" "pellucam-tools holds"

# Read whole before matching: grep -q leaving early would fail the pipe.
depends=$(dpkg-deb -f "$daemon" Depends)
grep -q "libqt${qt}serialport$qt" <<<"$depends"
grep -q "libqt${qt}gui$qt" <<<"$(dpkg-deb -f "$tools" Depends)"
[ "$(dpkg-deb -f "$daemon" Description | wc -l)" -gt 3 ] || { echo "no extended description"; exit 1; }

control=$out/control
dpkg-deb -e "$daemon" "$control"
expect "$(cat "$control/conffiles")" "/etc/default/pellucam" "conffiles"
for script in postinst prerm postrm; do
  [ -x "$control/$script" ] || { echo "no executable $script"; exit 1; }
done
contents=$out/contents
dpkg-deb -x "$daemon" "$contents"
dpkg-deb -x "$tools" "$contents"
for program in sbin/pellucam bin/pellucam-pc bin/pellucam-uc-sim; do
  file "$contents/usr/$program" | grep -q ', stripped' || { echo "$program is not stripped"; exit 1; }
done

# The maintainer scripts, run with systemd's tools stubbed to record what they are asked.
stubs=$out/stubs
systemd_up=$out/run-systemd-system
mkdir -p "$stubs" "$systemd_up"
for tool in systemctl deb-systemd-invoke deb-systemd-helper; do
  printf '#!/bin/sh\necho "%s $*" >> "%s/calls"\n' "$tool" "$out" > "$stubs/$tool"
  chmod 755 "$stubs/$tool"
done
run_script() {
  sed "s|/run/systemd/system|$systemd_up|; s|rm -rf /var/lib|true /var/lib|; s|rm -f /etc|true /etc|" \
    "$control/$1" > "$out/script"
  rm -f "$out/calls"
  touch "$out/calls"
  PATH=$stubs:$PATH sh "$out/script" "${@:2}"
  tr '\n' ';' < "$out/calls"
}
expect "$(run_script postinst configure)" "systemctl --system daemon-reload;" "first install"
expect "$(run_script postinst configure 0.0.9)" \
  "systemctl --system daemon-reload;deb-systemd-invoke try-restart pellucam.service;" "upgrade"
expect "$(run_script prerm upgrade 0.1.1)" "" "prerm before an upgrade"
expect "$(run_script prerm remove)" "deb-systemd-invoke stop pellucam.service;" "prerm before a removal"
expect "$(run_script postrm remove)" "systemctl --system daemon-reload;" "postrm after a removal"
expect "$(run_script postrm purge)" "systemctl --system daemon-reload;deb-systemd-helper purge pellucam.service;" "purge"

# Errors and warnings fail the packages; the shorter notes do not.
if ! report=$(lintian --fail-on error,warning "$daemon" "$tools" 2>&1); then
  echo "$report"; exit 1
fi
echo "$(basename "$daemon") and $(basename "$tools"): $(dpkg-deb -f "$daemon" Architecture), lintian clean"
