# Sourced, not run. Lets this machine run another architecture's programs
# through Debian's qemu-user-static, with the kernel's binfmt_misc, so that a
# chroot into a root of that architecture works (dpkg, apt and their scripts
# included). The F flag of Debian's entries opens the emulator when it is
# registered, so the roots need no emulator of their own.
#   binfmt_enable ARCH...   registers what is missing (mounting binfmt_misc if need be)
#   binfmt_undo             takes back only what binfmt_enable did
# Registering is the whole machine's (unmounting binfmt_misc may drop every
# entry), so a caller undoes it in its EXIT trap, and callers run one at a time.

binfmt_dir=/proc/sys/fs/binfmt_misc
binfmt_mounted_here=
binfmt_registered_here=()

# Debian's name for an architecture, to qemu's.
binfmt_qemu_name() {
  case $1 in
    armhf | armel) echo arm ;;
    arm64) echo aarch64 ;;
    i386) echo i386 ;;
    *) echo "binfmt.sh: no emulator known for $1" >&2; return 1 ;;
  esac
}

binfmt_enable() {
  local arch name conf foreign=()
  for arch in "$@"; do [ "$arch" = "$(dpkg --print-architecture)" ] || foreign+=("$arch"); done
  # This machine's own architecture needs nothing, not even the mount.
  [ ${#foreign[@]} -gt 0 ] || return 0
  if ! dpkg-query -W -f='${Status}' qemu-user-static 2>/dev/null | grep -q 'install ok installed'; then
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends \
      qemu-user-static >/dev/null || { echo "binfmt.sh: cannot install qemu-user-static" >&2; return 1; }
  fi
  if [ ! -e "$binfmt_dir/register" ]; then
    mount -t binfmt_misc binfmt_misc "$binfmt_dir" ||
      { echo "binfmt.sh: cannot mount binfmt_misc on $binfmt_dir" >&2; return 1; }
    binfmt_mounted_here=yes
  fi
  for arch in "${foreign[@]}"; do
    name=$(binfmt_qemu_name "$arch") || return 1
    [ -e "$binfmt_dir/qemu-$name" ] && continue
    conf=/usr/lib/binfmt.d/qemu-$name.conf
    [ -f "$conf" ] || { echo "binfmt.sh: qemu-user-static has no $conf" >&2; return 1; }
    grep -v '^#' "$conf" >"$binfmt_dir/register" ||
      { echo "binfmt.sh: the kernel refuses the entry of $conf" >&2; return 1; }
    binfmt_registered_here+=("qemu-$name")
  done
}

binfmt_undo() {
  local entry
  for entry in "${binfmt_registered_here[@]}"; do
    [ -e "$binfmt_dir/$entry" ] && echo -1 >"$binfmt_dir/$entry"
  done
  binfmt_registered_here=()
  if [ -n "$binfmt_mounted_here" ]; then
    umount "$binfmt_dir" 2>/dev/null
    binfmt_mounted_here=
  fi
  return 0
}
