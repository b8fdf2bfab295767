// Chart records for the generic chart cards: one computed table turned into a
// category axis and its series. Everything here works on tables it is handed,
// so it is free of files and of the service.
//
// Tables are records of text fields, header first; rows may be of any length.
// A header name is looked up with its enclosing double quotes removed, and a
// name that occurs twice resolves to its later column. A column the header
// lacks is missing: a missing x column gives a chart without axis and series,
// a missing value column gives no series for it.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/engine/display_config.h"
#include "common/csv.h"
#include "common/json.h"

namespace lv::chart {

struct chartSeries {
  std::string name;
  std::string type;
  std::vector<double> data;
  std::string color;    // left out of the JSON when empty
  bool dashed = false;  // left out of the JSON when false
};

struct chartData {
  std::string func_id;
  std::string func_name;
  std::string chart_type;
  std::vector<std::string> x_axis;
  std::vector<chartSeries> series;
  std::string unit;
  // The pages read an absent axis as null. Only the records that stand in for
  // a chart that could not be built send their empty lists as [].
  bool emptyListsAsArrays = false;
};

// Keys in the order func_id, func_name, chart_type, x_axis, series, unit. A
// list without elements is null (but see emptyListsAsArrays). A value that is
// not finite is written as null: JSON has no spelling for it and the chart
// library draws a null as a gap.
ordered_json toJson(const chartSeries& s);
ordered_json toJson(const chartData& c);
// The same text as encoding toJson(c), written straight into `out`; the
// chart batch writes thousands of points per chart.
void appendChartJson(std::string& out, const chartData& c);
// About the length of that text, for reserving room in front.
std::size_t chartJsonSizeHint(const chartData& c);

// The longest leading number of the trimmed text (sign, digits, point,
// exponent; also NaN and Inf); 0 when the text does not begin with one.
double parseFloat(std::string_view text);

// Header name (quotes removed) -> column; later duplicates win.
using HeaderMap = std::map<std::string, std::size_t, std::less<>>;
HeaderMap buildHeaderMap(const CsvTable& records);

// A table as the chart functions read it: its records, its header map, and
// the numbers of its columns (parseFloat of every cell), each column read on
// first use and then kept. The pages ask for the same tables again and
// again, and reading their cells as numbers cost as much as the rest of a
// chart, so the chart routes keep one of these per table the local source
// hands out. Safe to share between threads. It refers to `records`, which
// must outlive it; a plain table converts to one for the length of a call.
class ChartTable {
 public:
  ChartTable(const CsvTable& records);  // implicit: the chart functions take plain tables too
  ChartTable(const ChartTable&) = delete;
  ChartTable& operator=(const ChartTable&) = delete;

  struct Column {
    std::vector<double> value;  // per record, header included; 0 where absent
    std::vector<char> present;  // the record reaches the column
  };

  const CsvTable& records() const { return records_; }
  const HeaderMap& header() const { return header_; }
  const Column& column(std::size_t col) const;

 private:
  const CsvTable& records_;
  const HeaderMap header_;
  mutable std::mutex mu_;  // guards columns_; the columns themselves never change once made
  mutable std::map<std::size_t, std::unique_ptr<const Column>> columns_;
};

// The normal chart of one target.
chartData recordsToChart(std::string_view id, std::string_view name, std::string_view chartType,
                         std::string_view unit, bool multiTarget, std::string_view xField,
                         const std::vector<std::string>& yFields, const std::vector<std::string>& yLabels,
                         const std::map<std::string, std::string>& targetFieldMap, std::string_view targetId,
                         const std::vector<engine::displayTarget>& groupTargets, const ChartTable& table);

// Several targets drawn over one another on the trade-date axis.
chartData recordsToChartOverlay(std::string_view id, std::string_view name, std::string_view chartType,
                                std::string_view unit, const std::map<std::string, std::string>& targetFieldMap,
                                const std::vector<std::string>& yFields, const std::vector<std::string>& yLabels,
                                const std::vector<std::string>& targetIds,
                                const std::vector<engine::displayTarget>& groupTargets, const ChartTable& table);

// Adds the rolling 90th-percentile lines of up days and of down days (over the
// last 250 rows) after `series`, when the column exists and its values line
// up with the x axis one to one.
void appendElasticityPercentileSeries(std::vector<chartSeries>& series, const ChartTable& table,
                                      std::string_view yField, const std::vector<std::string>& xAxis);

// The factor whose chart carries the two percentile lines.
inline constexpr std::string_view kElasticityFactorId = "sector_elasticity";

}  // namespace lv::chart
