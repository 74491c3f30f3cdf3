#!/usr/bin/env bash
# The fresh-machine check: runs the README's two commands, exactly as the README writes them, in a
# minimal Debian 12 root holding only git g++ cmake clang make ca-certificates, with the commit
# under test cloned into /root (mode 0700) as a new user would. Then it pastes the README's
# by-hand block there too. Fails if any of them fails; prints each command and its time.
#   tools/ci/fresh-machine.sh [--commit REV] [--cache DIR] [--keep]
# --commit  what to clone (default HEAD of this repository; uncommitted changes are not in it)
# --cache   where the pristine root is kept between runs (default /var/cache/securecamera-ci); it
#           is made with debootstrap from the Debian mirror of this machine's apt sources
# --keep    leave the work root (under /var/tmp) for a look afterwards
# Needs root (chroot, mounts) and a Debian host with apt-get (for debootstrap).
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$(pwd)

commit=HEAD
cache=/var/cache/securecamera-ci
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --commit) commit="$2"; shift 2 ;;
    --cache) cache="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    -h|--help) sed -n '2,11p' "$0"; exit 0 ;;
    *) echo "fresh-machine: unknown option: $1" >&2; exit 2 ;;
  esac
done
log() { echo "fresh-machine: $*" >&2; }

if [ "$(id -u)" != 0 ] || ! command -v apt-get >/dev/null; then
  log "needs root on a Debian machine (debootstrap, chroot, mounts)"
  exit 2
fi
sha=$(git rev-parse --verify "$commit^{commit}")
if [ "$commit" = HEAD ] && [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  log "note: uncommitted changes are not part of the check (it clones $sha)"
fi

suite=bookworm
packages=git,g++,cmake,clang,make,ca-certificates

# The Debian mirror of this machine: the first source (one-line or deb822 form) that serves the
# suite itself, not its -updates or -security.
sources=()
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  if [ -f "$f" ]; then sources+=("$f"); fi
done
mirror=$(cat /dev/null "${sources[@]}" | awk -v suite="$suite" '
  /^[ \t]*deb[ \t]/ {
    for (i = 2; i <= NF; i++) if ($i !~ /^\[/ && $i !~ /\]$/ && $i !~ /=/) break
    if ($(i + 1) == suite) { print $i; exit }
  }
  /^URIs:/ { uri = $2 }
  /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == suite && uri != "") { print uri; exit } }
  /^[ \t]*$/ { uri = "" }')
if [ -z "$mirror" ]; then
  log "no Debian $suite mirror in /etc/apt/sources.list or /etc/apt/sources.list.d/"
  exit 2
fi

# The pristine root, made once per mirror and package set and copied for every run.
key=$(printf '%s %s %s\n' "$suite" "$mirror" "$packages" | sha256sum | cut -c1-12)
base="$cache/root-$suite-$key"
if [ ! -f "$base/.complete" ]; then
  if ! command -v debootstrap >/dev/null; then
    log "installing debootstrap"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap \
      >/dev/null || { apt-get update -qq && DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -qq --no-install-recommends debootstrap >/dev/null; }
  fi
  log "making a Debian $suite root from $mirror with $packages in $base (once)"
  mkdir -p "$cache"
  rm -rf --one-file-system "$base.tmp"
  started=$SECONDS
  if ! debootstrap --variant=minbase --include="$packages" "$suite" "$base.tmp" "$mirror" \
    >"$cache/debootstrap.log" 2>&1; then
    tail -n 20 "$cache/debootstrap.log" >&2
    log "debootstrap failed; its log: $cache/debootstrap.log"
    exit 1
  fi
  rm -rf --one-file-system "$base"
  mv "$base.tmp" "$base"
  touch "$base/.complete"
  log "root made in $((SECONDS - started)) s"
fi

work=$(mktemp -d /var/tmp/securecamera-fresh.XXXXXX)
root="$work/root"
mounted=()
cleanup() {
  local status=$?
  # Whatever is still running inside the root was started by this check.
  local pid
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    if [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$root" ]; then
      kill -KILL "$pid" 2>/dev/null || true
    fi
  done
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" || true
  done
  if grep -q " $work/" /proc/mounts; then
    log "still mounted under $work; not removing it"
  elif [ "$keep" = 1 ]; then
    log "kept $work"
  else
    rm -rf --one-file-system "$work"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

started=$SECONDS
cp -a "$base" "$root"
rm -f "$root/.complete"
mount_in() {  # mount_in TARGET MOUNT-ARGS...
  mount "${@:2}" "$root/$1"
  mounted+=("$root/$1")
}
mount_in proc -t proc proc
mount_in sys -t sysfs sysfs
mount_in dev --bind /dev
mount_in dev/pts --bind /dev/pts
mount_in dev/shm -t tmpfs -o mode=1777 tmpfs

# apt inside the root reaches the same mirror as this machine: its resolver, sources and keys.
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
rm -f "$root/etc/apt/sources.list"
for f in "${sources[@]}"; do
  cp "$f" "$root$f"
  for keyring in $(grep -ohiE '(signed-by[:=] *)[^] ]+' "$f" | sed -E 's/^[^:=]*[:=] *//'); do
    if [ -f "$keyring" ] && [ ! -e "$root$keyring" ]; then
      mkdir -p "$(dirname "$root$keyring")"
      cp "$keyring" "$root$keyring"
    fi
  done
done

chmod 0700 "$root/root"
git clone -q --no-hardlinks "$repo" "$root/root/securecamera"
git -C "$root/root/securecamera" checkout -q --detach "$sha"
log "root ready in $((SECONDS - started)) s; commit $(git rev-parse --short "$sha") in /root/securecamera"

# The README's first shell block holds the two commands; its second one the by-hand block.
block() {  # block N: the Nth ```sh block of the README
  awk -v want="$1" '/^```sh$/ { n++; inside = (n == want); next } /^```$/ { inside = 0 }
                    inside { print }' "$root/root/securecamera/README.md"
}
mapfile -t commands < <(block 1 | sed -E 's/[[:space:]]+#.*$//' | grep -v '^[[:space:]]*$')
if [ "${#commands[@]}" -ne 2 ]; then
  log "the README's first block should hold two commands, not: ${commands[*]}"
  exit 1
fi

in_root() {  # in_root SECONDS COMMAND: runs COMMAND with bash in the clone, as a login would
  timeout --kill-after=10 "$1" chroot "$root" /usr/bin/env -i HOME=/root USER=root LOGNAME=root \
    SHELL=/bin/bash TERM=dumb LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/bash -c "cd /root/securecamera && $2"
}

failed=0
summary=()
run_step() {  # run_step LABEL SECONDS COMMAND
  local begun=$SECONDS status=0
  log "\$ $1"
  in_root "$2" "$3" || status=$?
  local took=$((SECONDS - begun))
  summary+=("$(printf '%-4s %4d s  %s' "$([ $status = 0 ] && echo ok || echo FAIL)" "$took" "$1")")
  log "$1: exit $status after $took s"
  [ "$status" = 0 ] || failed=1
}

run_step "${commands[0]}" 900 "${commands[0]}"
run_step "${commands[1]}" 1800 "${commands[1]}"
# The by-hand block as pasted into a shell, after the build above.
run_step "the README's by-hand block" 300 "set -em; $(block 2)"

log "summary (fresh Debian $suite root, clone in /root; whole check $SECONDS s):"
for line in "${summary[@]}"; do log "  $line"; done
exit "$failed"
