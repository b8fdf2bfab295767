# Shared by the benchmark scripts: the full-scale synthetic market (5,000
# stocks, 128 sectors, 116 ETFs and 25 indexes; 20 years of indexes, 5 of the
# rest), made once per cache folder, and a fresh data root over it.
#
#   . tools/bench_lib.sh
#   bench_market BUILD_DIR MARKET_DIR [no-hqdata|hqdata] [STOCKS]
#   bench_root MARKET_DIR ROOT_DIR
#
# With no-hqdata only the day files and the stock list are made, for
# benchmarks that import them (the quote folder is a third of a gigabyte).
# STOCKS (default 5000) makes a market of that many stocks instead; give each
# size its own MARKET_DIR.

bench_market() {
  local build=$1 market=$2 hq=--hqdata stocks=${4:-5000}
  [ "${3:-}" = no-hqdata ] && hq=
  if [ ! -f "$market/.done" ]; then
    rm -rf "$market"
    "$build/tools/mkmarket" --out "$market" --stocks "$stocks" --years 5 --index-years 20 $hq >/dev/null
    touch "$market/.done"
  fi
}

bench_root() {
  local market=$1 root=$2
  rm -rf "$root"
  mkdir -p "$root"
  # Nothing rewrites a quote file, so the copy can share them.
  cp -al "$market/hqdata" "$root/hqdata"
}
