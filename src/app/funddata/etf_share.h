// ETF shares outstanding per fund and day, kept in etf_share.csv of the
// fund-data folder for the funds of etf/etflist.csv.
//
// Shanghai funds come from the exchange's query service, one request per
// weekday, four days at a time; Shenzhen funds (codes beginning "15") from
// the exchange's report download, one xlsx workbook per window of up to
// five months, one window after another. A row is identified by its date and
// code: a pair already in the table is never added again, whichever side
// brings it, and rows are appended in the order they arrive, so the table is
// grouped by run, not sorted.
//
// A failed Shanghai day or Shenzhen window fails the step (the caller then
// writes no done marker), while what the other days brought is still kept.
// The Shanghai side continues after its latest stored day only while the
// done marker exists; the Shenzhen side continues after its latest stored
// day, so a failed window is where the next run starts.
#pragma once

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app/funddata/fund_env.h"
#include "app/funddata/fund_http.h"
#include "app/funddata/fund_store.h"
#include "common/error.h"

namespace lv::funddata {

// The first day of the share history.
inline constexpr std::string_view kEtfShareHistoryStart = "20240101";
// Stored Shenzhen rows reaching back to this day count as the whole history
// (the first trading day of 2024 is 20240102).
inline constexpr std::string_view kSzseHistoryMark = "20240103";
inline constexpr std::string_view kSzseCodePrefix = "15";
inline constexpr int kSseDayWorkers = 4;
inline constexpr int kSzseWindowMonths = 5;
// After each Shanghai day before its worker moves on; after each Shenzhen window.
inline constexpr std::chrono::milliseconds kSseDayPause{100};
inline constexpr std::chrono::milliseconds kSzseWindowPause{200};

struct sseScaleItem {
  std::string Code;  // as the service sent it
  double Share = 0;  // units
};

struct szseScaleItem {
  std::string Date;  // YYYYMMDD
  std::string Code;
  double Share = 0;  // units
};

// The codes of the ETF list; a reply's code is kept only when listed.
using EtfCodeFilter = std::unordered_set<std::string>;

// The codes of an ETF list file. A list that cannot be read, or holds no
// code, is an error: the table is restricted to the listed funds, and a list
// caught half-written must not let every fund of both exchanges in for good.
Result<EtfCodeFilter> loadEtfCodeFilter(const fs::path& etfListPath);

// ---- Shanghai ----

// The query of one day (YYYYMMDD).
std::vector<QueryParam> sseScaleQuery(std::string_view date8);
// Only `result` is read: a list of records with SEC_CODE (a text) and
// TOT_VOL (in 10,000 units: a number, a text holding one, or null; anything
// that is not a number reads as 0). Records without a code are passed over;
// a missing or null `result` is a day without funds.
Result<std::vector<sseScaleItem>> decodeSseScaleReply(std::string_view body);
// One day's funds. A raised `stop` fails before the request.
Result<std::vector<sseScaleItem>> fetchSSEScale(std::stop_token stop, const std::string& date8,
                                                const FundFetchEnv& env = {});
// Appends the Shanghai funds of every weekday from `from` to `end` to
// `rows`. A failed day adds a diagnostic and fails the step with the count
// of failed days; the rows of the other days are appended all the same.
Status updateShareSSE(std::vector<etfShareRow>& rows, const EtfCodeFilter& filter, const std::string& from,
                      const std::string& end, const FundFetchEnv& env = {});

// ---- Shenzhen ----

struct DateWindow {
  std::string start;  // YYYYMMDD
  std::string end;
  bool operator==(const DateWindow&) const = default;
};

// Windows of five months (the last one cut at `end`) from `start` to `end`,
// each starting the day after the one before ends. None when either date is
// not a valid YYYYMMDD date or `start` is after `end`.
std::vector<DateWindow> szseWindows(std::string_view start, std::string_view end);
// Where the Shenzhen side starts for stored rows and an end date: the day
// after its latest stored day, or the history start when it has no day or
// does not reach back to the history mark; "" when it is up to date.
std::string szseFetchStart(const std::vector<etfShareRow>& rows, std::string_view end);

// The `random` parameter: the time's nanoseconds since 1970 modulo 100,000,
// divided by 100,000, with five decimals ("0.43210").
std::string szseRandomParam(std::chrono::system_clock::time_point now);
// The query of one window (dates YYYYMMDD).
std::vector<QueryParam> szseScaleQuery(std::string_view start8, std::string_view end8, std::string random);
// The items of a workbook's rows: the first row is the header, where
// "日期", "基金代码" and "基金份额" (or "基金规模(份)") name the columns, the
// rightmost cell counting when a text occurs twice.
Result<std::vector<szseScaleItem>> szseItemsFromRows(const std::vector<std::vector<std::string>>& rows);
// One window's funds.
Result<std::vector<szseScaleItem>> fetchSZScale(const std::string& start8, const std::string& end8,
                                                const FundFetchEnv& env = {});
// Appends the Shenzhen funds of every window up to `end` to `rows`. The walk
// stops at the first window that fails, with a diagnostic and an error, so
// no window after a hole is stored and the next run starts at the hole.
Status updateShareSZSE(std::vector<etfShareRow>& rows, const EtfCodeFilter& filter, const std::string& end,
                       const FundFetchEnv& env = {});

// ---- the step ----

// Brings etf_share.csv of the fund-data folder up to `end` (YYYYMMDD); the
// ETF list comes from the folder's parent, the quote root. When a side
// fails, the error is "沪:<Shanghai error> 深:<Shenzhen error>", "<nil>"
// standing for a side that did not fail.
Status updateEtfShare(const fs::path& folder, const std::string& end, const FundFetchEnv& env = {});

}  // namespace lv::funddata
