// One descriptor per family of computed tables: its file name, or the pattern
// of the names of its tables (one per index or per pool); the kind whose
// folders hold it; and its columns where the display configuration names
// them. The generators name their files and write those headers from here,
// the display configuration names its data files and fields from here, and
// the local source finds the kind of the table a page asks for here.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/csv.h"
#include "core/layout/served_layout.h"

namespace lv::layout {

// A table of one fixed name.
struct Table {
  Kind kind;
  std::string_view name;
  // A name a page asks for that begins with this, compared lower-cased, is
  // looked for among this kind's tables. It may be wider than the table's
  // own name: every name beginning "market_" goes to the market tables,
  // whether a generator writes it or a hand placed it there.
  std::string_view lookupPrefix;
  std::span<const std::string_view> columns = {};

  std::string fileName() const { return std::string(name); }
};

// A table per member, named prefix + member + suffix: an index by its code,
// a pool by the file-name form of its name.
struct TableFamily {
  Kind kind;
  std::string_view prefix;
  std::string_view suffix;
  std::string_view lookupPrefix;  // as for Table
  std::span<const std::string_view> columns = {};

  std::string fileName(std::string_view member) const;
};

// --- index --------------------------------------------------------------------

// tradeDate, then indexCloseColumn of each index of the index list.
inline constexpr std::string_view kIndexRhythmCompareColumns[] = {"tradeDate"};
inline constexpr Table kIndexRhythmCompare{Kind::index, "index_rhythm_compare.csv", "index_",
                                           kIndexRhythmCompareColumns};
std::string indexCloseColumn(std::string_view code);  // t_<code>_cp
inline constexpr Table kIndexCorr60d{Kind::index, "index_corr_60d.csv", "index_"};

inline constexpr std::string_view kTurnoverRhythmColumns[] = {
    "tradeDate",           "curIndex",        "endSLRUPPrice", "endUPDifMeanPrice",
    "endDownDifMeanPrice", "endSLRDOWNPrice", "upMeanDevPct"};
inline constexpr TableFamily kTurnoverRhythm{Kind::index, "turnover_rhythm_", ".csv", "turnover_",
                                             kTurnoverRhythmColumns};
// With every window covered. The two columns of a window that the index's
// history does not cover are left out.
inline constexpr std::string_view kIndexMonthlyCalendarColumns[] = {
    "month",    "upProb20",      "avgChange20", "upProb10",   "avgChange10",
    "upProb5",  "avgChange5",    "coverageStart", "coverageEnd", "coverageDays"};
inline constexpr TableFamily kIndexMonthlyCalendar{Kind::index, "index_monthly_calendar_", ".csv", "index_",
                                                   kIndexMonthlyCalendarColumns};
inline constexpr std::string_view kWaveBandColumns[] = {
    "indexCode", "indexName", "startDate",     "startPrice",  "endDate",     "endPrice",
    "gainPct",   "duration",  "coverageStart", "coverageEnd", "coverageDays"};
inline constexpr TableFamily kWaveBand{Kind::index, "wave_band_", ".csv", "wave_band_", kWaveBandColumns};

// --- sector -------------------------------------------------------------------

// Every table of a pool begins so.
inline constexpr std::string_view kPoolTablePrefix = "pool_";
inline constexpr std::string_view kPoolFactorColumns[] = {"tradeDate", "thisIndex", "toWeightIndex", "xTOSum",
                                                          "xShiZhiUpFall", "xTOUpFall", "qxxs"};
inline constexpr TableFamily kPoolFactor{Kind::sector, kPoolTablePrefix, "_data1.csv", kPoolTablePrefix,
                                         kPoolFactorColumns};
inline constexpr std::string_view kPoolChannelColumns[] = {
    "tradeDate",         "curIndex",            "endSLRPrice",       "endSLRUPPrice",
    "endSLRDOWNPrice",   "endDownDifMeanPrice", "endUPDifMeanPrice", "upMeanDevPct"};
inline constexpr TableFamily kPoolChannel{Kind::sector, kPoolTablePrefix, "_data2.csv", kPoolTablePrefix,
                                          kPoolChannelColumns};

// The pool builder's tables, which the pool store keeps in the pool folder
// under these names and an extension of its own: the pool list, the pool
// index and each pool's members by its rank.
inline constexpr Table kSectorTopPools{Kind::sector, "sector_top_pools", "sector_top_pools"};
inline constexpr Table kPoolIndex{Kind::sector, "pool_index", kPoolTablePrefix};
inline constexpr TableFamily kPoolMembers{Kind::sector, kPoolTablePrefix, "", kPoolTablePrefix};

// --- market -------------------------------------------------------------------

// tradeDate, then for each index of the index list, in its order, its
// indexChangeColumn, distortionColumn and distortionAbsTrendColumn.
inline constexpr std::string_view kMarketIndexDistortionColumns[] = {"tradeDate"};
inline constexpr Table kMarketIndexDistortion{Kind::market, "market_index_distortion.csv", "market_",
                                              kMarketIndexDistortionColumns};
std::string indexChangeColumn(std::string_view code);         // <code>_index_change
std::string distortionColumn(std::string_view code);          // <code>_distortion
std::string distortionAbsTrendColumn(std::string_view code);  // <code>_distortion_abs_trend
inline constexpr std::string_view kMarketRotationRhythmColumns[] = {"tradeDate", "sectorName", "a10", "a20",
                                                                    "max_a10",   "max_a20",    "b10", "b5"};
inline constexpr Table kMarketRotationRhythm{Kind::market, "market_rotation_rhythm.csv", "market_",
                                             kMarketRotationRhythmColumns};
inline constexpr std::string_view kMarketCapitalFlowColumns[] = {
    "tradeDate",      "totalTurnover",  "turnoverMA5",    "turnoverMA20",   "inflowTop1",
    "inflowAmount1",  "inflowTop2",     "inflowAmount2",  "inflowTop3",     "inflowAmount3",
    "outflowTop1",    "outflowAmount1", "outflowTop2",    "outflowAmount2", "outflowTop3",
    "outflowAmount3", "indexInflowTop", "indexInflowPct", "indexOutflowTop", "indexOutflowPct"};
inline constexpr Table kMarketCapitalFlow{Kind::market, "market_capital_flow.csv", "market_",
                                          kMarketCapitalFlowColumns};
inline constexpr std::string_view kMarketSectorConcentrationColumns[] = {"tradeDate", "totalTurnover", "cr5", "cr10",
                                                                         "top5_names"};
inline constexpr Table kMarketSectorConcentration{Kind::market, "market_sector_concentration.csv", "market_",
                                                  kMarketSectorConcentrationColumns};
// tradeDate, then one column per sector.
inline constexpr std::string_view kMarketSectorShareColumns[] = {"tradeDate"};
inline constexpr Table kMarketSectorShare{Kind::market, "market_sector_share.csv", "market_",
                                          kMarketSectorShareColumns};
// These four, then one column per close date, newest first.
inline constexpr std::string_view kMarketEtfCloseColumns[] = {"industry_group", "code", "name", "last_amount"};
inline constexpr Table kMarketEtfClose{Kind::market, "market_etf_close.csv", "market_", kMarketEtfCloseColumns};
inline constexpr std::string_view kMarketSectorDeviationColumns[] = {"tradeDate", "rank", "sector_name",
                                                                     "deviation_pct", "trend"};
inline constexpr Table kMarketSectorDeviation{Kind::market, "market_sector_deviation.csv", "market_",
                                              kMarketSectorDeviationColumns};

// -------------------------------------------------------------------------------

// The kind of the tables whose names begin as `name` does, compared
// lower-cased; none when no table's name begins so.
std::optional<Kind> kindOfTableName(std::string_view name);

// The header record of a table with described columns; of a wide table, the
// columns its generator follows with one per index, sector or date.
template <class T>
CsvRecord headerOf(const T& table) {
  return CsvRecord(table.columns.begin(), table.columns.end());
}

// The column `name` of a described table. Checked while compiling: a view
// that names a column its table lacks does not build.
template <class T>
consteval std::string_view column(const T& table, std::string_view name) {
  for (std::string_view c : table.columns)
    if (c == name) return c;
  throw "the table has no such column";
}

// The columns from `first` to `last`, both included, in the table's order;
// checked while compiling as column() is.
template <class T>
consteval std::span<const std::string_view> columns(const T& table, std::string_view first, std::string_view last) {
  std::size_t from = table.columns.size();
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    if (table.columns[i] == first) from = i;
    if (table.columns[i] == last && from < table.columns.size()) return table.columns.subspan(from, i - from + 1);
  }
  throw "the table has no such columns in that order";
}

}  // namespace lv::layout
