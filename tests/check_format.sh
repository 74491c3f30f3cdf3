#!/usr/bin/env bash
# The formats of the sources, each checked by the tool that defines it:
#   check_format.sh clang-format SOURCE_DIR   every C and C++ file as .clang-format formats it
#   check_format.sh bpfmt SOURCE_DIR          Android.bp as bpfmt formats it
#   check_format.sh xmllint SOURCE_DIR        the VINTF manifest fragment is well-formed XML and
#                                             declares what init's script serves, and the host's
#                                             start declaration serves the same
# Exit 0 passed, 1 failed (the files and what is wrong with them), 77 skipped (the tool is not
# installed; the message names its Debian package).
set -uo pipefail
mode=$1
src=$2
skip() { echo "SKIP: $*"; exit 77; }
cd "$src" || exit 1

case "$mode" in
  clang-format)
    command -v clang-format >/dev/null ||
      skip "clang-format is not installed (Debian package clang-format)"
    # Every folder of C and C++ code; build trees live beside them, not inside.
    folders=()
    for d in include src platform protocol default cli tests fuzz bench tools; do
      [ -d "$d" ] && folders+=("$d")
    done
    mapfile -t files < <(find "${folders[@]}" -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) |
      sort)
    # One run over all files; each violation is reported as FILE:LINE:COLUMN: error: ...
    out=$(clang-format --dry-run --Werror "${files[@]}" 2>&1)
    status=$?
    mapfile -t bad < <(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' \
      <<<"$out" | sort -u)
    if [ $status != 0 ] && [ ${#bad[@]} = 0 ]; then
      echo "clang-format failed (exit $status): $out"
      exit 1
    fi
    if [ ${#bad[@]} -gt 0 ]; then
      echo "not formatted as .clang-format says ($(clang-format --version)); clang-format -i fixes them:"
      for f in "${bad[@]}"; do
        echo "  $f"
        clang-format "$f" | diff -u --label "$f" --label "$f (formatted)" "$f" - | sed 's/^/    /'
      done
      exit 1
    fi
    echo "${#files[@]} files formatted as .clang-format says"
    ;;
  bpfmt)
    command -v bpfmt >/dev/null || skip "bpfmt is not installed (Debian package blueprint-tools)"
    out=$(bpfmt -d Android.bp 2>&1)
    status=$?
    if [ $status != 0 ] || [ -n "$out" ]; then
      echo "Android.bp is not as bpfmt formats it (bpfmt -w Android.bp fixes it):"
      echo "$out"
      exit 1
    fi
    echo "Android.bp formatted as bpfmt says"
    ;;
  xmllint)
    command -v xmllint >/dev/null || skip "xmllint is not installed (Debian package libxml2-utils)"
    xml=default/securecamera-service.xml
    xmllint --noout "$xml" || exit 1
    # The fragment declares the interface and instance that init's script says the service
    # serves, at the package's version.
    declared=$(xmllint --xpath 'concat(/manifest/hal[@format="aidl"]/name, ".", /manifest/hal[@format="aidl"]/fqname)' "$xml")
    served=$(sed -n 's/^ *interface aidl //p' default/securecamera-service.rc)
    if [ "$declared" != "$served" ]; then
      echo "$xml declares $declared; default/securecamera-service.rc serves ${served:-nothing}"
      exit 1
    fi
    # The host's start declaration, which binder-servicemanager reads, serves the same.
    host=packaging/init/securecamera-service.rc.in
    hosted=$(sed -n 's/^ *interface aidl //p' "$host")
    if [ "$hosted" != "$served" ]; then
      echo "$host serves ${hosted:-nothing}; default/securecamera-service.rc serves $served"
      exit 1
    fi
    version=$(xmllint --xpath 'string(/manifest/hal[@format="aidl"]/version)' "$xml")
    package=$(sed -n 's/.*static constexpr int32_t version = \([0-9]*\);.*/\1/p' \
      include/aidl/vendor/zorva/hardware/securecamera/ISecureCamera.h)
    if [ "$version" != "$package" ]; then
      echo "$xml declares version $version; the package is version ${package:-unknown}"
      exit 1
    fi
    echo "$xml is well-formed and declares $declared at version $version, as init's script and $host serve it"
    ;;
  *)
    echo "check_format.sh: unknown mode $mode" >&2
    exit 2
    ;;
esac
