#!/usr/bin/env bash
# Boots an emulated board of Debian 13 (armhf or arm64) with the release's own
# kernel and systemd, and checks the daemon there as a lab runs it: installed
# by apt from the lab's signed repository (scripts/lab-repository.sh), set up
# through /etc/default/pellucam, started by systemd at boot, upgraded from the
# repository, removed and purged. The board's PL011 (/dev/ttyAMA0, the
# kernel's own driver) is wired to the microcontroller simulator on this
# machine by a line that carries bytes only while the board's receiver is on,
# as a real one (scripts/uart-line.py), and every byte the board writes on it from
# power-on is kept and counted; the console plays the control PC on this machine's loopback, which
# the board reaches as 10.0.2.2 through qemu's user network. Everything runs
# in a network namespace of its own: nothing leaves the machine, and the
# board's apt reaches only the two repositories served there (the lab's, and
# a stand-in for Debian's archive holding what the packages depend on).
#
#   scripts/board-test.sh [--arch armhf|arm64] [--debs DIR]
#
# The packages are those of Debian 13 for the architecture, from DIR
# (build-release/trixie/ARCH unless given: scripts/release-packages.sh trixie
# --cross-only leaves them there), with the stand-in rpicam-still beside them.
# The board: qemu's "virt" machine, cortex-a15 (armhf) or cortex-a53 (arm64),
# 512 MB, the root on a virtio disk, the console on hvc0 (a virtio console) so
# that the PL011 stays the microcontroller's, and the clock starting a year
# behind (no real-time clock to trust) until the test sets it as NTP would.
# Its root is made once with mmdebstrap (scripts/debian-root.sh) and kept in
# /var/cache/pellucam-system-test, or PELLUCAM_CACHE_DIR; only that and the download of the
# packages' dependencies talk to Debian's mirror.
#
# Needs root. Prints a line per check and "N passed, M failed"; exits non-zero
# when a check fails. On a machine that cannot run it (no root, no namespaces,
# no qemu to be had) it says so and is SKIPPED, with status 0.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/lib.sh"

usage() { echo "usage: $0 [--arch armhf|arm64] [--debs DIR]" >&2; exit 2; }
release=trixie
memory_mb=512
# Every wait is bounded; these are the longest ones.
boot_timeout_s=300
step_timeout_s=240
# The board's clock at power-on: a year behind, as a board without a
# real-time clock starts (systemd advances it to its own build time at most).
clock_behind_s=$((365 * 24 * 3600))
# The simulator's temperature frames a second; each carries its number.
frame_rate_hz=5
# Over-temperature above 40 °C, until back under 38 °C: the TECs driven to
# 45 °C go over it, and with the cooling off they sink back slowly (about
# 15 s), long enough for a picture asked for meanwhile to wait.
max_temperature_c=40
hysteresis_c=2
pc_port=65500
http_port=8080
ssh_port=2222
# The guest reaches this machine's loopback here (qemu's user network).
host_address=10.0.2.2

arch=armhf
arch_settings() {
  case $arch in
    armhf) qemu=qemu-system-arm cpu=cortex-a15 kernel_package=linux-image-armmp-lpae ;;
    arm64) qemu=qemu-system-aarch64 cpu=cortex-a53 kernel_package=linux-image-arm64 ;;
    *) usage ;;
  esac
}
skip() {
  echo "SKIPPED: the board test cannot run here: $*"
  echo "SKIPPED: board test ($arch): nothing checked"
  exit 0
}

# What the test needs on this machine, the board's root, its disk and the
# repositories; all before the namespace, which has no way out.
prepare_and_run() {
local debs=
while [ $# -gt 0 ]; do
  case $1 in
    --arch) arch=${2:-}; shift 2 || usage ;;
    --debs) debs=${2:-}; shift 2 || usage ;;
    *) usage ;;
  esac
done
arch_settings
[ -n "$debs" ] || debs=$top/build-release/$release/$arch
[ "$(id -u)" -eq 0 ] || skip "it needs root to make the board's disk and a network namespace"
unshare --net --fork true 2>/dev/null || skip "this machine allows no new network namespaces"
install_missing qemu-system-arm qemu-system-data ipxe-qemu apt-utils gpg openssh-client e2fsprogs python3 perl >/dev/null ||
  skip "cannot install qemu-system-arm and the tools around it"
command -v "$qemu" >/dev/null || skip "no $qemu"

[ -d "$debs" ] || { echo "no folder $debs with the packages (scripts/release-packages.sh $release --cross-only makes it)"; exit 1; }
debs=$(cd "$debs" && pwd)
daemon_deb=$(ls "$debs"/pellucam-headless_*_"$arch".deb 2>/dev/null | tail -1)
standin=$debs/rpicam-still
[ -f "$daemon_deb" ] || { echo "no pellucam-headless for $arch in $debs"; exit 1; }
[ -x "$standin" ] || { echo "no stand-in rpicam-still in $debs"; exit 1; }
version=$(dpkg-deb -f "$daemon_deb" Version)

# The control PC's console and the simulator, for this machine.
tools=$top/build/tools
if [ ! -x "$tools/pellucam-pc" ] || [ ! -x "$tools/pellucam-uc-sim" ]; then
  "$top/scripts/install-deps.sh" >/dev/null
  cmake -S "$top" -B "$top/build" >/dev/null && cmake --build "$top/build" -j "$(nproc)" \
    --target pellucam-pc pellucam-uc-sim >/dev/null || { echo "cannot build the console and the simulator"; exit 1; }
fi

mkdir -p "$root_cache_dir"
# One board test at a time on a machine: the lock is held to the end.
exec 9>"$root_cache_dir/board-test.lock"
flock -w 3600 9 || { echo "another board test holds $root_cache_dir/board-test.lock for an hour"; exit 1; }

# The release's root with its kernel, udev (the UART's group and mode) and an
# SSH server for the test's commands; then, once, the block driver added to
# the initramfs, which the kernel's "most" modules leave out for a virtio disk.
root_packages="$kernel_package udev openssh-server"
base_root=$("$top/scripts/debian-root.sh" --release "$release" --arch "$arch" --packages "$root_packages") ||
  { echo "cannot make the board's root"; exit 1; }
board_root=$(dirname "$base_root")-board/root
if [ ! -d "$board_root" ]; then
  echo "Adding the virtio disk's driver to the board's initramfs (once)"
  staging=$(mktemp -d "$root_cache_dir/staging.XXXXXX")
  cp -a "$base_root" "$staging/root"
  echo virtio_blk >>"$staging/root/etc/initramfs-tools/modules"
  (
    trap binfmt_undo EXIT
    binfmt_enable "$arch" && in_root "$staging/root" update-initramfs -u -k all >"$staging/initramfs.log" 2>&1
  ) || { tail "$staging/initramfs.log"; rm -rf "$staging"; echo "cannot make the board's initramfs"; exit 1; }
  mkdir -p "$(dirname "$board_root")"
  mv -T "$staging/root" "$board_root"
  rm -rf "$staging"
fi

run_dir=$(mktemp -d /var/tmp/pellucam-board-test.XXXXXX)
cleanup_outside() {
  local status=$?
  GNUPGHOME=$run_dir/gnupg gpgconf --kill gpg-agent 2>/dev/null
  rm -rf "$run_dir"
  if [ -e "$run_dir" ]; then echo "FAIL: left behind: $run_dir"; status=1; fi
  exit $status
}
trap cleanup_outside EXIT
trap 'exit 130' INT TERM

# The packages' dependencies, as the board would fetch them from Debian's
# archive: downloaded by the board's own apt in its cached root, then served
# to the board from a flat repository on the loopback.
mkdir -p "$run_dir/www/debian" "$run_dir/www/lab"
(
  trap binfmt_undo EXIT
  binfmt_enable "$arch" && download_dependencies "$board_root" "$daemon_deb"
) || exit 1
cp "$board_root"/var/cache/apt/archives/*.deb "$run_dir/www/debian/"
(cd "$run_dir/www/debian" && apt-ftparchive packages . >Packages && apt-ftparchive release . >Release)

# The lab's repository, signed with a key made for this run alone; the newer
# version for the upgrade is the same code under a higher version number.
export GNUPGHOME=$run_dir/gnupg
mkdir -m 700 "$GNUPGHOME"
gpg --batch -q --passphrase '' --quick-gen-key "pellucam board test <board-test@example.org>" ed25519 sign never 2>/dev/null ||
  { echo "cannot make a signing key"; exit 1; }
gpg --batch -q --export "board-test@example.org" >"$run_dir/lab-key.gpg"
"$top/scripts/lab-repository.sh" --key board-test@example.org "$run_dir/www/lab" "$daemon_deb" >"$run_dir/repository.log" ||
  { cat "$run_dir/repository.log"; echo "cannot make the lab's repository"; exit 1; }
upgrade_version=${version%%~*}+1${version#"${version%%~*}"}
mkdir "$run_dir/repack"
dpkg-deb -R "$daemon_deb" "$run_dir/repack/tree"
sed -i "s/^Version: .*/Version: $upgrade_version/" "$run_dir/repack/tree/DEBIAN/control"
dpkg-deb --root-owner-group -b "$run_dir/repack/tree" "$run_dir/repack/pellucam-headless_${upgrade_version}_$arch.deb" >/dev/null
rm -rf "$run_dir/repack/tree"

# The board's disk: a copy of the root made into an ext4 image with no
# mount, and what a lab's image would hold besides: the network by DHCP, the
# test's SSH key, and the stand-in camera tool (which hangs while a flag file
# is there, for the capture's time limit).
root=$run_dir/root
cp -a "$board_root" "$root"
rm -f "$root"/var/cache/apt/archives/*.deb "$root"/var/lib/apt/lists/*_dists_* "$root"/etc/apt/sources.list.d/*
echo "deb [trusted=yes] http://$host_address:$http_port/debian ./" >"$root/etc/apt/sources.list"
mkdir -p "$root/etc/systemd/network"
printf '[Match]\nName=e*\n\n[Network]\nDHCP=ipv4\n' >"$root/etc/systemd/network/10-board.network"
systemctl --root="$root" enable systemd-networkd.service systemd-networkd-wait-online.service >/dev/null 2>&1
ssh-keygen -q -t ed25519 -N '' -f "$run_dir/ssh-key" </dev/null >/dev/null
install -d -m 700 "$root/root/.ssh"
install -m 600 "$run_dir/ssh-key.pub" "$root/root/.ssh/authorized_keys"
install -D -m 755 "$standin" "$root/usr/local/lib/pellucam-board-test/rpicam-still"
cat >"$root/usr/local/bin/rpicam-still" <<'EOF'
#!/bin/sh
# The board test's stand-in camera; it hangs at a picture while the flag is there.
[ -e /etc/pellucam-board-test-hang ] && PELLUCAM_RPICAM_HANG=1 && export PELLUCAM_RPICAM_HANG
exec /usr/local/lib/pellucam-board-test/rpicam-still "$@"
EOF
chmod 755 "$root/usr/local/bin/rpicam-still"
install -m 644 "$run_dir/lab-key.gpg" "$root/root/lab-key.gpg"
cp "$root"/boot/vmlinuz-* "$run_dir/vmlinuz"
cp "$root"/boot/initrd.img-* "$run_dir/initrd.img"
mkfs.ext4 -q -L board -d "$root" "$run_dir/disk.img" 3G || { echo "cannot make the board's disk"; exit 1; }
rm -rf "$root"

# The rest runs in a network namespace of its own, which ends with it.
unshare --net --fork -- "$0" --in-namespace "$run_dir" "$arch" "$version" "$upgrade_version" "$tools"
}

# ---------------------------------------------------------------------------
# Inside the namespace: the board, its UART's far end, the PC and the checks.
run_board() {
run_dir=$1 arch=$2 version=$3 upgrade_version=$4 tools=$5
arch_settings
cd "$run_dir" || exit 1
ip link set lo up || exit 1
export GNUPGHOME=$run_dir/gnupg
pids=()
cleanup_inside() {
  local status=$? pid left=()
  [ -S "$run_dir/ssh-control" ] && ssh -o ControlPath="$run_dir/ssh-control" -O exit board 2>/dev/null
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null && left+=("pid $pid, killed")
    wait "$pid" 2>/dev/null
  done
  if [ ${#left[@]} -gt 0 ]; then printf 'FAIL: did not stop: %s\n' "${left[@]}"; status=1; fi
  exit $status
}
trap cleanup_inside EXIT
trap 'exit 130' INT TERM
started() { pids+=("$1"); }

now_ms() { date +%s%3N; }
figure() { echo "FIGURE: $*"; echo "$*" >>"$run_dir/figures.txt"; }

# The web server for both repositories, on this namespace's loopback.
/usr/bin/python3 -m http.server --bind 127.0.0.1 --directory "$run_dir/www" "$http_port" >"$run_dir/http.log" 2>&1 &
started $!

# The microcontroller, from before power-on: its frames are on the line when
# the board boots, as on a bench where the cooling board runs all the time.
"$tools/pellucam-uc-sim" --link "$run_dir/uc-terminal" --rate "$frame_rate_hz" --number-frames 0 \
  --max-temperature "$max_temperature_c" --hysteresis "$hysteresis_c" >"$run_dir/simulator.log" 2>&1 &
started $!
within 10 test -L "$run_dir/uc-terminal" || { cat "$run_dir/simulator.log"; echo "the simulator did not start"; exit 1; }

# The board, held at its first instruction until the UART's far end is there,
# so that every byte it ever writes there is seen.
"$qemu" -M virt -cpu "$cpu" -m "$memory_mb" -nodefaults -display none -monitor none -S \
  -qmp unix:qmp.socket,server=on,wait=off \
  -kernel vmlinuz -initrd initrd.img -append "root=/dev/vda rw console=hvc0" \
  -rtc "base=$(date -u -d "@$(($(date +%s) - clock_behind_s))" +%Y-%m-%dT%H:%M:%S)" \
  -drive file=disk.img,format=raw,if=none,id=root -device virtio-blk-pci,drive=root \
  -netdev "user,id=net,hostfwd=tcp:127.0.0.1:$ssh_port-:22" -device virtio-net-pci,netdev=net \
  -device virtio-serial-pci -chardev file,id=console,path=console.log -device virtconsole,chardev=console \
  -chardev pty,id=uart -serial chardev:uart >qemu.log 2>&1 &
started $!
board_pty() { sed -n 's/^char device redirected to \(\/dev\/pts\/[0-9]*\) (label uart)$/\1/p' qemu.log; }
qemu_ready() { test -S qmp.socket && [ -n "$(board_pty)" ]; }
within 30 qemu_ready || { cat qemu.log; echo "qemu did not start"; exit 1; }
# The line between the PL011 and the simulator, which starts the machine
# once both its ends are open: all the board writes is kept.
"$top/scripts/uart-line.py" qmp.socket "$(board_pty)" "$(readlink -f uc-terminal)" board-to-uc.bin >uart-line.log 2>&1 &
started $!
power_on_ms=$(now_ms)

ssh_options=(-i "$run_dir/ssh-key" -p "$ssh_port" -o BatchMode=yes -o StrictHostKeyChecking=no
  -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR -o ConnectTimeout=10 -o ServerAliveInterval=5
  -o ServerAliveCountMax=6 -o ControlMaster=auto -o ControlPath="$run_dir/ssh-control" -o ControlPersist=yes)
# A command on the board, with a time limit.
inside() { timeout "$step_timeout_s" ssh "${ssh_options[@]}" root@127.0.0.1 "$@"; }
quiet_inside() { inside "$@" >/dev/null 2>&1; }
board_up() {
  local state
  state=$(timeout 30 ssh "${ssh_options[@]}" root@127.0.0.1 systemctl is-system-running --wait 2>/dev/null)
  case $state in running | degraded) return 0 ;; *) return 1 ;; esac
}
booted() {
  within "$boot_timeout_s" board_up && return 0
  tail -30 console.log
  return 1
}
property() { inside systemctl show -p "$1" --value pellucam; }
property_is() { [ "$(property "$1")" = "$2" ]; }
is_active() { property_is ActiveState active; }
journal() { inside journalctl -q --no-pager -o cat _SYSTEMD_UNIT=pellucam.service "$@"; }
journal_of_run() { journal "_SYSTEMD_INVOCATION_ID=$(property InvocationID)" "$@"; }
journal_has() { journal -b | grep -qE -- "$1"; }
# Seconds since the board's kernel started (its monotonic clock, as the journal's).
uptime_s() { inside cat /proc/uptime | cut -d' ' -f1; }
# The board's clock against this machine's, in seconds.
clock_offset_s() { echo $(($(inside date +%s) - $(date +%s))); }
# Sets the board's clock to this machine's time and $1 seconds, as NTP steps it.
set_clock() { quiet_inside date -s "@$(($(date +%s) + $1))"; }

# The console as the control PC, on the loopback the board reaches as $host_address.
pc() { timeout "$step_timeout_s" "$tools/pellucam-pc" "$@" --listen 127.0.0.1 --port "$pc_port"; }
# A monitor in the background: its output in $1, for at most $2 seconds.
monitor_pid=
start_monitor() {
  local output=$1 seconds=$2
  shift 2
  timeout "$step_timeout_s" "$tools/pellucam-pc" monitor --timeout "$seconds" --seconds "$seconds" "$@" \
    --listen 127.0.0.1 --port "$pc_port" >"$output" 2>&1 &
  monitor_pid=$!
  started $monitor_pid
}
end_monitor() { wait "$monitor_pid"; }
# The numbers the temperature records carry (the fourth TEC), one a line.
frame_numbers() { sed -n 's/^.*  temperatures     TEC \S* \S* \S* \(-\?[0-9.]*\) .*/\1/p' "$1"; }
# Records that the simulator never sent: a type without a name, or a
# temperature record whose number is no frame number (the bytes of a frame
# read from its middle).
foreign_records() {
  grep -E '^[0-9:.]+  type [0-9]+' "$1"
  frame_numbers "$1" | grep -vE '^[0-9]+\.00$'
}
records_genuine() {
  local foreign
  foreign=$(foreign_records "$1")
  [ -z "$foreign" ] || { sed 's/^/  not sent by the simulator: /' <<<"$foreign" | head -5; return 1; }
}
count_lines() { grep -c -- "$2" "$1"; }
at_least_records() { [ "$(frame_numbers "$1" | grep -c .)" -ge "$2" ]; }
# Gaps in the frame numbers the PC received, as "after N: M missing",
# leaving out those in the first 3 s after each connection: the frames qemu's
# PL011 held back while the port was closed come then at once (a real line
# loses them), and those that reach the daemon merged are lost by the frames'
# threshold rule.
number_gaps() {
  awk -v settle_ms=3000 '
    function ms(t, p) { split(t, p, /[:.]/); return ((p[1] * 60 + p[2]) * 60 + p[3]) * 1000 + p[4] }
    /^device connected/ { since = -1 }
    /^[0-9:.]+  temperatures/ {
      n = int($7); t = ms($1)
      if (since < 0) since = t
      if (seen && n != last + 1 && t - since > settle_ms) print "after " last ": " n - last - 1 " missing"
      last = n; seen = 1
    }' "$1"
}

# The command frames the PC asks for, in order: all the board may ever write
# on the UART. Each is the type, its payload, and "0"s to ten bytes.
: >expected-to-uc.bin
float_bytes() { perl -e 'print pack("f<", $ARGV[0])' -- "$1"; }
expect_frame() {
  local type=$1 payload=$2
  { printf "\\x$type"; printf "$payload"; } >frame.bin
  head -c $((10 - $(stat -c %s frame.bin))) /dev/zero | tr '\0' 0 >>frame.bin
  cat frame.bin >>expected-to-uc.bin
}
expect_command() {
  case $1 in
    set-temperature) expect_frame 03 "$(float_bytes "$2" | od -An -tx1 | sed 's/ /\\x/g')" ;;
    cooling | fan) expect_frame "$([ "$1" = cooling ] && echo 04 || echo 07)" "$([ "$2" = on ] && echo '\x01' || echo '\x00')" ;;
    duty) expect_frame 05 "$(printf '\\x%02x' "$2")" ;;
    raw) expect_frame 08 "$(printf '\\x%02x' "$2" "$3" "$(($4))")" ;;
  esac
}

# A console command whose frame goes to the microcontroller, answered.
command_to_uc() {
  pc "$@" >command.txt 2>&1
  local status=$?
  expect_command "$@"
  check "a command: $*, answered" test $status = 0
}
journal_starts() { inside journalctl -q --no-pager -o cat -b -u pellucam | grep -c '^Started pellucam.service'; }
no_watchdog_restarts() {
  ! inside journalctl -q --no-pager -o cat -b -u pellucam | grep -q 'Watchdog timeout' && property_is NRestarts 0
}
# The manual's log lines (doc/log-lines.tsv) as patterns: each word in
# capitals and each "..." stands for any text.
lines_described() {
  local patterns=$run_dir/log-patterns.txt unknown
  tail -n +2 "$top/doc/log-lines.tsv" | cut -f1 | tr -d '`' | sed 's/, rpicam-still /\n rpicam-still /' |
    sed -e 's/^ *//' -e 's/[][\.*^$(){}+?|]/\\&/g' -e 's/\\\.\\\.\\\./.*/g' -e 's/\bNx\b/.*x/g' -e 's/\b[A-Z]\+x[A-Z]\+\b/.*/g' -e 's/\b[A-Z][A-Z0-9_]*\b/.*/g' -e 's/^/^/' -e 's/$/$/' >"$patterns"
  unknown=$(cat "$@" | grep -vEf "$patterns")
  [ -z "$unknown" ] || { sort <<<"$unknown" | uniq -c | sort -rn | head -10 | sed 's/^/  not in the manual: /'; return 1; }
}

echo "board test: $(basename "$0") on an emulated $arch board (qemu $cpu, $memory_mb MB, Debian 13), pellucam-headless $version"

# --- First boot: the clock behind, the package from the lab's repository.
check "the board boots to multi-user (console on hvc0, the PL011 free as ttyAMA0)" booted
boot_ms=$(($(now_ms) - power_on_ms))
figure "power-on to multi-user: $((boot_ms / 1000)).$(((boot_ms % 1000) / 100)) s"
inside uname -srm >"$run_dir/uname.txt"
check "  ... with Debian 13's kernel for $arch ($(cat "$run_dir/uname.txt"))" grep -q "$( [ "$arch" = arm64 ] && echo aarch64 || echo armv7l)" "$run_dir/uname.txt"
uart_is_pl011() { inside cat /proc/tty/driver/ttyAMA | grep -q '^0: uart:PL011 '; }
check "  ... and the kernel's PL011 driver behind /dev/ttyAMA0" uart_is_pl011
behind=$(( -$(clock_offset_s) ))
check "the board's clock starts behind ($((behind / 86400)) days)" test "$behind" -gt 86400
set_clock 0
check "  ... and is set as NTP would, before the lab installs anything" test "$(clock_offset_s)" -ge -2

# The lab's repository, as the README tells a lab to add it.
add_lab_repository() {
  inside install -D -m 644 /root/lab-key.gpg /etc/apt/keyrings/pellucam.gpg &&
    inside "printf 'Types: deb\nURIs: http://$host_address:$http_port/lab\nSuites: trixie\nComponents: main\nSigned-By: /etc/apt/keyrings/pellucam.gpg\n' >/etc/apt/sources.list.d/pellucam.sources" &&
    inside apt-get -q update >"$run_dir/apt.log" 2>&1 && ! grep -qE '^(W|E):' "$run_dir/apt.log" ||
    { cat "$run_dir/apt.log"; return 1; }
}
check "the lab's signed repository is added (key, sources, apt-get update without a warning)" add_lab_repository
install_package() {
  inside DEBIAN_FRONTEND=noninteractive apt-get -q -y --no-install-recommends install pellucam-headless \
    >>"$run_dir/apt.log" 2>&1 || { tail -20 "$run_dir/apt.log"; return 1; }
}
check "apt-get install pellucam-headless" install_package
from_lab() { inside apt-cache policy pellucam-headless | grep -A1 -F "*** $version" | grep -qF "http://$host_address:$http_port/lab trixie/main"; }
check "  ... $version, from the lab's repository" from_lab
depends_resolved() {
  local states
  states=$(inside "dpkg-query -W -f='\${Status}\n' libqt5core5t64 libqt5network5t64 libqt5serialport5") &&
    ! grep -qv 'install ok installed' <<<"$states"
}
check "  ... its Depends resolved by apt (Qt Core, Network, Serial Port)" depends_resolved
check "a first install starts nothing" property_is ActiveState inactive

# Set up as the README tells a lab: the PC's address, a metrics file, and a
# capture time limit of 3 s (the hanging capture below is cut sooner).
inside "sed -i -e 's/^PELLUCAM_PC_ADDRESS=.*/PELLUCAM_PC_ADDRESS=$host_address/' \
  -e 's|^PELLUCAM_METRICS_FILE=\$|PELLUCAM_METRICS_FILE=/var/lib/pellucam/pellucam.prom|' \
  -e 's/^PELLUCAM_OPTIONS=.*/PELLUCAM_OPTIONS=--capture-tool auto --capture-timeout 3/' /etc/default/pellucam"
start_monitor monitor-first.txt 14 --send-after 2 --send "set-temperature 45" --send "cooling on"
expect_command set-temperature 45
expect_command cooling on
enable_now() { quiet_inside systemctl enable --now pellucam && is_active; }
check "systemctl enable --now pellucam" enable_now
check "STATUS: \"PC connected, UART open\"" within 30 property_is StatusText "PC connected, UART open"
end_monitor
check "telemetry reaches the PC" at_least_records monitor-first.txt 20
check "  ... every record one the simulator sent (none from bytes before the port was open)" records_genuine monitor-first.txt
check "  ... the frames in order, none lost" test -z "$(number_gaps monitor-first.txt)"
check "  ... the commands answered (set-point 45, cooling on)" \
  grep -qE 'set-point +45.00 °C' monitor-first.txt
check "over-temperature reported by the microcontroller (type 13)" grep -q 'OVER-TEMPERATURE' monitor-first.txt
command_to_uc cooling off

# A picture asked for while the microcontroller reports over-temperature
# waits for its end (type 15); the TECs sink back with the cooling off.
capture_start_ms=$(now_ms)
pc capture --verbose --timeout 120 -o picture.png >capture-held.txt 2>&1
capture_status=$?
capture_held_ms=$(($(now_ms) - capture_start_ms))
held_then_taken() {
  [ "$capture_status" = 0 ] && [ -s picture.png ] &&
    awk '/temperature ok/ && !ok { ok = NR } /^picture: [0-9]+ bytes/ { done = NR } END { exit !(ok && done && ok < done) }' capture-held.txt
}
check "a picture asked for meanwhile is held, then taken after type 15 ($((capture_held_ms / 1000)) s)" held_then_taken
check "  ... the journal says it waited" journal_has '^teplota prekrocena, snimek ceka'
check "  ... and when the temperature was back" journal_has '^teplota opet v mezich po [0-9.]+ s; cekalo snimku: 1'

# A picture at the stand-in's real time, with the packaged --capture-tool auto.
capture_start_ms=$(now_ms)
pc capture --timeout 120 -o picture2.png >capture.txt 2>&1
capture_status=$?
capture_ms=$(($(now_ms) - capture_start_ms))
check "a picture comes back ($((capture_ms / 100 / 10)).$((capture_ms / 100 % 10)) s, rpicam-still at its real time)" \
  test "$capture_status" = 0 -a -s picture2.png
check "  ... taken with the tool --capture-tool auto chose" journal_has '^nastroj pro snimky zvolen: rpicam-still$'
figure "picture at the PC, request to reply: $capture_ms ms"

# The rest of the commands, each frame counted on the line below.
for command in "duty 255" "fan on" "raw 1 2 0x03" "set-temperature -5.5"; do
  command_to_uc $command
done

daemon_start=$(property ExecMainStartTimestampMonotonic)
metrics_current() {
  local written now
  written=$(inside stat -c %Y /var/lib/pellucam/pellucam.prom) && now=$(inside date +%s) &&
    [ $((now - written)) -le 6 ] && [ $((now - written)) -ge 0 ]
}
start_time_right() {
  local gauge now_wall now_mono
  gauge=$(inside cat /var/lib/pellucam/pellucam.prom | sed -n 's/^pellucam_start_time_seconds \([0-9]*\).*/\1/p')
  now_wall=$(inside date +%s)
  now_mono=$(uptime_s | cut -d. -f1)
  [ -n "$gauge" ] && awk -v g="$gauge" -v w="$now_wall" -v m="$now_mono" -v s="$daemon_start" \
    'BEGIN { d = (w - (m - s / 1e6)) - g; exit !(d < 10 && d > -10) }'
}

# The capture's time limit, with the clock set back a day while the tool hangs.
quiet_inside touch /etc/pellucam-board-test-hang
capture_start_ms=$(now_ms)
timeout "$step_timeout_s" "$tools/pellucam-pc" capture --timeout 120 -o picture3.png --listen 127.0.0.1 --port "$pc_port" \
  >capture-limit.txt 2>&1 &
capture_pid=$!
started $capture_pid
sleep 4
set_clock -86400
wait "$capture_pid"
capture_status=$?
capture_ms=$(($(now_ms) - capture_start_ms))
quiet_inside rm -f /etc/pellucam-board-test-hang
limit_ms=$(journal -b | sed -n 's/^rpicam-still neskoncil do \([0-9]*\) ms, ukoncen$/\1/p' | tail -1)
check "clock set back a day: the hanging capture ends at its time limit (${limit_ms:-none} ms; the PC's reply after $capture_ms ms)" \
  test -n "$limit_ms" -a "$capture_status" != 0 -a "$capture_ms" -lt $((${limit_ms:-0} + 8000))
check "  ... the metrics file rewritten at the time set back" within 12 metrics_current

# A PC that takes each connection and closes it at once, for 25 s: the
# attempts go on once a second, and the repeat limiter sums up their lines
# every 10 s, across a step of the clock two days back.
flapping_pc() {
  /usr/bin/python3 -c '
import socket, sys, time
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", int(sys.argv[1])))
server.listen(8)
server.settimeout(0.5)
end = time.monotonic() + float(sys.argv[2])
while time.monotonic() < end:
    try:
        connection, _ = server.accept()
    except socket.timeout:
        continue
    print("%.3f" % time.monotonic(), flush=True)
    connection.close()
' "$pc_port" 25 >flapping-pc.txt 2>&1
}
window_start=$(uptime_s)
flapping_pc &
flapping_pid=$!
started $flapping_pid
sleep 12
set_clock -172800
wait "$flapping_pid"
window_end=$(uptime_s)
command_to_uc cooling on
inside journalctl -q --no-pager -o short-monotonic _SYSTEMD_UNIT=pellucam.service -b >journal-monotonic.txt
summaries() {
  sed 's/^\[ *\([0-9.]*\)\]/\1/' journal-monotonic.txt | awk -v from="$window_start" -v to="$window_end" \
    '$1 >= from + 0 && $1 <= to + 12 && /vynechano opakovani: "tcp pripojeno/ { print $1 }'
}
summaries_paced() {
  summaries | awk 'NR > 1 { d = $1 - last; if (d < 9 || d > 11.5) bad = 1 } { last = $1; n++ } END { exit !(n >= 2 && !bad) }'
}
attempts_paced() {
  awk 'NR > 1 { d = $1 - last; if (d < 0.5 || d > 2.5) bad = 1 } { last = $1; n++ } END { exit !(n >= 18 && !bad) }' flapping-pc.txt
}
check "clock set back two days: the PC link tried once a second throughout ($(grep -c . flapping-pc.txt) attempts in 25 s)" attempts_paced
check "  ... the repeat limiter's summaries every 10 s ($(summaries | wc -l) of them)" summaries_paced
check "  ... the metrics' start time still the daemon's start" start_time_right
set_clock 0
check "clock set right again: the metrics file rewritten at that time" within 12 metrics_current

# Resident memory, and the daemon's share of a picture: the reply's time at
# the PC from the request on, less the capture tool's own run on the board.
daemon_pid=$(property MainPID)
memory_kb() { inside cat "/proc/$daemon_pid/status" | sed -n "s/^$1:[[:space:]]*\([0-9]*\) kB/\1/p"; }
figure "resident memory at idle: $(memory_kb VmRSS) kB"
stamped() { while IFS= read -r line; do echo "$(now_ms) $line"; done; }
pc capture --timeout 120 -o picture4.png 2>&1 | stamped >capture-timed.txt
requested_ms=$(awk '/waiting up to/ { print $1; exit }' capture-timed.txt)
replied_ms=$(awk '/^[0-9]+ picture: [0-9]+ bytes/ { print $1; exit }' capture-timed.txt)
# The tool's run: from the daemon's line with its command to "vyfoceno".
tool_ms=$(inside journalctl -q --no-pager -o short-monotonic _SYSTEMD_UNIT=pellucam.service -b |
  sed 's/^\[ *\([0-9.]*\)\]/\1/' | awk '/ rpicam-still -n / { start = $1 } / vyfoceno$/ { end = $1 }
    END { if (start && end > start) printf "%d", (end - start) * 1000 }')
if [ -n "$requested_ms" ] && [ -n "$replied_ms" ] && [ -n "$tool_ms" ]; then
  figure "a picture: $((replied_ms - requested_ms)) ms from request to reply, the tool's own run $tool_ms ms, the daemon's share $((replied_ms - requested_ms - tool_ms)) ms"
fi
figure "resident memory after a picture: $(memory_kb VmRSS) kB, at its highest $(memory_kb VmHWM) kB"

# The health line comes every 5 minutes on the monotonic clock, whatever the
# three steps of the wall clock since the start did.
health_due_s=$(awk -v s="$daemon_start" 'BEGIN { printf "%d", s / 1e6 + 300 }')
health_line() { inside journalctl -q --no-pager -o short-monotonic _SYSTEMD_UNIT=pellucam.service -b | grep -m1 ' stav: ' ; }
has_health_line() { [ -n "$(health_line)" ]; }
wait_health() { within $((health_due_s - $(uptime_s | cut -d. -f1) + 30)) has_health_line; }
wait_health
health_at=$(health_line | sed 's/^\[ *\([0-9.]*\)\].*/\1/')
check "the health line 300 s after the start, on the monotonic clock (at ${health_at:-none} s, the daemon started at $((daemon_start / 1000000)) s)" \
  awk -v h="${health_at:-0}" -v s="$daemon_start" 'BEGIN { d = h - s / 1e6; exit !(d > 298 && d < 310) }'

# --- The upgrade, as a lab publishes it and a board takes it, with the PC
# watching: one restart, one reconnection, no record lost beyond that gap.
publish_upgrade() {
  "$top/scripts/lab-repository.sh" --key board-test@example.org "$run_dir/www/lab" \
    "$run_dir/repack/pellucam-headless_${upgrade_version}_$arch.deb" >>"$run_dir/repository.log"
}
invocation=$(property InvocationID)
starts_before=$(journal_starts)
start_monitor monitor-upgrade.txt 90
within 30 grep -q '^device connected' monitor-upgrade.txt
sleep 3
upgrade() {
  publish_upgrade && inside apt-get -q update >>"$run_dir/apt.log" 2>&1 &&
    inside DEBIAN_FRONTEND=noninteractive apt-get -q -y upgrade >>"$run_dir/apt.log" 2>&1 &&
    [ "$(inside "dpkg-query -W -f='\${Version}' pellucam-headless")" = "$upgrade_version" ]
}
check "apt-get upgrade takes $upgrade_version from the lab's repository" upgrade
sleep 10
kill "$monitor_pid" 2>/dev/null
end_monitor
check "  ... the edited /etc/default/pellucam kept" inside grep -qx "PELLUCAM_PC_ADDRESS=$host_address" /etc/default/pellucam
check "  ... the daemon restarted once" test "$(($(journal_starts) - starts_before))" = 1 -a "$(property InvocationID)" != "$invocation"
check "  ... the PC saw one reconnection" test "$(count_lines monitor-upgrade.txt '^device connected')" = 2
check "  ... every record one the simulator sent" records_genuine monitor-upgrade.txt
restart_gap=$(awk '/^device connected/ { c++ } /^[0-9:.]+  temperatures/ { n = int($7); if (c == 2 && !done) { print n - last - 1; done = 1 } last = n }' monitor-upgrade.txt)
check "  ... no record lost but in the restart's gap (${restart_gap:-?} frames)" test -z "$(number_gaps monitor-upgrade.txt)"
check "the watchdog never fired on the first boot, nor a restart unasked" no_watchdog_restarts
journal -b >journal-boot1.txt

# --- The second boot: the unit comes up by itself, the clock behind again
# until NTP would set it.
start_monitor monitor-boot.txt 240
within 30 grep -q '^device connected' monitor-boot.txt
inside systemctl reboot >/dev/null 2>&1
check "the board reboots" booted
kernel_start_ms=$(($(now_ms) - $(uptime_s | tr -d .)0))
first_record_after() {
  awk '/^device connected/ { n++ } n >= 2 && /^[0-9:.]+  temperatures/ { print $1; exit }' monitor-boot.txt
}
first_record_ms() {
  local at
  at=$(first_record_after)
  [ -n "$at" ] && echo $(($(date -d "$(date +%F) $at" +%s%3N) - kernel_start_ms))
}
record_after_reboot() { [ -n "$(first_record_after)" ]; }
check "  ... and the unit is back by itself, records at the PC" within 120 record_after_reboot
boot_to_record_ms=$(first_record_ms)
figure "kernel start to the first status record at the PC: $((boot_to_record_ms / 1000)).$((boot_to_record_ms / 100 % 10)) s"
behind=$(( -$(clock_offset_s) ))
check "  ... its clock behind again ($((behind / 86400)) days)" test "$behind" -gt 86400
kill "$monitor_pid" 2>/dev/null
end_monitor
check "  ... every record one the simulator sent" records_genuine monitor-boot.txt
# The clock set forward as NTP does, while the PC watches.
start_monitor monitor-forward.txt 20
within 30 grep -q '^device connected' monitor-forward.txt
sleep 5
set_clock 0
end_monitor
check "clock set forward: telemetry carries on, no record lost" test -z "$(number_gaps monitor-forward.txt)" -a "$(frame_numbers monitor-forward.txt | grep -c .)" -ge $((15 * frame_rate_hz))
check "  ... the metrics file rewritten at the new time" within 12 metrics_current

restarted() {
  local pid
  pid=$(property MainPID)
  quiet_inside systemctl restart pellucam && is_active && ! property_is MainPID "$pid" &&
    within 30 property_is StatusText "PC not connected, UART open"
}
check "systemctl restart" restarted
pc set-temperature 20 >command.txt 2>&1 && expect_command set-temperature 20
check "  ... and it answers the PC again" grep -q 'set-point' command.txt

stopped() {
  quiet_inside systemctl stop pellucam &&
    property_is ExecMainStatus 0 && property_is Result success && property_is ActiveState inactive
}
check "systemctl stop: exit status 0" stopped
check "the watchdog never fired on the second boot, nor a restart unasked" no_watchdog_restarts
journal -b >journal-boot2.txt
check "every line in the journal is one the manual describes" lines_described journal-boot1.txt journal-boot2.txt

# Remove, then purge: nothing of the package left.
inside dpkg -L pellucam-headless >files.txt 2>/dev/null
inside apt-get -q -y remove pellucam-headless >>"$run_dir/apt.log" 2>&1
removed() { ! inside test -e /usr/sbin/pellucam && inside test -f /etc/default/pellucam && property_is LoadState not-found; }
check "apt-get remove: the daemon and its unit gone, the settings kept" removed
inside apt-get -q -y purge pellucam-headless >>"$run_dir/apt.log" 2>&1
nothing_left() {
  local left
  left=$(inside 'while read -r path; do if [ ! -d "$path" ] && { [ -e "$path" ] || [ -L "$path" ]; }; then echo "$path"; fi; done
    for path in /etc/default/pellucam /var/lib/pellucam /var/lib/private/pellucam /run/pellucam \
      /etc/systemd/system/multi-user.target.wants/pellucam.service /usr/lib/systemd/system/pellucam.service; do
      { [ -e "$path" ] || [ -L "$path" ]; } && echo "$path"; done
    dpkg-query -W -f="\${Status}" pellucam-headless 2>/dev/null | grep -q . && echo "dpkg still knows it"' <files.txt)
  [ -z "$left" ] || { sed 's/^/  left: /' <<<"$left"; return 1; }
}
check "apt-get purge: nothing left (no unit, no state folder, no settings)" nothing_left

# Over the whole run, from power-on: the board wrote on the UART only the
# command frames the PC asked for.
inside sync
sleep 1
only_commands() {
  cmp -s board-to-uc.bin expected-to-uc.bin && return 0
  echo "  the board wrote $(stat -c %s board-to-uc.bin) bytes on the UART, the PC's commands were $(stat -c %s expected-to-uc.bin); the first that differ:"
  cmp board-to-uc.bin expected-to-uc.bin | head -1 | sed 's/^/  /'
  return 1
}
check "the board wrote nothing on the UART but the $(($(stat -c %s expected-to-uc.bin) / 10)) command frames ($(stat -c %s board-to-uc.bin) bytes in all)" only_commands

cat figures.txt | sed 's/^/  /'
checks_summary
}

case ${1:-} in
  --in-namespace) shift; run_board "$@" ;;
  *) prepare_and_run "$@" ;;
esac
