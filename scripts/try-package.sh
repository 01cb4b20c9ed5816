#!/usr/bin/env bash
# Installs a daemon package as an admin does, into a fresh root of the Debian
# release and the architecture it is built for, and runs the daemon there
# (under qemu-user emulation for another architecture) against the
# microcontroller simulator on a pseudo-terminal and the console as the
# control PC, both from pellucam-tools, with the stand-in capture tool on
# PATH, on the root's own loopback only: telemetry, a command and its
# answer, a picture, a clean stop.
#
#   scripts/try-package.sh DIR...
#
# Several folders are tried side by side, each in its own root (emulation
# keeps a processor busy for minutes of each), and each one's lines are
# printed when it ends.
#
# DIR holds pellucam-headless_VERSION_ARCH.deb (or pellucam_...),
# pellucam-tools_VERSION_ARCH.deb and the stand-in rpicam-still built for
# ARCH (scripts/release-packages.sh leaves them so). The release is the one
# the version names (~deb12: bookworm, ~deb13: trixie). The root is
# scripts/debian-root.sh's (minbase, with no init), laid fresh as an overlay
# on the cached one; the packages' dependencies are downloaded into that
# cache first, then installed with apt-get from a network namespace that
# has nothing but loopback: offline. Needs root. Prints a line per check and
# "N passed, M failed".
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/lib.sh"
[ "$(id -u)" -eq 0 ] || { echo "try-package.sh needs root (it mounts an overlay and chroots)" >&2; exit 1; }
# ip brings up the loopback of the root's network namespace.
install_missing iproute2 >/dev/null

# Several: the emulators registered once for all, so that no try takes one
# back while another runs.
if [ $# -gt 1 ]; then
  trap binfmt_undo EXIT
  archs=()
  for dir in "$@"; do
    for deb in "$dir"/pellucam-headless_*.deb "$dir"/pellucam_*.deb; do
      [ -f "$deb" ] && archs+=("$(dpkg-deb -f "$deb" Architecture)") && break
    done
  done
  binfmt_enable "${archs[@]}"
  side_by_side "$0" "$@"
  exit
fi

dir=${1:-}
[ -n "$dir" ] && [ -d "$dir" ] || { echo "usage: $0 DIR... (with the packages and the stand-in rpicam-still)" >&2; exit 2; }
dir=$(cd "$dir" && pwd)

daemon_deb=
for deb in "$dir"/pellucam-headless_*.deb "$dir"/pellucam_*.deb; do [ -f "$deb" ] && daemon_deb=$deb && break; done
tools_deb=$(ls "$dir"/pellucam-tools_*.deb 2>/dev/null | head -1)
# A board of today's releases has rpicam-still, which the packaged settings'
# --capture-tool auto finds.
standin=$dir/rpicam-still
[ -n "$daemon_deb" ] && [ -n "$tools_deb" ] && [ -x "$standin" ] ||
  { echo "$dir lacks the daemon's package, pellucam-tools or the stand-in rpicam-still" >&2; exit 1; }
arch=$(dpkg-deb -f "$daemon_deb" Architecture)
version=$(dpkg-deb -f "$daemon_deb" Version)
case $version in
  *~deb12) release=bookworm ;;
  *~deb13) release=trixie ;;
  *) echo "$(basename "$daemon_deb"): its version $version names no release this script knows (~deb12, ~deb13)" >&2; exit 1 ;;
esac
[ "$(dpkg-deb -f "$tools_deb" Architecture)" = "$arch" ] || { echo "$(basename "$tools_deb") is not for $arch" >&2; exit 1; }

# Bounds: under emulation Qt's programs start in seconds, not milliseconds.
port=46600
connect_timeout_s=90
monitor_records=5
monitor_seconds=90
stop_timeout_s=30
run_timeout_s=600

work=$(mktemp -d /var/tmp/pellucam-try-package.XXXXXX)
trap 'binfmt_undo; rm -rf "$work"' EXIT
binfmt_enable "$arch"
cached_root=$("$top/scripts/debian-root.sh" --release "$release" --arch "$arch" --no-init)

download_dependencies "$cached_root" "$daemon_deb" "$tools_deb"

mkdir -p "$work/upper/root" "$work/upper/usr/local/bin"
cp "$daemon_deb" "$tools_deb" "$pellucam_lib" "$work/upper/root/"
install -m 755 "$standin" "$work/upper/usr/local/bin/rpicam-still"

# What runs inside, under the root's own shell.
cat >"$work/upper/root/try.sh" <<INSIDE
#!/bin/bash
daemon_deb=/root/$(basename "$daemon_deb")
tools_deb=/root/$(basename "$tools_deb")
port=$port
connect_timeout_s=$connect_timeout_s
monitor_records=$monitor_records
monitor_seconds=$monitor_seconds
stop_timeout_s=$stop_timeout_s
INSIDE
cat >>"$work/upper/root/try.sh" <<'INSIDE'
. /root/lib.sh
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=/run/try
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
cd /root
pids=()
stop_all() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
}
trap stop_all EXIT

install_offline() {
  DEBIAN_FRONTEND=noninteractive apt-get -q -y --no-install-recommends -o DPkg::Options::=--force-unsafe-io \
    install "$daemon_deb" "$tools_deb" \
    >/root/install.log 2>&1 || { tail -20 /root/install.log; return 1; }
  echo "  $(grep -c "^Setting up " /root/install.log) packages set up"
}
check "apt-get install of $(basename "$daemon_deb") and $(basename "$tools_deb"), offline" install_offline
depends=$(dpkg-deb -f "$daemon_deb" Depends)
# The package that brought Qt Core (libqt5core5a, or libqt5core5t64 on
# Debian 13; libqt6core6t64 for a package built on Qt 6).
qt_core=$(dpkg -S '*/libQt[56]Core.so.[56]' 2>/dev/null | head -1 | cut -d: -f1)
names_qt_core() { [ -n "$qt_core" ] && grep -qE "(^|, )$qt_core( |,|$)" <<<"$depends"; }
check "Depends names this release's Qt Core, ${qt_core:-none found} ($depends)" names_qt_core
daemon=/usr/sbin/pellucam
check "the daemon runs here: pellucam --version" "$daemon" --version

pellucam-uc-sim --link /root/uart --rate 5 --seconds 600 >/root/uc-sim.log 2>&1 &
pids+=($!)
check "the simulator is on a pseudo-terminal" within 30 test -L /root/uart
pc() { pellucam-pc --listen 127.0.0.1 --port "$port" --timeout "$connect_timeout_s" "$@"; }
pc monitor --count "$monitor_records" --seconds "$monitor_seconds" --csv /root/telemetry.csv >/root/monitor.txt 2>&1 &
monitor=$!
PATH=/usr/local/bin:$PATH "$daemon" --pc-address 127.0.0.1 --pc-port "$port" --serial-device /root/uart \
  --capture-tool auto 2>/root/pellucam.log &
daemon_pid=$!
pids+=($daemon_pid)
# The CSV's header, then a row per status record.
telemetry() { wait "$monitor" && [ "$(grep -c '' /root/telemetry.csv)" -gt "$monitor_records" ]; }
check "telemetry reaches the console ($monitor_records records)" telemetry
command_answered() { pc cooling on >/root/command.txt 2>&1 && [ -s /root/command.txt ]; }
check "a command is answered by the microcontroller" command_answered
[ -s /root/command.txt ] && echo "  $(tail -1 /root/command.txt)"
picture() {
  pc capture -o /root/picture.png --raw /root/picture.rgb >/root/capture.txt 2>&1 &&
    [ -s /root/picture.png ] && [ -s /root/picture.rgb ]
}
check "a picture comes back" picture
[ -s /root/capture.txt ] && echo "  $(tail -1 /root/capture.txt)"
check "taken with rpicam-still, which --capture-tool auto chose" grep -q "nastroj pro snimky zvolen: rpicam-still" /root/pellucam.log
stopped_cleanly() {
  kill -TERM "$daemon_pid"
  within "$stop_timeout_s" ended "$daemon_pid"
  local status=0
  wait "$daemon_pid" || status=$?
  [ $status -eq 0 ] || echo "  the daemon's exit status: $status"
  [ $status -eq 0 ]
}
check "SIGTERM stops the daemon with exit status 0 (within $stop_timeout_s s)" stopped_cleanly
if [ $checks_failed -gt 0 ]; then
  for log in monitor.txt command.txt capture.txt pellucam.log uc-sim.log; do
    [ -s "/root/$log" ] && { echo "--- $log"; tail -20 "/root/$log"; }
  done
fi
checks_summary
INSIDE
chmod 755 "$work/upper/root/try.sh"

echo "== $(basename "$daemon_deb") and $(basename "$tools_deb") in a fresh $release $arch root"
# The install is offline: a network namespace with loopback only.
in_fresh_root --net "$work" "$cached_root" $run_timeout_s /root/try.sh
