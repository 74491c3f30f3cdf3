#!/usr/bin/env bash
# Builds the project and runs every test.
#   tools/test.sh                      plain build in build/
#   tools/test.sh --sanitize address,undefined   ASan+UBSan build in build-asan/
#   tools/test.sh --sanitize thread              TSan build in build-tsan/
#   tools/test.sh --arch arm64                   AArch64 cross build in build-arm64/, run under
#                                                qemu-user (tools/arm64-emulation.sh)
# First it installs the Debian packages the build and the tests need (as root on Debian), or stops
# naming them (tools/install-packages.sh, tools/debian-packages.txt). Last it says how many tests
# skipped, why, and what to install to run them (tools/skipped-tests.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=""
arch=""
build_dir="build"
while [ $# -gt 0 ]; do
  case "$1" in
    --sanitize) sanitize="$2"; shift 2 ;;
    --arch) arch="$2"; shift 2 ;;
    --build-dir) build_dir="$2"; shift 2 ;;
    -h|--help) sed -n '2,10p' "$0"; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done
case "$sanitize" in
  "") ;;
  thread) [ "$build_dir" = build ] && build_dir=build-tsan ;;
  *) [ "$build_dir" = build ] && build_dir=build-asan ;;
esac

case "$arch" in
  "" | "$(uname -m)") arch="" ;;
  arm64 | aarch64) [ "$build_dir" = build ] && build_dir=build-arm64 ;;
  *) echo "test.sh: no cross build for $arch (there is one for arm64)" >&2; exit 2 ;;
esac

tools/install-packages.sh
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
configure=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DSC_SANITIZE="$sanitize")
if [ -n "$arch" ]; then
  tools/install-packages.sh --group arm64
  configure+=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake")
  # Programs that the tests start are aarch64 too: binfmt_misc hands them to qemu, registered
  # here for the length of the run when the machine has no such entry.
  # shellcheck source=tools/arm64-emulation.sh
  source tools/arm64-emulation.sh
  emulation_start
  trap emulation_stop EXIT
fi
cmake -S . -B "$build_dir" "${configure[@]}" >/dev/null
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
