#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "common/csv.h"
#include "core/factor/market_factor.h"
#include "core/factor/market_test_fixture.h"

namespace lv::factor {
namespace {

using testing::Bar;
using testing::CapturedProgress;
using testing::QuoteFolder;
using testing::writeFixtureFile;
using testing::weekdays;

Result<WrittenTable> run(const QuoteFolder& q, int window = 20) {
  FixedClock clock(testing::fixtureNow());
  data::Reader reader(q.root.string());
  MarketFactorGenerator gen(reader, q.out, 1, 23, clock);
  gen.SetDistortionTrendWindowDays(window);
  return gen.GenerateVolatilityStructure("2024-06-28");
}

std::vector<Bar> closes(const std::vector<std::pair<std::string, double>>& points) {
  std::vector<Bar> bars;
  for (const auto& [d, c] : points) bars.push_back({d, c, 1e8});
  return bars;
}

// Least-squares line through a[g..m] at x = m - g, written the textbook way
// (centred sums) so it does not share the formula under test.
double centredFit(const std::vector<double>& a, std::size_t g, std::size_t m) {
  const double h = static_cast<double>(m - g + 1);
  double mx = 0, my = 0;
  for (std::size_t i = g; i <= m; ++i) {
    mx += static_cast<double>(i - g);
    my += a[i];
  }
  mx /= h;
  my /= h;
  double sxy = 0, sxx = 0;
  for (std::size_t i = g; i <= m; ++i) {
    sxy += (static_cast<double>(i - g) - mx) * (a[i] - my);
    sxx += (static_cast<double>(i - g) - mx) * (static_cast<double>(i - g) - mx);
  }
  return my + sxy / sxx * (static_cast<double>(m - g) - mx);
}

TEST(DistortionTrend, FitsTheLastWindowOfPoints) {
  std::vector<double> a;
  for (int i = 0; i < 30; ++i) a.push_back(0.1 * i * i - 0.7 * i + (i % 3));
  const auto t = distortionAbsTrend(a, 20);
  ASSERT_EQ(t.size(), a.size());
  EXPECT_EQ(t[0], 0);                          // one point: no line
  EXPECT_NEAR(t[1], a[1], 1e-12);              // two points: the line runs through both
  EXPECT_NEAR(t[19], centredFit(a, 0, 19), 1e-9);   // the first full window
  EXPECT_NEAR(t[20], centredFit(a, 1, 20), 1e-9);   // the window has moved on by one
  EXPECT_NEAR(t[29], centredFit(a, 10, 29), 1e-9);
  EXPECT_NE(t[20], centredFit(a, 0, 20));

  for (int w : {0, -3}) EXPECT_EQ(distortionAbsTrend(a, w), t) << w;  // below 1 counts as 20
  for (double v : distortionAbsTrend(a, 1)) EXPECT_EQ(v, 0);
}

TEST(DailyClosePrices, SkipsLinesThatAreNotDatedRows) {
  struct Case {
    const char* name;
    const char* text;
    ClosePrices expected;
  };
  const std::vector<Case> cases = {
      {"importer layout",
       "SH#000001 上证指数 前复权\n日期,开盘,最高,最低,收盘,成交量,成交额\n"
       "2024/01/02,1,2,0.5,10.5,100,1000\n2024/01/03,1,2,0.5,11,100,1000\n",
       {{"2024-01-02", 10.5}, {"2024-01-03", 11}}},
      {"no header lines, tabs, CRLF, junk and repeats",
       "2024/01/02\t1\t2\t0.5\t10.5\t100\t1000\r\n"
       "\r\n"
       "   \n"
       "数据来源:通达信\n"
       "2024/01/03\t1\t2\t0.5\tabc\t100\t1000\n"
       "2024/01/04\t1\t2\t0.5\n"
       "20240105 1 2 0.5 12 100 1000\n"
       "2024/01/02\t1\t2\t0.5\t9.5\t100\t1000\n",
       {{"2024-01-02", 9.5}, {"2024-01-05", 12}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QuoteFolder q("closes");
    const auto path = q.root / "f.txt";
    writeFixtureFile(path, c.text);
    auto got = readDailyClosePrices(path);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, c.expected);
  }
  QuoteFolder q("closes_missing");
  EXPECT_FALSE(readDailyClosePrices(q.root / "missing.txt"));
}

TEST(IndexDailyFile, ExactNameBeatsASubstringMatch) {
  QuoteFolder q("find_index");
  for (const char* f : {"A#0000010.txt", "SH#000001.txt", "X3990010.txt", "ZZ399001.txt", "000300.txt", "x000905.csv"})
    writeFixtureFile(q.root / "index" / "daily" / f, "");
  struct Case {
    const char* code;
    const char* file;
  };
  for (const auto& c : std::vector<Case>{{"000001", "SH#000001.txt"},
                                         {"399001", "X3990010.txt"},
                                         {"000300", "000300.txt"},
                                         {"000905", nullptr}}) {
    SCOPED_TRACE(c.code);
    auto got = findIndexDailyFile(q.root, c.code);
    if (!c.file) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, std::string("未找到指数文件: ") + c.code);
    } else {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(got->filename().string(), c.file);
    }
  }
}

TEST(IndexDistortion, ComparesEachIndexWithItsExchangesStocks) {
  QuoteFolder q("distortion");
  CapturedProgress progress;
  // d0 lies before the look-back start (2023-06-28) and serves only as a previous date.
  const std::string d0 = "2023-06-26", d1 = "2023-06-28", d2 = "2023-06-29", d3 = "2023-06-30", d4 = "2023-07-03";
  q.writeList("index", {{"000001", "上证指数", "SH#000001.txt"},
                        {"399001", "深证成指", "SZ#399001.txt"},
                        {"899050", "北证50", "BJ#899050.txt"},
                        {"000300", "沪深300", "SH#000300.txt"}});
  q.writeQuotes("index", "BJ#0000010.txt", closes({{d0, 1}, {d1, 1000}, {d2, 1}}));  // not 000001's file
  q.writeQuotes("index", "SH#000001.txt", closes({{d0, 100}, {d1, 102}, {d2, 102}, {d3, 99.96}, {d4, 100}}));
  q.writeQuotes("index", "SZ#399001.txt", closes({{d1, 50}, {d2, 51}, {d3, 51}, {d4, 51}}));
  q.writeQuotes("index", "BJ#899050.txt", closes({{d0, 1}, {d1, 2}, {d2, 3}}));

  q.writeQuotes("stock", "SH#600000.txt", closes({{d0, 10}, {d1, 10.5}, {d2, 10.5}, {d4, 10.5}}));
  // Placed by its code, not its prefix: a Shanghai stock.
  q.writeQuotes("stock", "SZ#600001.txt", closes({{d0, 20}, {d1, 19}, {d2, 19.19}, {d4, 19.19}}));
  // Trades on d3 only after a gap, so on d3 no stock has closes on both days.
  q.writeQuotes("stock", "600002.txt", closes({{d3, 30}, {d4, 31.5}}));
  q.writeQuotes("stock", "SZ#000001.txt", closes({{d0, 5}, {d1, 5}, {d2, 5.5}, {d3, 5.5}, {d4, 5.5}}));
  // A B share: Shenzhen only because the stock list says so.
  q.writeQuotes("stock", "SZ#200001.txt", closes({{d1, 10}, {d2, 10}}));
  q.writeQuotes("stock", "SZ#900001.txt", closes({{d1, 10}, {d2, 30}}));  // unlisted, no exchange
  q.writeQuotes("stock", "BJ#830000.txt", closes({{d1, 10}, {d2, 30}}));
  writeFixtureFile(q.root / "stock" / "stocklist.csv", "代码,名称,细分行业\n200001,深B,其他\n");

  auto r = run(q);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(progress.has("[警告] 读取沪深300(000300)数据失败: 未找到指数文件: 000300"));
  const auto lines = q.lines("market_index_distortion.csv");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0],
            "tradeDate,000001_index_change,000001_distortion,000001_distortion_abs_trend,"
            "399001_index_change,399001_distortion,399001_distortion_abs_trend,"
            "899050_index_change,899050_distortion,899050_distortion_abs_trend,"
            "000300_index_change,000300_distortion,000300_distortion_abs_trend");
  const std::string zeros = ",0.0000,0.0000,0.0000,0.0000,0.0000,0.0000";
  // d1: Shanghai +5% and -5% average 0; 399001's first date has no previous one.
  EXPECT_EQ(lines[1], d1 + ",2.0000,2.0000,0.0000,0.0000,0.0000,0.0000" + zeros);
  // d2: Shanghai stocks 0% and +1%; Shenzhen stocks +10% and 0%.
  EXPECT_EQ(lines[2], d2 + ",0.0000,-0.5000,0.5000,2.0000,-3.0000,3.0000" + zeros);
  // d3: no Shanghai record; the trend still runs over the zero.
  EXPECT_EQ(lines[3], d3 + ",0.0000,0.0000,-0.1667,0.0000,0.0000,1.0000" + zeros);
  EXPECT_TRUE(lines[4].starts_with(d4 + ",0.0400,-4.9600,")) << lines[4];
}

TEST(IndexDistortion, OutputDoesNotDependOnTheThreadCount) {
  QuoteFolder q("distortion_threads");
  CapturedProgress progress;
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> move(-0.05, 0.05);
  const auto dates = weekdays("2023-06-01", 80);
  q.writeList("index", {{"000001", "上证指数", "SH#000001.txt"},
                        {"399001", "深证成指", "SZ#399001.txt"},
                        {"399006", "创业板指", "SZ#399006.txt"}});
  auto walk = [&](std::size_t skipEvery) {
    std::vector<Bar> bars;
    double c = 10;
    for (std::size_t i = 0; i < dates.size(); ++i) {
      c *= 1 + move(rng);
      if (skipEvery && i % skipEvery == 0) continue;
      bars.push_back({dates[i], c, 1e8});
    }
    return bars;
  };
  for (const char* f : {"SH#000001.txt", "SZ#399001.txt", "SZ#399006.txt"}) q.writeQuotes("index", f, walk(0));
  for (int s = 0; s < 150; ++s) {
    std::string code = (s % 2 ? "600" : "000") + strprintf("%03d", s);
    q.writeQuotes("stock", (s % 2 ? "SH#" : "SZ#") + code + ".txt", walk(s % 7));
  }

  const char* old = std::getenv("LV_THREADS");
  const std::string saved = old ? old : "";
  std::string texts[2];
  const char* counts[] = {"8", "1"};
  for (int k = 0; k < 2; ++k) {
    setenv("LV_THREADS", counts[k], 1);
    auto r = run(q, 5);
    ASSERT_TRUE(r) << r.error().message;
    texts[k] = r->csv;
  }
  if (old) setenv("LV_THREADS", saved.c_str(), 1);
  else unsetenv("LV_THREADS");
  EXPECT_EQ(texts[0], texts[1]);
  EXPECT_GT(std::count(texts[0].begin(), texts[0].end(), '\n'), 50);
}

// A stock file this step reads itself (no quotes are held here) counts by
// its dates, whatever its form: in the importer's comma form (parsed in one
// pass) as with tabs, lines out of order by their dates, a repeated date by
// its later line, and of two files of one code the later in name order.
TEST(IndexDistortion, StockFilesCountByTheirDatesInEitherForm) {
  QuoteFolder q("distortion_forms");
  CapturedProgress progress;
  const std::string d0 = "2024-01-02", d1 = "2024-01-03", d2 = "2024-01-04";
  q.writeList("index", {{"000001", "上证指数", "SH#000001.txt"}});
  q.writeQuotes("index", "SH#000001.txt", closes({{d0, 100}, {d1, 101}, {d2, 102}}));
  auto commaFile = [&](const std::string& file, const std::vector<std::pair<std::string, std::string>>& points) {
    std::string text = file + " 前复权\n" + std::string(data::kDailyHeader) + "\n";
    for (const auto& [d, c] : points)
      text += replaceAll(d, "-", "/") + "," + c + "," + c + "," + c + "," + c + ",1000,100000000.00\n";
    writeFixtureFile(q.root / "stock" / "daily" / file, text);
  };
  // +10% on d1 (from d0, written after it) and +10% on d2 (by the later of its two lines).
  commaFile("SH#600000.txt", {{d1, "11"}, {d0, "10"}, {d2, "99"}, {d2, "12.1"}});
  // The file named later wins on every date: 0% on both days.
  commaFile("600001.txt", {{d0, "20"}, {d1, "22"}, {d2, "20"}});
  commaFile("SH#600001.txt", {{d0, "20"}, {d1, "20"}, {d2, "20"}});
  // Tab-separated: +10% on d1, 0% on d2.
  q.writeQuotes("stock", "SH#600002.txt", closes({{d0, 5}, {d1, 5.5}, {d2, 5.5}}));

  auto r = run(q);
  ASSERT_TRUE(r) << r.error().message;
  const auto lines = q.lines("market_index_distortion.csv");
  ASSERT_EQ(lines.size(), 3u);
  // Means 20 / 3 and 10 / 3; the index moved 1% and 1 / 1.01%.
  EXPECT_TRUE(lines[1].starts_with(d1 + ",1.0000,-5.6667,")) << lines[1];
  EXPECT_TRUE(lines[2].starts_with(d2 + ",0.9901,-2.3432,")) << lines[2];
}

TEST(IndexDistortion, IndexListProblems) {
  {
    QuoteFolder q("distortion_no_list");
    CapturedProgress progress;
    auto r = run(q);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "指数清单为空（indexlist.csv 未配置）");
  }
  {
    // Every index unreadable: the table holds its header only and the step succeeds.
    QuoteFolder q("distortion_no_files");
    CapturedProgress progress;
    q.writeList("index", {{"000001", "上证指数", "SH#000001.txt"}});
    q.writeQuotes("stock", "SH#600000.txt", closes({{"2024-01-02", 10}, {"2024-01-03", 11}}));
    auto r = run(q);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(q.read("market_index_distortion.csv"),
              "tradeDate,000001_index_change,000001_distortion,000001_distortion_abs_trend\n");
  }
}

// A stock folder that cannot be listed fails the step and writes nothing,
// even though the index was read.
TEST(IndexDistortion, AnUnlistableStockFolderFailsTheStep) {
  QuoteFolder q("distortion_stock_folder");
  CapturedProgress progress;
  q.writeList("index", {{"000001", "上证指数", "SH#000001.txt"}});
  q.writeQuotes("index", "SH#000001.txt", closes({{"2024-01-02", 10}, {"2024-01-03", 11}}));
  writeFixtureFile(q.root / "stock" / "daily", "not a folder");

  auto r = run(q);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("读取个股数据失败: ")) << r.error().message;
  EXPECT_FALSE(fileExists(q.out / "market" / "plain" / "market_index_distortion.csv"));
}

}  // namespace
}  // namespace lv::factor
