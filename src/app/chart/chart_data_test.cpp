/*
 * Checks the number reader, the two chart functions, the percentile lines and the JSON writer on
 * small tables built in place. Expected values are exact, including those of gaps, short rows and
 * missing columns. Charts are compared by their fields where the data matters and by their encoded
 * text where the difference between null, [] and an absent key matters. The `encoded` and
 * `written` helpers produce that text by the two separate routes.
 */
#include "app/chart/chart_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/number.h"
#include "common/strings.h"

namespace lv::chart {
namespace {

using engine::displayTarget;

// A failed encoding comes back as its message in angle brackets, so the comparison fails with the
// reason in view.
std::string encoded(const chartData& c) {
  auto text = encodeJson(toJson(c));
  return text ? *text : "<" + text.error().message + ">";
}

std::string written(const chartData& c) {
  std::string out;
  appendChartJson(out, c);
  return out;
}

// A wide chart with the common defaults, for the cases that vary the table.
chartData wide(const CsvTable& t, std::vector<std::string> fields, std::vector<std::string> labels = {}) {
  // No target, no field map and a single-target item, so the fields and labels reach the chart as
  // given.
  return recordsToChart("f", "因子", "line", "%", false, "tradeDate", fields, labels, {}, "", {}, t);
}

// Covers where the number ends and what counts as none. "1e" and "1e+" stop at the 1 because no
// exponent digit follows, "0x1A" stops at the 0, and "1,5" stops at the comma. The pair 1e400 and
// 1e-400 takes the out-of-range branch in both directions.
TEST(ParseFloat, ReadsTheLeadingNumberOfTheTrimmedText) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    double want;
  };
  const Case cases[] = {
      {"", 0},        {"   ", 0},     {"1.5", 1.5},    {" -2e3 ", -2000}, {"+3", 3},       {"\"4\"", 0},
      {"12abc", 12},  {"abc", 0},     {".5", 0.5},     {"5.", 5},         {"1e", 1},       {"1e+", 1},
      {"2E-2x", 0.02}, {"-", 0},      {".", 0},        {"0x1A", 0},       {"Inf", inf},    {"-inf", -inf},
      {"Infinity", inf}, {"1e400", inf}, {"-1e400", -inf}, {"1e-400", 0}, {"\t7\r\n", 7},  {"1,5", 1},
  };
  for (const auto& c : cases) {
    // Names the text in a failure message, since the cases share one assertion.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseFloat(c.text), c.want);
  }
  // NaN is unequal to itself, so it cannot go through the table of cases.
  EXPECT_TRUE(std::isnan(parseFloat("NaN")));
  EXPECT_TRUE(std::isnan(parseFloat(" nan ")));
}

// Five data records give four axis entries, because the empty one does not reach the x column. A
// wide axis keeps file order and repeats, unlike the sorted axis of a long table.
TEST(RecordsToChart, WideLayoutKeepsSeriesAsLongAsTheAxis) {
  const CsvTable t = {
      {"\"tradeDate\"", "a", "b"},
      {"2024-01-02", "1", "10"},
      {"2024-01-03", "2"},  // short for b: b repeats 10
      {},                   // short for the x column: left out of everything
      {"\"2024-01-04\"", "3", "30"},
      {"2024-01-04", "x", "31"},  // repeats are kept; text reads 0
  };
  // One label for two fields, so the second has to fall back to its field name.
  const chartData c = wide(t, {"a", "b"}, {"甲"});
  EXPECT_EQ(c.x_axis, (std::vector<std::string>{"2024-01-02", "2024-01-03", "2024-01-04", "2024-01-04"}));
  ASSERT_EQ(c.series.size(), 2u);
  EXPECT_EQ(c.series[0].name, "甲");
  EXPECT_EQ(c.series[0].data, (std::vector<double>{1, 2, 3, 0}));
  EXPECT_EQ(c.series[1].name, "b");  // no label at that position: the field name
  EXPECT_EQ(c.series[1].data, (std::vector<double>{10, 10, 30, 31}));
  EXPECT_EQ(c.series[1].type, "line");
  EXPECT_EQ(c.func_name, "因子");
  EXPECT_EQ(c.unit, "%");
}

// Separates the ways a chart can be empty: no x column, no y column, no data rows and no records
// at all.
TEST(RecordsToChart, MissingColumnsAndEmptyTables) {
  // The name a stands at columns 1 and 2, so the expected value 2 shows that the later one is
  // read.
  const CsvTable t = {{"tradeDate", "a", "a"}, {"d1", "1", "2"}};
  {
    SCOPED_TRACE("a y field the table lacks gives no series; a repeated name reads its later column");
    const chartData c = wide(t, {"nope", "a"});
    ASSERT_EQ(c.series.size(), 1u);
    EXPECT_EQ(c.series[0].data, std::vector<double>{2});
  }
  {
    SCOPED_TRACE("an x field the table lacks gives an empty chart");
    const chartData c = recordsToChart("f", "n", "line", "", false, "date", {"a"}, {}, {}, "", {}, t);
    EXPECT_EQ(encoded(c), R"({"func_id":"f","func_name":"n","chart_type":"line","x_axis":null,"series":null,"unit":""})");
  }
  {
    SCOPED_TRACE("a header alone: null axis, series with null data");
    const chartData c = wide({{"tradeDate", "a", "b"}}, {"a", "b"});
    // The fields exist in the header, so both series are there with nothing in them. This differs
    // from the case above, where the missing x column gives no series at all.
    EXPECT_EQ(encoded(c),
              R"({"func_id":"f","func_name":"因子","chart_type":"line","x_axis":null,"series":[)"
              R"({"name":"a","type":"line","data":null},{"name":"b","type":"line","data":null}],"unit":"%"})");
  }
  {
    SCOPED_TRACE("no record at all");
    const chartData c = wide({}, {"a"});
    EXPECT_TRUE(c.x_axis.empty());
    EXPECT_TRUE(c.series.empty());
  }
}

// The title depends on whether the target is known to the group, and the choice of field on the
// multi-target flag and the map. The cases vary these separately.
TEST(RecordsToChart, TargetTitleAndMappedField) {
  const CsvTable t = {{"tradeDate", "t_1_cp", "t_2_cp"}, {"d1", "1", "2"}, {"d2", "3", "4"}};
  const std::vector<displayTarget> targets = {{"1", "一号", {}}, {"2", "二号", {}}};
  // Target 3 is mapped to a column the table does not have, for the last case below.
  const std::map<std::string, std::string> fieldMap = {{"2", "t_2_cp"}, {"3", "t_3_cp"}};
  struct Case {
    const char* target;
    bool multi;
    std::vector<std::string> labels;
    const char* title;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"2", true, {"L1", "L2"}, "二号 - 指数", {"L2"}},
      {"2", false, {"L1", "L2"}, "二号 - 指数", {"L1", "L2"}},  // not multi-target: every field
      {"9", true, {"L1", "L2"}, "指数", {"L1", "L2"}},          // unknown target: item's title, every field
      {"2", true, {"L1"}, "二号 - 指数", {"L1"}},               // no label at t_2_cp's place: the list's first
      {"", true, {"L1", "L2"}, "指数", {"L1", "L2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target) + (c.multi ? " multi" : " single") + " labels " + std::to_string(c.labels.size()));
    const chartData chart = recordsToChart("index_tendency", "指数", "line", "", c.multi, "tradeDate",
                                           {"t_1_cp", "t_2_cp"}, c.labels, fieldMap, c.target, targets, t);
    EXPECT_EQ(chart.func_name, c.title);
    std::vector<std::string> names;
    for (const auto& s : chart.series) names.push_back(s.name);
    EXPECT_EQ(names, c.names);
  }
  {
    // The mapping replaces the field list even when its column is missing, so t_1_cp is not drawn
    // in its place and only the axis is left.
    SCOPED_TRACE("a mapped field the table lacks gives no series");
    const chartData chart = recordsToChart("x", "指数", "line", "", true, "tradeDate", {"t_1_cp"}, {}, fieldMap, "3",
                                           targets, t);
    EXPECT_TRUE(chart.series.empty());
    EXPECT_EQ(chart.x_axis.size(), 2u);
  }
}

// The rows are out of date order and repeat a date, so the test shows both the sorting and which
// row wins.
TEST(RecordsToChart, LongLayoutCarriesValuesForwardOnTheSortedAxis) {
  const CsvTable t = {
      {"tradeDate", "index_code", "index_name", "v"},
      {"2024-01-03", "\"A\"", "甲", "1"},
      {"2024-01-02", "A", "甲", "5"},
      {"2024-01-04", "B", "乙", "7"},  // B starts late: zeros before
      {"2024-01-05", "A", "甲", "2"},
      {"2024-01-05", "A", "甲", "3"},  // the later row for a date wins
      {"2024-01-06", "C"},             // too short for the name and the value: named by its code, no values
      {"2024-01-06", "B", "乙"},       // too short for the value: not a value
  };
  const chartData c = recordsToChart("f", "n", "bar", "", false, "tradeDate", {"v"}, {}, {}, "", {}, t);
  // The two short rows for 2024-01-06 still reach the date column, so the date is on the axis
  // although no code has a value there.
  EXPECT_EQ(c.x_axis,
            (std::vector<std::string>{"2024-01-02", "2024-01-03", "2024-01-04", "2024-01-05", "2024-01-06"}));
  ASSERT_EQ(c.series.size(), 3u);
  EXPECT_EQ(c.series[0].name, "甲");
  // A has 5 on the 2nd, 1 on the 3rd and 3 on the 5th; the 4th repeats the 1 and the 6th repeats
  // the 3.
  EXPECT_EQ(c.series[0].data, (std::vector<double>{5, 1, 1, 3, 3}));
  EXPECT_EQ(c.series[1].name, "乙");
  EXPECT_EQ(c.series[1].data, (std::vector<double>{0, 0, 7, 7, 7}));
  EXPECT_EQ(c.series[2].name, "C");
  EXPECT_EQ(c.series[2].data, (std::vector<double>{0, 0, 0, 0, 0}));
  EXPECT_EQ(c.series[2].type, "bar");

  {
    SCOPED_TRACE("no value column: the axis alone");
    // With an empty field list there is no value column to look up, so no code is collected
    // either.
    const chartData none = recordsToChart("f", "n", "bar", "", false, "tradeDate", {}, {}, {}, "", {}, t);
    EXPECT_EQ(none.x_axis.size(), 5u);
    EXPECT_TRUE(none.series.empty());
  }
  {
    SCOPED_TRACE("a header alone");
    const chartData empty =
        recordsToChart("f", "n", "bar", "", false, "tradeDate", {"v"}, {}, {}, "", {}, CsvTable{t[0]});
    // The value column is in the header but no code was seen, so the series list is null, unlike
    // the wide table with only a header.
    EXPECT_EQ(encoded(empty), R"({"func_id":"f","func_name":"n","chart_type":"bar","x_axis":null,"series":null,"unit":""})");
  }
}

// Each id takes a different way to its field and name. The first two are found inside a field name
// and have a label at that position, 399006 is found but has no label there, X comes from the
// field map, and none matches nothing.
TEST(RecordsToChartOverlay, PicksOneFieldPerTarget) {
  const CsvTable t = {
      {"tradeDate", "t_000300_cp", "t_000905_cp", "t_399006_cp", "extra"},
      {"d1", "1", "2", "3", "4"},
      {"d2", "5", "6", "7"},
  };
  const std::vector<std::string> fields = {"t_000300_cp", "t_000905_cp", "t_399006_cp"};
  const std::vector<std::string> labels = {"沪深300", "中证500"};
  const std::vector<displayTarget> targets = {{"399006", "创业板指", {}}};
  const std::map<std::string, std::string> fieldMap = {{"X", "extra"}};

  const chartData c = recordsToChartOverlay("index_tendency", "指数叠加对比图", "line", "点", fieldMap, fields, labels,
                                            {"000300", "000905", "399006", "X", "none"}, targets, t);
  // The title says five although four series follow, since it counts the ids asked for.
  EXPECT_EQ(c.func_name, "叠加5个目标- 指数叠加对比图");
  EXPECT_EQ(c.x_axis, (std::vector<std::string>{"d1", "d2"}));
  std::vector<std::string> names;
  for (const auto& s : c.series) names.push_back(s.name);
  // Labels by position; no label: the target's name, else its id; no field: no series.
  EXPECT_EQ(names, (std::vector<std::string>{"沪深300", "中证500", "创业板指", "X"}));
  EXPECT_EQ(c.series[0].data, (std::vector<double>{1, 5}));
  // The second row is too short for the mapped column, so its 4 is repeated.
  EXPECT_EQ(c.series[3].data, (std::vector<double>{4, 4}));
  EXPECT_EQ(c.unit, "点");
}

// A has no row for d1 and so starts at 0. Z appears nowhere in the table and still gets a full
// series of zeros under its own id.
TEST(RecordsToChartOverlay, LongTablesGoByCode) {
  const CsvTable t = {
      {"tradeDate", "index_code", "v", "date"},
      {"d2", "A", "2"},
      {"d1", "B", "9"},
      {"d3", "A", "3"},
  };
  const std::vector<displayTarget> targets = {{"A", "甲", {}}};
  const chartData c = recordsToChartOverlay("f", "n", "line", "", {}, {"v"}, {}, {"A", "Z"}, targets, t);
  EXPECT_EQ(c.x_axis, (std::vector<std::string>{"d1", "d2", "d3"}));
  ASSERT_EQ(c.series.size(), 2u);
  EXPECT_EQ(c.series[0].name, "甲");
  EXPECT_EQ(c.series[0].data, (std::vector<double>{0, 2, 3}));
  EXPECT_EQ(c.series[1].name, "Z");
  EXPECT_EQ(c.series[1].data, (std::vector<double>{0, 0, 0}));

  // Without ids the same table is read as a wide one, which shows in the axis: d2, d1, d3 as in
  // the file and not sorted.
  const chartData noTargets = recordsToChartOverlay("f", "n", "line", "", {}, {"v"}, {}, {}, targets, t);
  EXPECT_EQ(noTargets.func_name, "叠加0个目标- n");
  EXPECT_EQ(noTargets.x_axis, (std::vector<std::string>{"d2", "d1", "d3"}));
  EXPECT_TRUE(noTargets.series.empty());

}

// The first table has its date column second, and the axis still takes the texts of column 0, 100
// and 110. The ids here are whole field names, which the search for a field containing the id also
// accepts.
TEST(RecordsToChartOverlay, WithoutTradeDateTheFirstColumnIsTheAxis) {
  // The fund-data tables name their date column 日期.
  const CsvTable t = {{"融资余额", "日期", "融券余额"}, {"100", "x1", "7"}, {"110", "x2", "8"}};
  const chartData wide = recordsToChartOverlay("f", "n", "line", "", {}, {"融券余额"}, {"融券"}, {"融券余额"}, {}, t);
  EXPECT_EQ(wide.x_axis, (std::vector<std::string>{"100", "110"}));
  ASSERT_EQ(wide.series.size(), 1u);
  EXPECT_EQ(wide.series[0].name, "融券");
  EXPECT_EQ(wide.series[0].data, (std::vector<double>{7, 8}));

  const CsvTable margin = {{"日期", "融资余额"}, {"2024-06-03", "1.5"}, {"2024-06-04", "2.5"}};
  const chartData c = recordsToChartOverlay("f", "n", "line", "", {}, {"融资余额"}, {}, {"融资余额"}, {}, margin);
  EXPECT_EQ(c.x_axis, (std::vector<std::string>{"2024-06-03", "2024-06-04"}));
  ASSERT_EQ(c.series.size(), 1u);
  EXPECT_EQ(c.series[0].data, (std::vector<double>{1.5, 2.5}));
}

// With 300 rows and a window of 250, the last point has dropped rows 0 to 49. Any of their values
// of 1000 and more left behind would show up in the expected percentile.
TEST(ElasticityPercentile, RollingNinetiethPercentileOfUpAndDownDays) {
  CsvTable t = {{"tradeDate", "qxxs"}};
  for (int i = 0; i < 300; ++i) {
    // Rows 0..49 hold large values that must fall out of the last window.
    double v = i < 50 ? 1000 + i : (i % 2 ? i - 50 : -(i - 50));
    // Row 120 would otherwise be the down value 70, so this zero also takes one entry out of the
    // down list.
    if (i == 120) v = 0;  // a zero is neither an up nor a down day
    t.push_back({strprintf("d%03d", i), formatShortest(v)});
  }
  const chartData c = recordsToChart(std::string(kElasticityFactorId), "波动", "bar", "", false, "tradeDate",
                                     {"qxxs"}, {"波动强度"}, {}, "", {}, t);
  // The item's own series comes first, followed by the up line and then the down line.
  ASSERT_EQ(c.series.size(), 3u);
  const chartSeries& up = c.series[1];
  const chartSeries& down = c.series[2];
  EXPECT_EQ(up.name, "上涨日90%分位");
  EXPECT_EQ(up.color, "#d29922");
  EXPECT_EQ(down.name, "下跌日90%分位");
  EXPECT_EQ(down.color, "#a371f7");
  EXPECT_TRUE(up.dashed && down.dashed);
  EXPECT_EQ(up.type, "line");
  ASSERT_EQ(up.data.size(), 300u);

  // Point 299 sees rows 50..299: odd rows give the ups 1, 3, …, 249 (125 values),
  // even rows the downs 0 (dropped), 2, 4, …, 248 with 70 zeroed (123 values).
  std::vector<double> ups;
  for (int i = 51; i < 300; i += 2) ups.push_back(i - 50);
  // 0.9 of 125 is 112.5, so index 112 of 1, 3, 5 and so on is read, which is 225.
  EXPECT_EQ(up.data[299], ups[static_cast<std::size_t>(0.9 * 125)]);
  std::vector<double> downs;
  for (int i = 52; i < 300; i += 2)
    if (i != 120) downs.push_back(i - 50);
  // 0.9 of 123 is 110.7, so index 110 is read. With 70 missing, the values behind it move up one
  // place and the result is -224.
  EXPECT_EQ(down.data[299], -downs[static_cast<std::size_t>(0.9 * static_cast<double>(downs.size()))]);
  // Row 0: a single positive value is its own percentile; no down day yet.
  EXPECT_EQ(up.data[0], 1000);
  EXPECT_EQ(down.data[0], 0);
  // Rows 0..9: ten positive values give the largest.
  EXPECT_EQ(up.data[9], 1009);

  // A window that is not full yet works with what it has. After row b the up list still holds 2.5
  // and the down list holds the magnitude 1, which gives the points 2.5 and -1.
  const CsvTable one = {{"tradeDate", "qxxs"}, {"a", "2.5"}, {"b", "-1"}};
  const chartData small = recordsToChart(std::string(kElasticityFactorId), "n", "bar", "", false, "tradeDate", {"qxxs"},
                                         {}, {}, "", {}, one);
  ASSERT_EQ(small.series.size(), 3u);
  EXPECT_EQ(small.series[1].data, (std::vector<double>{2.5, 2.5}));
  EXPECT_EQ(small.series[2].data, (std::vector<double>{0, -1}));

  {
    SCOPED_TRACE("values that do not line up with the axis add nothing");
    // Row b reaches the date but not the value column: two axis entries against one value, so only
    // the item's own series remains.
    const CsvTable ragged = {{"tradeDate", "x", "qxxs"}, {"a", "1", "2"}, {"b", "1"}};
    EXPECT_EQ(recordsToChart(std::string(kElasticityFactorId), "n", "bar", "", false, "tradeDate", {"qxxs"}, {}, {},
                             "", {}, ragged)
                  .series.size(),
              1u);
    // The same table that gave three series above gives one under another factor id.
    EXPECT_EQ(recordsToChart("other", "n", "bar", "", false, "tradeDate", {"qxxs"}, {}, {}, "", {}, one).series.size(),
              1u);
  }
}

// Compares the direct writer with the encoded tree on text that needs escaping, on numbers of very
// different size and on the optional keys. A change to one encoder alone should fail here.
TEST(ChartJson, HandWrittenTextMatchesTheTree) {
  chartData c;
  c.func_id = "f<&>";
  c.func_name = "名";
  c.chart_type = "line";
  c.unit = "%";
  c.x_axis = {"a", "b\"c"};
  c.series.push_back({"s", "line", {1.5, -0.0, 1e-7, 123456789012.0}, "", false});
  c.series.push_back({"t", "line", {}, "#fff", true});
  EXPECT_EQ(written(c), encoded(c));

  // Values without a JSON spelling must become null in both encoders while the finite one beside
  // them stays.
  c.series[0].data = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 2};
  EXPECT_EQ(written(c), encoded(c));
  EXPECT_NE(written(c).find(R"("data":[null,null,2])"), std::string::npos);
  // Empty data is null here, and the optional keys follow it in the order color, dashed.
  EXPECT_NE(written(c).find(R"({"name":"t","type":"line","data":null,"color":"#fff","dashed":true})"),
            std::string::npos);

  // The only case here with the flag set: both lists must appear as [] where the other charts in
  // these tests show null.
  chartData fallback;
  fallback.func_id = fallback.func_name = "x";
  fallback.chart_type = "line";
  fallback.emptyListsAsArrays = true;
  EXPECT_EQ(written(fallback), R"({"func_id":"x","func_name":"x","chart_type":"line","x_axis":[],"series":[],"unit":""})");
  EXPECT_EQ(written(fallback), encoded(fallback));
}

}  // namespace
}  // namespace lv::chart
