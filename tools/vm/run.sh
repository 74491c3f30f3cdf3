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
#   --arch ARCH        the VM's architecture: amd64 (default) or arm64 (qemu-system-aarch64
#                      -M virt -cpu max; the files given with --add are then aarch64 builds).
#   --self-test        build binder-probe and run it against every binder device; no COMMAND.
#   --keep             keep the staging directory and print where it is.
#
# On a Debian machine where it runs as root it installs what it needs (qemu-system-x86,
# busybox-static, cpio; for arm64 qemu-system-arm and the cross binutils, and dpkg's arm64
# architecture) and downloads the kernel package with apt-get (no install): the package
# linux-image-amd64 depends on (linux-image-arm64 for arm64, and busybox-static:arm64 for the
# busybox of the VM).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)

cache="$repo/build-vm"
timeout_s=900
smp=$(( $(nproc 2>/dev/null || echo 2) < 4 ? $(nproc 2>/dev/null || echo 2) : 4 ))
accel=tcg
arch=amd64
memory=512M
workdir=/
self_test=0
keep=0
adds=()
envs=()

usage() { sed -n '2,28p' "$0" | sed 's/^# \{0,1\}//'; }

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
    --arch) arch="$2"; shift 2 ;;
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

# What differs between the two machines: the emulator and its board, the console, the kernel
# package, and how the staged programs' libraries are found and stripped.
case "$arch" in
  amd64 | x86_64)
    arch=amd64
    qemu=qemu-system-x86_64
    qemu_package=qemu-system-x86
    machine=(-M pc -cpu max)
    console=ttyS0
    kernel_dir="$cache/kernel"
    strip_tool=strip
    objcopy_tool=objcopy
    cc_tool=cc
    ;;
  arm64 | aarch64)
    arch=arm64
    qemu=qemu-system-aarch64
    qemu_package=qemu-system-arm
    # Pointer authentication with the emulator's own cheap algorithm: the architected one makes
    # software emulation several times slower.
    machine=(-M virt -cpu max,pauth-impdef=on)
    console=ttyAMA0
    kernel_dir="$cache/kernel-arm64"
    strip_tool=aarch64-linux-gnu-strip
    objcopy_tool=aarch64-linux-gnu-objcopy
    cc_tool=aarch64-linux-gnu-gcc
    ;;
  *) log "no VM for architecture $arch (amd64 or arm64)"; exit 2 ;;
esac

# --- host tools -------------------------------------------------------------------------------

ensure_tools() {
  local missing=()
  command -v "$qemu" >/dev/null || missing+=("$qemu_package")
  if [ "$arch" = amd64 ]; then
    local applets
    applets=$(/bin/busybox --list 2>/dev/null || true)
    grep -qx insmod <<<"$applets" || missing+=(busybox-static)
  else
    command -v "$strip_tool" >/dev/null || missing+=(binutils-aarch64-linux-gnu)
    if [ "$self_test" = 1 ]; then
      command -v "$cc_tool" >/dev/null || missing+=(gcc-aarch64-linux-gnu)
    fi
    command -v qemu-aarch64-static >/dev/null || missing+=(qemu-user-static)
  fi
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
  if [ "$arch" = amd64 ] && readelf -l /bin/busybox 2>/dev/null | grep -q 'program interpreter'; then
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

# apt-get sees arm64 packages once dpkg knows the architecture (dpkg --add-architecture).
ensure_arch_known() {
  [ "$arch" = "$(dpkg --print-architecture 2>/dev/null || echo amd64)" ] && return 0
  dpkg --print-foreign-architectures 2>/dev/null | grep -qx "$arch" && return 0
  if [ "$(id -u)" != 0 ]; then
    log "dpkg does not know the $arch architecture: run dpkg --add-architecture $arch" \
      "and apt-get update as root"
    exit 2
  fi
  log "dpkg --add-architecture $arch"
  dpkg --add-architecture "$arch"
  apt-get update -qq
}

# The name of the package that metapackage $1 (of the VM's architecture) depends on.
dependency_of() {
  apt-cache depends "$1:$arch" 2>/dev/null | awk -v p="${1%-*}-" '$1 == "Depends:" && index($2, p) == 1 { sub(/:.*/, "", $2); print $2; exit }'
}

ensure_kernel() {
  mkdir -p "$cache"
  if [ -f "$kernel_dir/vmlinux" ] && [ -f "$kernel_dir/binder_linux.ko" ] &&
    { [ "$arch" = amd64 ] || [ -f "$kernel_dir/busybox" ]; }; then
    return 0
  fi
  ensure_arch_known
  local pkg
  pkg=$(dependency_of "linux-image-$arch")
  if [ -z "$pkg" ]; then
    if [ "$(id -u)" = 0 ]; then apt-get update -qq; fi
    pkg=$(dependency_of "linux-image-$arch")
  fi
  [ -n "$pkg" ] || { log "cannot find the kernel package linux-image-$arch depends on"; exit 2; }
  log "downloading $pkg"
  rm -rf "$cache/download" "$kernel_dir.new"
  mkdir -p "$cache/download" "$kernel_dir.new"
  (cd "$cache/download" && apt-get download -qq "$pkg:$arch" 2>/dev/null) ||
    { log "apt-get download $pkg failed"; exit 2; }
  dpkg-deb -x "$cache"/download/*.deb "$cache/download/root"
  local image ko
  image=$(ls "$cache"/download/root/boot/vmlinuz-* | head -1)
  ko=$(find "$cache/download/root/lib/modules" -name 'binder_linux.ko*' | head -1)
  [ -n "$ko" ] || { log "$pkg has no binder_linux module"; exit 2; }
  case "$ko" in
    *.xz) xz -dc "$ko" >"$kernel_dir.new/binder_linux.ko" ;;
    *.zst) zstd -dcq "$ko" >"$kernel_dir.new/binder_linux.ko" ;;
    *) cp "$ko" "$kernel_dir.new/binder_linux.ko" ;;
  esac
  # Modules it depends on would be listed in its .modinfo; Debian's has none, refuse otherwise.
  local deps
  deps=$("$objcopy_tool" -O binary --only-section=.modinfo "$kernel_dir.new/binder_linux.ko" /dev/stdout |
         tr '\0' '\n' | sed -n 's/^depends=//p')
  [ -z "$deps" ] || { log "binder_linux depends on modules ($deps), which this script does not load"; exit 2; }
  if [ "$arch" = arm64 ]; then
    # An arm64 vmlinuz is the kernel's Image, gzip-compressed; qemu boots the Image itself.
    if [ "$(head -c 2 "$image" | od -An -tx1 | tr -d ' \n')" = 1f8b ]; then
      gzip -dc "$image" >"$kernel_dir.new/vmlinux"
    else
      cp "$image" "$kernel_dir.new/vmlinux"
    fi
    # The VM's busybox: Debian's static arm64 build, taken out of its package.
    (cd "$cache/download" && apt-get download -qq "busybox-static:$arch" 2>/dev/null) ||
      { log "apt-get download busybox-static:$arch failed"; exit 2; }
    dpkg-deb -x "$(ls "$cache"/download/busybox-static_*.deb | head -1)" "$cache/download/busybox"
    cp "$cache/download/busybox/bin/busybox" "$kernel_dir.new/busybox"
  elif extract_vmlinux "$image" "$kernel_dir.new/vmlinux"; then
    log "using the uncompressed kernel"
  else
    log "could not unpack the kernel image; booting the compressed one"
    cp "$image" "$kernel_dir.new/vmlinux"
  fi
  echo "$pkg" >"$kernel_dir.new/package"
  rm -rf "$kernel_dir" "$cache/download"
  mv "$kernel_dir.new" "$kernel_dir"
}

# --- initramfs --------------------------------------------------------------------------------

stage=""
cleanup() {
  if [ -n "$stage" ] && [ "$keep" = 0 ]; then rm -rf "$stage"; fi
}
trap cleanup EXIT

is_elf() { [ "$(head -c 4 "$1" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = 7f454c46 ]; }

# The libraries the dynamic loader would load for ELF file $1, one path a line. An aarch64
# program is asked through its own loader under qemu-user, with the libraries of the system
# root (where libc6:arm64 and the :arm64 packages put them).
libraries_of() {
  local listing
  if [ "$arch" = arm64 ]; then
    listing=$(qemu-aarch64-static -L / /lib/ld-linux-aarch64.so.1 --list "$1" 2>/dev/null || true)
  else
    listing=$(ldd "$1" 2>/dev/null || true)
  fi
  awk '/=> \// { print $3 } /^[ \t]*\/[^ ]+ \(/ { print $1 }' <<<"$listing"
}

# Copies host file $1 to the same path in the staging root, following symlinks.
stage_file() {
  local src="$1" dst="$stage/root$1"
  [ -e "$dst" ] && return 0
  mkdir -p "$(dirname "$dst")"
  cp -L "$src" "$dst"
  if is_elf "$dst"; then
    "$strip_tool" --strip-debug "$dst" 2>/dev/null || true
    local lib
    for lib in $(libraries_of "$src"); do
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
  if [ "$arch" = arm64 ]; then
    cp "$kernel_dir/busybox" "$root/bin/busybox"
  else
    cp /bin/busybox "$root/bin/busybox"
  fi
  cp "$kernel_dir/binder_linux.ko" "$root/lib/modules/binder_linux.ko"
  echo 'root:x:0:0:root:/root:/bin/sh' >"$root/etc/passwd"
  echo 'root:x:0:' >"$root/etc/group"

  if [ "$self_test" = 1 ]; then
    "$cc_tool" -O2 -static -Wall -Wextra -Werror -o "$stage/binder-probe" "$here/binder-probe.c"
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
timeout --foreground -k 5 "$timeout_s" "$qemu" \
  -accel "$accel" "${machine[@]}" -smp "$smp" -m "$memory" \
  -nodefaults -no-reboot -display none -monitor none \
  -chardev stdio,id=console,signal=off -serial chardev:console \
  -kernel "$kernel_dir/vmlinux" -initrd "$stage/initramfs.cpio" \
  -append "console=$console rdinit=/init quiet loglevel=3 panic=-1 cryptomgr.notests" \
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
log "$(cat "$kernel_dir/package") ($arch), accel $accel: ready at ${ready:-?}s guest uptime," \
    "whole run $(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')s, exit status $status"
exit "$status"
