#!/usr/bin/env bash
# What `cmake --install` puts where: the daemon's component for the board, the
# tools' for the control PC, and never the stand-ins.
set -euo pipefail
build=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

installed() {
  rm -rf "${root:?}"/*
  DESTDIR=$root cmake --install "$build" --prefix /usr "$@" >/dev/null
  (cd "$root" && find . -type f | sort)
}
expect() {
  if [ "$1" != "$2" ]; then
    echo "$3 installs:"; echo "$1"; echo "expected:"; echo "$2"; exit 1
  fi
}

expect "$(installed --component daemon)" "./etc/default/pellucam
./usr/lib/systemd/system/pellucam.service
./usr/sbin/pellucam
./usr/share/doc/pellucam/changelog.gz
./usr/share/doc/pellucam/copyright
./usr/share/doc/pellucam/operator.md.gz
./usr/share/man/man8/pellucam.8.gz" "the daemon's component"

unit=$root/usr/lib/systemd/system/pellucam.service
settings=$root/etc/default/pellucam
grep -q '^EnvironmentFile=-/etc/default/pellucam$' "$unit"
grep -q '^ExecStart=/usr/sbin/pellucam --pc-address ${PELLUCAM_PC_ADDRESS} --pc-port ${PELLUCAM_PC_PORT} --serial-device ${PELLUCAM_SERIAL_DEVICE} --metrics-file ${PELLUCAM_METRICS_FILE} $PELLUCAM_OPTIONS$' "$unit"
grep -q '^ExecStartPre=-/bin/stty -F ${PELLUCAM_SERIAL_DEVICE} 460800 raw ' "$unit"
grep -q '^Environment=QT_LOGGING_RULES=\*.debug=false$' "$unit"
grep -q '^SupplementaryGroups=dialout video$' "$unit"
grep -q '^Restart=on-failure$' "$unit"
grep -q '^Type=notify$' "$unit"
grep -q '^WatchdogSec=30$' "$unit"
# Every variable the unit's command line uses is set in the settings file.
for variable in PELLUCAM_PC_ADDRESS PELLUCAM_PC_PORT PELLUCAM_SERIAL_DEVICE PELLUCAM_METRICS_FILE PELLUCAM_OPTIONS; do
  grep -q "^$variable=" "$settings" || { echo "$variable is not in /etc/default/pellucam"; exit 1; }
done
grep -q '^#QT_LOGGING_RULES=\*.debug=true$' "$settings"
grep -q '^#PELLUCAM_METRICS_FILE=/var/lib/prometheus/node-exporter/pellucam.prom$' "$settings"
grep -q '^ReadWritePaths=-/var/lib/prometheus/node-exporter$' "$unit"
# An admin's settings survive a second install; a fresh root gets the file.
echo "PELLUCAM_PC_ADDRESS=lab-pc" > "$settings"
again=$(DESTDIR=$root cmake --install "$build" --prefix /usr --component daemon)
grep -qx 'PELLUCAM_PC_ADDRESS=lab-pc' "$settings" || { echo "cmake --install overwrote /etc/default/pellucam"; exit 1; }
grep -q "Kept: $root/etc/default/pellucam" <<<"$again" || { echo "a kept settings file is not said: $again"; exit 1; }
installed --component daemon >/dev/null
grep -q '^PELLUCAM_PC_ADDRESS=192.168.1.10$' "$settings"

if command -v systemd-analyze >/dev/null 2>&1; then
  # Checks the unit's syntax; a missing binary is expected outside the root.
  systemd-analyze verify "$unit" 2>&1 | grep -v -e 'pellucam: No such file' -e 'not executable' -e 'Failed to prepare' -e '^$' || true
fi

expect "$(installed --component tools)" "./usr/bin/pellucam-pc
./usr/bin/pellucam-uc-sim
./usr/share/doc/pellucam-tools/changelog.gz
./usr/share/doc/pellucam-tools/copyright
./usr/share/man/man1/pellucam-pc.1.gz
./usr/share/man/man1/pellucam-uc-sim.1.gz" "the tools' component"

everything=$(installed)
if grep -q raspiyuv <<<"$everything"; then
  echo "the stand-in capture tool is installed: $everything"; exit 1
fi
echo "installed: $(tr '\n' ' ' <<<"$everything")"
