// The sector chip (holding-cost) distribution: for every sector pool, day by
// day from 20240101, how the pool's traded value is spread over price levels,
// how much of it sits below the close, how wide the main band around the mean
// cost is, and how much the distribution moved since the day before.
//
// The price series is the pool's own 881 sector index, or for a merged pool
// an equal-weight composite of the 881 indexes of its sectors; the turnover
// comes from the index's traded amount and the float market value of the
// pool's member stocks. One table per pool in the fund-data folder:
//
//   chip_sector_<pool>.csv
//   日期,开盘,最高,最低,收盘,成交额,流通市值,换手率,获利比例,集中度,D值,主区间下界,主区间上界
//
// Dates are YYYYMMDD; 换手率 holds the smoothed and clamped rate of the day.
// Every run recomputes every pool from the start date and replaces its table
// whole; a pool that is skipped keeps the table of an earlier run.
#pragma once

#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/engine/compute_engine.h"
#include "common/error.h"
#include "common/json.h"
#include "core/config/config.h"

namespace lv::funddata {

namespace fs = std::filesystem;

inline constexpr std::string_view kChipHeader =
    "日期,开盘,最高,最低,收盘,成交额,流通市值,换手率,获利比例,集中度,D值,主区间下界,主区间上界";
// Bars and stock closes dated before this are not read.
inline constexpr std::string_view kChipStartDate = config::kChipStartDate;
inline constexpr double kChipRangeMargin = 0.06;  // of the price range, below and above it
inline constexpr double kChipRateFloor = 0.002;
inline constexpr double kChipRateCap = 0.15;
inline constexpr double kChipDaySpread = 1.1;       // × the day's range: the triangle's half-width
inline constexpr double kChipWindowHalfWidth = 0.5;  // × the day's range, beyond low and high
inline constexpr double kChipCompositeBase = 1000;
inline constexpr int kChipConcurrentPools = 4;
inline constexpr std::string_view kMergedPoolPrefix = "MERGED_";

struct chipIndexBar {
  std::string Date;  // YYYYMMDD
  double Open = 0;
  double High = 0;
  double Low = 0;
  double Close = 0;
  double Amount = 0;  // as stored in the quote file (yuan)
};

struct chipSectorRow {
  std::string Date;
  double Open = 0;
  double High = 0;
  double Low = 0;
  double Close = 0;
  double Amount = 0;
  double FloatCap = 0;  // float market value of the members that day, yuan
  double Turnover = 0;  // the smoothed, clamped rate
  double ProfitRatio = 0;
  double Concentration = 0;
  double D = 0;
  double BandL = 0;
  double BandH = 0;
};

// ---- quotes ----

// The bars of one 881 index file from the start date on, in date order (a
// stable sort, so bars of one date keep their file order). Lines need seven
// comma-separated fields; unreadable prices count 0; bars without a positive
// close are dropped. No bar is an error naming the path.
Result<std::vector<chipIndexBar>> loadSectorIndexDaily(const fs::path& path);

// The equal-weight composite of the 881 indexes `codes` in `folder`: on every
// date of the union of their dates, the mean return of each price against the
// component's previous close, chained from 1000; the amount is the sum over
// the components trading that day. A date on which no component has a
// previous close carries the last level for all four prices. Components that
// cannot be read are left out; none left is an error.
Result<std::vector<chipIndexBar>> buildMergedIndexKLine(const fs::path& folder, const std::vector<std::string>& codes);

// Quote file name of a stock ("SH#600000.txt"), by the same market rule the
// importers name the files with.
std::string stockFileOf(std::string_view code);

// Closes of a stock by YYYYMMDD date from the start date on; a later line of
// a date replaces an earlier one. A file that cannot be read gives no closes.
std::map<std::string, double> loadStockDailyCloses(const fs::path& folder, std::string_view code);

// ---- the distribution ----

// The fitted value at the last point of the least-squares line through
// values[i] at x = i; the mean when the line is undefined, the value itself
// for one value, 0 for none.
double chipRegression(std::span<const double> values);

struct chipBand {
  double low = 0;
  double high = 0;
};
// mu ∓ k·sigma of the distribution over the level prices base + (i + 0.5)·step.
chipBand chipBandMuSigma(const std::vector<double>& dist, double base, double step, double k);

// The price levels: n levels of width `step` from `base`, over the bars'
// lowest low to highest high (widened to one when they are equal) and a
// margin on both sides.
struct chipGrid {
  double base = 0;
  double step = 0;
  int n = 0;
  double price(int i) const { return base + (i + 0.5) * step; }
};
chipGrid chipGridOf(const std::vector<chipIndexBar>& bars, int n);

struct chipParams {
  int bins = 0;     // n, the number of price levels
  int regWin = 0;   // W, days in the turnover regression
  double k = 0;     // band width in standard deviations
};
// ChipBins, ChipRegWin and ChipK as they are set now.
chipParams currentChipParams();

// The rows of one pool, one per bar (bars in date order); the members' closes
// are read from `stockFolder`.
std::vector<chipSectorRow> computeChipRows(const std::vector<chipIndexBar>& bars, const fs::path& stockFolder,
                                           const std::set<std::string>& members,
                                           const std::unordered_map<std::string, double>& floatShares,
                                           const chipParams& params = currentChipParams());

Status writeChipSectorCSV(const fs::path& plainPath, const std::vector<chipSectorRow>& rows);

// ---- the run ----

// What the chip step reads besides the quote root.
struct ChipSources {
  // The pool list, each entry an object with `name` and `code` (MERGED_<name>
  // for a merged pool), as the reference routes serve it.
  std::vector<json> poolList;
  // The pool tables with the members; empty: <quote root>/sector/pool.
  fs::path poolDir;
  // Where the pools written are counted; empty: whatever the fund-data
  // progress slot holds when the run starts.
  engine::FundProgress progress{};
  // The stock files of the run, read once for every step (none when not
  // valid or null), held for the step by the lease it is given; those they
  // do not hold are read here. The pools' other inputs are read while they
  // are still being read.
  std::shared_future<const data::StockQuotes*> quotes{};
  // When given, nothing is written and no file changed until it holds a
  // value: true, and the run goes on to write; false, and it ends there,
  // failed, having written nothing. The pools are computed meanwhile.
  std::shared_future<bool> mayWrite{};
  // When given, a folder (made here when needed) on the fund-data folder's
  // file system: a table replaced is moved into it instead of being taken
  // off the disk, for the caller to remove later.
  fs::path replacedAside{};
};

// The percent reported when the (m + 1)-th of `total` tables is written.
int chipProgressPercent(int m, int total);

// Computes and writes the chip table of every pool, four pools at a time.
// Pools of the same name are one pool: their members and their indexes
// together. A pool that cannot be computed is skipped; the run fails only
// when an input cannot be loaded or no table at all was written. `lease`,
// the hold on `sources.quotes`, is given back once they are read no more,
// before the last tables are written.
Status updateChipData(const fs::path& quoteRoot, const ChipSources& sources, data::QuotesLease lease = {});

// The compute engine's chip step over a pool list loader (data root -> list);
// the data root is the quote root's parent, which holds `config`. Progress
// goes to the callback the engine passes.
engine::ChipStep chipStep(std::function<std::vector<json>(const fs::path& dataRoot)> loadPoolList);

}  // namespace lv::funddata
