#!/usr/bin/env bash
# How a full computation grows with the market: synthetic markets of 10,000
# and 20,000 stocks (five years; 128 sectors, 116 ETFs and 25 indexes of 20
# years, as in the full-scale market of bench_speed.sh), each made once per
# cache folder with its quote folder, and lvtool compute over each (pools
# already there, after one run of each that builds them and fills the
# caches), pinned to the CPUs of LV_BENCH_CPUS (default 0-7). The two sizes
# are run in PAIRS interleaved pairs (default 5), so that the drift of a
# shared machine through the day falls on both alike. Prints the medians of
# wall time, CPU time and peak memory of each size, and the larger market's
# figures over the smaller one's: as the medians' ratio and as the median of
# the pairs' ratios. Goal: CPU ≤ 2.2 × and peak memory ≤ 2 × for twice the
# stocks.
#
#   tools/bench_scale.sh [BUILD_DIR] [CACHE_DIR]
#
# SMALL and LARGE (default 10000 and 20000) change the two sizes. Takes some
# 3 GB of disk in the cache folder for the default sizes.
set -euo pipefail
build=${1:-build}
cache=${2:-${TMPDIR:-/tmp}/lanvuedesk-bench-scale}
pairs=${PAIRS:-5}
small=${SMALL:-10000}
large=${LARGE:-20000}
cpus=${LV_BENCH_CPUS:-0-7}
today=2026-12-18
pin=()
if command -v taskset >/dev/null; then pin=(taskset -c "$cpus"); fi

. "$(dirname "$0")/bench_lib.sh"
mkdir -p "$cache"
for n in "$small" "$large"; do
  bench_market "$build" "$cache/market$n" hqdata "$n"
  [ -d "$cache/root$n" ] || bench_root "$cache/market$n" "$cache/root$n"
done

# Runs one computation of the market of $1 stocks pinned under /usr/bin/time;
# appends "wall cpu peak_kib" to the file named by $2 and fails when the
# computation does not end done.
compute() {
  local n=$1 log=$cache/time.log start end
  start=$(date +%s%N)
  if ! /usr/bin/time -f '%U %S %M' -o "$log" "${pin[@]}" "$build/tools/lvtool" compute --root "$cache/root$n" \
    --today "$today" >"$cache/out.log" 2>"$cache/err.log"; then
    echo "failed: compute of $n stocks" >&2
    tail -n 5 "$cache/err.log" "$cache/out.log" >&2
    exit 1
  fi
  end=$(date +%s%N)
  tail -n 1 "$cache/out.log" | grep -q '"step":"done"' || { echo "$n stocks: did not end done" >&2; tail -n 3 "$cache/out.log" >&2; exit 1; }
  awk -v ns="$((end - start))" '{ printf "%.4f %.3f %d\n", ns / 1e9, $1 + $2, $3 }' "$log" >>"$2"
}

# Column i (1 wall, 2 cpu, 3 peak KiB) of a sample file, its median.
median() { awk -v c="$2" '{ print $c }' "$1" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "pairs: $pairs, pinned to CPUs $cpus; load average $(cut -d' ' -f1-3 /proc/loadavg)" >&2
compute "$small" /dev/null
compute "$large" /dev/null
: >"$cache/small" && : >"$cache/large"
for i in $(seq "$pairs"); do
  compute "$small" "$cache/small"
  compute "$large" "$cache/large"
done
paste -d' ' "$cache/large" "$cache/small" | awk '{ print $1 / $4, $2 / $5, $3 / $6 }' >"$cache/ratio"

row() { # label sample-file
  printf '| %-22s | %7.3f s | %6.2f s | %5.0f MiB |\n' "$1" "$(median "$2" 1)" "$(median "$2" 2)" \
    "$(echo "$(median "$2" 3) / 1024" | bc -l)"
}
echo
echo "| lvtool compute         |    wall   |   cpu    |   peak    |"
echo "|------------------------|-----------|----------|-----------|"
row "$small stocks" "$cache/small"
row "$large stocks" "$cache/large"
ratio_of_medians() { echo "$(median "$cache/large" "$1") / $(median "$cache/small" "$1")" | bc -l; }
printf '| %-22s | %7.2f × | %6.2f × | %7.2f × |\n' "ratio of the medians" "$(ratio_of_medians 1)" \
  "$(ratio_of_medians 2)" "$(ratio_of_medians 3)"
printf '| %-22s | %7.2f × | %6.2f × | %7.2f × |\n' "median of pair ratios" "$(median "$cache/ratio" 1)" \
  "$(median "$cache/ratio" 2)" "$(median "$cache/ratio" 3)"
echo
printf '%s stocks ÷ %s: CPU %.2f ×, peak %.2f × (medians of %d interleaved pairs; goal ≤ 2.2 × and ≤ 2 ×)\n' \
  "$large" "$small" "$(median "$cache/ratio" 2)" "$(median "$cache/ratio" 3)" "$pairs"
