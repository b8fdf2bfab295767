#!/usr/bin/env bash
# The five speed figures side by side with their goals, on the full-scale
# synthetic market (5,000 stocks × 5 years, 128 sectors, 116 ETFs, 25 indexes
# × 20 years), every program pinned to the CPUs of LV_BENCH_CPUS (default
# 0-7), medians of RUNS runs (default 5; PAIRS for the first):
#
#   1. lvtool compute (full computation, pools already there), against the
#      time it takes to read its input: every file of the quote folder read
#      whole by 8 processes at once (cat, an eighth of the files each; the
#      list made once, after the imports), from the page cache, on the same
#      CPUs. The two are taken in PAIRS interleaved pairs (default 7), after
#      one of each that fills the caches, so that the drift of a shared
#      machine through the day falls on both alike; the ratio printed is the
#      median of the pairs' ratios;
#   2. lvtool import-day of the whole vipdoc into a root holding only the
#      stock list (the pools are built on the way, as a first import does);
#   3. the same import again, with nothing new;
#   4. an import that brings one new day per instrument (the last line of
#      every daily quote file was taken off first);
#   5. bench_chart: the 40-selection chart batch, warm median.
#
# Then the output hashes: the containers of a full computation with one
# worker thread and with eight (they must agree), and the quote folder that
# the import wrote. Compare them before and after a change that must not
# change any byte.
#
#   tools/bench_speed.sh [BUILD_DIR] [CACHE_DIR]
#
# COMPUTE_ONLY=1 takes the first figure and the output hashes only: the
# imports run once, into a root kept in the cache folder for the next such
# run, and the chart batch is left out.
#
# How the computation grows past this market (10,000 and 20,000 stocks):
# tools/bench_scale.sh.
set -euo pipefail
build=${1:-build}
cache=${2:-${TMPDIR:-/tmp}/lanvuedesk-bench-speed}
runs=${RUNS:-5}
compute_only=${COMPUTE_ONLY:-}
pairs=${PAIRS:-7}
readers=8
cpus=${LV_BENCH_CPUS:-0-7}
today=2026-12-18
market=$cache/market
pin=()
if command -v taskset >/dev/null; then pin=(taskset -c "$cpus"); fi

. "$(dirname "$0")/bench_lib.sh"
mkdir -p "$cache"
bench_market "$build" "$market" no-hqdata

# Takes the last line off every daily quote file of a root: the state of the
# day before, for an import that brings one new day per instrument. Done in
# place, because a copy of the quote folder costs as much disk as the market.
drop_last_day() {
  python3 - "$1/hqdata" <<'EOF'
import os, sys
for folder, _, files in os.walk(sys.argv[1]):
    if os.path.basename(folder) != "daily":
        continue
    for name in files:
        path = os.path.join(folder, name)
        with open(path, "rb+") as f:
            size = f.seek(0, 2)
            f.seek(max(0, size - 4096))
            tail = f.read()
            cut = tail.rstrip(b"\n").rfind(b"\n")
            if cut >= 0:
                f.truncate(size - len(tail) + cut + 1)
EOF
}

# A data root holding only the stock list, as before a first import.
fresh_root() {
  rm -rf "$1"
  mkdir -p "$1/hqdata/stock"
  cp "$market/stocklist.csv" "$1/hqdata/stock/stocklist.csv"
}

# Runs "$@" pinned under /usr/bin/time; appends "wall cpu peak_kib" to the
# file named by $sample and fails when the program does.
timed() {
  local log=$cache/time.log start end
  # time's own wall clock has hundredths only; the short imports need more.
  start=$(date +%s%N)
  if ! /usr/bin/time -f '%U %S %M' -o "$log" "${pin[@]}" "$@" >"$cache/out.log" 2>"$cache/err.log"; then
    echo "failed: $*" >&2
    tail -n 5 "$cache/err.log" "$cache/out.log" >&2
    exit 1
  fi
  end=$(date +%s%N)
  awk -v ns="$((end - start))" '{ printf "%.4f %.3f %d\n", ns / 1e9, $1 + $2, $3 }' "$log" >>"$sample"
}

# The job's last status record is done (an import prints its report after it).
ends_done() { tail -n 2 "$cache/out.log" | grep -q '"step":"done"' || { echo "did not end done: $*" >&2; tail -n 3 "$cache/out.log" >&2; exit 1; }; }

import_day() { timed "$build/tools/lvtool" import-day --root "$1" --vipdoc "$2" --today "${today//-/}"; ends_done import; }
compute() { timed "$build/tools/lvtool" compute --root "$1" --today "$today"; ends_done compute; }

hash_tree() { (cd "$1" && find "${@:2}" -type f -print0 2>/dev/null | sort -z | xargs -0 sha256sum | sha256sum | cut -c1-16); }
# The quote files and list files an import leaves (the pools depend on the
# last day, so they are left out).
hash_quotes() { (cd "$1" && find hqdata \( -path '*/daily/*' -o -path '*/5min/*' -o -name '*list.csv' \) -type f -print0 |
  sort -z | xargs -0 sha256sum | sha256sum | cut -c1-16); }
hash_output() { hash_tree "$1" source/index/encrypted source/sector/encrypted source/market/encrypted hqdata/funddata; }

# Column i (1 wall, 2 cpu, 3 peak KiB) of a sample file, its median.
median() { awk -v c="$2" '{ print $c }' "$1" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

full=$cache/full

echo "runs: $runs per figure, pinned to CPUs $cpus; load average $(cut -d' ' -f1-3 /proc/loadavg)" >&2

# 2, 3 and 4: each run imports into a fresh root, imports again, then takes
# the last day off the quote files and imports once more.
: >"$cache/import_full" && : >"$cache/import_again" && : >"$cache/import_one"
import_runs=$runs
if [ -n "$compute_only" ]; then
  import_runs=1
  [ -f "$full/.imported" ] && import_runs=0
fi
for i in $(seq "$import_runs"); do
  fresh_root "$full"
  sample=$cache/import_full import_day "$full" "$market/vipdoc"
  import_hash=$(hash_quotes "$full")
  sample=$cache/import_again import_day "$full" "$market/vipdoc"
  drop_last_day "$full"
  sample=$cache/import_one import_day "$full" "$market/vipdoc"
  oneday_hash=$(hash_quotes "$full")
  (cd "$full" && find hqdata -type f -print0) >"$cache/quote_files"
  echo "$import_hash $oneday_hash" >"$full/.imported"
done
[ "$import_runs" -gt 0 ] || read -r import_hash oneday_hash <"$full/.imported"

# 1: computations over the imported root and reads of its quote folder, in
# turns, after one of each that fills the caches. The list of the files is
# the quote folder as the imports left it: the computation's input.
quote_count=$(tr -cd '\0' <"$cache/quote_files" | wc -c)
quote_bytes=$( (cd "$full" && xargs -0 stat -c %s <"$cache/quote_files") | awk '{ s += $1 } END { print s }')
per_reader=$(((quote_count + readers - 1) / readers))
read_quotes() {
  timed sh -c 'cd "$1" && xargs -0 -P "$2" -n "$3" cat <"$4" >/dev/null' sh "$full" "$readers" "$per_reader" \
    "$cache/quote_files"
}
sample=/dev/null compute "$full"
sample=/dev/null read_quotes
: >"$cache/compute" && : >"$cache/read"
for i in $(seq "$pairs"); do
  sample=$cache/read read_quotes
  sample=$cache/compute compute "$full"
done
paste -d' ' "$cache/compute" "$cache/read" | awk '{ print $1 / $4 }' >"$cache/ratio"
ratio=$(median "$cache/ratio" 1)
hash_default=$(hash_output "$full")
sample=/dev/null LV_THREADS=1 compute "$full"
hash_one=$(hash_output "$full")
sample=/dev/null LV_THREADS=8 compute "$full"
hash_eight=$(hash_output "$full")

# 5: the chart batch over the computed root; the program takes the median.
chart_ms=0 chart_bytes=0
if [ -z "$compute_only" ]; then
  "${pin[@]}" "$build/tools/bench_chart" --root "$full" --runs 30 >"$cache/chart.log"
  chart_ms=$(awk '/warm median/ { print $3 }' "$cache/chart.log")
  chart_bytes=$(awk '/reply/ { print $4 }' "$cache/chart.log")
fi

row() { # label sample-file goal
  printf '| %-44s | %7.3f s | %6.2f s | %5.0f MiB | %s |\n' "$1" "$(median "$2" 1)" "$(median "$2" 2)" \
    "$(echo "$(median "$2" 3) / 1024" | bc -l)" "$3"
}
echo
echo "| job                                          |    wall   |   cpu    |   peak    | goal |"
echo "|----------------------------------------------|-----------|----------|-----------|------|"
row "lvtool compute (RunFull)" "$cache/compute" "≤ 3 × the read below, ≤ 256 MiB"
row "read its quote folder: $readers cats, $(echo "$quote_bytes / 1000000" | bc) MB" "$cache/read" "—"
if [ -z "$compute_only" ]; then
  row "lvtool import-day, full vipdoc, empty root" "$cache/import_full" "≤ 0.4 s"
  row "import again, nothing new" "$cache/import_again" "≤ 0.05 s"
  row "import, one new day per instrument" "$cache/import_one" "≤ 0.08 s"
  printf '| %-44s | %6.1f ms |        — |         — | %s |\n' \
    "bench_chart, 40 selections, $(echo "$chart_bytes / 1000000" | bc -l | xargs printf '%.1f') MB, warm" "$chart_ms" "≤ 10 ms"
fi
echo
printf 'RunFull ÷ read: %.2f × (median of %d interleaved pairs; %d files; goal ≤ 3 ×)\n' "$ratio" "$pairs" "$quote_count"
echo "containers of a full run: $hash_default (default workers), $hash_one (1 thread), $hash_eight (8 threads)"
echo "quote files after the full import: $import_hash; after the one-day import: $oneday_hash (they must agree)"
if [ "$hash_one" != "$hash_eight" ] || [ "$hash_one" != "$hash_default" ]; then
  echo "OUTPUT DIFFERS BETWEEN THREAD COUNTS" >&2
  exit 1
fi
[ "$import_hash" = "$oneday_hash" ] || { echo "THE ONE-DAY IMPORT DIFFERS FROM THE FULL ONE" >&2; exit 1; }
