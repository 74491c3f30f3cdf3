#!/usr/bin/env bash
# What `cmake --install` puts beside the programs, checked from an install prefix of its own:
#   installed_test.sh install BUILD       BUILD installs into a prefix
#   installed_test.sh man BUILD           `man` shows every program's page from the prefix
#   installed_test.sh units BUILD         the systemd units pass `systemd-analyze verify`
#   installed_test.sh completion BUILD    the completion, sourced, completes each program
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
[ "$mode" = install ] && { echo "install: passed"; exit 0; }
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
    for u in binder-servicemanager.service securecamera-service@.service; do
      [ -f "$units/$u" ] || fail "$units/$u is missing"
    done
    grep -q "^ExecStart=$prefix/bin/securecamera-service --instance %i$" "$units/securecamera-service@.service" ||
      fail "the service unit does not start $prefix/bin/securecamera-service"
    # Documentation= names the manual pages: they are found in the prefix too.
    out=$(MANPATH="$prefix/share/man" systemd-analyze verify "$units/binder-servicemanager.service" \
      "$units/securecamera-service@default.service" 2>&1) ||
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
    expect "--clear-buf --flags --help --json --no-token --oneway --timeout --version" binder-tool call --
    expect "$name" binder-tool check vendor
    expect "$name" binder-tool --json call --oneway vendor
    expect "" binder-tool call "$name" ""
    expect "i32 i64" binder-tool call "$name" 1 i
    expect "" binder-tool call "$name" 1 i32 ""
    expect "s16 s16null" binder-tool call "$name" 1 null s
    touch "$dir/argument-file"
    expect "$dir/argument-file" binder-tool call "$name" 1 fd "$dir/arg"
    expect "start" securecamera-cli st
    expect "--frames --help --instance --json --no-shm --rate --size --timeout --version --wait" securecamera-cli start --
    expect "" securecamera-cli --instance ""
    expect "--threads" securecamera-service --th
    expect "--background" binder-servicemanager --b
    expect "--ready-fd" binder-servicemanager --re
    ;;
  *) echo "unknown mode $mode"; exit 2 ;;
esac
[ "$failures" = 0 ] || exit 1
echo "$mode: passed"
