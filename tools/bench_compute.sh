#!/usr/bin/env bash
# Full-scale computation benchmark: a synthetic market of 5,000 stocks, 128
# sectors, 116 ETFs and 25 indexes (20 years; 5 for the rest), made once and
# cached, then two full computations on it. Prints wall time, CPU time and
# peak memory of each run and whether both runs wrote the same bytes.
#
#   tools/bench_compute.sh [BUILD_DIR] [CACHE_DIR]
set -euo pipefail
build=${1:-build}
cache=${2:-${TMPDIR:-/tmp}/lanvuedesk-bench}
market=$cache/market
root=$cache/root

. "$(dirname "$0")/bench_lib.sh"
bench_market "$build" "$market"
bench_root "$market" "$root"

hashes() {
  (cd "$root/source" && find index sector market -path '*/encrypted/*' -type f -print0 | sort -z |
    xargs -0 sha256sum | sha256sum | cut -d' ' -f1)
}

run() {
  local label=$1
  local log=$cache/time.log
  /usr/bin/time -v "$build/tools/lvtool" compute --root "$root" --today 2026-12-18 >"$cache/records.jsonl" 2>"$log"
  tail -n 1 "$cache/records.jsonl" | grep -q '"step":"done"' || { echo "$label: did not end done" >&2; tail -n 3 "$cache/records.jsonl" >&2; exit 1; }
  awk -v label="$label" -F': ' '
    /Elapsed \(wall clock\)/ { wall = $2 }
    /User time/ { user = $2 }
    /System time/ { sys = $2 }
    /Maximum resident set size/ { rss = $2 }
    END { printf "%s: wall %s, cpu %.2f s (user %s + sys %s), peak %.0f MiB\n", label, wall, user + sys, user, sys, rss / 1024 }' "$log"
}

run "first run (pools built)"
first=$(hashes)
run "second run (pools reused)"
second=$(hashes)
run "third run (pools reused)"
third=$(hashes)
echo "output hash: $second"
if [ "$second" = "$third" ]; then echo "repeat runs identical: yes"; else echo "repeat runs identical: NO"; exit 1; fi
[ "$first" = "$second" ] && echo "first run identical too: yes" || echo "first run identical too: no (it also built the pools)"
