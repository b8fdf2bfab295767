/*
 * Turns text tables into chart records and writes those as JSON. ChartTable reads cells as
 * numbers, one column at a time, through parseFloat. The chart functions then go by the header:
 * with an index_code column the rows are gathered per code on a sorted axis, without one each
 * field's column becomes a series in file order. Both ways repeat the last value over a gap, so a
 * series is as long as the axis. Data loops start at record 1 because record 0 is the header.
 * toJson and appendChartJson encode the same format and have to change together.
 */
#include "app/chart/chart_data.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>

#include "common/number.h"
#include "common/strings.h"

namespace lv::chart {

namespace {

constexpr std::string_view kQuote = "\"";
constexpr std::string_view kIndexCode = "index_code";
constexpr std::string_view kIndexName = "index_name";
constexpr std::string_view kTradeDate = "tradeDate";

// Rows of the window behind each percentile point, the current one included.
constexpr std::size_t kPercentileWindow = 250;

// Applied to header names, x values and codes before they are compared, so a code written with
// quotes in one row and without in another is one code. Value cells do not pass through here: a
// quoted 4 reads as 0.
std::string_view unquote(std::string_view s) { return trimChars(s, kQuote); }

std::optional<std::size_t> column(const HeaderMap& header, std::string_view name) {
  auto it = header.find(name);
  if (it == header.end()) return std::nullopt;
  return it->second;
}

// Rows may be shorter than the header, so this has to come before a cell is indexed.
bool reaches(const CsvRecord& row, std::size_t col) { return col < row.size(); }

// Gives the first match, as a pointer into `targets`; it is good only while that vector stays
// unchanged.
const engine::displayTarget* findTarget(const std::vector<engine::displayTarget>& targets, std::string_view id) {
  for (const auto& t : targets)
    if (t.id == id) return &t;
  return nullptr;
}

// Leaves emptyListsAsArrays false, so a chart that was built but has no data encodes its lists as
// null.
chartData chartHead(std::string_view id, std::string_view name, std::string_view chartType, std::string_view unit) {
  chartData c;
  c.func_id = std::string(id);
  c.func_name = std::string(name);
  c.chart_type = std::string(chartType);
  c.unit = std::string(unit);
  return c;
}

// The distinct x values of the data rows in ascending byte order, and the
// position of each in that list.
struct SortedAxis {
  std::vector<std::string> values;
  // The keys view the strings held in `values`, so that list must not change once this is filled.
  // Moving the struct keeps them valid; the keys of a copy would still view the strings of the
  // source.
  std::unordered_map<std::string_view, std::size_t> position;
};

SortedAxis sortedDistinctAxis(const CsvTable& records, std::size_t xCol) {
  SortedAxis axis;
  for (std::size_t r = 1; r < records.size(); ++r) {
    if (!reaches(records[r], xCol)) continue;
    axis.values.emplace_back(unquote(records[r][xCol]));
  }
  // Byte order is date order for dates of fixed width such as 2024-01-02. Plain numbers of varying
  // length would not sort by value: "10" comes before "9".
  std::sort(axis.values.begin(), axis.values.end());
  axis.values.erase(std::unique(axis.values.begin(), axis.values.end()), axis.values.end());
  // Filled only after sorting and removing repeats, because both move strings about and would
  // leave earlier keys viewing other text.
  axis.position.reserve(axis.values.size());
  for (std::size_t i = 0; i < axis.values.size(); ++i) axis.position.emplace(axis.values[i], i);
  return axis;
}

// One long-layout series: the values of the rows that `take` accepts, put on
// the sorted axis. A date without a row repeats the value before it; before
// the code's first row that is 0.
template <class Take>
std::vector<double> longSeriesValues(const ChartTable& table, const SortedAxis& axis, std::size_t xCol,
                                     std::size_t valueCol, Take take) {
  // The whole table is walked once per series, so a long chart costs codes times rows.
  const CsvTable& records = table.records();
  const ChartTable::Column& values = table.column(valueCol);
  const double kUnset = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> byDate(axis.values.size(), kUnset);
  // Kept apart from the values because a cell may itself read as NaN. Such a cell counts as a
  // value and is carried forward, which a NaN test on byDate would miss.
  std::vector<char> has(axis.values.size(), 0);
  for (std::size_t r = 1; r < records.size(); ++r) {
    const CsvRecord& row = records[r];
    if (!reaches(row, xCol) || !values.present[r] || !take(row)) continue;
    auto it = axis.position.find(unquote(row[xCol]));
    if (it == axis.position.end()) continue;
    // When a code has several rows for one date, the last of them in the file stays.
    byDate[it->second] = values.value[r];
    has[it->second] = 1;
  }
  // With values 2 and 3 at the second and third of four dates, the series becomes 0, 2, 3, 3.
  double last = 0;
  for (std::size_t i = 0; i < byDate.size(); ++i) {
    if (has[i]) last = byDate[i];
    else byDate[i] = last;
  }
  return byDate;
}

// Wide layout: the x value of every data row that reaches the x column, in
// file order. Rows too short for it are left out of every series as well, so
// each series stays as long as the axis.
std::vector<std::size_t> wideRows(const CsvTable& records, std::size_t xCol) {
  std::vector<std::size_t> rows;
  // The check for an empty table matters: size() is unsigned, and 0 - 1 would ask for an enormous
  // reservation.
  rows.reserve(records.empty() ? 0 : records.size() - 1);
  for (std::size_t r = 1; r < records.size(); ++r)
    if (reaches(records[r], xCol)) rows.push_back(r);
  return rows;
}

// Gives one value per entry of `rows`. The cells 10, absent, 30 become 10, 10, 30. A cell that is
// there but holds text is no gap: it reads 0, and that 0 is what later gaps repeat.
std::vector<double> wideSeriesValues(const ChartTable& table, const std::vector<std::size_t>& rows, std::size_t col) {
  const ChartTable::Column& values = table.column(col);
  std::vector<double> out;
  out.reserve(rows.size());
  double last = 0;
  for (std::size_t r : rows) {
    if (values.present[r]) last = values.value[r];
    out.push_back(last);
  }
  return out;
}

// `rows` must come from wideRows with the same xCol, since the cells are read here without a
// length check.
std::vector<std::string> axisOf(const CsvTable& records, const std::vector<std::size_t>& rows, std::size_t xCol) {
  std::vector<std::string> axis;
  axis.reserve(rows.size());
  for (std::size_t r : rows) axis.emplace_back(unquote(records[r][xCol]));
  return axis;
}

// A position past the end and an empty label give the same empty view, so the caller has one test
// for falling back to the field name.
std::string_view labelAt(const std::vector<std::string>& labels, std::size_t i) {
  return i < labels.size() ? std::string_view(labels[i]) : std::string_view();
}

// Power of ten of the leading digit of a decimal text that holds a non-zero
// digit (digits, optional point, optional exponent); the exponent is clamped
// so that it cannot overflow.
long decimalMagnitude(std::string_view num) {
  const auto ePos = num.find_first_of("eE");
  const std::string_view mant = num.substr(0, ePos);
  long exp = 0;
  if (ePos != std::string_view::npos) {
    std::string_view e = num.substr(ePos + 1);
    const bool neg = !e.empty() && e[0] == '-';
    if (!e.empty() && (e[0] == '-' || e[0] == '+')) e.remove_prefix(1);
    // Clamped at each digit, so an exponent of any length stays within a long and still lands on
    // the right side of zero.
    for (char ch : e) exp = std::min(exp * 10 + (ch - '0'), 1'000'000L);
    if (neg) exp = -exp;
  }
  const auto point = mant.find('.');
  const std::size_t intLen = point == std::string_view::npos ? mant.size() : point;
  for (std::size_t k = 0; k < mant.size(); ++k) {
    if (mant[k] < '1' || mant[k] > '9') continue;
    // Digits before the point count down to 0 and digits after it start at -1. For 0.001e5, intLen
    // is 1 and the 1 stands at k = 4, so lead is -3 and the result is 2, as 100 is ten squared.
    const long lead = k < intLen ? static_cast<long>(intLen - k - 1) : -static_cast<long>(k - intLen);
    return lead + exp;
  }
  return 0;
}

void appendNumber(std::string& out, double v) {
  // NaN and the infinities stop here, so appendJsonNumber is handed finite values only.
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  appendJsonNumber(out, v);
}

// Dates and codes are plain ASCII that needs no escaping; they are copied
// whole, and anything else takes the shared string rule.
void appendText(std::string& out, std::string_view s) {
  // Read as unsigned so that the bytes of UTF-8 text compare as 0x80 and above and take the shared
  // rule. Nothing has been appended when the loop hands over, so no half-written string is left in
  // front.
  for (unsigned char ch : s) {
    if (ch < 0x20 || ch >= 0x7F || ch == '"' || ch == '\\' || ch == '<' || ch == '>' || ch == '&') {
      appendJsonString(out, s);
      return;
    }
  }
  out += '"';
  out += s;
  out += '"';
}

}  // namespace

// The sign is taken off first, then the words are tried, then the extent of the number is measured
// and converted, and the sign is put back last. Unreadable text gives 0 and no error, so a caller
// cannot tell it from a real zero.
double parseFloat(std::string_view text) {
  std::string_view s = trimSpace(text);
  if (s.empty()) return 0;
  std::size_t i = 0;
  bool negative = false;
  if (s[i] == '+' || s[i] == '-') {
    negative = s[i] == '-';
    ++i;
  }
  std::string_view rest = s.substr(i);
  auto startsWord = [&](std::string_view word) {
    if (rest.size() < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k)
      if (std::tolower(static_cast<unsigned char>(rest[k])) != word[k]) return false;
    return true;
  };
  // Only the start of the word has to match, in either case, so "Infinity" is read through "inf".
  // Other words with these first letters, such as "n/a", read 0.
  if (!rest.empty() && (rest[0] == 'n' || rest[0] == 'N' || rest[0] == 'i' || rest[0] == 'I')) {
    if (startsWord("nan")) return std::numeric_limits<double>::quiet_NaN();
    if (startsWord("inf"))
      return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return 0;
  }

  // The number's extent is found here rather than by from_chars, which would
  // also take hexadecimal and other forms that a table cell never means.
  std::size_t j = i;
  // Counts digits on both sides of the point, so "5." and ".5" are numbers while "." and "-" are
  // not.
  std::size_t digits = 0;
  while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j, ++digits;
  if (j < s.size() && s[j] == '.') {
    ++j;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j, ++digits;
  }
  if (digits == 0) return 0;
  if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
    // The exponent is taken in only when at least one digit follows it. For "1e+" j stays behind
    // the 1 and the result is 1; for "2E-2x" j moves up to the x and the result is 0.02.
    std::size_t k = j + 1;
    if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
    std::size_t expDigits = 0;
    while (k < s.size() && s[k] >= '0' && s[k] <= '9') ++k, ++expDigits;
    if (expDigits > 0) j = k;
  }
  double v = 0;
  // Starts behind the sign, because from_chars does not accept a leading plus.
  auto [end, ec] = std::from_chars(s.data() + i, s.data() + j, v, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone out of range: the reading is then
    // infinite for a huge number and 0 for a tiny one.
    v = decimalMagnitude(s.substr(i, j - i)) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc()) {
    return 0;
  }
  return negative ? -v : v;
}

HeaderMap buildHeaderMap(const CsvTable& records) {
  HeaderMap h;
  if (records.empty()) return h;
  // Plain assignment is what lets a later duplicate win: for the header tradeDate, a, a the name a
  // ends at column 2.
  for (std::size_t i = 0; i < records[0].size(); ++i) h[std::string(unquote(records[0][i]))] = i;
  return h;
}

ChartTable::ChartTable(const CsvTable& records) : records_(records), header_(buildHeaderMap(records)) {}

// The reference stays good for the life of the table: each column has its own allocation, so
// adding others does not move it, and it can be read after the lock is released.
const ChartTable::Column& ChartTable::column(std::size_t col) const {
  std::lock_guard lock(mu_);
  // An empty slot means not read yet. It is filled only once the column is complete, so if an
  // allocation throws on the way, the next call starts over.
  auto& slot = columns_[col];
  if (!slot) {
    auto c = std::make_unique<Column>();
    c->value.assign(records_.size(), 0);
    c->present.assign(records_.size(), 0);
    // Includes the header record so that an index here is the index of the record; readers skip
    // entry 0. A column that no row reaches comes out as all absent.
    for (std::size_t r = 0; r < records_.size(); ++r) {
      if (!reaches(records_[r], col)) continue;
      c->value[r] = parseFloat(records_[r][col]);
      c->present[r] = 1;
    }
    slot = std::move(c);
  }
  return *slot;
}

chartData recordsToChart(std::string_view id, std::string_view name, std::string_view chartType,
                         std::string_view unit, bool multiTarget, std::string_view xField,
                         const std::vector<std::string>& yFields, const std::vector<std::string>& yLabels,
                         const std::map<std::string, std::string>& targetFieldMap, std::string_view targetId,
                         const std::vector<engine::displayTarget>& groupTargets, const ChartTable& table) {
  const CsvTable& records = table.records();
  chartData c = chartHead(id, name, chartType, unit);
  // Comes before the title is changed, so a table without even a header keeps the plain item name.
  if (records.empty()) return c;
  if (!targetId.empty()) {
    if (const auto* t = findTarget(groupTargets, targetId)) c.func_name = t->name + " - " + std::string(name);
  }

  const HeaderMap& header = table.header();
  const auto xCol = column(header, xField);
  // The title is already set here, so a chart without its x column still shows which target it was
  // for.
  if (!xCol) return c;

  if (const auto codeCol = column(header, kIndexCode)) {
    // Long layout: one row per code and date.
    const auto nameCol = column(header, kIndexName);
    const SortedAxis axis = sortedDistinctAxis(records, *xCol);
    c.x_axis = axis.values;
    // A long table is drawn for the first y field only; further fields and the labels play no
    // part. Without that column the chart keeps its axis and has no series.
    const auto valueCol = yFields.empty() ? std::nullopt : column(header, yFields[0]);
    if (valueCol) {
      std::vector<std::pair<std::string, std::string>> codes;  // code, name, first-seen order
      std::unordered_map<std::string_view, bool> seen;
      for (std::size_t r = 1; r < records.size(); ++r) {
        const CsvRecord& row = records[r];
        if (!reaches(row, *codeCol)) continue;
        const std::string_view code = unquote(row[*codeCol]);
        if (seen.contains(code)) continue;
        seen.emplace(code, true);
        // The name comes from the first row of each code; later rows with another name do not
        // change it. A first row too short for the name column gives the code itself.
        const std::string_view label = nameCol && reaches(row, *nameCol) ? unquote(row[*nameCol]) : code;
        codes.emplace_back(std::string(code), std::string(label));
      }
      for (const auto& [code, label] : codes) {
        chartSeries s;
        s.name = label;
        s.type = std::string(chartType);
        // The lambda holds a view of the code string in `codes`, which no longer grows at this
        // point.
        s.data = longSeriesValues(table, axis, *xCol, *valueCol, [&, code = std::string_view(code)](const CsvRecord& row) {
          return unquote(row[*codeCol]) == code;
        });
        c.series.push_back(std::move(s));
      }
    }
  } else {
    // Wide layout: one row per date, one column per field.
    const std::vector<std::size_t> rows = wideRows(records, *xCol);
    c.x_axis = axisOf(records, rows, *xCol);

    std::vector<std::string> fields = yFields;
    std::vector<std::string> labels = yLabels;
    // Narrows the chart to the target's own column. With fields t_1_cp and t_2_cp, labels L1 and
    // L2, and target 2 mapped to t_2_cp, the field is found at position 1, leaving t_2_cp with the
    // label L2. A target without a mapping keeps every field.
    if (multiTarget && !targetFieldMap.empty() && !targetId.empty()) {
      if (auto it = targetFieldMap.find(std::string(targetId)); it != targetFieldMap.end()) {
        fields = {it->second};
        auto pos = std::find(yFields.begin(), yFields.end(), it->second);
        if (pos != yFields.end()) {
          const auto p = static_cast<std::size_t>(pos - yFields.begin());
          if (p < yLabels.size()) labels = {yLabels[p]};
        }
      }
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const auto col = column(header, fields[i]);
      // Skipping a missing field leaves i in step with `labels`, so the fields after it keep their
      // own names.
      if (!col) continue;
      chartSeries s;
      const std::string_view label = labelAt(labels, i);
      s.name = label.empty() ? fields[i] : std::string(label);
      s.type = std::string(chartType);
      s.data = wideSeriesValues(table, rows, *col);
      c.series.push_back(std::move(s));
    }
  }

  // Has to follow the layout code, since it checks its values against the finished x axis and adds
  // its lines behind the series already there.
  if (id == kElasticityFactorId && !yFields.empty())
    appendElasticityPercentileSeries(c.series, table, yFields[0], c.x_axis);
  return c;
}

chartData recordsToChartOverlay(std::string_view id, std::string_view name, std::string_view chartType,
                                std::string_view unit, const std::map<std::string, std::string>& targetFieldMap,
                                const std::vector<std::string>& yFields, const std::vector<std::string>& yLabels,
                                const std::vector<std::string>& targetIds,
                                const std::vector<engine::displayTarget>& groupTargets, const ChartTable& table) {
  const CsvTable& records = table.records();
  // Counts the ids asked for, not the series drawn; ids that find no column are included in the
  // number.
  chartData c = chartHead(id, strprintf("叠加%d个目标- %s", static_cast<int>(targetIds.size()), std::string(name).c_str()),
                          chartType, unit);
  if (records.empty()) return c;

  const HeaderMap& header = table.header();
  // Whatever the item names as its x field: the fund-data tables call their
  // date column 日期, and it stands first.
  const std::size_t xCol = column(header, kTradeDate).value_or(0);
  auto displayName = [&](const std::string& tid) {
    const engine::displayTarget* t = findTarget(groupTargets, tid);
    return t ? t->name : tid;
  };

  const auto codeCol = column(header, kIndexCode);
  // Without ids a long table goes on to the wide path below, which then gives the axis in file
  // order, repeats included, and no series.
  if (codeCol && !targetIds.empty()) {
    const SortedAxis axis = sortedDistinctAxis(records, xCol);
    c.x_axis = axis.values;
    const auto valueCol = yFields.empty() ? std::nullopt : column(header, yFields[0]);
    if (!valueCol) return c;
    // Series follow the order of the ids asked for. An id without rows still gets its series, all
    // zeros.
    for (const auto& tid : targetIds) {
      chartSeries s;
      s.name = displayName(tid);
      s.type = std::string(chartType);
      s.data = longSeriesValues(table, axis, xCol, *valueCol,
                                [&](const CsvRecord& row) { return unquote(row[*codeCol]) == tid; });
      c.series.push_back(std::move(s));
    }
    return c;
  }

  struct Pick {
    std::string field;
    // Unset means no label has been looked up yet. An empty string is a label found empty, and the
    // series then takes the field name.
    std::optional<std::string> label;
  };
  std::vector<Pick> picks;
  for (const auto& tid : targetIds) {
    Pick pick;
    if (auto it = targetFieldMap.find(tid); it != targetFieldMap.end() && !it->second.empty()) {
      pick.field = it->second;
    } else {
      // Without a mapping, the first y field whose name contains the id is taken: 000300 finds
      // t_000300_cp. An id contained in several names gets the earliest of them.
      auto f = std::find_if(yFields.begin(), yFields.end(), [&](const std::string& y) { return contains(y, tid); });
      // An id that fits no field is dropped, so it has no series.
      if (f == yFields.end()) continue;
      pick.field = *f;
      const auto p = static_cast<std::size_t>(f - yFields.begin());
      if (p < yLabels.size()) pick.label = yLabels[p];
    }
    if (!pick.label) {
      auto exact = std::find(yFields.begin(), yFields.end(), pick.field);
      // For a field not found this is only the length of the list; the test against end() in the
      // next line keeps it from being used.
      const auto p = static_cast<std::size_t>(exact - yFields.begin());
      if (exact != yFields.end() && p < yLabels.size() && !yLabels[p].empty()) pick.label = yLabels[p];
      else pick.label = displayName(tid);
    }
    picks.push_back(std::move(pick));
  }

  const std::vector<std::size_t> rows = wideRows(records, xCol);
  c.x_axis = axisOf(records, rows, xCol);
  for (const auto& pick : picks) {
    const auto col = column(header, pick.field);
    if (!col) continue;
    chartSeries s;
    // Both branches above leave the label set, so reading it here is valid.
    s.name = pick.label->empty() ? pick.field : *pick.label;
    s.type = std::string(chartType);
    s.data = wideSeriesValues(table, rows, *col);
    c.series.push_back(std::move(s));
  }
  return c;
}

void appendElasticityPercentileSeries(std::vector<chartSeries>& series, const ChartTable& table,
                                      std::string_view yField, const std::vector<std::string>& xAxis) {
  const auto col = column(table.header(), yField);
  if (!col) return;
  const ChartTable::Column& values = table.column(*col);
  std::vector<double> v;
  for (std::size_t r = 1; r < values.value.size(); ++r)
    if (values.present[r]) v.push_back(values.value[r]);
  // Point j is drawn at xAxis[j], so the values must pair off with the axis. One row that reaches
  // the x column but not this one makes the lengths differ, and no line is added.
  if (v.empty() || v.size() != xAxis.size()) return;

  chartSeries up{"上涨日90%分位", "line", {}, "#d29922", true};
  chartSeries down{"下跌日90%分位", "line", {}, "#a371f7", true};
  up.data.reserve(v.size());
  down.data.reserve(v.size());
  // The window's up values and the magnitudes of its down values, each kept
  // sorted as the window slides: one insertion and one removal per row.
  std::vector<double> pos;
  std::vector<double> neg;
  pos.reserve(kPercentileWindow + 1);
  neg.reserve(kPercentileWindow + 1);
  // Used for both adding and removing, so a value leaves the same list, with the same magnitude,
  // that it entered. NaN must stay out because it would break the sorted order the binary searches
  // rely on.
  auto bucket = [&](double x) -> std::pair<std::vector<double>*, double> {
    if (x > 0) return {&pos, x};
    if (x < 0) return {&neg, -x};
    return {nullptr, 0};  // zeros and NaN belong to neither
  };
  auto point = [](const std::vector<double>& sorted) -> double {
    if (sorted.empty()) return 0;
    const std::size_t l = sorted.size();
    // Takes the element at nine tenths of the length, rounded down, with no interpolation: 1 value
    // gives index 0, 10 give index 9, 125 give 112. The min holds the index inside the list.
    return sorted[std::min(l - 1, static_cast<std::size_t>(0.9 * static_cast<double>(l)))];
  };
  for (std::size_t j = 0; j < v.size(); ++j) {
    if (auto [into, x] = bucket(v[j]); into) into->insert(std::upper_bound(into->begin(), into->end(), x), x);
    // At j = 250 the value of row 0 leaves and rows 1 to 250 remain. The new value goes in before
    // the old one comes out, so a list can briefly hold 251, hence the extra place reserved.
    if (j >= kPercentileWindow) {
      // The value was inserted 250 steps earlier, so lower_bound lands on an equal one; which of
      // several equals goes makes no difference.
      if (auto [from, x] = bucket(v[j - kPercentileWindow]); from) from->erase(std::lower_bound(from->begin(), from->end(), x));
    }
    up.data.push_back(point(pos));
    // Down values are stored as magnitudes and turned negative again here. The separate case for
    // an empty list avoids a negative zero.
    down.data.push_back(neg.empty() ? 0.0 : -point(neg));
  }
  series.push_back(std::move(up));
  series.push_back(std::move(down));
}

// ordered_json keeps keys in the order they are added, so the order of these lines is the order in
// the text.
ordered_json toJson(const chartSeries& s) {
  ordered_json j;
  j["name"] = s.name;
  j["type"] = s.type;
  if (s.data.empty()) {
    j["data"] = nullptr;
  } else {
    ordered_json d = ordered_json::array();
    for (double v : s.data) {
      if (std::isfinite(v)) d.push_back(v);
      else d.push_back(nullptr);
    }
    j["data"] = std::move(d);
  }
  if (!s.color.empty()) j["color"] = s.color;
  if (s.dashed) j["dashed"] = true;
  return j;
}

ordered_json toJson(const chartData& c) {
  ordered_json j;
  j["func_id"] = c.func_id;
  j["func_name"] = c.func_name;
  j["chart_type"] = c.chart_type;
  if (c.x_axis.empty()) {
    // The flag covers the two lists of the chart itself; an empty data list inside a series is
    // null either way.
    j["x_axis"] = c.emptyListsAsArrays ? ordered_json::array() : ordered_json(nullptr);
  } else {
    j["x_axis"] = c.x_axis;
  }
  if (c.series.empty()) {
    j["series"] = c.emptyListsAsArrays ? ordered_json::array() : ordered_json(nullptr);
  } else {
    ordered_json s = ordered_json::array();
    for (const auto& e : c.series) s.push_back(toJson(e));
    j["series"] = std::move(s);
  }
  j["unit"] = c.unit;
  return j;
}

std::size_t chartJsonSizeHint(const chartData& c) {
  // A date such as 2024-01-02 takes 13 characters with its quotes and comma. An estimate that is
  // too low costs a further allocation and no text.
  std::size_t n = 200 + c.x_axis.size() * 14;
  for (const auto& s : c.series) n += 80 + s.data.size() * 10;
  return n;
}

void appendChartJson(std::string& out, const chartData& c) {
  const std::size_t need = out.size() + chartJsonSizeHint(c);
  // At least doubles the capacity when it grows. Reserving just what each chart needs could copy
  // the whole text again for every chart added to a batch.
  if (need > out.capacity()) out.reserve(std::max(need, 2 * out.capacity()));
  auto key = [&](std::string_view k) {
    appendJsonString(out, k);
    out += ':';
  };
  const char* emptyList = c.emptyListsAsArrays ? "[]" : "null";
  out += '{';
  key("func_id");
  appendJsonString(out, c.func_id);
  out += ',';
  key("func_name");
  appendJsonString(out, c.func_name);
  out += ',';
  key("chart_type");
  appendJsonString(out, c.chart_type);
  out += ',';
  key("x_axis");
  if (c.x_axis.empty()) {
    out += emptyList;
  } else {
    out += '[';
    for (std::size_t i = 0; i < c.x_axis.size(); ++i) {
      if (i) out += ',';
      // Axis values take the quick path for plain text; the other strings go through the shared
      // rule directly.
      appendText(out, c.x_axis[i]);
    }
    out += ']';
  }
  out += ',';
  key("series");
  if (c.series.empty()) {
    out += emptyList;
  } else {
    out += '[';
    for (std::size_t i = 0; i < c.series.size(); ++i) {
      const chartSeries& s = c.series[i];
      if (i) out += ',';
      out += '{';
      key("name");
      appendJsonString(out, s.name);
      out += ',';
      key("type");
      appendJsonString(out, s.type);
      out += ',';
      key("data");
      if (s.data.empty()) {
        out += "null";
      } else {
        out += '[';
        for (std::size_t k = 0; k < s.data.size(); ++k) {
          if (k) out += ',';
          appendNumber(out, s.data[k]);
        }
        out += ']';
      }
      // The comma goes in front of each optional key, so leaving one out leaves no stray comma.
      if (!s.color.empty()) {
        out += ',';
        key("color");
        appendJsonString(out, s.color);
      }
      if (s.dashed) {
        out += ',';
        key("dashed");
        out += "true";
      }
      out += '}';
    }
    out += ']';
  }
  out += ',';
  key("unit");
  appendJsonString(out, c.unit);
  out += '}';
}

}  // namespace lv::chart
