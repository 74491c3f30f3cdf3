#!/usr/bin/env bash
# check_format.sh refuses a file planted unformatted in a small tree of its own, naming it, and
# accepts the tree once the file is formatted: a check that passed on anything would pass on the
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
echo "the format check refused the planted file and accepted it formatted"
