#!/usr/bin/env bash
# Checks that two builds of the project for different architectures install the same libraries,
# each with the same SONAME, the same libraries it needs, and the same exported symbols in the
# same version nodes (a binary built against one architecture's headers and version script then
# links and loads on the other alike).
#   tools/ci/same-exports.sh BUILD_A BUILD_B      e.g. build build-arm64
# Each build is installed into a temporary prefix of its own (cmake --install), and the shared
# libraries of lib/ are compared with nm and readelf, which read either architecture's ELF
# files. The exact names each library exports are checked within each build by CTest
# (tests/package/exports/); this adds that the architectures do not differ. Exit 0 when they
# are the same, 1 naming each difference.
set -euo pipefail
[ $# -eq 2 ] || { sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
a=$1
b=$2

work=$(mktemp -d "${TMPDIR:-/tmp}/same-exports.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The libraries a build installs, by file name (the unversioned names are links to them).
install_into() {
  cmake --install "$1" --prefix "$work/$2" >/dev/null ||
    { echo "same-exports: cmake --install $1 failed" >&2; exit 1; }
  find "$work/$2" -path '*/lib*/*' \( -name '*.so' -o -name '*.so.*' \) -type f -printf '%f\n' |
    LC_ALL=C sort
}

# What a library shows the dynamic linker: "soname X", "needs Y", and "T name@@NODE" for each
# defined dynamic symbol (addresses left out; absolute symbols are the version nodes). The
# dynamic loader itself is named for its architecture (ld-linux-x86-64.so.2, which x86-64's TLS
# calls need, has no counterpart among an aarch64 library's needs), so it is left out.
interface_of() {
  readelf -d "$1" | sed -n 's/.*(SONAME).*\[\(.*\)\]/soname \1/p; s/.*(NEEDED).*\[\(.*\)\]/needs \1/p' |
    grep -v '^needs ld-linux'
  nm -D --defined-only "$1" | awk '{ print $(NF - 1), $NF }' | LC_ALL=C sort -u
}

libs_a=$(install_into "$a" a)
libs_b=$(install_into "$b" b)
if [ "$libs_a" != "$libs_b" ]; then
  echo "same-exports: $a and $b install different libraries:"
  diff <(echo "$libs_a") <(echo "$libs_b") || true
  exit 1
fi
[ -n "$libs_a" ] || { echo "same-exports: $a installs no shared library" >&2; exit 1; }

status=0
count=0
symbols=0
while IFS= read -r lib; do
  file_a=$(find "$work/a" -name "$lib" -type f | head -1)
  file_b=$(find "$work/b" -name "$lib" -type f | head -1)
  interface_of "$file_a" >"$work/$lib.a"
  interface_of "$file_b" >"$work/$lib.b"
  if ! diff -u --label "$a: $lib" --label "$b: $lib" "$work/$lib.a" "$work/$lib.b"; then
    status=1
  fi
  count=$((count + 1))
  symbols=$((symbols + $(grep -vc '^soname \|^needs ' "$work/$lib.a")))
done <<<"$libs_a"
[ "$status" = 0 ] || { echo "same-exports: the libraries of $a and $b differ (above)"; exit 1; }
machine() { readelf -h "$1" | sed -n 's/^ *Machine: *//p'; }
echo "same-exports: $count libraries, $symbols exported symbols and version nodes, the same" \
  "SONAMEs and needed libraries in $a ($(machine "$file_a")) and $b ($(machine "$file_b"))"
