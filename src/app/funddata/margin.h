// Margin data: the financing balance, purchases and repayments of every
// trading day, for the whole market (margin_market.csv) and summed over the
// sample stocks of every sector pool (margin_sector_<pool>.csv), fetched per
// stock and day from the Eastmoney report interface.
//
// A run fetches the weekdays after the stored tables up to an end date, four
// days at a time, pages through each day, drops a day whose disclosure looks
// incomplete, and merges the days into the tables by date: a missing day is
// inserted in its place, a stored day is never overwritten, so a day that
// failed is picked up by a later run that covers it again. Pools without any
// history are back-filled from the first day of the history.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/funddata/fund_env.h"
#include "app/funddata/fund_http.h"
#include "app/funddata/fund_store.h"
#include "common/error.h"

namespace lv::funddata {

// The first day of the margin history.
inline constexpr std::string_view kMarginHistoryStart = "20240101";
inline constexpr int kMarginPageSize = 500;
inline constexpr int kMarginDayWorkers = 4;
// Between the pages of a day, and after each day before its worker moves on.
inline constexpr std::chrono::milliseconds kMarginPause{100};
// A day that keeps paging for longer than this is given up.
inline constexpr std::chrono::seconds kMarginDayBudget{30};

struct marginSectorPool {
  std::string Name;               // as in the pool list
  std::set<std::string> Codes;    // six characters, upper case
};

// ---- one day ----

// The query of one page of one day (date YYYYMMDD).
std::vector<QueryParam> marginPageQuery(std::string_view date8, int page, int pageSize);

// One decoded reply: `hasResult` is false when `result` is missing or null.
struct MarginReply {
  bool hasResult = false;
  std::vector<marginStockRow> records;  // every record, with or without a code
  long long count = 0;
};
// Amounts may be numbers, texts holding a number literal, or null/missing
// (0); any other text, or a code that is not a text, fails the reply.
Result<MarginReply> decodeMarginReply(std::string_view body);

// Every record of a day over all pages; no row (and no error) when the day
// has none, as on a holiday or a day not yet published.
Result<std::optional<marginDayRow>> fetchMarginDay(std::stop_token stop, const std::string& date,
                                                   const FundFetchEnv& env = {});
// Records published for a day; 0 for an empty date and on any failure.
long long fetchMarginCount(const std::string& date, const FundFetchEnv& env = {});
// The nearest earlier Monday to Friday of a valid YYYYMMDD date, else "".
std::string prevTradeDate(std::string_view date);
// A day whose record count fell below 85 % of the previous weekday's was
// caught while the source was still publishing; without a previous count
// there is nothing to compare.
bool marginDayComplete(const marginDayRow& day);

// ---- pools ----

// The sector pools of <quote root>/sector/pool with their member codes. Pools
// whose member table cannot be read, that have no code, or whose name could
// not be a file name of the fund folder are left out; pools of the same name
// are one pool with the codes of all of them.
Result<std::vector<marginSectorPool>> loadMarginSectorPools(const fs::path& quoteRoot);
// The same from any pool folder (the served mirror <output root>/sector/pool
// holds the same tables).
Result<std::vector<marginSectorPool>> loadSectorPoolsFrom(const fs::path& poolDir);

// One row per pool, in pool order, with the three amounts of the stocks the
// pool holds (codes cut at a "." that is not the first character, trimmed,
// upper case; codes shorter than six bytes count nowhere).
std::vector<marginDayRow> aggregateMarginStocks(const std::vector<marginStockRow>& stocks,
                                                const std::vector<marginSectorPool>& pools);

// ---- the run ----

struct MarginUpdateResult {
  bool poolsLoaded = false;  // the sector pools could be loaded
  Status status;
};

// Brings margin_market.csv and every margin_sector_<pool>.csv of the
// fund-data folder up to `end` (YYYYMMDD). The pools come from the folder's
// parent, the quote root.
MarginUpdateResult updateMarginData(const fs::path& folder, const std::string& end, const FundFetchEnv& env = {});

}  // namespace lv::funddata
