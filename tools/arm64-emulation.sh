# Runs aarch64 programs on this machine under qemu-user: sourced by tools/test.sh --arch arm64.
#
#   emulation_start   makes every aarch64 program that is started run under qemu-aarch64: mounts
#                     binfmt_misc when it is not, and registers Debian's qemu-aarch64 entry
#                     (/usr/lib/binfmt.d/qemu-aarch64.conf) when no entry for aarch64 is there
#   emulation_stop    undoes what emulation_start did, and nothing else
#
# qemu-user does not follow execve, so without binfmt_misc a test that starts a helper program
# would start an aarch64 binary the kernel cannot run. Both ways of starting an emulated program,
# CTest's (CMAKE_CROSSCOMPILING_EMULATOR, "-L /") and binfmt_misc's, take the loader and the
# libraries from the system root, where libc6:arm64 put both: the cross toolchain's root
# (/usr/aarch64-linux-gnu) has a loader of another release of the C library, with which every
# program that forks hangs.

emulation_mounted=0
emulation_registered=""

emulation_log() { echo "arm64-emulation: $*" >&2; }

emulation_start() {
  export QEMU_LD_PREFIX=/
  local dir=/proc/sys/fs/binfmt_misc
  if [ ! -e "$dir/register" ]; then
    if [ "$(id -u)" = 0 ] && mount -t binfmt_misc binfmt_misc "$dir" 2>/dev/null; then
      emulation_mounted=1
    else
      emulation_log "binfmt_misc is not mounted and cannot be (not root, or no such file" \
        "system): tests that start another aarch64 program will fail"
      return 0
    fi
  fi
  local entry
  for entry in "$dir"/*; do
    [ -f "$entry" ] || continue
    case "$(basename "$entry")" in register | status) continue ;; esac
    if grep -qx enabled "$entry" && grep -q 'magic 7f454c460201010000000000000000000200b700' "$entry"; then
      emulation_log "aarch64 programs run under $(sed -n 's/^interpreter //p' "$entry")" \
        "(binfmt_misc entry $(basename "$entry"))"
      return 0
    fi
  done
  local conf=/usr/lib/binfmt.d/qemu-aarch64.conf
  if [ ! -f "$conf" ]; then
    emulation_log "no $conf (package qemu-user-static): tests that start another aarch64" \
      "program will fail"
    return 0
  fi
  local name
  name=$(cut -d: -f2 "$conf")
  if [ -e "$dir/$name" ]; then
    emulation_log "binfmt_misc entry $name exists but is disabled or for other programs;" \
      "tests that start another aarch64 program will fail"
    return 0
  fi
  if [ "$(id -u)" != 0 ] || ! cat "$conf" >"$dir/register" 2>/dev/null; then
    emulation_log "cannot register $name with binfmt_misc (needs root):" \
      "tests that start another aarch64 program will fail"
    return 0
  fi
  emulation_registered="$name"
  emulation_log "registered $name with binfmt_misc for this run"
}

emulation_stop() {
  local dir=/proc/sys/fs/binfmt_misc
  if [ -n "$emulation_registered" ] && [ -e "$dir/$emulation_registered" ]; then
    echo -1 >"$dir/$emulation_registered" && emulation_log "removed $emulation_registered from binfmt_misc"
  fi
  emulation_registered=""
  if [ "$emulation_mounted" = 1 ]; then
    umount "$dir" && emulation_log "unmounted binfmt_misc"
  fi
  emulation_mounted=0
}
