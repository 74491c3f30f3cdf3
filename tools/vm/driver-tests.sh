#!/usr/bin/env bash
# Runs the cross-process tests and the camera demo over the kernel binder driver, inside a VM that
# boots Debian's kernel with binder_linux loaded (tools/vm/run.sh).
#
#   tools/vm/driver-tests.sh [--build-dir DIR] [--no-build] [--sanitize address,undefined|thread]
#                            [--arch arm64]
#
# Builds what it needs in DIR (default build-driver/, configured like tools/test.sh; with
# --arch arm64 build-driver-arm64/, cross-built as by tools/test.sh --arch arm64, and the VM is
# an emulated arm64 machine), then in the
# VM: starts binder-servicemanager on /dev/binder, runs every cross-process test binary with
# BINDER_DEVICE=/dev/binder, runs `securecamera-cli demo` against securecamera-service and
# `securecamera-cli info` twice against a lazy securecamera-service that binder-servicemanager
# starts on demand, and exits non-zero if any of them failed. The last line reads "N passed,
# M failed" (test binaries, the demo and the lazy service, each counted once).
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$(pwd)

build_dir=""
build=1
sanitize=""
arch=amd64
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build_dir="$2"; shift 2 ;;
    --no-build) build=0; shift ;;
    --sanitize) sanitize="$2"; shift 2 ;;
    --arch) arch="$2"; shift 2 ;;
    -h|--help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "driver-tests: unknown option: $1" >&2; exit 2 ;;
  esac
done
configure=()
case "$arch" in
  amd64 | x86_64) arch=amd64 ;;
  arm64 | aarch64)
    arch=arm64
    configure=(-DCMAKE_TOOLCHAIN_FILE="$repo/cmake/aarch64-linux-gnu.cmake")
    ;;
  *) echo "driver-tests: no VM for architecture $arch (amd64 or arm64)" >&2; exit 2 ;;
esac
[ -n "$build_dir" ] || build_dir=build-driver$([ "$arch" = amd64 ] || echo "-$arch")
case "$build_dir" in /*) ;; *) build_dir="$repo/$build_dir" ;; esac

# The cross-process tests are those with the CTest label crossprocess (tests/CMakeLists.txt);
# their binaries run whole. Their suites are instantiated per transport: in the VM the Sockets
# instances and the SocketTransport* cases skip (they say why), the Driver instances and the
# DriverTransport* cases run.
# Programs the tests and the demo start; helpers that live beside a test binary come with its
# folder, the shared ones of tests/support are named here.
helpers=(binder-servicemanager securecamera-service securecamera-cli binder-tool binder_test_echo_service
  binder_test_camera_service)

if [ "$build" = 1 ]; then
  [ "$arch" = amd64 ] || tools/install-packages.sh --group "$arch"
  if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSC_SANITIZE="$sanitize" \
      -DSC_BUILD_BENCH=OFF "${configure[@]}" >/dev/null
  fi
  cmake --build "$build_dir" -j "$(nproc 2>/dev/null || echo 2)"
fi

# The build's own programs: not the copies that tests install into a prefix inside the build
# tree (tests/daemon), which the tests do not run by their build paths.
find_binary() {
  find "$build_dir" \( -name CMakeFiles -o -name installed \) -prune -o -type f -name "$1" \
    -perm -u+x -print | head -1
}

# The binaries of the labelled tests, as ctest runs them (in a cross build after the emulator
# that runs them here).
mapfile -t tests < <(ctest --test-dir "$build_dir" -N -V -L '^crossprocess$' |
  awk -v dir="$build_dir/" '$2 " " $3 == "Test command:" {
    for (i = 4; i <= NF; i++) { f = $i; gsub(/"/, "", f); if (index(f, dir) == 1) { print f; break } }
  }' | sort -u)
[ ${#tests[@]} -gt 0 ] ||
  { echo "driver-tests: no test labelled crossprocess in $build_dir (is it built?)" >&2; exit 2; }
adds=()
runs=""
for p in "${tests[@]}"; do
  adds+=(--add "$(dirname "$p")")  # with the helper programs beside it
  runs+="run_test $p '*'"$'\n'
done
declare -A helper_path
for h in "${helpers[@]}"; do
  p=$(find_binary "$h")
  if [ -n "$p" ]; then helper_path[$h]="$p"; adds+=(--add "$p"); fi
done
[ -n "${helper_path[binder-servicemanager]:-}" ] ||
  { echo "driver-tests: binder-servicemanager is not built in $build_dir" >&2; exit 2; }
# The access policy binder-servicemanager enforces for the policy tests (crossprocess_policy_test);
# it governs their names only.
test_policy="$repo/tests/support/policy/binder_test.policy"
adds+=(--add "$test_policy")
# Shared libraries the binaries find through their run paths (libbinder_ndk.so and friends).
while IFS= read -r lib; do adds+=(--add "$lib"); done < <(find "$build_dir" \( -name CMakeFiles -o -name installed \) -prune -o -name '*.so' -type f -print)

script=$(cat <<EOF
export BINDER_DEVICE=/dev/binder
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1
passed=0
failed=0
mkdir -m 0755 /tmp/binder-test-policy && cp $test_policy /tmp/binder-test-policy/ &&
  chmod 0644 /tmp/binder-test-policy/* || { echo "driver-tests: cannot place the test policy"; exit 1; }
# The init directory binder-servicemanager reads start declarations from, where the lazy-service
# tests (crossprocess_lazy_test) declare the service it starts on demand.
mkdir -m 0755 /tmp/binder-test-init || { echo "driver-tests: cannot make the init directory"; exit 1; }
export BINDER_INIT_DIR=/tmp/binder-test-init
BINDER_POLICY_DIR=/tmp/binder-test-policy ${helper_path[binder-servicemanager]} --background ||
  { echo "driver-tests: no service manager"; exit 1; }
run_test() {
  echo "== \$1 --gtest_filter=\$2"
  if "\$1" --gtest_filter="\$2"; then passed=\$((passed + 1)); else failed=\$((failed + 1)); echo "== FAILED: \$1"; fi
}
$runs
service=${helper_path[securecamera-service]:-}
cli=${helper_path[securecamera-cli]:-}
if [ -n "\$service" ] && [ -n "\$cli" ]; then
  echo "== securecamera-cli demo"
  \$service --instance vm >/tmp/service.log 2>&1 &
  service_pid=\$!
  if \$cli --instance vm --wait demo; then passed=\$((passed + 1)); else failed=\$((failed + 1)); echo "== FAILED: demo"; cat /tmp/service.log; fi
  kill -TERM \$service_pid 2>/dev/null
  wait \$service_pid
fi
tool=${helper_path[binder-tool]:-}
if [ -n "\$service" ] && [ -n "\$cli" ] && [ -n "\$tool" ]; then
  # The reference service as a lazy HAL: declared in an init file, started by binder-servicemanager
  # for the first client that waits, gone once idle, started again by the next one.
  echo "== securecamera-service --lazy, started on demand"
  lazy_name=vendor.zorva.hardware.securecamera.ISecureCamera/lazyvm
  printf 'service securecamera-lazyvm %s --lazy --instance lazyvm\n    interface aidl %s\n    setenv BINDER_LAZY_GRACE_MS 500\n' \
    "\$service" "\$lazy_name" >/tmp/binder-test-init/securecamera-lazyvm.rc
  lazy=started
  \$cli --instance lazyvm --wait info >/dev/null || lazy="not started"
  if [ "\$lazy" = started ]; then
    lazy="still registered 20 s after its client"
    for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do
      # The registered names alone: a lookup would hand out the binder and be a client itself.
      if ! \$tool dump -l 2>/dev/null | grep -qx "\$lazy_name"; then lazy=gone; break; fi
      sleep 1
    done
  fi
  if [ "\$lazy" = gone ]; then
    \$cli --instance lazyvm --wait info >/dev/null && lazy=ok || lazy="not started again"
  fi
  if [ "\$lazy" = ok ]; then passed=\$((passed + 1)); else failed=\$((failed + 1)); echo "== FAILED: lazy service: \$lazy"; fi
  rm -f /tmp/binder-test-init/securecamera-lazyvm.rc
fi
echo "driver-tests: \$passed passed, \$failed failed"
[ \$failed = 0 ]
EOF
)
# The VM's root file system lives in its memory and holds every binary added: sanitizer builds
# take about 250 MB of it (the default 512M leaves the tests' files no room), so they get more.
memory=512M
[ -z "$sanitize" ] || memory=1536M
exec tools/vm/run.sh --arch "$arch" --memory "${VM_MEMORY:-$memory}" "${adds[@]}" \
  --timeout "${VM_TIMEOUT:-900}" -- "$script"
