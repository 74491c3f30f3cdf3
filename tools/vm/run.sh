#!/usr/bin/env bash
# Boots Debian's kernel under qemu with the binder driver loaded and runs commands inside it.
#
#   tools/vm/run.sh [options] [--] COMMAND...
#
# COMMAND runs under busybox sh as root inside the VM, with /dev/binder, /dev/hwbinder and
# /dev/vndbinder present; the script exits with its exit status (125 when the VM never reported
# one, 124 when it ran out of time).
#
#   --add PATH         put PATH in the VM at the same absolute path: a file, or a directory, of which
#                      executables and shared libraries are taken (object files and CMakeFiles are
#                      not). Every ELF file also brings the libraries that ldd lists. Repeatable.
#   --env NAME=VALUE   export NAME in the VM before COMMAND runs. Repeatable.
#   --workdir DIR      run COMMAND in DIR (default /).
#   --cache DIR        where the kernel is kept (default build-vm/ at the top of the repository).
#   --timeout SEC      stop the VM after SEC seconds (default 900).
#   --smp N            virtual CPUs (default 4, or fewer on a smaller machine).
#   --memory SIZE      guest memory (default 512M).
#   --accel NAME       qemu accelerator (default tcg, software emulation; kvm where it works).
#   --self-test        build binder-probe and run it against every binder device; no COMMAND.
#   --keep             keep the staging directory and print where it is.
#
# On a Debian machine where it runs as root it installs what it needs (qemu-system-x86,
# busybox-static, cpio) and downloads the kernel package with apt-get (no install): the package
# linux-image-amd64 depends on.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)

cache="$repo/build-vm"
timeout_s=900
smp=$(( $(nproc 2>/dev/null || echo 2) < 4 ? $(nproc 2>/dev/null || echo 2) : 4 ))
accel=tcg
memory=512M
workdir=/
self_test=0
keep=0
adds=()
envs=()

usage() { sed -n '2,24p' "$0" | sed 's/^# \{0,1\}//'; }

while [ $# -gt 0 ]; do
  case "$1" in
    --add) adds+=("$2"); shift 2 ;;
    --env) envs+=("$2"); shift 2 ;;
    --workdir) workdir="$2"; shift 2 ;;
    --cache) cache="$2"; shift 2 ;;
    --timeout) timeout_s="$2"; shift 2 ;;
    --smp) smp="$2"; shift 2 ;;
    --memory) memory="$2"; shift 2 ;;
    --accel) accel="$2"; shift 2 ;;
    --self-test) self_test=1; shift ;;
    --keep) keep=1; shift ;;
    -h|--help) usage; exit 0 ;;
    --) shift; break ;;
    -*) echo "vm: unknown option: $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
command_text="$*"
if [ "$self_test" = 0 ] && [ -z "$command_text" ]; then
  echo "vm: no command given (see --help)" >&2
  exit 2
fi

log() { echo "vm: $*" >&2; }

# --- host tools -------------------------------------------------------------------------------

ensure_tools() {
  local missing=()
  command -v qemu-system-x86_64 >/dev/null || missing+=(qemu-system-x86)
  local applets
  applets=$(/bin/busybox --list 2>/dev/null || true)
  grep -qx insmod <<<"$applets" || missing+=(busybox-static)
  command -v cpio >/dev/null || missing+=(cpio)
  command -v xz >/dev/null || missing+=(xz-utils)
  if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" != 0 ] || ! command -v apt-get >/dev/null; then
      log "missing ${missing[*]}; install them (Debian: apt-get install ${missing[*]})"
      exit 2
    fi
    log "installing ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" \
      >/dev/null || { apt-get update -qq && DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; }
  fi
  # The initramfs has no C library for busybox: it must be the static build.
  if readelf -l /bin/busybox 2>/dev/null | grep -q 'program interpreter'; then
    log "/bin/busybox is not statically linked; install busybox-static"
    exit 2
  fi
}

# --- kernel -----------------------------------------------------------------------------------

# Writes the uncompressed kernel held by a bzImage to $2: finds the first compressed stream the
# kernel's build can use, unpacks it and keeps the result when it is an ELF file.
extract_vmlinux() {
  local image="$1" out="$2" magic tool off
  for pair in 'fd377a585a00:xz -dcq' '1f8b0800:gzip -dcq' '28b52ffd:zstd -dcq' \
              '5d000000:xz -dcq --format=lzma' '894c5a4f:lzop -dcq' '02214c18:lz4 -dc'; do
    magic="${pair%%:*}"
    tool="${pair#*:}"
    command -v "${tool%% *}" >/dev/null || continue
    # Byte offsets of the magic (grep reads the image as bytes).
    local pattern
    pattern=$(sed 's/../\\x&/g' <<<"$magic")
    for off in $(LC_ALL=C grep -obUaP "$pattern" "$image" 2>/dev/null | head -3 | cut -d: -f1); do
      tail -c +"$((off + 1))" "$image" | $tool >"$out.tmp" 2>/dev/null || true
      if [ "$(head -c 4 "$out.tmp" | od -An -tx1 | tr -d ' \n')" = 7f454c46 ]; then
        mv "$out.tmp" "$out"
        return 0
      fi
    done
  done
  rm -f "$out.tmp"
  return 1
}

ensure_kernel() {
  mkdir -p "$cache"
  if [ -f "$cache/kernel/vmlinux" ] && [ -f "$cache/kernel/binder_linux.ko" ]; then
    return 0
  fi
  local pkg
  pkg=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-/ { print $2; exit }')
  if [ -z "$pkg" ]; then
    if [ "$(id -u)" = 0 ]; then apt-get update -qq; fi
    pkg=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-/ { print $2; exit }')
  fi
  [ -n "$pkg" ] || { log "cannot find the kernel package linux-image-amd64 depends on"; exit 2; }
  log "downloading $pkg"
  rm -rf "$cache/download" "$cache/kernel.new"
  mkdir -p "$cache/download" "$cache/kernel.new"
  (cd "$cache/download" && apt-get download -qq "$pkg" 2>/dev/null) ||
    { log "apt-get download $pkg failed"; exit 2; }
  dpkg-deb -x "$cache"/download/*.deb "$cache/download/root"
  local image ko
  image=$(ls "$cache"/download/root/boot/vmlinuz-* | head -1)
  ko=$(find "$cache/download/root/lib/modules" -name 'binder_linux.ko*' | head -1)
  [ -n "$ko" ] || { log "$pkg has no binder_linux module"; exit 2; }
  case "$ko" in
    *.xz) xz -dc "$ko" >"$cache/kernel.new/binder_linux.ko" ;;
    *.zst) zstd -dcq "$ko" >"$cache/kernel.new/binder_linux.ko" ;;
    *) cp "$ko" "$cache/kernel.new/binder_linux.ko" ;;
  esac
  # Modules it depends on would be listed in its .modinfo; Debian's has none, refuse otherwise.
  local deps
  deps=$(objcopy -O binary --only-section=.modinfo "$cache/kernel.new/binder_linux.ko" /dev/stdout |
         tr '\0' '\n' | sed -n 's/^depends=//p')
  [ -z "$deps" ] || { log "binder_linux depends on modules ($deps), which this script does not load"; exit 2; }
  if extract_vmlinux "$image" "$cache/kernel.new/vmlinux"; then
    log "using the uncompressed kernel"
  else
    log "could not unpack the kernel image; booting the compressed one"
    cp "$image" "$cache/kernel.new/vmlinux"
  fi
  echo "$pkg" >"$cache/kernel.new/package"
  rm -rf "$cache/kernel" "$cache/download"
  mv "$cache/kernel.new" "$cache/kernel"
}

# --- initramfs --------------------------------------------------------------------------------

stage=""
cleanup() {
  if [ -n "$stage" ] && [ "$keep" = 0 ]; then rm -rf "$stage"; fi
}
trap cleanup EXIT

is_elf() { [ "$(head -c 4 "$1" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = 7f454c46 ]; }

# Copies host file $1 to the same path in the staging root, following symlinks.
stage_file() {
  local src="$1" dst="$stage/root$1"
  [ -e "$dst" ] && return 0
  mkdir -p "$(dirname "$dst")"
  cp -L "$src" "$dst"
  if is_elf "$dst"; then
    strip --strip-debug "$dst" 2>/dev/null || true
    local lib
    for lib in $(ldd "$src" 2>/dev/null | awk '/=> \// { print $3 } /^[ \t]*\/[^ ]+ \(/ { print $1 }'); do
      stage_file "$lib"
    done
  fi
}

stage_path() {
  local p
  p=$(readlink -f "$1")
  [ -e "$p" ] || { log "no such file: $1"; exit 2; }
  if [ -d "$p" ]; then
    local f
    while IFS= read -r f; do
      if [ -x "$f" ] || [[ "$f" == *.so || "$f" == *.so.* ]]; then stage_file "$f"; fi
    done < <(find "$p" -name CMakeFiles -prune -o -type f ! -name '*.o' ! -name '*.a' -print)
  else
    stage_file "$p"
  fi
}

build_initramfs() {
  stage=$(mktemp -d "${TMPDIR:-/tmp}/vm-stage.XXXXXX")
  local root="$stage/root"
  mkdir -p "$root"/{bin,sbin,dev,proc,sys,tmp,run,etc,lib/modules,root}
  cp /bin/busybox "$root/bin/busybox"
  cp "$cache/kernel/binder_linux.ko" "$root/lib/modules/binder_linux.ko"
  echo 'root:x:0:0:root:/root:/bin/sh' >"$root/etc/passwd"
  echo 'root:x:0:' >"$root/etc/group"

  if [ "$self_test" = 1 ]; then
    cc -O2 -static -Wall -Wextra -Werror -o "$stage/binder-probe" "$here/binder-probe.c"
    mkdir -p "$root/usr/local/bin"
    cp "$stage/binder-probe" "$root/usr/local/bin/binder-probe"
    command_text='for d in /dev/binder /dev/hwbinder /dev/vndbinder; do binder-probe $d || exit 1; done'
  fi
  local a
  for a in "${adds[@]+"${adds[@]}"}"; do stage_path "$a"; done

  {
    echo '#!/bin/sh'
    local e
    for e in "${envs[@]+"${envs[@]}"}"; do printf 'export %q\n' "$e"; done
    printf 'cd %q || exit 125\n' "$workdir"
    printf '%s\n' "$command_text"
  } >"$root/command.sh"
  chmod +x "$root/command.sh"

  cat >"$root/init" <<'EOF'
#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/usr/local/bin:/bin:/sbin:/usr/bin:/usr/sbin HOME=/root
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
# The initramfs is already writable memory; /tmp is not mounted over, so that files given with
# --add under /tmp stay visible.
chmod 1777 /tmp
ln -sf /proc/self/fd /dev/fd
ip link set lo up 2>/dev/null
if ! insmod /lib/modules/binder_linux.ko devices=binder,hwbinder,vndbinder; then
  echo "vm-run: cannot load binder_linux"
  echo "vm-run: exit status 125"
  poweroff -f
fi
# A driver built with binderfs creates its devices inside a binderfs mount instead.
if [ ! -e /dev/binder ] && grep -qw binder /proc/filesystems; then
  mkdir -p /dev/binderfs
  mount -t binder binder /dev/binderfs
  for d in binder hwbinder vndbinder; do
    [ -e /dev/binderfs/$d ] && ln -sf /dev/binderfs/$d /dev/$d
  done
fi
chmod 0666 /dev/binder /dev/hwbinder /dev/vndbinder 2>/dev/null
read -r up _ </proc/uptime
echo "vm-run: ready after ${up}s of guest uptime"
/bin/sh /command.sh
status=$?
echo "vm-run: exit status $status"
sync
poweroff -f
EOF
  chmod +x "$root/init"
  (cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc --quiet) >"$stage/initramfs.cpio"
}

# --- run --------------------------------------------------------------------------------------

ensure_tools
ensure_kernel
build_initramfs
[ "$keep" = 1 ] && log "staging directory: $stage"

out="$stage/console.log"
start=$(date +%s.%N)
set +e
timeout --foreground -k 5 "$timeout_s" qemu-system-x86_64 \
  -accel "$accel" -M pc -cpu max -smp "$smp" -m "$memory" \
  -nodefaults -no-reboot -display none -monitor none \
  -chardev stdio,id=console,signal=off -serial chardev:console \
  -kernel "$cache/kernel/vmlinux" -initrd "$stage/initramfs.cpio" \
  -append "console=ttyS0 rdinit=/init quiet loglevel=3 panic=-1 cryptomgr.notests" \
  </dev/null 2>"$stage/qemu.err" | tee "$out" | sed -u 's/\r$//'
qemu_status=${PIPESTATUS[0]}
set -e
end=$(date +%s.%N)

if [ "$qemu_status" = 124 ] || [ "$qemu_status" = 137 ]; then
  log "timed out after ${timeout_s}s"
  exit 124
fi
ready=$(tr -d '\r' <"$out" | sed -n 's/^vm-run: ready after \([0-9.]*\)s.*/\1/p' | tail -1)
status=$(tr -d '\r' <"$out" | sed -n 's/^vm-run: exit status \([0-9]*\)$/\1/p' | tail -1)
if [ -z "$status" ]; then
  log "the VM stopped without an exit status (qemu exited $qemu_status)"
  cat "$stage/qemu.err" >&2 || true
  exit 125
fi
log "$(cat "$cache/kernel/package"), accel $accel: ready at ${ready:-?}s guest uptime," \
    "whole run $(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')s, exit status $status"
exit "$status"
