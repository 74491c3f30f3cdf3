#!/usr/bin/env bash
# Says how many tests a ctest run skipped and why, grouped by reason (the most frequent first),
# and which Debian packages the reasons name, with the command that installs them.
#   tools/skipped-tests.sh RESULTS.xml     the file of ctest --output-junit RESULTS.xml
# A reason is what the test printed: the message of a gtest GTEST_SKIP(), or the "SKIP: ..." line
# of a test script that exits 77. A test that needs a package says "(Debian package NAME)".
set -euo pipefail
results=${1:?usage: tools/skipped-tests.sh RESULTS.xml}
[ -f "$results" ] || { echo "skipped-tests: no $results" >&2; exit 2; }

summary=$(awk '
  function decode(s) {
    gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s); gsub(/&apos;/, "\047", s)
    gsub(/&amp;/, "\\&", s)
    return s
  }
  /<testsuite / || /^[ \t]*tests="/ {
    if (match($0, /tests="[0-9]+"/)) total = substr($0, RSTART + 7, RLENGTH - 8)
  }
  /<testcase / { notrun = ($0 ~ /status="notrun"/); skipped = 0; reason = ""; grab = 0 }
  notrun && /<skipped/ {
    skipped = 1
    how = match($0, /message="[^"]*"/) ? substr($0, RSTART + 9, RLENGTH - 10) : ""
  }
  skipped {
    line = $0
    sub(/^.*<system-out>/, "", line)
    if (grab) {
      if (line ~ /^\[  SKIPPED \]/) grab = 0
      else reason = reason (reason == "" ? "" : " ") line
    } else if (reason == "" && line ~ /: Skipped$/) {
      grab = 1
    } else if (reason == "" && match(line, /SKIP: /)) {
      reason = substr(line, RSTART + 6)
    }
  }
  /<\/testcase>/ {
    if (skipped) {
      count[reason == "" ? "(no reason printed; ctest: " decode(how) ")" : decode(reason)]++
      n++
    }
    skipped = 0
  }
  END {
    print n + 0, total + 0
    for (r in count) printf "%7d  %s\n", count[r], r
  }' "$results")

read -r skipped total <<<"$(head -n 1 <<<"$summary")"
summary=$(tail -n +2 <<<"$summary" | sort -k1,1nr -k2)
if [ "$skipped" = 0 ]; then
  echo "== no test of $total skipped"
  exit 0
fi
echo "== $skipped of $total tests skipped, by reason:"
echo "$summary"
packages=$(grep -o 'Debian package [a-z0-9.+-]*' <<<"$summary" | sed 's/^Debian package //' | sort -u |
  tr '\n' ' ' | sed 's/ $//')
if [ -n "$packages" ]; then
  echo "== to run those that need a package: apt-get install $packages"
  echo "   (as root, tools/install-packages.sh --all installs every package of tools/debian-packages.txt)"
fi
