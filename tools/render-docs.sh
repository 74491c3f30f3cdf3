#!/usr/bin/env bash
# Renders the drawings of docs/ from their Graphviz sources: docs/NAME.dot -> docs/NAME.svg.
#   tools/render-docs.sh           render
#   tools/render-docs.sh --check   render into a temporary directory and fail if a committed
#                                  drawing differs from its source (skipped without Graphviz)
# Needs `dot` (Debian package graphviz, in tools/debian-packages.txt).
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
case "${1:-}" in
  --check) check=1 ;;
  "") ;;
  -h|--help) sed -n '2,6p' "$0"; exit 0 ;;
  *) echo "render-docs: unknown option: $1" >&2; exit 2 ;;
esac

if ! command -v dot >/dev/null; then
  if [ "$check" = 1 ]; then
    echo "render-docs: no Graphviz (dot); drawings not checked"
    exit 0
  fi
  echo "render-docs: needs Graphviz (dot): apt-get install graphviz" >&2
  exit 1
fi

out=docs
if [ "$check" = 1 ]; then
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
fi
status=0
for source in docs/*.dot; do
  name=$(basename "$source" .dot)
  dot -Tsvg "$source" -o "$out/$name.svg"
  if [ "$check" = 1 ] && ! cmp -s "$out/$name.svg" "docs/$name.svg"; then
    echo "render-docs: docs/$name.svg is not what docs/$name.dot draws; run tools/render-docs.sh" >&2
    status=1
  fi
done
exit "$status"
