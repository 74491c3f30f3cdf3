#!/usr/bin/env bash
# What `cmake --install` puts beside the programs, checked from an install prefix of its own:
#   installed_test.sh install BUILD       BUILD installs into a prefix
#   installed_test.sh man BUILD           `man` shows every program's page from the prefix
#   installed_test.sh units BUILD         the systemd units pass `systemd-analyze verify`
#   installed_test.sh completion BUILD    the completion, sourced, completes each program
#   installed_test.sh system BUILD        with the installed files in place (in a mount namespace
#                                         of its own) and no variables set, the service run as
#                                         root and clients run as another user find each other
# Each run installs into a fresh temporary prefix and removes it at the end, so that runs at
# once (the modes of one suite, or two suites of one build) never see each other's install.
# Exit 0 passed, 1 failed, 77 skipped (a tool this machine lacks, said why).
set -uo pipefail
mode=$1
build=$2
programs=(securecamera-service securecamera-cli binder-tool binder-servicemanager)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
skip() { echo "SKIP: $*"; exit 77; }

pid=""
dir=""
# Readable by all: man may read the pages as its own user.
prefix=$(mktemp -d "${TMPDIR:-/tmp}/securecamera-installed.XXXXXX") && chmod 0755 "$prefix" || exit 1
cleanup() {
  [ -z "$pid" ] || kill "$pid" 2>/dev/null
  rm -rf "$prefix" ${dir:+"$dir"}
}
trap cleanup EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null || { echo "FAIL: cmake --install $build"; exit 1; }
if [ "$mode" = install ]; then
  # The start declaration binder-servicemanager reads runs the program of this prefix.
  rc="$prefix/share/binder/init.d/securecamera-service.rc"
  grep -q "^service securecamera-service $prefix/bin/securecamera-service --lazy$" "$rc" ||
    { echo "FAIL: $rc does not start $prefix/bin/securecamera-service --lazy"; exit 1; }
  echo "install: passed"
  exit 0
fi
export PATH="$prefix/bin:$PATH"

case "$mode" in
  man)
    command -v man >/dev/null || skip "man is not installed (Debian package man-db)"
    for p in "${programs[@]}"; do
      page="$prefix/share/man/man1/$p.1"
      [ -f "$page" ] || { fail "$page is missing"; continue; }
      text=$(MANPATH="$prefix/share/man" MANWIDTH=200 man -P cat "$p" 2>&1)
      grep -q "^NAME" <<<"$text" || fail "man $p shows no NAME section: $text"
      # The page says what --help says: every option of the program is on it.
      for option in $("$p" --help | grep -o -- '--[a-z][a-z0-9-]*' | sort -u); do
        grep -q -- "$option" <<<"$text" || fail "man $p lacks $option"
      done
      grep -q "$("$p" --version)" <<<"$(man -l "$page" 2>/dev/null)" || fail "man -l $page lacks the version"
    done ;;
  units)
    command -v systemd-analyze >/dev/null || skip "systemd-analyze is not installed (Debian package systemd)"
    units="$prefix/lib/systemd/system"
    for u in binder-servicemanager.service securecamera-service@.service securecamera-service@.socket; do
      [ -f "$units/$u" ] || fail "$units/$u is missing"
    done
    grep -q "^ExecStart=$prefix/bin/securecamera-service --instance %i$" "$units/securecamera-service@.service" ||
      fail "the service unit does not start $prefix/bin/securecamera-service"
    # The socket listens where the service registers the instance in the system registry.
    grep -q '^ListenStream=/run/binder/vendor.zorva.hardware.securecamera.ISecureCamera%%2F%i/socket$' \
      "$units/securecamera-service@.socket" || fail "the socket unit listens elsewhere"
    # Documentation= names the manual pages: they are found in the prefix too.
    out=$(MANPATH="$prefix/share/man" systemd-analyze verify "$units/binder-servicemanager.service" \
      "$units/securecamera-service@default.service" "$units/securecamera-service@default.socket" 2>&1) ||
      fail "systemd-analyze verify: $out"
    [ -z "$out" ] || fail "systemd-analyze verify said: $out"
    ;;
  completion)
    # shellcheck source=/dev/null
    source "$prefix/share/bash-completion/completions/binder-tool" || exit 1
    for p in "${programs[@]}"; do
      complete -p "$p" | grep -q "_securecamera_programs" || fail "no completion for $p"
    done
    # Completes the words, the last one being typed; prints COMPREPLY one a line.
    completes() {
      COMP_WORDS=("$@")
      COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
      COMPREPLY=()
      _securecamera_programs "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" ""
      printf '%s\n' "${COMPREPLY[@]}" | sort
    }
    expect() {  # expect "WANTED WORDS" -- words...
      local wanted=$1 got
      shift
      got=$(completes "$@" | tr '\n' ' ' | sed 's/ $//')
      [ "$got" = "$wanted" ] || fail "completing '$*': got '$got', wanted '$wanted'"
    }
    dir=$(mktemp -d)
    export BINDER_SERVICE_DIR="$dir/binder"
    mkdir -m 0700 "$BINDER_SERVICE_DIR"
    instance="completion-$$"
    securecamera-service --instance "$instance" --background >"$dir/service.log" 2>&1 ||
      { cat "$dir/service.log"; exit 1; }
    name="vendor.zorva.hardware.securecamera.ISecureCamera/$instance"
    pid=$(binder-tool --json list | grep -o '"pid":[0-9]*' | head -1 | cut -d: -f2)

    expect "call check dump list shell" binder-tool ""
    expect "call check" binder-tool c
    expect "--json" binder-tool --js
    expect "--clear-buf --flags --help --json --no-token --oneway --raw --timeout --version" binder-tool call --
    expect "$name" binder-tool check vendor
    expect "$name" binder-tool --json call --oneway vendor
    expect "" binder-tool call "$name" ""
    expect "i32 i64" binder-tool call "$name" 1 i
    expect "" binder-tool call "$name" 1 i32 ""
    expect "s16 s16null" binder-tool call "$name" 1 null s
    touch "$dir/argument-file"
    expect "$dir/argument-file" binder-tool call "$name" 1 fd "$dir/arg"
    expect "start" securecamera-cli st
    expect "--frames --help --instance --json --no-shm --no-verify --rate --size --timeout --version --wait" securecamera-cli start --
    # Only options the parser knows: nothing of the state diagram in --help (--init-hal-->).
    expect "--help --instance --json --no-verify --version --wait" securecamera-cli --
    expect "--help --instance --json --no-verify --version --wait" securecamera-cli --instance x --
    expect "" securecamera-cli --instance ""
    expect "--threads" securecamera-service --th
    expect "--background" binder-servicemanager --b
    # After a prefix install bash-completion finds the completion with the one line the
    # completion script and the docs give.
    loader=/usr/share/bash-completion/bash_completion
    if [ -f "$loader" ]; then
      found=$(XDG_DATA_DIRS="$prefix/share:/usr/share" bash --norc -c \
        "source $loader && __load_completion binder-tool && complete -p binder-tool" 2>&1)
      grep -q "_securecamera_programs" <<<"$found" ||
        fail "bash-completion does not find $prefix/share's completion: $found"
    else
      echo "note: $loader is missing (package bash-completion); the prefix lookup is not tested"
    fi
    ;;
  system)
    [ "$(id -u)" = 0 ] || skip "needs root to run the service and its clients as different users"
    unshare -m true 2>/dev/null || skip "cannot make a mount namespace (unshare -m)"
    command -v systemd-tmpfiles >/dev/null || skip "systemd-tmpfiles is not installed (package systemd)"
    # The prefix the build was configured for is the one libbinder_ndk.so reads its installed
    # policy from: install there, under a temporary root, and put that root's tree in place in
    # a mount namespace, with a fresh /run that only the installed tmpfiles.d entry fills.
    configured=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
    root="$prefix/root"
    DESTDIR="$root" cmake --install "$build" >/dev/null || { echo "FAIL: DESTDIR install"; exit 1; }
    [ -d "$configured" ] || skip "$configured does not exist to mount the installed tree on"
    stranger=54321
    instance="system-$$"
    # Runs in the namespace; prints FAIL lines, exits non-zero on failure.
    unshare -m --propagation private bash -s "$root" "$configured" "$instance" "$stranger" <<'SCRIPT'
set -uo pipefail
root=$1 configured=$2 instance=$3 stranger=$4
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
mount --bind "$root$configured" "$configured" || exit 1
mount -t tmpfs tmpfs /run || exit 1
[ ! -e /etc/binder ] || mount -t tmpfs tmpfs /etc/binder || exit 1
systemd-tmpfiles --create "$configured/lib/tmpfiles.d/binder.conf" || fail "systemd-tmpfiles --create"
[ "$(stat -c '%a %U' /run/binder)" = "1777 root" ] || fail "/run/binder is $(stat -c '%a %U' /run/binder)"
unit="$configured/lib/systemd/system/securecamera-service@.service"
exec_start=$(sed -n 's/^ExecStart=//p' "$unit" | sed "s/%i/$instance/g")
[ -n "$exec_start" ] || fail "no ExecStart in $unit"
clean=(env -i PATH=/usr/bin:/bin)
as_stranger=(setpriv --reuid="$stranger" --regid="$stranger" --clear-groups env -i PATH=/usr/bin:/bin)
# As the unit starts it (root, no variables), ready once its name is registered.
# shellcheck disable=SC2086
"${clean[@]}" $exec_start --background >/run/service.log 2>&1 || { cat /run/service.log; exit 1; }
name="vendor.zorva.hardware.securecamera.ISecureCamera/$instance"
pid=$("${clean[@]}" "$configured/bin/binder-tool" --json list | grep -o '"pid":[0-9]*' | head -1 | cut -d: -f2)
out=$("${as_stranger[@]}" "$configured/bin/securecamera-cli" --instance "$instance" info 2>&1) ||
  fail "securecamera-cli info as uid $stranger: $out"
out=$("${as_stranger[@]}" "$configured/bin/binder-tool" check "$name" 2>&1) ||
  fail "binder-tool check as uid $stranger: $out"
grep -q "registered, answers ping" <<<"$out" || fail "binder-tool check as uid $stranger said: $out"
# The policy gives the name to root: another user cannot register an instance of it.
out=$("${as_stranger[@]}" "$configured/bin/securecamera-service" --instance "squat-$instance" 2>&1) &&
  fail "uid $stranger registered the camera's name: $out"
grep -q "refused by policy" <<<"$out" || fail "a refused registration said: $out"
[ -z "$pid" ] || kill "$pid"
# A stricter policy (only root may call): the tools say "refused by policy", whether the caller's
# own files refuse it or the service's do.
mkdir -m 0755 /run/strict && echo "vendor.zorva.hardware.securecamera.ISecureCamera/* root 0" >/run/strict/camera.policy
out=$("${as_stranger[@]}" BINDER_POLICY_DIR=/run/strict "$configured/bin/binder-tool" check "$name" 2>&1) &&
  fail "binder-tool check under a policy that refuses uid $stranger passed: $out"
grep -q "refused by policy" <<<"$out" || fail "binder-tool check of a refused caller said: $out"
"${clean[@]}" BINDER_POLICY_DIR=/run/strict $exec_start --background >/run/service.log 2>&1 || { cat /run/service.log; exit 1; }
pid=$("${clean[@]}" "$configured/bin/binder-tool" --json list | grep -o '"pid":[0-9]*' | head -1 | cut -d: -f2)
out=$("${as_stranger[@]}" "$configured/bin/securecamera-cli" --instance "$instance" info 2>&1) &&
  fail "securecamera-cli info of a caller the service refuses passed: $out"
grep -q "refused by policy of the service" <<<"$out" || fail "securecamera-cli of a refused caller said: $out"
[ -z "$pid" ] || kill "$pid"
exit "$failures"
SCRIPT
    [ $? = 0 ] || failures=$((failures + 1))
    ;;
  *) echo "unknown mode $mode"; exit 2 ;;
esac
[ "$failures" = 0 ] || exit 1
echo "$mode: passed"
