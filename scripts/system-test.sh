#!/usr/bin/env bash
# Boots a throwaway Debian container (12 unless asked) with systemd as its
# first process and checks pellucam.service there under the real systemd: the
# freshly built packages are installed as an admin installs them, the
# microcontroller simulator runs on a pseudo-terminal and the console plays
# the control PC on the container's own loopback (the container has no other
# network).
#
#   scripts/system-test.sh              the default build's packages, from build/
#   scripts/system-test.sh --headless   the headless build's, from build-headless/
#   scripts/system-test.sh --release trixie [--debs DIR]
#       packages already built for that release (and this machine's
#       architecture), with the stand-in rpicam-still beside them, in a booted
#       Debian 13 container; DIR is build-release/trixie/ARCH unless given
#       (scripts/release-packages.sh trixie leaves them there)
#
# Needs root. The container's root is made once with mmdebstrap and kept in
# /var/cache/pellucam-system-test, or PELLUCAM_CACHE_DIR (never in the
# tree); every run boots a fresh copy of it. Only that step and the download
# of the packages' dependencies talk to Debian's mirror. Prints a line per
# check and "N passed, M failed"; exits non-zero when a check fails. On a
# machine that cannot boot a container (no root, no systemd-nspawn, no
# namespaces) it says so and is SKIPPED, with status 0. Several run side by
# side.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/lib.sh"

variant=default
build=$top/build
release=bookworm
debs=
usage() { echo "usage: $0 [--headless] | --release bookworm|trixie [--debs DIR]" >&2; exit 2; }
while [ $# -gt 0 ]; do
  case $1 in
    --headless) variant=headless; build=$top/build-headless; shift ;;
    --release) release=${2:-}; shift 2 || usage ;;
    --debs) debs=${2:-}; shift 2 || usage ;;
    *) usage ;;
  esac
done
case $release in
  bookworm) release_name="Debian 12" ;;
  trixie) release_name="Debian 13" ;;
  *) usage ;;
esac
# Another release's packages are built in a root of that release, not here.
[ "$release" = bookworm ] || [ -n "$debs" ] || debs=$top/build-release/$release/$(dpkg --print-architecture)

# Every wait is bounded; these are the longest ones.
boot_timeout_s=120
watchdog_restart_timeout_s=75
step_timeout_s=60

skip() {
  echo "SKIPPED: the system test cannot run here: $*"
  echo "SKIPPED: system test ($variant): nothing checked"
  exit 0
}

[ "$(id -u)" -eq 0 ] || skip "it needs root to boot a container"

install_missing systemd-container || skip "cannot install systemd-container"
set -e
command -v systemd-nspawn >/dev/null || skip "no systemd-nspawn"
unshare --pid --mount --net --uts --ipc --fork true 2>/dev/null ||
  skip "this machine allows no new namespaces (a container within a container?)"
arch=$(dpkg --print-architecture)
if [ -n "$debs" ]; then
  [ -d "$debs" ] || { echo "no folder $debs with the packages (scripts/release-packages.sh $release makes it)"; exit 1; }
  build=$(cd "$debs" && pwd)
  compgen -G "$build/pellucam-headless_*_$arch.deb" >/dev/null && variant=headless
  # A board of this release has rpicam-still, not raspiyuv.
  standin=$build/rpicam-still
else
  "$top/scripts/install-deps.sh"
  # The packages, freshly built.
  cmake_options=()
  [ "$variant" = headless ] && cmake_options=(-DPELLUCAM_HEADLESS=ON -DPELLUCAM_BUILD_TESTS=OFF)
  cmake -S "$top" -B "$build" "${cmake_options[@]}" >/dev/null
  cmake --build "$build" -j "$(nproc)" >/dev/null
  rm -f "$build"/pellucam*.deb
  (cd "$build" && cpack >/dev/null 2>&1) || { echo "cpack failed in $build"; exit 1; }
  standin=$build/standin/raspiyuv
fi
daemon_debs=("$build"/pellucam_*_"$arch".deb "$build"/pellucam-headless_*_"$arch".deb)
tools_debs=("$build"/pellucam-tools_*_"$arch".deb)
daemon_deb=
for deb in "${daemon_debs[@]}"; do [ -f "$deb" ] && daemon_deb=$deb; done
[ -n "$daemon_deb" ] && [ -f "${tools_debs[0]}" ] || { echo "no packages in $build"; exit 1; }
daemon_package=$(dpkg-deb -f "$daemon_deb" Package)
[ -x "$standin" ] || { echo "no stand-in capture tool $standin"; exit 1; }
set +e

# System tests run side by side, each holding the lock shared to its end;
# what takes it whole (scripts/footprint.sh) runs alone.
mkdir -p "$root_cache_dir"
exec 9>"$root_cache_dir/run.lock"
flock -s -w 1800 9 || { echo "another run has held $root_cache_dir/run.lock for 30 minutes"; exit 1; }
cached_root=$("$top/scripts/debian-root.sh" --release "$release") || { echo "cannot make the container's root"; exit 1; }
# The container has no network.
download_dependencies "$cached_root" "$daemon_deb" "${tools_debs[0]}" || exit 1

# A fresh copy per run, booted; everything it leaves is removed at the end.
run_dir=$(mktemp -d /var/tmp/pellucam-system-test.XXXXXX)
machine=pellucam-test-$$
nspawn_pid=
leader=
# The container runs in control groups of its own, which systemd-nspawn
# fills with its own ("payload", "supervisor") and the container's systemd
# with its units; all are removed at the end.
if [ -f /sys/fs/cgroup/cgroup.controllers ]; then
  hierarchies=(/sys/fs/cgroup)
else
  hierarchies=()
  for hierarchy in /sys/fs/cgroup/unified /sys/fs/cgroup/systemd; do
    [ -d "$hierarchy" ] && hierarchies+=("$hierarchy")
  done
fi
groups=()
for hierarchy in "${hierarchies[@]}"; do groups+=("$hierarchy/$machine"); done
cleanup() {
  local status=$? group left=()
  if [ -n "$nspawn_pid" ]; then
    [ -n "$leader" ] && kill -RTMIN+3 "$leader" 2>/dev/null # systemd's "halt"
    within 30 ended "$nspawn_pid" || { kill -TERM "$nspawn_pid"; within 10 ended "$nspawn_pid"; } ||
      { kill -KILL "$nspawn_pid"; within 5 ended "$nspawn_pid"; }
    wait "$nspawn_pid" 2>/dev/null
  fi
  rm -rf "/run/systemd/nspawn/propagate/$machine" "/run/systemd/nspawn/unix-export/$machine"
  # systemd-nspawn's own folders, by the last system test: another one's
  # container may be about to use them.
  flock -xn 9 && rmdir /run/systemd/nspawn/propagate /run/systemd/nspawn/unix-export /run/systemd/nspawn/locks \
    /run/systemd/nspawn 2>/dev/null
  for group in "${groups[@]}"; do
    for _ in $(seq 1 50); do
      [ -d "$group" ] || break
      find "$group" -depth -type d -exec rmdir {} \; 2>/dev/null
      [ -d "$group" ] && sleep 0.1
    done
  done
  grep -qF " $run_dir/" /proc/self/mounts && left+=("mounts below $run_dir")
  [ -z "$run_dir" ] || rm -rf "$run_dir"
  [ -n "$nspawn_pid" ] && running "$nspawn_pid" && left+=("systemd-nspawn, pid $nspawn_pid")
  for group in "${groups[@]}"; do [ -d "$group" ] && left+=("control group $group"); done
  [ -e "/run/systemd/nspawn/propagate/$machine" ] && left+=("/run/systemd/nspawn/propagate/$machine")
  [ -e "$run_dir" ] && left+=("$run_dir")
  if [ ${#left[@]} -gt 0 ]; then
    printf 'FAIL: left behind: %s\n' "${left[@]}"
    status=1
  fi
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM

root=$run_dir/root
cp -a --reflink=auto "$cached_root" "$root"
cp "$daemon_deb" "${tools_debs[0]}" "$root/root/"
# The stand-in capture tool on the unit's PATH, as the real one is on a board.
install -m 755 "$standin" "$root/usr/local/bin/$(basename "$standin")"

for group in "${groups[@]}"; do mkdir "$group" || exit 1; done
(
  for group in "${groups[@]}"; do echo "$BASHPID" >"$group/cgroup.procs" || exit 1; done
  exec systemd-nspawn --register=no --keep-unit -q -b --private-network -M "$machine" -D "$root" --console=read-only
) </dev/null >"$run_dir/console.log" 2>&1 &
nspawn_pid=$!
for _ in $(seq 1 $((boot_timeout_s * 10))); do
  leader=$(pgrep -P "$nspawn_pid" | head -1)
  [ -n "$leader" ] && [ "$(cat "/proc/$leader/comm" 2>/dev/null)" = systemd ] && break
  leader=
  kill -0 "$nspawn_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$leader" ]; then
  cat "$run_dir/console.log"
  echo "the container did not boot"
  exit 1
fi

# A command inside the container, with a clean environment and a time limit.
inside() {
  timeout "$step_timeout_s" nsenter -t "$leader" -a \
    env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen \
    SYSTEMD_PAGER= SYSTEMD_COLORS=0 "$@"
}
# Its manager answers once it listens; --wait then waits for the boot's end.
state=
for _ in $(seq 1 $((boot_timeout_s * 5))); do
  state=$(inside systemctl is-system-running --wait 2>/dev/null)
  case "$state" in running | degraded) break ;; esac
  sleep 0.2
done
case "$state" in
  running | degraded) ;;
  *) cat "$run_dir/console.log"; echo "the container's systemd is not up: ${state:-no answer}"; exit 1 ;;
esac

property() { inside systemctl show -p "$1" --value pellucam; }
journal_of_run() { inside journalctl -q --no-pager -o cat "_SYSTEMD_INVOCATION_ID=$(property InvocationID)" "$@"; }
journal_has() { inside journalctl -q --no-pager -o cat -u pellucam | grep -qF -- "$1"; }
journal_lacks() { ! journal_has "$1"; }
property_is() { [ "$(property "$1")" = "$2" ]; }
state_is() { property_is ActiveState "$1"; }
status_is() { property_is StatusText "$1"; }
main_pid_is_not() { local pid; pid=$(property MainPID); [ "$pid" != 0 ] && [ "$pid" != "$1" ]; }
is_active() { [ "$(property ActiveState)" = active ]; }

# The simulator on a pseudo-terminal, reached as the board's UART: root:dialout
# 0660 like /dev/ttyAMA0, put in place at once so the daemon never sees it half
# made. A new one per call: a daemon killed while it held the old terminal
# leaves that one exclusive while the simulator keeps it open.
start_simulator() {
  inside systemctl stop pellucam-uc-sim.service 2>/dev/null
  # A simulator ended by a signal leaves its unit failed, and loaded, until reset.
  inside systemctl reset-failed pellucam-uc-sim.service 2>/dev/null
  inside rm -f /run/uc-sim-terminal
  inside systemd-run -q --unit=pellucam-uc-sim pellucam-uc-sim --link /run/uc-sim-terminal || return 1
  within 10 inside test -L /run/uc-sim-terminal || return 1
  inside sh -c 't=$(readlink -f /run/uc-sim-terminal) && chgrp dialout "$t" && chmod 660 "$t" &&
                ln -sfn "$t" /dev/ttyAMA0.new && mv -T /dev/ttyAMA0.new /dev/ttyAMA0'
}
stop_simulator() {
  inside systemctl stop pellucam-uc-sim.service
  inside rm -f /dev/ttyAMA0
}
# The console as the control PC: runs for at most $1 seconds in the background.
start_console_monitor() {
  inside systemctl stop pellucam-pc.service 2>/dev/null
  inside systemctl reset-failed pellucam-pc.service 2>/dev/null
  inside systemd-run -q --unit=pellucam-pc -p StandardOutput=file:/root/monitor.txt \
    pellucam-pc monitor --listen 127.0.0.1 --timeout "$1" --seconds "$1"
}
uart_open_again() { journal_of_run | grep -qE '^(seriovy port otevren|seriovy port znovu otevren)'; }
# Whether the daemon still answers after a signal: its health line comes on
# SIGUSR1, which it handles only after the signals sent before it.
answers_after() {
  local pid=$1 before
  before=$(health_lines)
  inside kill -USR1 "$pid" || return 1
  within 10 more_health_lines_than "$before"
}
health_lines() { journal_of_run | grep -c '^stav:'; }
more_health_lines_than() { [ "$(health_lines)" -gt "$1" ]; }
same_process() { property_is MainPID "$1" && is_active; }

echo "system test of $(basename "$daemon_deb") in a booted $release_name container ($machine)"

# Installed as an admin does, the dependencies from the container's cache.
install_packages() {
  DEBIAN_FRONTEND=noninteractive inside apt-get -q -y --no-install-recommends install \
    "/root/$(basename "$daemon_deb")" "/root/$(basename "${tools_debs[0]}")" >"$run_dir/install.log" 2>&1 ||
    { cat "$run_dir/install.log"; return 1; }
}
check "the packages install with apt-get, offline" install_packages
inside dpkg -L "$daemon_package" >"$run_dir/files.txt"
daemon_path=$(inside systemctl show -p ExecStart --value pellucam | sed -n 's/^{ path=\([^ ;]*\) .*/\1/p')
check "the unit names the installed daemon ($daemon_path)" inside test -x "$daemon_path"
if [ "$variant" = headless ]; then
  without_gui() {
    local libraries
    libraries=$(inside ldd "$daemon_path")
    ! dpkg-deb -f "$daemon_deb" Depends | grep -qE 'libqt5(gui|widgets)5' &&
      grep -q libQt5Core <<<"$libraries" && ! grep -qE 'libQt5(Gui|Widgets)' <<<"$libraries"
  }
  check "the headless daemon needs no Qt Gui or Widgets" without_gui
fi
check "a first install starts nothing" state_is inactive

inside sh -c 'sed -i "s/^PELLUCAM_PC_ADDRESS=.*/PELLUCAM_PC_ADDRESS=127.0.0.1/" /etc/default/pellucam'
start_simulator || echo "the simulator did not start"
start_console_monitor 15
started() { inside systemctl enable --now pellucam >/dev/null 2>&1 && is_active; }
check "enable --now: active, through READY=1 (Type=notify)" started
check "STATUS: \"PC connected, UART open\"" within 15 status_is "PC connected, UART open"
records_shown() { [ "$(inside grep -c "" /root/monitor.txt)" -ge 5 ]; }
telemetry() { within 20 records_shown; }
check "telemetry reaches the console" telemetry
inside systemctl stop pellucam-pc.service
capture() {
  inside pellucam-pc capture --listen 127.0.0.1 --timeout 30 -o /root/picture.png >/dev/null 2>&1 &&
    inside test -s /root/picture.png
}
check "a picture comes back (the stand-in capture tool on the unit's PATH)" capture
check "  ... taken with the tool the packaged --capture-tool auto chose, $(basename "$standin")" \
  journal_has "nastroj pro snimky zvolen: $(basename "$standin")"
check "STATUS without the PC: \"PC not connected, UART open\"" within 15 status_is "PC not connected, UART open"
# Until the console first listens the daemon warns, rightly, that it cannot
# connect (between the console's runs, the PC once reached, that is only a
# notice); any other warning is one too many.
quiet_start() {
  local warnings
  warnings=$(journal_of_run -p warning | grep -v '^tcp nelze pripojit 127\.0\.0\.1:65500: Connection refused$')
  [ -z "$warnings" ] || { sed 's/^/  /' <<<"$warnings"; return 1; }
}
check "journalctl -p warning is empty after a healthy start" quiet_start
check "the QStandardPaths warning is gone" journal_lacks "QStandardPaths"

# The UART missing.
stop_simulator
inside systemctl restart pellucam
missing_uart() { journal_of_run -p warning | grep -q '^nejde otevrit seriovy port /dev/ttyAMA0'; }
check "a missing UART shows in journalctl -p warning" within 10 missing_uart
check "STATUS: \"PC not connected, UART not open\"" within 10 status_is "PC not connected, UART not open"
start_simulator
check "the UART comes back without a restart" within 15 uart_open_again

# The watchdog and the restarts.
pid=$(property MainPID)
restarts=$(property NRestarts)
inside kill -STOP "$pid"
check "the watchdog restarts a daemon stopped with SIGSTOP" within $watchdog_restart_timeout_s main_pid_is_not "$pid"
check "  ... and the journal says it was the watchdog" journal_has "Watchdog timeout"
check "  ... and it is active again" within 15 is_active
start_simulator
check "  ... and has its UART again" within 15 uart_open_again

pid=$(property MainPID)
inside kill -KILL "$pid"
check "SIGKILL is restarted" within 15 main_pid_is_not "$pid"
check "  ... and it is active again" within 15 is_active
start_simulator
check "  ... and has its UART again" within 15 uart_open_again
check "NRestarts counts both restarts" property_is NRestarts $((restarts + 2))

pid=$(property MainPID)
inside kill -HUP "$pid"
check "SIGHUP leaves it running" answers_after "$pid"
check "  ... as the same process" same_process "$pid"
reload() { inside systemctl reload pellucam && answers_after "$pid"; }
check "systemctl reload leaves it running" reload
check "  ... as the same process" same_process "$pid"

exposure=$(inside systemd-analyze security pellucam.service 2>/dev/null | sed -n 's/.*Overall exposure level for pellucam.service: \([0-9.]*\).*/\1/p')
check "systemd-analyze security: exposure ${exposure:-unknown}, at most 2.5" \
  awk -v e="${exposure:-99}" 'BEGIN { exit !(e <= 2.5) }'

# Whatever the signals above did, the stop is checked on a running daemon.
if ! is_active; then
  inside systemctl start pellucam
  start_simulator
  within 15 uart_open_again
fi
stopped() {
  inside systemctl stop pellucam &&
    [ "$(property ExecMainStatus)" = 0 ] && [ "$(property Result)" = success ] &&
    [ "$(property ActiveState)" = inactive ]
}
check "systemctl stop: exit status 0" stopped

# A usage error in the settings file fails the unit once, with no restarts.
inside sh -c 'sed -i "s/^PELLUCAM_PC_PORT=.*/PELLUCAM_PC_PORT=655000/" /etc/default/pellucam'
inside systemctl start pellucam >/dev/null 2>&1
usage_error() {
  [ "$(property ActiveState)" = failed ] && [ "$(property ExecMainStatus)" = 2 ] && [ "$(property NRestarts)" = 0 ]
}
check "a usage error in /etc/default/pellucam fails the unit, exit status 2, not restarted" usage_error
check "  ... with the refusal in the journal" journal_has "pellucam: --pc-port: not a port from 1 to 65535: 655000"
refusals() { journal_of_run | grep -c "^pellucam: --pc-port"; }
check "  ... and started once" test "$(refusals)" = 1
inside systemctl reset-failed pellucam

# Remove, then purge.
inside systemctl stop pellucam-uc-sim.service
inside apt-get -q -y remove "$daemon_package" >>"$run_dir/install.log" 2>&1
removed() {
  ! inside test -e "$daemon_path" && inside test -f /etc/default/pellucam &&
    [ "$(property LoadState)" = not-found ]
}
check "remove: the daemon and its unit are gone, the settings kept" removed
inside apt-get -q -y purge "$daemon_package" >>"$run_dir/install.log" 2>&1
nothing_left() {
  local left=0 path
  while read -r path; do
    [ -d "$root$path" ] && continue
    if [ -e "$root$path" ] || [ -L "$root$path" ]; then echo "  left: $path"; left=1; fi
  done <"$run_dir/files.txt"
  for path in /etc/default/pellucam /var/lib/pellucam /var/lib/private/pellucam /run/pellucam \
    /etc/systemd/system/multi-user.target.wants/pellucam.service /var/lib/systemd/deb-systemd-helper-enabled/pellucam.service; do
    if [ -e "$root$path" ] || [ -L "$root$path" ]; then echo "  left: $path"; left=1; fi
  done
  inside dpkg-query -W -f='${Status}' "$daemon_package" 2>/dev/null | grep -q . && { echo "  dpkg still knows it"; left=1; }
  return $left
}
check "purge leaves nothing" nothing_left

checks_summary
