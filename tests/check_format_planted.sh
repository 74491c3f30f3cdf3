#!/usr/bin/env bash
# check_format.sh refuses a file planted unformatted in a small tree of its own, naming it, and
# accepts the tree once the file is formatted; with xmllint, it refuses a host start declaration
# that serves another name than init's script: a check that passed on anything would pass on the
# project too.
#   check_format_planted.sh SOURCE_DIR
set -uo pipefail
src=$1
command -v clang-format >/dev/null || { echo "SKIP: clang-format is not installed (Debian package clang-format)"; exit 77; }
tree=$(mktemp -d) || exit 1
trap 'rm -rf "$tree"' EXIT
cp "$src/.clang-format" "$tree/"
mkdir -p "$tree/src"
printf 'int   main( ) {return 0;}\n' >"$tree/src/planted.cpp"
out=$(bash "$src/tests/check_format.sh" clang-format "$tree")
status=$?
[ $status = 1 ] || { echo "FAIL: an unformatted file gave exit $status: $out"; exit 1; }
grep -q "^  src/planted.cpp$" <<<"$out" || { echo "FAIL: the message does not name the file: $out"; exit 1; }
clang-format -i "$tree/src/planted.cpp"
out=$(bash "$src/tests/check_format.sh" clang-format "$tree") ||
  { echo "FAIL: the formatted file was refused: $out"; exit 1; }
if command -v xmllint >/dev/null; then
  header=include/aidl/vendor/zorva/hardware/securecamera/ISecureCamera.h
  mkdir -p "$tree/default" "$tree/packaging/init" "$tree/$(dirname "$header")"
  cp "$src/default/securecamera-service.xml" "$src/default/securecamera-service.rc" "$tree/default/"
  cp "$src/$header" "$tree/$header"
  sed 's|^\( *interface aidl \).*|\1vendor.zorva.hardware.securecamera.ISecureCamera/other|' \
    "$src/packaging/init/securecamera-service.rc.in" >"$tree/packaging/init/securecamera-service.rc.in"
  out=$(bash "$src/tests/check_format.sh" xmllint "$tree")
  status=$?
  [ $status = 1 ] || { echo "FAIL: a host declaration of another name gave exit $status: $out"; exit 1; }
  grep -q "securecamera-service.rc.in serves vendor.zorva.hardware.securecamera.ISecureCamera/other;" <<<"$out" ||
    { echo "FAIL: the message does not name the host declaration: $out"; exit 1; }
  cp "$src/packaging/init/securecamera-service.rc.in" "$tree/packaging/init/"
  out=$(bash "$src/tests/check_format.sh" xmllint "$tree") ||
    { echo "FAIL: the agreeing host declaration was refused: $out"; exit 1; }
fi
echo "the format check refused the planted file and accepted it formatted"
