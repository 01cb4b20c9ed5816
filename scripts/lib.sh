# shellcheck shell=bash
# Sourced, not run: the pieces the scripts share.
#   . "$top/scripts/lib.sh"
# Defines functions and a few names only; sourcing it changes nothing on
# the machine. Needs bash; the check helpers also work inside a Debian root
# that has nothing but bash (scripts/try-package.sh copies this file there).

pellucam_lib=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lib.sh

# The Debian roots (scripts/debian-root.sh) and apt's downloads for them,
# never in the tree. PELLUCAM_CACHE_DIR puts them elsewhere (a disk with
# more room, or a cold run beside a warm cache).
# shellcheck disable=SC2034 # read by the scripts that source this
root_cache_dir=${PELLUCAM_CACHE_DIR:-/var/cache/pellucam-system-test}
# In a cached root: the time its apt lists were last fetched.
lists_stamp=var/lib/apt/pellucam-lists-updated
# apt under emulation reads its lists for a while: they are fetched again
# when this old, or when what they name is no longer on the mirror.
lists_max_age_s=86400
# Another run downloading into the same root: a try under emulation.
download_lock_timeout_s=1800
# Another apt or dpkg at work on this machine, as when tests install in parallel.
apt_lock_timeout_s=600

# How many tests ctest runs at once: they mostly wait (on timers, on the
# daemon and the tools they start), so twice as many as there are
# processors keep these busy; under emulation too.
test_jobs() { echo $((2 * $(nproc))); }

## Packages on this machine

# (A name of several architectures' packages gets a status for each.)
package_installed() { [[ $(dpkg-query -W -f='${Status} ' "$1" 2>/dev/null) == *"install ok installed"* ]]; }

# A command as root: through sudo when not root.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs those of PACKAGE... that are missing, with apt, saying which.
install_missing() {
  local package missing=()
  for package; do package_installed "$package" || missing+=("$package"); done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "Installing: ${missing[*]}"
  as_root apt-get -o DPkg::Lock::Timeout=$apt_lock_timeout_s update -q &&
    as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=$apt_lock_timeout_s \
      install -y -q --no-install-recommends "${missing[@]}"
}

# Whether FILE is a program for the Debian architecture ARCH; says what it
# is when not.
built_for() {
  local arch=$1 file=$2 wanted kind
  case $arch in
    armhf) wanted="ELF 32-bit LSB*ARM" ;;
    arm64) wanted="ELF 64-bit LSB*ARM aarch64" ;;
    amd64) wanted="ELF 64-bit LSB*x86-64" ;;
    *) wanted="ELF" ;;
  esac
  kind=$(file -L "$file")
  # shellcheck disable=SC2053 # a pattern
  [[ $kind == *$wanted* ]] || { echo "not a program for $arch: $kind" >&2; return 1; }
}

## Another architecture's programs, through Debian's qemu-user-static and
## the kernel's binfmt_misc, so that a chroot into a root of that
## architecture works (dpkg, apt and their scripts included). The F flag of
## Debian's entries opens the emulator when it is registered, so the roots
## need no emulator of their own. Registering is the whole machine's
## (unmounting binfmt_misc may drop every entry): a caller undoes it in its
## EXIT trap, and what these scripts registered is taken back by the last
## of them still using it, so that runs side by side keep their emulators.
##   binfmt_enable ARCH...   registers what is missing (mounting binfmt_misc if need be)
##   binfmt_undo             the last user takes back what binfmt_enable did

binfmt_dir=/proc/sys/fs/binfmt_misc
# The locks, and what these scripts registered ("ours": entries, and
# "mounted"), for as long as the machine runs.
binfmt_state=/run/pellucam-binfmt
binfmt_users_fd=

# Debian's name for an architecture, to qemu's.
binfmt_qemu_name() {
  case $1 in
    armhf | armel) echo arm ;;
    arm64) echo aarch64 ;;
    i386) echo i386 ;;
    *) echo "binfmt: no emulator known for $1" >&2; return 1 ;;
  esac
}

binfmt_enable() {
  local arch foreign=() register status=0
  for arch in "$@"; do [ "$arch" = "$(dpkg --print-architecture)" ] || foreign+=("$arch"); done
  # This machine's own architecture needs nothing, not even the mount.
  [ ${#foreign[@]} -gt 0 ] || return 0
  install_missing qemu-user-static >/dev/null || { echo "binfmt: cannot install qemu-user-static" >&2; return 1; }
  mkdir -p "$binfmt_state"
  # One registers at a time; each user holds a shared lock while it runs.
  exec {register}>"$binfmt_state/register.lock"
  flock -x "$register"
  if [ -z "$binfmt_users_fd" ]; then
    exec {binfmt_users_fd}>"$binfmt_state/users.lock"
    flock -s "$binfmt_users_fd"
  fi
  binfmt_register "${foreign[@]}" || status=1
  exec {register}>&-
  return $status
}
binfmt_register() {
  local arch name conf
  if [ ! -e "$binfmt_dir/register" ]; then
    mount -t binfmt_misc binfmt_misc "$binfmt_dir" ||
      { echo "binfmt: cannot mount binfmt_misc on $binfmt_dir" >&2; return 1; }
    echo mounted >>"$binfmt_state/ours"
  fi
  for arch; do
    name=$(binfmt_qemu_name "$arch") || return 1
    [ -e "$binfmt_dir/qemu-$name" ] && continue
    conf=/usr/lib/binfmt.d/qemu-$name.conf
    [ -f "$conf" ] || { echo "binfmt: qemu-user-static has no $conf" >&2; return 1; }
    grep -v '^#' "$conf" >"$binfmt_dir/register" ||
      { echo "binfmt: the kernel refuses the entry of $conf" >&2; return 1; }
    echo "qemu-$name" >>"$binfmt_state/ours"
  done
}

binfmt_undo() {
  local register entry
  [ -n "$binfmt_users_fd" ] || return 0
  exec {register}>"$binfmt_state/register.lock"
  flock -x "$register"
  # An exclusive lock only when no other user holds its shared one.
  if flock -xn "$binfmt_users_fd" && [ -f "$binfmt_state/ours" ]; then
    while read -r entry; do
      [ "$entry" = mounted ] || [ ! -e "$binfmt_dir/$entry" ] || echo -1 >"$binfmt_dir/$entry"
    done <"$binfmt_state/ours"
    ! grep -qx mounted "$binfmt_state/ours" || umount "$binfmt_dir" 2>/dev/null
    rm -f "$binfmt_state/ours"
  fi
  exec {binfmt_users_fd}>&-
  binfmt_users_fd=
  exec {register}>&-
  return 0
}

## Debian roots

# A command in ROOT, with a /proc of its own that ends with it.
in_root() {
  local root=$1
  shift
  unshare --mount --pid --fork --mount-proc="$root/proc" chroot "$root" "$@"
}

# Runs COMMAND... in a fresh root laid on LOWER, which stays as it is: the
# overlay WORK/root, whose changes go to WORK/upper (put files there first
# to have them inside), in mount and pid namespaces of its own, with its own
# /proc, a read-only /sys, a terminal multiplexer of its own (/dev/pts and
# its ptmx) and a /dev/shm; the mounts end with the command. The command is
# chrooted there, as root, with nothing in its environment but PATH,
# HOME=/root, LANG=C.UTF-8 and the NAME=VALUE words that start COMMAND, for
# SECONDS at most (status 124 when it was stopped).
#   in_fresh_root [--net] [--bind DIR PATH]... WORK LOWER SECONDS COMMAND...
# --net: a network namespace with nothing but loopback. --bind: this
# machine's DIR at PATH inside.
in_fresh_root() {
  local namespaces=(--mount --propagation private --pid --fork) net='' binds=()
  while :; do
    case $1 in
      --net) namespaces+=(--net); net=yes; shift ;;
      --bind) binds+=("$2" "$3"); shift 3 ;;
      *) break ;;
    esac
  done
  mkdir -p "$1/upper" "$1/overlay-work" "$1/root"
  unshare "${namespaces[@]}" /bin/bash -c '. "$1" && shift && fresh_root_inside "$@"' \
    sh "$pellucam_lib" "$net" "${#binds[@]}" "${binds[@]}" "$@"
}

# in_fresh_root's part inside the namespaces.
fresh_root_inside() {
  set -e
  local net=$1 bind_words=$2
  shift 2
  local binds=("${@:1:bind_words}")
  shift "$bind_words"
  local work=$1 lower=$2 seconds=$3 i
  local root=$work/root
  shift 3
  mount -t overlay overlay -o "lowerdir=$lower,upperdir=$work/upper,workdir=$work/overlay-work" "$root"
  mount -t proc proc "$root/proc"
  mount -t sysfs -o ro sysfs "$root/sys"
  mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts"
  mount --bind "$root/dev/pts/ptmx" "$root/dev/ptmx"
  mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
  for ((i = 0; i < ${#binds[@]}; i += 2)); do mount --bind "${binds[i]}" "$root${binds[i + 1]}"; done
  [ -z "$net" ] || ip link set lo up
  exec timeout "$seconds" chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 "$@"
}

# Downloads into the apt cache of ROOT (a cached one) what installing the
# packages DEB... there needs, so that the install can be offline. The lists
# are fetched first when a day old, or again when the download fails. One
# download at a time for each root.
download_dependencies() {
  local root=$1 lock log deb status=0
  shift
  local names=()
  for deb; do names+=("/tmp/$(basename "$deb")"); done
  exec {lock}>"$root.lock"
  flock -w $download_lock_timeout_s "$lock" ||
    { echo "another run has held $root.lock for $download_lock_timeout_s s" >&2; exec {lock}>&-; return 1; }
  log=$(mktemp)
  cp "$@" "$root/tmp/"
  if [ -z "$(find "$root/$lists_stamp" -mmin -$((lists_max_age_s / 60)) 2>/dev/null)" ]; then
    update_lists "$root" "$log" || status=1
  fi
  [ $status -ne 0 ] || download_only "$root" "$log" "${names[@]}" ||
    { update_lists "$root" "$log" && download_only "$root" "$log" "${names[@]}"; } || status=1
  for deb in "${names[@]}"; do rm -f "$root$deb"; done
  [ $status -eq 0 ] || { tail -20 "$log" >&2; echo "cannot download into $root what the packages need" >&2; }
  rm -f "$log"
  exec {lock}>&-
  return $status
}
update_lists() {
  in_root "$1" apt-get -q update >"$2" 2>&1 && touch "$1/$lists_stamp"
}
download_only() {
  local root=$1 log=$2
  shift 2
  DEBIAN_FRONTEND=noninteractive in_root "$root" apt-get -q -y --no-install-recommends --download-only \
    install "$@" >"$log" 2>&1
}

## Checks that print a line each and are counted

checks_passed=0
checks_failed=0
# Runs COMMAND... and prints "PASS: NAME" or "FAIL: NAME".
check() {
  local name=$1
  shift
  if "$@"; then
    echo "PASS: $name"
    checks_passed=$((checks_passed + 1))
  else
    echo "FAIL: $name"
    checks_failed=$((checks_failed + 1))
  fi
}
# Prints "N passed, M failed"; fails when a check did.
checks_summary() {
  echo "$checks_passed passed, $checks_failed failed"
  [ $checks_failed -eq 0 ]
}
# Waits, at most SECONDS, until COMMAND... succeeds.
#   within SECONDS COMMAND...
within() {
  local tries=$(($1 * 5))
  shift
  while [ $tries -gt 0 ]; do
    "$@" && return 0
    sleep 0.2
    tries=$((tries - 1))
  done
  return 1
}
# Whether process PID runs; a zombie has ended.
running() { [ -e "/proc/$1" ] && ! grep -q '^State:.*zombie' "/proc/$1/status" 2>/dev/null; }
ended() { ! running "$1"; }

## Side by side

# Runs COMMAND ARG for each ARG, all at once, each one's output kept apart,
# and prints each one's output, in the order of the ARGs, when it has ended;
# fails when any fails. Each runs in a process group of its own, so that
# SIGINT or SIGTERM stops all of them with what they started (it takes
# those traps for the time it runs), and reads nothing.
#   side_by_side COMMAND ARG...
#   side_by_side eval 'COMMAND LINE'...      whole command lines
side_by_side() {
  local command=$1 logs i status=0
  shift
  local groups=()
  logs=$(mktemp -d "${TMPDIR:-/tmp}/pellucam-side-by-side.XXXXXX")
  trap 'for i in "${groups[@]}"; do kill -TERM -- "-$i" 2>/dev/null; done; rm -rf "$logs"; exit 1' INT TERM
  set -m
  for i in $(seq $#); do
    "$command" "${!i}" </dev/null >"$logs/$i" 2>&1 &
    groups+=($!)
  done
  set +m
  for i in $(seq $#); do
    wait "${groups[i - 1]}" || status=1
    cat "$logs/$i"
  done
  trap - INT TERM
  rm -rf "$logs"
  return $status
}
