/*
 * Exercises the chart routes from request to reply, mostly by calling a router directly and in two
 * tests through a real service on the loopback address. The ChartRoutesTest fixture registers the
 * routes over a data root, and each test writes the catalogue, tables or files it needs there
 * before asking. Many replies are compared as whole text, so key order, number format and the
 * closing line break are pinned too. The table cache, the export name helpers and the export
 * writer are also tested on their own, without a route.
 */
#include "app/chart/chart_routes.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/chart/chart_builder.h"
#include "app/chart/chart_test_fixture.h"
#include "app/chart/snapshot_export.h"
#include "app/service/local_service.h"
#include "common/strings.h"
#include "support/scratch_dir.h"

namespace lv::chart {
namespace {

using engine::displayConfig;
using engine::displayGroup;
using engine::displayItem;
using testing::call;
using testing::replyJson;
using testing::target;

using Query = std::vector<std::pair<std::string, std::string>>;

// One group with two kinds of item: index_heat has a separate file for each target, while
// index_tendency draws its targets from the columns of one shared file. Several tests address them
// by position, so factors[0] must stay index_heat.
displayConfig smallCatalogue() {
  displayItem heat;
  heat.id = "index_heat";
  heat.name = "成交金额通道图";
  heat.chart_type = "line";
  heat.x_axis_field = "tradeDate";
  heat.y_axis_fields = {"curIndex"};
  heat.y_axis_labels = {"当前值"};
  heat.unit = "亿";
  // writeCharts creates only the first of these files. The second stays missing on purpose and
  // serves as the case of a known item without a table.
  heat.target_data_files = {{"000300", "turnover_rhythm_000300.csv"}, {"000905", "turnover_rhythm_000905.csv"}};

  displayItem tendency;
  tendency.id = "index_tendency";
  tendency.name = "指数叠加对比图";
  tendency.chart_type = "line";
  tendency.x_axis_field = "tradeDate";
  // Each target has its own column, in the same order as the labels below, which is where an
  // overlay's series names such as 中证500 come from.
  tendency.y_axis_fields = {"t_000300_cp", "t_000905_cp"};
  tendency.y_axis_labels = {"沪深300", "中证500"};
  tendency.data_file = "index_rhythm_compare.csv";
  tendency.multi_target = true;
  tendency.display_mode = "overlay";

  displayGroup g;
  g.id = "core_index";
  g.name = "指数类视图";
  g.layout = "two_col";
  g.targets = {target("000300", "沪深300"), target("000905", "中证500")};
  g.factors = {heat, tendency};
  displayConfig c;
  c.version = "2.0.0";
  c.groups = {g};
  return c;
}

class ChartRoutesTest : public testing::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    // Made here and not in a constructor because it needs root_. The registered handlers keep a
    // reference to this object, so a test must not replace it after this point.
    source_ = std::make_unique<service::LocalSource>(root_);
    ASSERT_TRUE(registerChartRoutes(router_, *source_, ChartRoutesConfig{root_, {}}));
  }
  // One table is stored as a twin and the other as a plain file, so the tests that call this read
  // both forms.
  void writeCharts() {
    writeCatalogue(smallCatalogue());
    writeTwinTable("index", "turnover_rhythm_000300.csv", "tradeDate,curIndex\n2024-01-02,1.5\n2024-01-03,2\n");
    writePlainTable("index", "index_rhythm_compare.csv",
                    "tradeDate,t_000300_cp,t_000905_cp\n2024-01-02,1,2\n2024-01-03,3,4\n");
  }
  // The query is handed over as ready pairs, so URL escaping plays no part in tests that use this;
  // the tests that go through curl cover the request line.
  service::Reply get(std::string path, Query query = {}) {
    return call(router_, "GET", "/api/v1/" + path, std::move(query));
  }
  service::Reply post(std::string path, std::string body) {
    return call(router_, "POST", "/api/v1/" + path, {}, std::move(body));
  }

  service::Router router_;
  std::unique_ptr<service::LocalSource> source_;
};

// In a refusal the HTTP status and the envelope's code are the same number. The defaults -1 and ""
// make a missing key fail the comparison instead of throwing.
void expectRefusal(const service::Reply& r, int status, std::string_view message) {
  EXPECT_EQ(r.status, status) << r.body;
  const json j = replyJson(r);
  EXPECT_EQ(j.value("code", -1), status);
  EXPECT_EQ(j.value("message", ""), message);
}

TEST_F(ChartRoutesTest, CatalogueMissingAndServed) {
  // No catalogue has been written yet. The reply is still status 200, with code 1 and a catalogue
  // without groups, and it carries the same cache header as a good one.
  service::Reply r = get("data/factor_display_config");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Cache-Control"), "no-cache, no-store, must-revalidate");
  EXPECT_EQ(r.body, std::string(R"({"code":1,"data":{"version":"2.0.0","updated_at":"","groups":[]},"message":")") +
                        std::string(kDisplayConfigMissing) + "\"}\n");

  writeCharts();
  r = get("data/factor_display_config");
  const json j = replyJson(r);
  EXPECT_EQ(j["code"], 0);
  EXPECT_EQ(j["message"], "success");
  const json& g = j["data"]["groups"][0];
  // Only the 000300 table of index_heat exists. That is enough for the item to count as ready, but
  // target 000905 doesn't, even though the shared comparison file has a column for it.
  EXPECT_EQ(g["targets"][0]["data_ready"], true);
  EXPECT_EQ(g["targets"][1]["data_ready"], false);
  EXPECT_EQ(g["factors"][0]["data_ready"], true);
  EXPECT_EQ(g["factors"][1]["data_ready"], true);
  EXPECT_EQ(r.header("Cache-Control"), "no-cache, no-store, must-revalidate");
}

TEST_F(ChartRoutesTest, SingleChart) {
  expectRefusal(get("data/factor_chart"), 400, "factor_id不能为空");
  // An unknown factor isn't refused: its id stands in as the name, over empty lists. The raw
  // string runs on to the next line because the reply ends with a line break.
  EXPECT_EQ(get("data/factor_chart", {{"factor_id", "nope"}}).body,
            R"({"code":0,"data":{"func_id":"nope","func_name":"nope","chart_type":"line","x_axis":[],"series":[],)"
            R"("unit":""},"message":"success"}
)");

  writeCharts();
  // The title joins the target's name and the item's. The values 1.5 and 2 come back as they were
  // written, without a trailing ".0" on the whole number.
  EXPECT_EQ(get("data/factor_chart", {{"factor_id", "index_heat"}, {"target_id", "000300"}}).body,
            R"({"code":0,"data":{"func_id":"index_heat","func_name":"沪深300 - 成交金额通道图","chart_type":"line",)"
            R"("x_axis":["2024-01-02","2024-01-03"],"series":[{"name":"当前值","type":"line","data":[1.5,2]}],)"
            R"("unit":"亿"},"message":"success"}
)");
  // A known item whose table is missing: its own title, empty lists, no unit.
  EXPECT_EQ(replyJson(get("data/factor_chart", {{"factor_id", "index_heat"}, {"target_id", "000905"}}))["data"],
            json::parse(R"({"func_id":"index_heat","func_name":"成交金额通道图","chart_type":"line","x_axis":[],)"
                        R"("series":[],"unit":""})"));
  EXPECT_NE(get("data/factor_chart", {{"factor_id", "index_heat"}}).body.find("\"x_axis\":[]"), std::string::npos)
      << "no target: the item's data file, which it has not";
}

TEST_F(ChartRoutesTest, BatchRepliesWithChartsCountAndDebug) {
  writeCharts();
  // Four selections for four paths: a single target, two targets not marked as an overlay, an
  // overlay with a null target list, and a factor that isn't in the catalogue.
  const std::string selections =
      R"({"selections":[{"factor_id":"index_heat","target_id":"000300","target_ids":["000300"],"display_mode":"independent"},)"
      R"({"factor_id":"index_tendency","target_ids":["000300","000905"],"display_mode":"independent"},)"
      R"({"factor_id":"index_tendency","target_id":"000300","target_ids":null,"display_mode":"overlay"},)"
      R"({"factor_id":"unknown"}]})";
  const service::Reply byGet = get("data/factor_chart_batch", {{"selections", selections}});
  const service::Reply byPost = post("data/factor_chart_batch", selections);
  EXPECT_EQ(byGet.status, 200);
  EXPECT_EQ(byGet.body, byPost.body);
  EXPECT_EQ(byGet.header("Content-Type"), "application/json; charset=utf-8");

  const json j = replyJson(byGet);
  EXPECT_EQ(j["code"], 0);
  EXPECT_EQ(j["message"], "success");
  EXPECT_EQ(j["data"]["count"], 4);
  // The extra parentheses are needed: the preprocessor doesn't group by braces and would split the
  // macro's arguments at the commas inside.
  EXPECT_EQ(j["data"]["debug"], (json{{"results_count", 4}, {"selections_count", 4}}));
  const json& charts = j["data"]["charts"];
  ASSERT_EQ(charts.size(), 4u);
  EXPECT_EQ(charts[0]["func_name"], "沪深300 - 成交金额通道图");
  // Two targets make an overlay whatever the mode says.
  EXPECT_EQ(charts[1]["func_name"], "叠加2个目标- 指数叠加对比图");
  EXPECT_EQ(charts[1]["series"].size(), 2u);
  EXPECT_EQ(charts[1]["series"][1]["name"], "中证500");
  // The title counts target_ids and not target_id. The null list leaves none, so it says 0
  // although a target_id was sent.
  EXPECT_EQ(charts[2]["func_name"], "叠加0个目标- 指数叠加对比图");
  // An unknown factor doesn't fail the batch; it keeps its place in the list, so the charts line
  // up with the selections.
  EXPECT_EQ(charts[3]["func_id"], "unknown");
  // Keys of the envelope and of data in ascending order, records in theirs.
  EXPECT_TRUE(byGet.body.starts_with(R"({"code":0,"data":{"charts":[{"func_id":"index_heat","func_name")"));
  EXPECT_TRUE(byGet.body.ends_with(R"(],"count":4,"debug":{"results_count":4,"selections_count":4}},"message":"success"}
)"));
}

// The routes keep the parsed catalogue and each table's numbers between
// requests; a changed file must still show in the very next reply.
TEST_F(ChartRoutesTest, ChartsFollowChangedCatalogueAndTables) {
  writeCharts();
  auto heat = [&] { return replyJson(get("data/factor_chart", {{"factor_id", "index_heat"}, {"target_id", "000300"}}))["data"]; };
  // A rewritten file gets a later modification time even within one clock tick.
  auto later = [](const fs::path& p) { fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(1)); };
  // These two must name the very files the fixture writes. last_write_time throws for a path that
  // doesn't exist, so a wrong one would show as an exception and not as a stale chart.
  const fs::path twin = root_ / "source" / "index" / "encrypted" / obf::ObfuscateDataFileName("turnover_rhythm_000300.csv");
  const fs::path dat = root_ / "config" / "factor_display_config.json.dat";
  EXPECT_EQ(heat()["series"][0]["data"], json::parse("[1.5,2]"));
  EXPECT_EQ(heat()["series"][0]["data"], json::parse("[1.5,2]")) << "served again from what was kept";

  // The new table differs in its values and in its row count, and has a negative number and a
  // zero, so neither the old numbers nor the old axis could pass.
  writeTwinTable("index", "turnover_rhythm_000300.csv", "tradeDate,curIndex\n2024-01-02,7.25\n2024-01-03,-3\n2024-01-04,0\n");
  later(twin);
  EXPECT_EQ(heat()["series"][0]["data"], json::parse("[7.25,-3,0]"));
  EXPECT_EQ(heat()["x_axis"].size(), 3u);

  displayConfig renamed = smallCatalogue();
  renamed.groups[0].factors[0].name = "新名";
  writeCatalogue(renamed);
  later(dat);
  EXPECT_EQ(heat()["func_name"], "沪深300 - 新名");

  // The container gone, the plain file beside it is read.
  renamed.groups[0].factors[0].name = "明文";
  // Written while the container still exists and under a third name, so the next reply can only
  // show 明文 if the removal was noticed and the plain file read.
  writeAt(root_ / "config" / "factor_display_config.json", *encodeJsonIndented(engine::toJson(renamed)));
  fs::remove(dat);
  EXPECT_EQ(heat()["func_name"], "沪深300 - 明文");
  const std::string batch = R"({"selections":[{"factor_id":"index_heat","target_id":"000300"}]})";
  // The batch route gets its catalogue by another call than the single chart does, so it is
  // checked for the same change.
  EXPECT_EQ(replyJson(post("data/factor_chart_batch", batch))["data"]["charts"][0]["func_name"], "沪深300 - 明文");

  // No catalogue at all: the factor is unknown again.
  fs::remove(root_ / "config" / "factor_display_config.json");
  // Without a catalogue the title falls back to the factor's id, as for an unknown factor,
  // although the table is still on disk.
  EXPECT_EQ(heat()["func_name"], "index_heat");
  EXPECT_EQ(replyJson(post("data/factor_chart_batch", batch))["data"]["charts"][0]["x_axis"], json::array());
}

TEST(ChartTableCache, OneChartTablePerRecordsWhileTheyLive) {
  ChartTableCache cache;
  // The last row is one cell short, so column 1 has no cell there.
  auto first = std::make_shared<const CsvTable>(CsvTable{{"tradeDate", "v"}, {"d1", "1.5"}, {"d2"}});
  const auto table = cache.get(first);
  // The same records must give the same ChartTable object, not merely an equal one; the pointers
  // are compared.
  EXPECT_EQ(cache.get(first), table);
  EXPECT_EQ(&table->records(), first.get());
  const ChartTable::Column& v = table->column(1);
  // Index 0 is the header row. Its text reads as 0 but counts as present, while the short row is 0
  // and not present; this second list is what tells a missing cell from a zero.
  EXPECT_EQ(v.value, (std::vector<double>{0, 1.5, 0}));
  EXPECT_EQ(v.present, (std::vector<char>{1, 1, 0}));
  EXPECT_EQ(&table->column(1), &v) << "a column is read once";

  // A reloaded table is other records, so it gets its own numbers.
  auto reloaded = std::make_shared<const CsvTable>(CsvTable{{"tradeDate", "v"}, {"d1", "2"}});
  const auto next = cache.get(reloaded);
  EXPECT_NE(next, table);
  EXPECT_EQ(next->column(1).value, (std::vector<double>{0, 2}));
  // Dropping this handle on the old records must not disturb the entry kept for the reloaded ones.
  first.reset();
  EXPECT_EQ(cache.get(reloaded), next);
}

TEST_F(ChartRoutesTest, BatchRefusals) {
  expectRefusal(get("data/factor_chart_batch"), 400, "参数错误");
  expectRefusal(post("data/factor_chart_batch", ""), 400, "参数错误");
  // Not valid JSON, unlike the bodies below, which parse but have a wrong type somewhere. Both
  // kinds get the same message.
  expectRefusal(post("data/factor_chart_batch", "{\"selections\":[}"), 400, "参数错误");
  const char* wrongTypes[] = {
      R"([])",
      R"({"selections":{}})",
      R"({"selections":[1]})",
      R"({"selections":[{"factor_id":7}]})",
      R"({"selections":[{"factor_id":"a","target_ids":"000300"}]})",
      R"({"selections":[{"factor_id":"a","target_ids":[300]}]})",
      R"({"selections":[{"factor_id":"a","display_mode":true}]})",
  };
  for (const char* body : wrongTypes) {
    SCOPED_TRACE(body);
    expectRefusal(post("data/factor_chart_batch", body), 400, "参数错误");
  }
  // Four ways of selecting nothing. They are well formed, so they get the message that asks for a
  // factor and not the one for bad parameters.
  for (const char* body : {R"({})", R"({"selections":[]})", R"({"selections":null})", "null"}) {
    SCOPED_TRACE(body);
    expectRefusal(post("data/factor_chart_batch", body), 400, "请至少选择一个因子");
  }
}

// A batch is built whole in memory, tens of kilobytes a chart or overlaid
// series: one far larger than any page asks for is refused before a chart is
// built, by either method. An overlay counts as its targets, repeats
// included, since it builds a series for each; a selection without targets
// counts as one.
TEST_F(ChartRoutesTest, BatchesPastTheBoundAreRefused) {
  writeCharts();
  auto overlay = [](std::size_t targets) {
    json ids = json::array();
    // Two ids alternate, so any overlay of more than two targets repeats them. The route must
    // count the repeats, not the distinct ids.
    for (std::size_t i = 0; i < targets; ++i) ids.push_back(i % 2 ? "000905" : "000300");
    return json{{"factor_id", "index_tendency"}, {"target_ids", ids}, {"display_mode", "overlay"}};
  };
  const json single = {{"factor_id", "index_heat"}, {"target_id", "000300"}, {"target_ids", {"000300"}}};
  // Weighs 1 like a single chart but draws no series, so 800 of these are accepted and answer with
  // 800 charts and 0 series.
  const json untargeted = {{"factor_id", "index_tendency"}, {"target_ids", json::array()}, {"display_mode", "overlay"}};
  auto batch = [](std::size_t n, const json& selection) {
    json list = json::array();
    for (std::size_t i = 0; i < n; ++i) list.push_back(selection);
    return json{{"selections", list}};
  };
  // 800 / 2 - 1 = 399 overlays of two weigh 798. The single chart and the untargeted one add 1
  // each, which lands exactly on 800: 401 charts, but 799 series, because the untargeted one draws
  // none.
  json mixed = batch(kMaxChartSeries / 2 - 1, overlay(2));
  mixed["selections"].push_back(single);
  mixed["selections"].push_back(untargeted);

  // Most shapes appear once at the bound and once just past it, so a comparison that is off by one
  // fails on one side or the other.
  const struct {
    const char* name;
    json body;
    std::size_t charts;  // 0: refused
    std::size_t series;  // in the answer, over all charts
  } cases[] = {
      {"single charts at the bound", batch(kMaxChartSeries, single), kMaxChartSeries, kMaxChartSeries},
      {"untargeted at the bound", batch(kMaxChartSeries, untargeted), kMaxChartSeries, 0},
      {"overlays of two at the bound", batch(kMaxChartSeries / 2, overlay(2)), kMaxChartSeries / 2, kMaxChartSeries},
      {"one overlay at the bound", batch(1, overlay(kMaxChartSeries)), 1, kMaxChartSeries},
      {"mixed at the bound", mixed, kMaxChartSeries / 2 + 1, kMaxChartSeries - 1},
      {"single charts past the bound", batch(kMaxChartSeries + 1, single), 0, 0},
      {"untargeted past the bound", batch(kMaxChartSeries + 1, untargeted), 0, 0},
      {"overlays of two past the bound", batch(kMaxChartSeries / 2 + 1, overlay(2)), 0, 0},
      {"a thousand overlays", batch(1000, overlay(2)), 0, 0},
      {"one overlay past the bound", batch(1, overlay(kMaxChartSeries + 1)), 0, 0},
      {"one overlay of one target repeated", batch(1, overlay(20000)), 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = c.body.dump();
    if (c.charts == 0) {
      expectRefusal(post("data/factor_chart_batch", body), 400, kTooManySelectionsMessage);
      expectRefusal(get("data/factor_chart_batch", {{"selections", body}}), 400, kTooManySelectionsMessage);
      continue;
    }
    const service::Reply r = post("data/factor_chart_batch", body);
    EXPECT_EQ(r.status, 200) << r.body;
    // Skips to the next case, since a refusal has no charts to count and would only bury the real
    // failure.
    if (r.status != 200) continue;
    const json answer = replyJson(r);
    EXPECT_EQ(answer["data"]["count"], c.charts);
    std::size_t series = 0;
    // Summed over all charts, because a count of charts alone wouldn't show an overlay that
    // dropped its repeated targets.
    for (const auto& chart : answer["data"]["charts"]) series += chart["series"].size();
    EXPECT_EQ(series, c.series);
  }
}

TEST_F(ChartRoutesTest, Download) {
  expectRefusal(get("data/download"), 400, "文件名不能为空");
  const std::string container = obf::SimpleEncryptJSONConfig("{\"a\":1}");
  // The container is handed out as it is stored: the body below must equal these bytes, not the
  // JSON inside.
  writeAt(root_ / "config" / "factor_display_config.json.dat", container);
  writeAt(root_ / "config" / "sector_category_mapping.json", "{\"m\":1}");
  writeAt(root_ / "config" / "client.ini.dat", "secret");
  writeAt(root_ / "config" / "x.json", "{}");

  service::Reply r = get("data/download", {{"file_name", "factor_display_config.json.dat"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, container);
  EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
  // Mixed slashes, a parent step and capitals at once: only the last part counts, in any case, and
  // the file is found under its listed spelling.
  EXPECT_EQ(get("data/download", {{"file_name", "a/b\\..\\sector_category_mapping.JSON"}}).body, "{\"m\":1}");

  // This file and x.json exist but aren't listed, while display_settings.json is listed but wasn't
  // written. All three get the same answer, so the reply doesn't tell which reason applied.
  expectRefusal(get("data/download", {{"file_name", "client.ini.dat"}}), 404, "文件不存在");
  expectRefusal(get("data/download", {{"file_name", "x.json"}}), 404, "文件不存在");
  expectRefusal(get("data/download", {{"file_name", "display_settings.json"}}), 404, "文件不存在");

  // Table names are treated differently from configuration names: a folder in front is refused
  // with 400, not dropped.
  expectRefusal(get("data/download", {{"file_name", "a/market_x.csv"}}), 400, "非法文件名，不允许包含路径成分");
  expectRefusal(get("data/download", {{"file_name", "market_x.csv"}}), 404, "文件不存在: market_x.csv");
  writeTwinTable("market", "market_x.csv",
                 "tradeDate,\"name\"\n2024-01-02,\"a,b\"\n2024-01-03,\"say \"\"hi\"\"\"\n2024-01-04,\" 银行\"\n");
  r = get("data/download", {{"file_name", "market_x.csv"}});
  EXPECT_EQ(r.status, 200);
  // The quotes around the header's name are gone, as they weren't needed. Cells with a comma or a
  // quote keep theirs, and the leading space before 银行 survives without any.
  EXPECT_EQ(r.body, "tradeDate,name\n2024-01-02,\"a,b\"\n2024-01-03,\"say \"\"hi\"\"\"\n2024-01-04, 银行\n");

  // A stray quote is a cell's text, not the end of the table.
  writePlainTable("sector", "Pool_11.csv", "a,b\n1,x\"y\n");
  r = get("data/download", {{"file_name", "Pool_11.csv"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "a,b\n1,\"x\"\"y\"\n");
}

TEST_F(ChartRoutesTest, MaxTimeRange) {
  // With no quotes on disk the dates are empty, but the span still reads 2 years with its three
  // options.
  EXPECT_EQ(get("data/max_time_range").body,
            R"({"code":0,"data":{"earliest_date":"","latest_date":"","max_years":2,"available_options":["6m","1y","2y"]},)"
            R"("message":"success"}
)");
  writeAt(root_ / "hqdata" / "index" / "daily" / "SH#999999.txt", "2021/01/04,1\n2024/03/01,1\n");
  // From January 2021 to March 2024 is a little over three years, and the reply gives 3.
  EXPECT_EQ(replyJson(get("data/max_time_range"))["data"]["max_years"], 3);
}

TEST(SnapshotExportNames, SafeNamesAndCandidates) {
  struct Case {
    std::string name;
    bool safe;
  };
  // The name with a zero byte is built with an explicit length of 7, because a plain literal would
  // end at that byte and the case would test "a" instead.
  const Case cases[] = {
      {"chart.PNG", true},   {"图表 1.png", true}, {"", false},          {"a/b.png", false}, {"a\\b.png", false},
      {"..png", false},      {"a..b.png", false},  {"a\tb.png", false},  {std::string("a\0b.png", 7), false},
      {"a\x7f.png", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isSafeExportName(c.name), c.safe);
  }
  EXPECT_TRUE(hasExportSuffix("x.JPEG"));
  EXPECT_TRUE(hasExportSuffix("x.pdf"));
  EXPECT_FALSE(hasExportSuffix("x.gif"));
  EXPECT_FALSE(hasExportSuffix("png"));
  // Number 0 is the name itself. Higher numbers go in front of the last dot only, so "a.b.png"
  // becomes "a.b_2.png".
  EXPECT_EQ(exportNameCandidate("a.b.png", 0), "a.b.png");
  EXPECT_EQ(exportNameCandidate("a.b.png", 2), "a.b_2.png");

  // A name at the length limit gives up the end of its stem, never half a
  // character, for the number.
  const std::string longest = std::string(kMaxExportNameBytes - 4, 'a') + ".png";
  EXPECT_EQ(exportNameCandidate(longest, 0), longest);
  EXPECT_EQ(exportNameCandidate(longest, 1), std::string(kMaxExportNameBytes - 6, 'a') + "_1.png");
  EXPECT_EQ(exportNameCandidate(longest, 12).size(), kMaxExportNameBytes);
  std::string wide;
  while (wide.size() + 3 <= kMaxExportNameBytes - 4) wide += "图";  // 3 bytes each: 83 of them, 249 bytes
  wide += "x.png";                                                 // 254 bytes
  // "_1.png" takes 6 bytes and leaves 249 for the stem, so only the "x" goes.
  EXPECT_EQ(exportNameCandidate(wide, 1), wide.substr(0, 249) + "_1.png");
  // "_10.png" takes 7 bytes and leaves 248, which falls inside the last 3-byte character. That
  // character goes whole, and the stem ends at 246.
  EXPECT_EQ(exportNameCandidate(wide, 10), wide.substr(0, 246) + "_10.png");
}

TEST_F(ChartRoutesTest, ExportSnapshot) {
  auto body = [](std::string_view name, std::string_view data) {
    return json{{"file_name", name}, {"data", data}}.dump();
  };
  const std::string png = "iVBORw0KGgo=";  // the PNG signature
  // Made absolute as the route does it, so that the paths in the replies can be compared as text.
  const fs::path dir = fs::absolute(root_) / "export";

  service::Reply r = post("export/snapshot", body("chart.PNG", png));
  EXPECT_EQ(r.status, 200);
  const json want = {{"code", 0}, {"data", {{"path", (dir / "chart.PNG").string()}}}};
  // The whole body is compared, which also pins that this reply has no message key.
  EXPECT_EQ(r.body, want.dump() + "\n");
  EXPECT_EQ(*readFile(dir / "chart.PNG"), std::string("\x89PNG\r\n\x1a\n"));

  // A taken name is never replaced.
  EXPECT_EQ(replyJson(post("export/snapshot", body("chart.PNG", "AAAA")))["data"]["path"], (dir / "chart_1.PNG").string());
  EXPECT_EQ(replyJson(post("export/snapshot", body("chart.PNG", "AAAA")))["data"]["path"], (dir / "chart_2.PNG").string());
  EXPECT_EQ(*readFile(dir / "chart.PNG"), std::string("\x89PNG\r\n\x1a\n"));
  // "AAAA" is four Base64 characters and decodes to three bytes.
  EXPECT_EQ(readFile(dir / "chart_1.PNG")->size(), 3u);

  struct Refusal {
    std::string body;
    int status;
    const char* message;
  };
  // The expected messages also pin the order of the checks: a missing name and "chart.png/" both
  // end up empty and fail on the suffix. The length counts only the last part, so "sub/" isn't
  // included in 300 + 4 = 304.
  const Refusal refusals[] = {
      {"not json", 400, "请求体解析失败"},
      {R"({"file_name":1,"data":"AAAA"})", 400, "请求体解析失败"},
      {"[]", 400, "请求体解析失败"},
      {body("chart.gif", png), 400, "仅支持导出 png/jpg/pdf 文件"},
      {R"({"data":"AAAA"})", 400, "仅支持导出 png/jpg/pdf 文件"},
      {body("a\nb.png", png), 400, "非法文件名"},
      {body("sub/a\tb.png", png), 400, "非法文件名"},
      {body("sub/..png", png), 400, "非法文件名"},
      {body("chart.png/", png), 400, "仅支持导出 png/jpg/pdf 文件"},
      {body("sub\\chart.gif", png), 400, "仅支持导出 png/jpg/pdf 文件"},
      {body("chart.pdf", ""), 400, "导出数据为空或过大"},
      {body("chart.pdf", std::string(kMaxExportDataChars + 4, 'A')), 400, "导出数据为空或过大"},
      {body("chart.pdf", "AAA"), 400, "base64 解码失败"},
      {body("chart.pdf", "AA=A"), 400, "base64 解码失败"},
      {body(std::string(252, 'a') + ".png", png), 400, "导出文件名过长（256字节，最多255字节）"},
      {body("sub/" + std::string(300, 'a') + ".pdf", png), 400, "导出文件名过长（304字节，最多255字节）"},
  };
  for (const auto& c : refusals) {
    // Cut short because one of the bodies is as long as the data limit.
    SCOPED_TRACE(c.body.substr(0, 60));
    expectRefusal(post("export/snapshot", c.body), c.status, c.message);
  }
  // Several refusals above used this name, and none of them may have created the file.
  EXPECT_FALSE(fs::exists(dir / "chart.pdf"));

  // The longest name the file system keeps is written, and again under a
  // numbered name of the same length.
  const std::string longest = std::string(kMaxExportNameBytes - 4, 'b') + ".png";
  r = post("export/snapshot", body(longest, png));
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(fs::exists(dir / longest));
  r = post("export/snapshot", body(longest, png));
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(fs::exists(dir / (std::string(kMaxExportNameBytes - 6, 'b') + "_1.png")));

  // Folder parts in front of the name, of either kind, are dropped.
  for (const char* name : {"../../evil.png", "C:\\Users\\me\\evil.png"}) {
    SCOPED_TRACE(name);
    const service::Reply kept = post("export/snapshot", body(name, png));
    EXPECT_EQ(kept.status, 200) << kept.body;
    // rfind with position 0 tests for a prefix. The first name gives evil.png and the second
    // evil_1.png, and both begin this way.
    EXPECT_EQ(replyJson(kept)["data"]["path"].get<std::string>().rfind((dir / "evil").string(), 0), 0u) << kept.body;
  }
  EXPECT_FALSE(fs::exists(root_ / "evil.png"));
  // Where "../../evil.png" would lead if it were followed from the export folder.
  EXPECT_FALSE(fs::exists(fs::absolute(root_).parent_path() / "evil.png"));
  EXPECT_EQ(*readFile(dir / "evil.png"), std::string("\x89PNG\r\n\x1a\n"));
  EXPECT_TRUE(fs::exists(dir / "evil_1.png"));

  // Where the folder cannot be made.
  fs::remove_all(dir);
  // A plain file now has the folder's name, so the folder can't be made and the export fails with
  // 500 before writing.
  writeAt(dir, "a file in the way");
  expectRefusal(post("export/snapshot", body("c.png", png)), 500, "创建导出目录失败");
}

TEST(SnapshotExportFile, NoLeftoversAndParallelExportsOfOneName) {
  const ScratchDir dir("lv_chart_export_parallel");
  std::vector<std::thread> threads;
  // Sized before the threads start: each thread writes only its own slot, so no lock is needed and
  // the vector never moves.
  std::vector<std::string> paths(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      auto p = writeExportFile(dir, "x.png", std::to_string(i));
      // On failure the message takes the name's place, so the comparison below shows what went
      // wrong.
      paths[static_cast<std::size_t>(i)] = p ? p->filename().string() : p.error().message;
    });
  for (auto& t : threads) t.join();
  // Which thread gets which name is left open; only the set of names is fixed. Sorting puts
  // "x.png" first because '.' comes before '_'.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"x.png", "x_1.png", "x_2.png", "x_3.png", "x_4.png", "x_5.png", "x_6.png",
                                             "x_7.png"}));
  std::size_t entries = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 8u) << "no temporary file is left behind";
}

// curl may call this several times for one reply, so it appends. It must return the full byte
// count, as any other value makes curl abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// rc says whether the transfer worked and status is the HTTP answer. An error status still leaves
// rc at CURLE_OK, so tests check both.
struct CurlReply {
  CURLcode rc = CURLE_OK;
  long status = 0;
  std::string body;
};

// One request to the service over loopback; a POST when `post` is given.
CurlReply curlRequest(const std::string& url, const std::vector<std::string>& headers = {},
                      const std::string* post = nullptr) {
  CurlReply out;
  CURL* curl = curl_easy_init();
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  if (post) {
    // curl keeps the pointer and doesn't copy the data, so the caller's string must live until the
    // transfer is done. The size is set explicitly so that curl needn't look for a terminating
    // zero.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post->size()));
  }
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out.body);
  out.rc = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
  // Freed only after the transfer, since curl uses the list while it runs. Without headers the
  // list is null, which curl accepts.
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return out;
}

// The pages send long selections in the query string; this goes through the
// real service so the request line itself is exercised.

TEST_F(ChartRoutesTest, FortyKilobyteBatchQueryOverTheService) {
  writeCharts();
  service::ServiceConfig config;
  config.dataDir = root_;
  // Port 0 lets the system pick a free one, so the URL must be built from svc.port() after the
  // start.
  config.port = 0;
  service::LocalService svc(config, *source_);
  // The service has its own router, so the routes are registered a second time, over the same
  // source as the fixture's.
  ASSERT_TRUE(registerChartRoutes(svc.router(), *source_, ChartRoutesConfig{root_, {}}));
  ASSERT_TRUE(svc.start());

  json sel = json::object();
  sel["selections"] = json::array();
  // An entry takes about 100 bytes, so roughly 400 of them reach 40 KiB. Each weighs 1, which
  // keeps the batch under the bound of 800.
  while (sel.dump().size() < 40 * 1024)
    sel["selections"].push_back({{"factor_id", "index_heat"}, {"target_id", "000300"},
                                 {"target_ids", {"000300"}}, {"display_mode", "independent"}});
  const std::string text = sel.dump();
  const std::size_t n = sel["selections"].size();

  CURL* curl = curl_easy_init();
  char* escaped = curl_easy_escape(curl, text.c_str(), static_cast<int>(text.size()));
  const std::string url = strprintf("http://127.0.0.1:%u/api/v1/data/factor_chart_batch?selections=%s",
                                    static_cast<unsigned>(svc.port()), escaped);
  // The escaped text belongs to curl and must be released with curl_free; by now the URL holds its
  // own copy.
  curl_free(escaped);
  curl_easy_cleanup(curl);
  EXPECT_GT(url.size(), 40u * 1024);
  const CurlReply r = curlRequest(url);
  ASSERT_EQ(r.rc, CURLE_OK);
  EXPECT_EQ(r.status, 200);
  const std::string& got = r.body;
  const json j = json::parse(got, nullptr, false);
  EXPECT_EQ(j["data"]["count"], n);
  EXPECT_EQ(j["data"]["debug"]["selections_count"], n);
  // The same selections posted to the fixture's router must give the same bytes, so neither the
  // long request line nor the service's framing may change the answer.
  EXPECT_EQ(got, post("data/factor_chart_batch", text).body);
  svc.stop();
}

// The largest export the page may send passes the service's frame, whose
// other routes keep their smaller cap.
TEST_F(ChartRoutesTest, TheLargestExportPassesTheService) {
  service::ServiceConfig config;
  config.dataDir = root_;
  config.port = 0;
  // Must match the Origin header sent with the request below.
  config.allowedOrigins = {"lanvue://app"};
  service::LocalService svc(config, *source_);
  ASSERT_TRUE(registerChartRoutes(svc.router(), *source_, ChartRoutesConfig{root_, {}}));
  ASSERT_TRUE(svc.start());
  EXPECT_EQ(svc.router().maxBodyBytes("POST", "/api/v1/export/snapshot"), kMaxExportBodyBytes);
  // 0 means the route sets no limit of its own, so the service's general one applies.
  EXPECT_EQ(svc.router().maxBodyBytes("POST", "/api/v1/data/factor_chart_batch"), 0u);
  EXPECT_GT(kMaxExportBodyBytes, config.maxBodyBytes);

  // As the page writes it: JSON.stringify leaves Base64 as it is.
  const std::string body =
      json{{"file_name", "full.png"}, {"data", std::string(kMaxExportDataChars, 'A')}}.dump();
  ASSERT_LE(body.size(), kMaxExportBodyBytes);
  // The body must lie above the general cap and within the route's own. Below the general cap it
  // would pass on any route and prove nothing.
  ASSERT_GT(body.size(), config.maxBodyBytes);
  const CurlReply r =
      curlRequest(strprintf("http://127.0.0.1:%u/api/v1/export/snapshot", static_cast<unsigned>(svc.port())),
                  {"Content-Type: application/json", "Origin: lanvue://app"}, &body);
  ASSERT_EQ(r.rc, CURLE_OK);
  EXPECT_EQ(r.status, 200) << r.body;
  // Four Base64 characters carry three bytes, and the data has no padding, so the file is exactly
  // three quarters of its length.
  EXPECT_EQ(fs::file_size(fs::absolute(root_) / "export" / "full.png"), kMaxExportDataChars / 4 * 3);
  svc.stop();
}

}  // namespace
}  // namespace lv::chart
