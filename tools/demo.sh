#!/usr/bin/env bash
# The demo: builds the service and the tool (in build/, or reuses it), starts the reference
# service in the background with a private service directory, runs one whole camera session
# with `securecamera-cli demo`, stops the service with SIGTERM and exits with the session's
# status.
#   tools/demo.sh [--build-dir DIR] [--no-build] [demo options, e.g. --frames 60 --json]
# --no-build uses the programs already built in DIR.
# The session goes to stdout (one JSON object with --json); progress of the script to stderr.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="build"
build=1
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build_dir="$2"; shift 2 ;;
    --no-build) build=0; shift ;;
    *) break ;;
  esac
done
jobs=$(nproc 2>/dev/null || echo 2)

# The tools' options and JSON come from two header-only Debian packages: installed here as root,
# else named with the command that installs them.
if [ "$build" = 1 ]; then
  tools/install-packages.sh --group demo
fi

if [ "$build" = 0 ]; then
  :
elif [ ! -f "$build_dir/Makefile" ] && [ ! -f "$build_dir/build.ninja" ]; then
  # Not configured, or a configure that failed (it leaves a cache but no build system).
  echo "== configuring $build_dir" >&2
  configure_log=$(mktemp)
  if ! cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$configure_log" 2>&1; then
    # Without the test and benchmark libraries the demo still builds, in a directory of its own
    # so that build/ stays the full build. CMake's output is kept there for the user.
    rm -rf "$build_dir"
    build_dir="build-demo"
    mkdir -p "$build_dir"
    mv "$configure_log" "$build_dir/full-configure.log"
    # The first cause CMake names: "Could NOT find GTest (missing: ...)" (which CMake may wrap
    # over two lines), else the first line of its first error.
    cause=$(awk '{ sub(/^[ \t]+/, "") }
                 found { print found " " $0; exit }
                 /^Could NOT find/ { if (/\)$/) { print; exit } found = $0; next }
                 /^CMake Error/ { error = 1; next }
                 error && NF { print; exit }' "$build_dir/full-configure.log")
    echo "== the full build (with tests and benchmarks) cannot be configured: ${cause:-see the log}" >&2
    echo "== CMake's whole output: $build_dir/full-configure.log" >&2
    echo "== tools/test.sh installs the missing packages (as root on Debian) or names them" >&2
    echo "== configuring $build_dir without tests and benchmarks, which is enough for the demo" >&2
    cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSC_BUILD_TESTS=OFF \
      -DSC_BUILD_BENCH=OFF >/dev/null
  else
    rm -f "$configure_log"
  fi
fi
if [ "$build" = 1 ]; then
  echo "== building securecamera-service and securecamera-cli" >&2
  cmake --build "$build_dir" -j "$jobs" --target securecamera-service securecamera-cli >/dev/null
fi

# A short name: the service's socket path inside it must fit a Unix socket address.
service_dir=$(mktemp -d "${TMPDIR:-/tmp}/scdemo.XXXXXX")
service_log="$service_dir.log"
service_pid=""
cleanup() {
  if [ -n "$service_pid" ] && kill -0 "$service_pid" 2>/dev/null; then
    kill -TERM "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  rm -rf "$service_dir" "$service_log"
}
trap cleanup EXIT

export BINDER_SERVICE_DIR="$service_dir"
echo "== starting securecamera-service (service directory $service_dir)" >&2
"$build_dir/default/securecamera-service" --instance demo >"$service_log" 2>&1 &
service_pid=$!

status=0
"$build_dir/cli/securecamera-cli" --instance demo --wait demo "$@" || status=$?

echo "== stopping securecamera-service (SIGTERM)" >&2
kill -TERM "$service_pid" 2>/dev/null || true  # it may have failed to start
service_status=0
wait "$service_pid" || service_status=$?
service_pid=""
if [ "$service_status" -ne 0 ] || [ "$status" -ne 0 ]; then
  echo "== service log:" >&2
  cat "$service_log" >&2
fi
if [ "$service_status" -ne 0 ]; then
  echo "== securecamera-service exited with $service_status" >&2
  [ "$status" -eq 0 ] && status=1
fi
echo "== demo exit status: $status" >&2
exit "$status"
