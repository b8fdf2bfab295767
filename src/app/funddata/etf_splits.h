// ETF unit splits found in the share table, and the per-industry share
// tables that are adjusted for them.
//
// A split shows as a jump of a fund's share count from one stored day to the
// next. A jump that is undone the next day is a data spike, not a split; one
// whose price does not move the other way by about as much is a real inflow
// or outflow. What passes both tests is kept in the split table:
//
//   etf_split_events.csv      日期,基金代码,拆分比例
//                             20240318,159995,2.0000
//
// The date is the first day with the new count and the ratio the new count
// over the old one, so the price halves after that day for a ratio of 2. The
// industry tables are wide, one column per fund of the industry:
//
//   etf_share_<industry>.csv  日期,159995,512480,512760
//                             20240105,1234,,5678   (512480 has no share that day)
//
// where every share is scaled by the ratios of the fund's later splits, so
// the series has no jump.
//
// A share that is 0, negative or not finite (a service's null stored as 0)
// is missing data: it never takes part in a split and is left out of the
// industry tables.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/funddata/fund_store.h"
#include "common/error.h"

namespace lv::funddata {

// A ratio below this is a drop worth examining, one above the upper bound a
// jump worth examining.
inline constexpr double kSplitLowerBound = 0.55;
inline constexpr double kSplitUpperBound = 1.8;
// After a jump, a next ratio below this marks a one-day spike; after a drop,
// a next ratio above the back-up bound marks a one-day dip.
inline constexpr double kSpikeBackDown = 0.65;
inline constexpr double kSpikeBackUp = 1.5;
// Largest relative difference between the price ratio and the share ratio.
inline constexpr double kSplitPriceTolerance = 0.35;

inline constexpr std::string_view kSplitEventsHeader = "日期,基金代码,拆分比例";

struct etfSplitEvent {
  std::string Date;  // YYYYMMDD, the first day with the new share count
  std::string Code;
  double Ratio = 0;  // share count that day over the count of the previous stored day
  bool operator==(const etfSplitEvent&) const = default;
};

// ---- the ETF quote files ----

// The dated closes of an ETF quote file, as the split check and the net-value
// route read them.
struct EtfCloseFile {
  std::size_t pieces = 0;  // LF-separated pieces (CR LF read as LF), a final empty one included
  std::string title;       // line 1, without its line end
  struct Row {
    std::string Date;  // YYYYMMDD
    double Close = 0;  // finite, above 0
  };
  std::vector<Row> rows;  // from line 3 on, in file order, repeats kept
};

// <ETF price folder>/<market>#<code>.txt, with the market rule of the quote
// files the importers write.
fs::path etfQuotePath(const fs::path& priceFolder, std::string_view code);
// Every trimmed line from line 3 on with at least five comma-separated fields,
// a date in field 1 (normalizeDate8) and a close above 0 in field 5 is a row.
// An error only when the file cannot be read.
Result<EtfCloseFile> readEtfCloseFile(const fs::path& path);

// Close on `date8` over the close on the next later date of the fund's quote
// file; 0 when the file cannot be read or either close is unknown.
double splitNavRatio(const fs::path& priceFolder, std::string_view code, std::string_view date8);

// ---- detection ----

// The splits of every fund of `rows`, sorted by date, then code. A later row
// of a code and date replaces an earlier one. With an empty `priceFolder`
// nothing is checked against prices; a fund without a readable quote file is
// not checked either.
std::vector<etfSplitEvent> detectEtfSplits(const std::vector<etfShareRow>& rows, const fs::path& priceFolder);

// ---- the split table ----

std::string formatSplitEvents(const std::vector<etfSplitEvent>& events);
// etf_split_events.csv of the fund-data folder, events in the given order.
Status writeSplitEvents(const fs::path& folder, const std::vector<etfSplitEvent>& events);
// Every record after the header with at least three fields, a date in the
// first (normalizeDate8), a code (trimmed) in the second and a finite ratio
// above 0 (trimmed) in the third; file order. A container that cannot be read
// leaves the plain CSV to be tried (readFundDataRecordsForDisplay).
Result<std::vector<etfSplitEvent>> readSplitEvents(const fs::path& folder);

// For events sorted by date: element i is the product of the ratios of
// events i to the last, multiplied from the last one backwards. An earlier
// share is multiplied, an earlier price divided, by the factor of the first
// event that still lies ahead of it.
std::vector<double> laterSplitFactors(const std::vector<etfSplitEvent>& events);

// ---- the industry tables ----

// code -> date -> share, for the funds of one industry.
using FundShareSeries = std::map<std::string, std::map<std::string, double>>;
// The text of one industry table: header, then a line per date on which any
// of the funds has a share, dates ascending, codes ascending, each share
// scaled by the ratios of that fund's events dated later than the line.
std::string formatEtfShareIndustryTable(const FundShareSeries& funds, const std::vector<etfSplitEvent>& events);

// What one rebuild did, for the developer tool; the synchronisation ignores it.
struct EtfShareSectorReport {
  std::string stopped;  // why nothing was built, or ""
  std::vector<etfSplitEvent> events;
  std::string eventsError;  // the split table could not be written
  struct Table {
    std::string industry;
    std::string file;  // plain name
    std::size_t funds = 0;
    std::size_t dates = 0;
  };
  std::vector<Table> tables;          // written, in industry byte order
  std::vector<std::string> failures;  // one text per table not written
};

// Rebuilds the split table and every industry table of the fund-data folder
// from its share table and the ETF list and quote files of the folder's
// parent (the quote root). Nothing stops it but a missing ETF list or an
// empty share table: a table that cannot be written is passed over.
EtfShareSectorReport buildEtfShareSectorFiles(const fs::path& folder);

}  // namespace lv::funddata
