#!/usr/bin/env bash
# Builds the project and runs every test.
#   tools/test.sh                      plain build in build/
#   tools/test.sh --sanitize address,undefined   ASan+UBSan build in build-asan/
#   tools/test.sh --sanitize thread              TSan build in build-tsan/
# First it installs the Debian packages the build and the tests need (as root on Debian), or stops
# naming them (tools/install-packages.sh, tools/debian-packages.txt). Last it says how many tests
# skipped, why, and what to install to run them (tools/skipped-tests.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=""
build_dir="build"
while [ $# -gt 0 ]; do
  case "$1" in
    --sanitize) sanitize="$2"; shift 2 ;;
    --build-dir) build_dir="$2"; shift 2 ;;
    -h|--help) sed -n '2,8p' "$0"; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done
case "$sanitize" in
  "") ;;
  thread) [ "$build_dir" = build ] && build_dir=build-tsan ;;
  *) [ "$build_dir" = build ] && build_dir=build-asan ;;
esac

tools/install-packages.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSC_SANITIZE="$sanitize" >/dev/null
cmake --build "$build_dir" -j "$jobs"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
# The results go to a JUnit file too, from which tools/skipped-tests.sh says which tests skipped
# and why, and what to install to run them.
results="$(cd "$build_dir" && pwd)/ctest-results.xml"
rm -f "$results"
status=0
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" --timeout 300 \
  --output-junit "$results" || status=$?
[ ! -f "$results" ] || tools/skipped-tests.sh "$results" || true
exit "$status"
