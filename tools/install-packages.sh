#!/usr/bin/env bash
# Makes sure the Debian packages of tools/debian-packages.txt are installed.
#   tools/install-packages.sh          the packages of the build and the tests ("demo", "build")
#   tools/install-packages.sh --group demo    what the service and the tools need (tools/demo.sh)
#   tools/install-packages.sh --all    every package of the list (what .ci/run needs)
#   tools/install-packages.sh --group arm64   one group only (the AArch64 cross build and emulator)
# Run as root where apt-get exists, it installs the missing ones. Anywhere else it stops with
# status 1, naming the missing packages and the command that installs them. Without dpkg (not a
# Debian machine) it checks nothing and says so.
set -euo pipefail
cd "$(dirname "$0")/.."

groups="demo build"
case "${1:-}" in
  "") ;;
  --all) groups="demo build ci arm64" ;;
  --group) groups="${2:?--group needs a name}" ;;
  -h|--help) sed -n '2,9p' "$0"; exit 0 ;;
  *) echo "install-packages.sh: unknown option: $1" >&2; exit 2 ;;
esac

wanted=()
while read -r name group _; do
  case "$name" in ""|\#*) continue ;; esac
  for g in $groups; do
    if [ "$group" = "$g" ]; then wanted+=("$name"); fi
  done
done <tools/debian-packages.txt

if ! command -v dpkg-query >/dev/null; then
  echo "install-packages.sh: not a Debian machine (no dpkg); the build needs what these Debian" \
    "packages hold: ${wanted[*]}" >&2
  exit 0
fi

# A NAME:ARCH line asks for that architecture's package; a plain NAME for this machine's (or
# an architecture-independent one), whatever other architectures have installed beside it.
native=$(dpkg --print-architecture)
missing=()
for p in "${wanted[@]}"; do
  case "$p" in
    *:*) ok=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
      [ "$ok" = installed ] || missing+=("$p") ;;
    *) if ! dpkg-query -W -f='${Architecture} ${db:Status-Status}\n' "$p" 2>/dev/null |
        grep -qE "^($native|all) installed$"; then
        missing+=("$p")
      fi ;;
  esac
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" != 0 ] || ! command -v apt-get >/dev/null; then
  echo "install-packages.sh: missing Debian packages: ${missing[*]}" >&2
  echo "install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
echo "== installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
# NAME:ARCH packages of another architecture need it in dpkg's list before apt reads the indexes.
for p in "${missing[@]}"; do
  case "$p" in
    *:*)
      arch="${p##*:}"
      if [ "$arch" != "$(dpkg --print-architecture)" ] &&
        ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
        echo "== dpkg --add-architecture $arch" >&2
        dpkg --add-architecture "$arch"
      fi
      ;;
  esac
done
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
