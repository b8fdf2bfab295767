#!/bin/sh
# The computed synthetic market the browser and window tests run the real
# program on, made once per build folder:
#
#   make_market.sh ROOT MKMARKET LVTOOL FAKE_FUNDDATA_SERVER
#
# Quotes and the full computation (with its chip tables), then the margin,
# ETF share and split tables the background synchronisation of an import
# would fetch, here from the loopback fakes of the market-data services that
# LANVUE_FUNDDATA_BASE names. The margin step reads the pools where an import
# leaves them; it is lent the computation's pools for that, and they go again
# afterwards, so the catalogue and the pool state the tests see stay those of
# a computed root that never refreshed its pools.
set -eu
root=$1 mkmarket=$2 lvtool=$3 fake=$4
today=2026-12-18
# Named after what the recipe makes, so a market made by an older recipe in
# an existing build folder is made again.
made="$root/.made-with-funddata"
[ -f "$made" ] && exit 0
rm -rf "$root"
"$mkmarket" --out "$root" --stocks 300 --years 6 --hqdata >/dev/null
"$lvtool" compute --root "$root" --today "$today" >/dev/null 2>&1

url_file="$root/.funddata.url"
"$fake" --market "$root" --url-file "$url_file" >/dev/null &
fake_pid=$!
trap 'kill $fake_pid 2>/dev/null || true' EXIT
tries=0
until [ -s "$url_file" ]; do
  tries=$((tries + 1))
  if [ $tries -gt 200 ] || ! kill -0 $fake_pid 2>/dev/null; then
    echo "the fake market-data services did not start" >&2
    exit 1
  fi
  sleep 0.05
done
LANVUE_FUNDDATA_BASE=$(cat "$url_file")
export LANVUE_FUNDDATA_BASE
end=$(echo "$today" | tr -d -)
cp -r "$root/source/sector/pool" "$root/hqdata/sector/pool"
"$lvtool" fund-margin --root "$root/hqdata" --end "$end" >/dev/null
rm -rf "$root/hqdata/sector/pool"
"$lvtool" fund-etf --root "$root/hqdata" --end "$end" >/dev/null
"$lvtool" fund-splits --root "$root/hqdata" >/dev/null
rm -f "$url_file"
touch "$made"
