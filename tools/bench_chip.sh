#!/usr/bin/env bash
# Chip-step benchmark at full scale: the synthetic market of 5,000 stocks
# (5 years; indexes 20), pools built by a pool refresh (42 pools of up to 50
# stocks), then
#  - the chip step alone (lvtool fund-chip), median of CHIP_RUNS runs;
#  - the full computation with and without the chip step (lvtool compute and
#    compute --no-chip, taken in turns), median wall time of FULL_RUNS each.
# Everything runs on the CPUs of LV_BENCH_CPUS (default 0-7) when taskset is
# there.
#
#   tools/bench_chip.sh [BUILD_DIR] [CACHE_DIR]
set -euo pipefail
build=${1:-build}
cache=${2:-${TMPDIR:-/tmp}/lanvuedesk-bench-chip}
market=$cache/market
root=$cache/root
chip_runs=${CHIP_RUNS:-9}
full_runs=${FULL_RUNS:-5}
pin=()
if command -v taskset >/dev/null; then pin=(taskset -c "${LV_BENCH_CPUS:-0-7}"); fi

. "$(dirname "$0")/bench_lib.sh"
bench_market "$build" "$market"
bench_root "$market" "$root"
"$build/tools/lvtool" refresh-pools --root "$root" --today 2026-12-18 >/dev/null 2>&1 ||
  { echo "refresh-pools failed" >&2; exit 1; }

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

"${pin[@]}" "$build/tools/lvtool" fund-chip --root "$root" --repeat "$chip_runs" >"$cache/chip.json" 2>/dev/null ||
  { echo "fund-chip failed" >&2; cat "$cache/chip.json" >&2; exit 1; }
python3 - "$cache/chip.json" <<'EOF'
import json, sys
r = json.load(open(sys.argv[1]))
pools = r["pools"]
written = sum(1 for p in pools.values() if p.get("rows"))
runs = " ".join("%.3f" % s for s in r["seconds"])
print("chip step: median %.3f s over %d runs (%s); %d pools, %d tables written, rows per table %s"
      % (r["median_seconds"], len(r["seconds"]), runs, len(pools), written,
         sorted({p.get("rows", 0) for p in pools.values()})))
EOF

full() {
  local start end
  start=$(date +%s.%N)
  "${pin[@]}" "$build/tools/lvtool" compute --root "$root" --today 2026-12-18 "$@" >"$cache/records.jsonl" 2>/dev/null
  end=$(date +%s.%N)
  tail -n 1 "$cache/records.jsonl" | grep -q '"step":"done"' || { echo "compute $*: did not end done" >&2; exit 1; }
  echo "$end - $start" | bc -l
}

# One run of each first, so both measured series start from warm caches.
full >/dev/null
full --no-chip >/dev/null
with=()
without=()
for _ in $(seq "$full_runs"); do
  with+=("$(full)")
  without+=("$(full --no-chip)")
done
w=$(printf '%s\n' "${with[@]}" | median)
wo=$(printf '%s\n' "${without[@]}" | median)
printf 'full computation with chip step:    median %.2f s (%s)\n' "$w" "$(printf '%.2f ' "${with[@]}")"
printf 'full computation without chip step: median %.2f s (%s)\n' "$wo" "$(printf '%.2f ' "${without[@]}")"
echo "$w $wo" | awk '{ printf "chip step adds %.1f %% to the full computation\n", ($1 / $2 - 1) * 100 }'
