#!/usr/bin/env bash
# Runs the socket transport's bounds on a service's resident memory inside the VM of
# tools/vm/run.sh, once with transparent huge pages "madvise" and once with "always": on a kernel
# where the setting can be changed, of the architecture the build is for (under qemu-user the
# bounds are not checked, since the emulator's memory counts in).
#
#   tools/vm/memory-tests.sh [--arch amd64|arm64] [--build-dir DIR]
#
# DIR (default build/, or build-arm64/ for arm64) must hold a built suite. The last line reads
# "memory-tests: N passed, M failed" (one run of the test binary per setting).
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$(pwd)

arch=amd64
build_dir=""
while [ $# -gt 0 ]; do
  case "$1" in
    --arch) arch="$2"; shift 2 ;;
    --build-dir) build_dir="$2"; shift 2 ;;
    -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "memory-tests: unknown option: $1" >&2; exit 2 ;;
  esac
done
[ -n "$build_dir" ] || build_dir=build$([ "$arch" = amd64 ] || echo "-$arch")
case "$build_dir" in /*) ;; *) build_dir="$repo/$build_dir" ;; esac

test_binary="$build_dir/tests/transport/transport_hostile_test"
[ -x "$test_binary" ] || { echo "memory-tests: $test_binary is not built" >&2; exit 2; }
# The cases that bound what a peer's traffic leaves in the service's resident memory.
filter='SocketTransportTest.LargeFramesAnnouncedBeforeTheHandshakeCostNoMemory'
filter+=':SocketTransportTest.IdleChannelsAfterLargeCallsKeepLittleMemory'

script=$(cat <<SCRIPT
passed=0
failed=0
for setting in madvise always; do
  echo \$setting >/sys/kernel/mm/transparent_hugepage/enabled ||
    { echo "memory-tests: cannot set transparent huge pages to \$setting"; exit 1; }
  echo "== transparent huge pages: \$(cat /sys/kernel/mm/transparent_hugepage/enabled)"
  if $test_binary --gtest_filter='$filter'; then
    passed=\$((passed + 1))
  else
    failed=\$((failed + 1))
    echo "== FAILED with \$setting"
  fi
done
echo "memory-tests: \$passed passed, \$failed failed"
[ \$failed = 0 ]
SCRIPT
)
# The test binary's folder brings what it starts beside it, tests/support the echo service; the
# libraries are found through their run paths in the build.
adds=(--add "$(dirname "$test_binary")" --add "$build_dir/tests/support")
while IFS= read -r lib; do adds+=(--add "$lib"); done < <(find "$build_dir" \( -name CMakeFiles -o -name installed \) -prune -o -name '*.so' -type f -print)
exec tools/vm/run.sh --arch "$arch" "${adds[@]}" --timeout "${VM_TIMEOUT:-600}" -- "$script"
