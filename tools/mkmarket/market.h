// A seeded synthetic market in the terminal's on-disk form, for tests,
// benchmarks and the demo: day files under vipdoc, the stock list, and
// optionally the quote folder hqdata as an import would have left it.
//
// The same options give the same bytes on every run and machine: every
// instrument draws from a generator seeded by the seed and its own code, and
// nothing reads the wall clock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/date.h"
#include "common/error.h"

namespace mkmarket {

namespace fs = std::filesystem;

struct Options {
  fs::path out;
  std::uint64_t seed = 1;
  int stocks = 5000;
  int years = 5;        // history of sectors, ETFs and stocks
  int indexYears = 0;   // history of the indexes; 0 means `years`
  lv::Date today{2026, 12, 18};
  bool hqdata = false;  // also write hqdata/ and its list files
};

inline constexpr int kMaxStocks = 30000;
inline constexpr int kMaxYears = 40;

// The shared trading calendar: the weekdays from `first` to `last` without
// the seeded holidays around new year, the spring festival, Qingming, labour
// day, the dragon-boat and mid-autumn festivals and national day. `last` is a
// trading day whenever it is a weekday, so a run ends on the day it names.
// A year's holidays depend only on the seed and the year.
std::vector<lv::Date> tradingCalendar(std::uint64_t seed, lv::Date first, lv::Date last);

// The stocks' codes, ascending, and the board of each (an index into the
// boards: Shanghai main board, STAR market, Shenzhen main board, ChiNext,
// Beijing). The boards' first ranges hold 14,999 stocks; only a market
// larger than that draws codes from their further ranges too, so that a
// smaller one keeps the codes (and so the bytes) it has always had. Fails
// when the boards open by options.today cannot hold options.stocks.
lv::Result<std::vector<std::string>> stockCodes(const Options& options, std::vector<int>& boardOf);

// Writes the whole market below options.out (which should be empty: quote
// files are only appended to, so an old hqdata would keep its rows).
lv::Status writeMarket(const Options& options);

}  // namespace mkmarket
