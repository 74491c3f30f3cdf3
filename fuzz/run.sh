#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan+UBSan, build-fuzz/) and runs each for a bounded time,
# all at once. Fails on any finding (crash, leak, sanitizer report, timeout, failed oracle) and
# prints the executions of every target.
#   fuzz/run.sh --seconds 45            CI run
#   fuzz/run.sh --seconds 3600          a longer run by hand
#   fuzz/run.sh --only dispatcher       one target
#   fuzz/run.sh --regenerate-corpus     rewrites fuzz/corpus/ with fuzz_corpus_gen, runs nothing
# Findings land in fuzz/artifacts/<target>/; new inputs in build-fuzz/fuzz-corpus/<target>/. An
# input that found a bug goes to fuzz/regressions/<target>/ once fixed, and is run every time.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
only=""
regenerate=0
build_dir=build-fuzz
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --only) only="$2"; shift 2 ;;
    --regenerate-corpus) regenerate=1; shift ;;
    --build-dir) build_dir="$2"; shift 2 ;;
    -h|--help) sed -n '2,10p' "$0"; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done

jobs=$(nproc 2>/dev/null || echo 2)
CC=clang CXX=clang++ cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSC_BUILD_FUZZERS=ON -DSC_BUILD_TESTS=OFF -DSC_BUILD_BENCH=OFF \
  -DSC_SANITIZE=address,undefined >/dev/null
cmake --build "$build_dir" -j "$jobs" --target fuzzers

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

if [ "$regenerate" = 1 ]; then
  rm -rf fuzz/corpus
  "$build_dir/fuzz/fuzz_corpus_gen" fuzz/corpus
  find fuzz/corpus -type f | sort | sed 's/^/  /'
  exit 0
fi

targets=()
for exe in "$build_dir"/fuzz/*_fuzzer; do
  name=$(basename "$exe" _fuzzer)
  if [ -z "$only" ] || [ "$only" = "$name" ]; then targets+=("$name"); fi
done
if [ ${#targets[@]} = 0 ]; then echo "no fuzz target matches '$only'" >&2; exit 2; fi

logs="$build_dir/fuzz-logs"
mkdir -p "$logs"
pids=()
for name in "${targets[@]}"; do
  work="$build_dir/fuzz-corpus/$name"
  mkdir -p "$work" "fuzz/artifacts/$name"
  # Seeds from the generator, and inputs that once found a bug (kept across regeneration).
  seeds=""
  for dir in "fuzz/corpus/$name" "fuzz/regressions/$name"; do
    [ -d "$dir" ] && seeds="$seeds $dir"
  done
  # The session targets' peers and the driver targets' stand-in kernel misbehave on purpose and
  # the platform says so on stderr for every input; that stderr is closed (libFuzzer keeps its own
  # and the sanitizers' reports).
  extra=""
  case "$name" in session|client_session|driver_*) extra="-close_fd_mask=2" ;; esac
  "$build_dir/fuzz/${name}_fuzzer" -max_total_time="$seconds" -print_final_stats=1 \
    -timeout=30 -rss_limit_mb=2048 -malloc_limit_mb=256 -artifact_prefix="fuzz/artifacts/$name/" \
    $extra "$work" $seeds >"$logs/$name.log" 2>&1 &
  pids+=($!)
done

failed=0
printf '%-16s %14s  %s\n' target executions result
for i in "${!targets[@]}"; do
  name="${targets[$i]}"
  if wait "${pids[$i]}"; then result=ok; else result=FAILED; failed=1; fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$logs/$name.log" | tail -n 1)
  printf '%-16s %14s  %s\n' "$name" "${runs:-?}" "$result"
  if [ "$result" = FAILED ]; then
    echo "---- $logs/$name.log (last 60 lines)"
    tail -n 60 "$logs/$name.log"
    ls "fuzz/artifacts/$name/" 2>/dev/null | sed 's/^/  finding: /'
  fi
done
exit "$failed"
