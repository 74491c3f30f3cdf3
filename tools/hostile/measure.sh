#!/usr/bin/env bash
# Runs one attack of hostile_peer.py against a fresh securecamera-service of a build and prints
# the figures. Not a test.
#   tools/hostile/measure.sh BUILD_DIR ATTACK [COUNT] [-- SERVICE_ARGS...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1; attack=$2; count=${3:-64}
shift 2; [ $# -gt 0 ] && [ "$1" != "--" ] && shift
[ "${1:-}" = "--" ] && shift
# Options of hostile_peer.py (--hold, --probe) come from HOSTILE_ARGS; "--nofile N" among the
# service arguments starts the service with that descriptor limit.
nofile=()
args=()
while [ $# -gt 0 ]; do
  if [ "$1" = "--nofile" ]; then nofile=(prlimit --nofile="$2" --); shift 2; else args+=("$1"); shift; fi
done
set -- "${args[@]+"${args[@]}"}"
export BINDER_SERVICE_DIR=$(mktemp -d)
instance=hostile
"${nofile[@]+"${nofile[@]}"}" "$build/default/securecamera-service" --instance "$instance" "$@" >"$BINDER_SERVICE_DIR.log" 2>&1 &
service=$!
trap 'kill $service 2>/dev/null || true; wait $service 2>/dev/null || true; rm -rf "$BINDER_SERVICE_DIR" "$BINDER_SERVICE_DIR.log"' EXIT
for _ in $(seq 100); do grep -q serving "$BINDER_SERVICE_DIR.log" && break; sleep 0.05; done
socket=$(ls "$BINDER_SERVICE_DIR"/*ISecureCamera* | head -1)
# The stranger reaches the socket (directory 0711, socket 0777), as with umask 0.
if [ "$attack" = stranger ]; then chmod 0711 "$BINDER_SERVICE_DIR"; chmod 0777 "$socket"; fi
# shellcheck disable=SC2086
python3 "$here/hostile_peer.py" --pid "$service" --socket "$socket" --log "$BINDER_SERVICE_DIR.log" \
  --cli "$build/cli/securecamera-cli" --instance "$instance" ${HOSTILE_ARGS:-} "$attack" "$count"
