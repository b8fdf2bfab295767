#include "app/funddata/chip_distribution.h"

#include <gtest/gtest.h>

#include "app/funddata/fund_store.h"
#include "common/file.h"
#include "common/strings.h"
#include "support/scratch_dir.h"

namespace lv::funddata {
namespace {

class ChipFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    sectors_ = root_ / "sector" / "daily";
    stocks_ = root_ / "stock" / "daily";
    ASSERT_TRUE(makeDirs(sectors_));
    ASSERT_TRUE(makeDirs(stocks_));
  }

  // A quote file as the importer writes it: title, header, then the lines.
  static void writeQuotes(const fs::path& path, const std::vector<std::string>& lines, const char* eol = "\n") {
    std::string text = "000000 测试 前复权";
    text += eol;
    text += "日期,开盘,最高,最低,收盘,成交量,成交额";
    text += eol;
    for (const auto& l : lines) text += l + eol;
    ASSERT_TRUE(writeFileAtomic(path, text));
  }
  void writeSector(const std::string& code, const std::vector<std::string>& lines) {
    writeQuotes(sectors_ / ("SH#" + code + ".txt"), lines);
  }

  ScratchDir root_{"chip"};
  fs::path sectors_, stocks_;
};

TEST(ChipRegression, FittedValueAtTheLastPoint) {
  struct Case {
    std::vector<double> values;
    double expected;
  };
  const Case cases[] = {
      {{}, 0}, {{0.3}, 0.3}, {{1, 2, 3}, 3}, {{5, 5, 5}, 5}, {{1, 3}, 3}, {{3, 1, 2}, 1.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.values));
    EXPECT_DOUBLE_EQ(chipRegression(c.values), c.expected);
  }
}

TEST(ChipGrid, RangeWithMarginSplitIntoLevels) {
  const std::vector<chipIndexBar> range = {{"20240102", 950, 1000, 900, 990, 1}, {"20240103", 990, 1100, 980, 1050, 1}};
  chipGrid g = chipGridOf(range, 200);
  EXPECT_DOUBLE_EQ(g.step, 1.12);
  EXPECT_DOUBLE_EQ(g.price(0), 888.56);
  EXPECT_DOUBLE_EQ(g.price(199), 1111.44);

  // One price all along: widened to [low, low + 1] before the margin.
  const std::vector<chipIndexBar> flat = {{"20240102", 5, 5, 5, 5, 1}, {"20240103", 5, 5, 5, 5, 1}};
  g = chipGridOf(flat, 100);
  EXPECT_DOUBLE_EQ(g.base, 4.94);
  EXPECT_NEAR(g.step, 0.0112, 1e-15);
}

TEST(ChipBand, MeanPlusMinusKStandardDeviations) {
  // Prices 1 and 3 (base 0, step 2), half the chips at each: mean 2, sigma 1.
  chipBand b = chipBandMuSigma({0.5, 0.5}, 0, 2, 0.8);
  EXPECT_DOUBLE_EQ(b.low, 1.2);
  EXPECT_DOUBLE_EQ(b.high, 2.8);
  b = chipBandMuSigma({0, 0, 0}, 0, 2, 0.8);  // an empty distribution
  EXPECT_EQ(b.low, 0);
  EXPECT_EQ(b.high, 0);
}

TEST(StockFileOf, MarketOfTheCodeAsTheImporterNamesTheFiles) {
  const std::pair<const char*, const char*> cases[] = {
      {"430047", "BJ#430047.txt"}, {"830799", "BJ#830799.txt"}, {"920001", "BJ#920001.txt"},
      {"600000", "SH#600000.txt"}, {"688981", "SH#688981.txt"}, {"300750", "SZ#300750.txt"},
      {"000001", "SZ#000001.txt"}, {"900901", "SZ#900901.txt"},
  };
  for (const auto& [code, file] : cases) EXPECT_EQ(stockFileOf(code), file) << code;
}

TEST_F(ChipFiles, IndexBarsFromTheStartDateWithPositiveClosesInDateOrder) {
  writeQuotes(sectors_ / "SH#881001.txt",
              {
                  "2024/01/04,11,12,10,11.5,100,3000",
                  "2023/12/29,10,11,9,10.5,100,1000",  // before the start
                  "2024/01/02,10,11,9,0,100,1000",     // no close
                  "2024/01/03,x,11,9,10.5,100,2000",   // unreadable open counts 0
                  "2024/01/05,11,12,10,11.5,100",      // six fields
                  "   ",
                  "20240108, 12 ,13,11,12.5,100,4000.5",
              },
              "\r\n");
  auto bars = loadSectorIndexDaily(sectors_ / "SH#881001.txt");
  ASSERT_TRUE(bars) << bars.error().message;
  ASSERT_EQ(bars->size(), 3u);
  EXPECT_EQ((*bars)[0].Date, "20240103");
  EXPECT_EQ((*bars)[0].Open, 0);
  EXPECT_EQ((*bars)[0].Close, 10.5);
  EXPECT_EQ((*bars)[1].Date, "20240104");
  EXPECT_EQ((*bars)[2].Date, "20240108");
  EXPECT_EQ((*bars)[2].Open, 12);
  EXPECT_EQ((*bars)[2].Amount, 4000.5);

  writeSector("881002", {"2023/12/29,10,11,9,10.5,100,1000"});
  auto empty = loadSectorIndexDaily(sectors_ / "SH#881002.txt");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "指数日线为空或解析失败: " + (sectors_ / "SH#881002.txt").string());
  EXPECT_FALSE(loadSectorIndexDaily(sectors_ / "SH#881999.txt"));
}

TEST_F(ChipFiles, CompositeChainsTheMeanReturnsFromOneThousand) {
  writeSector("881001", {"2024/01/02,100,100,100,100,1,10", "2024/01/03,105,112,104,110,1,20",
                         "2024/01/05,110,121,110,121,1,50"});
  writeSector("881002", {"2024/01/02,200,200,200,200,1,30", "2024/01/03,198,201,188,190,1,40"});
  // Starts later: its first bar adds its amount but no return.
  writeSector("881003", {"2024/01/04,50,50,50,50,1,7", "2024/01/05,50,50,50,50,1,8"});

  auto bars = buildMergedIndexKLine(sectors_, {"881001", "881002", "881003", "881404"});
  ASSERT_TRUE(bars) << bars.error().message;
  ASSERT_EQ(bars->size(), 4u);
  struct Want {
    const char* date;
    double open, high, low, close, amount;
  };
  const Want want[] = {
      {"20240102", 1000, 1000, 1000, 1000, 40},
      // (10 % − 5 %) / 2 on the close; the same mean for the other prices.
      {"20240103", 1020, 1062.5, 990, 1025, 60},
      // Only a component at its first bar: the level is carried, not reset.
      {"20240104", 1025, 1025, 1025, 1025, 7},
      // 881001 +10 % on everything but its open, 881003 flat.
      {"20240105", 1025, 1076.25, 1025, 1076.25, 58},
  };
  for (std::size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(want[i].date);
    const chipIndexBar& b = (*bars)[i];
    EXPECT_EQ(b.Date, want[i].date);
    EXPECT_DOUBLE_EQ(b.Open, want[i].open);
    EXPECT_DOUBLE_EQ(b.High, want[i].high);
    EXPECT_DOUBLE_EQ(b.Low, want[i].low);
    EXPECT_DOUBLE_EQ(b.Close, want[i].close);
    EXPECT_DOUBLE_EQ(b.Amount, want[i].amount);
  }

  auto none = buildMergedIndexKLine(sectors_, {"881404", "881405"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "无可用成分 881 指数");
}

TEST_F(ChipFiles, StockClosesByDateLaterLinesWin) {
  writeQuotes(stocks_ / "SH#600000.txt", {
                                             "2024/01/02,1,1,1,10,5",
                                             "2024/01/03,1,1,1,11,5",
                                             "2024/01/03,1,1,1,11.5,5",  // replaces the line above
                                             "2023/12/29,1,1,1,9,5",
                                             "2024/01/04,1,1,1,abc,5",
                                             "2024/01/05,1,1,1,-1,5",
                                             "2024/01/08,1,1,1",
                                             // the other forms of a date
                                             "2024-01-09,1,1,1,12,5",
                                             "20240110,1,1,1,13,5",
                                             "2024/01/11 ,1,1,1,14,5",
                                             "2024/1/12,1,1,1,15,5",  // not a date
                                         });
  EXPECT_EQ(loadStockDailyCloses(stocks_, "600000"),
            (std::map<std::string, double>{
                {"20240102", 10}, {"20240103", 11.5}, {"20240109", 12}, {"20240110", 13}, {"20240111", 14}}));
  EXPECT_TRUE(loadStockDailyCloses(stocks_, "000001").empty());
}

// The two-bar case worked by hand: ten levels, float value 1e10 on both days.
TEST_F(ChipFiles, TwoBarsGiveTheWorkedNumbers) {
  writeQuotes(stocks_ / "SZ#000001.txt", {"2024/01/02,9,11,9,10,1,1", "2024/01/03,9,11,9,10,1,1"});
  const std::vector<chipIndexBar> bars = {{"20240102", 10, 12, 8, 11, 5e8}, {"20240103", 11, 11.5, 10.5, 11.2, 1e9}};
  EXPECT_DOUBLE_EQ(chipGridOf(bars, 10).step, 0.448);
  EXPECT_DOUBLE_EQ(chipGridOf(bars, 10).price(0), 7.984);

  auto rows = computeChipRows(bars, stocks_, {"000001", "600000"}, {{"000001", 1e9}}, chipParams{10, 120, 0.8});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].D, 0);
  const fs::path plain = root_ / "funddata" / "chip_sector_测试.csv";
  ASSERT_TRUE(makeDirs(plain.parent_path()));
  ASSERT_TRUE(writeChipSectorCSV(plain, rows));
  auto table = readFundDataRecords(plain);
  ASSERT_TRUE(table) << table.error().message;
  ASSERT_EQ(table->size(), 3u);
  EXPECT_EQ(join((*table)[0], ","), kChipHeader);
  EXPECT_EQ(join((*table)[1], ","),
            "20240102,10.00,12.00,8.00,11.00,500000000,10000000000,0.050000,0.690027,0.170600,0.000000,9.23,11.11");
  EXPECT_EQ(join((*table)[2], ","),
            "20240103,11.00,11.50,10.50,11.20,1000000000,10000000000,0.100000,0.802286,0.164245,0.112492,9.34,11.18");
  EXPECT_FALSE(fs::exists(plain));  // only the container is kept
}

TEST_F(ChipFiles, DaysWithoutFloatValueAndNarrowDays) {
  // The member trades only on the second day.
  writeQuotes(stocks_ / "SH#600000.txt", {"2024/01/03,9,11,9,10,1,1"});
  const std::vector<chipIndexBar> bars = {
      // Far narrower than one level: without a minimum width no level would
      // fall inside its window and the day would hold no chips at all.
      {"20240102", 10, 10.001, 10, 10.0005, 1e8},
      {"20240103", 10, 14, 9, 13, 1e8},
      {"20240104", 13, 13.5, 12.5, 13, 1e8},
  };
  auto rows = computeChipRows(bars, stocks_, {"600000"}, {{"600000", 1e8}}, chipParams{200, 120, 0.8});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].FloatCap, 0);
  EXPECT_EQ(rows[0].Turnover, kChipRateFloor);  // raw 0, raised to the floor
  EXPECT_GT(rows[0].BandL, 9.9);
  EXPECT_LT(rows[0].BandH, 10.1);
  EXPECT_EQ(rows[1].FloatCap, 1e9);
  EXPECT_DOUBLE_EQ(rows[1].Turnover, 0.1);  // the line through 0 and 0.1
  EXPECT_DOUBLE_EQ(rows[2].Turnover, 0.1 / 3);
  EXPECT_EQ(rows[2].FloatCap, 0);
  for (const auto& r : rows) {
    EXPECT_GE(r.ProfitRatio, 0);
    EXPECT_LE(r.ProfitRatio, 1 + 1e-12);
    EXPECT_LE(r.BandL, r.BandH);
  }
}

// The day's width written out step by step, as a second opinion: the range
// itself (one level when it is none), widened to one level only on a day
// whose window would weigh no level at all. No member trades, so every day
// decays and adds at the floor rate.
std::vector<chipSectorRow> chipRowsByHand(const std::vector<chipIndexBar>& bars, int n, double k) {
  const chipGrid grid = chipGridOf(bars, n);
  auto c = [&](int i) { return grid.base + (i + 0.5) * grid.step; };
  std::vector<double> dist(static_cast<std::size_t>(n), 0), prev;
  std::vector<chipSectorRow> rows;
  for (const chipIndexBar& bar : bars) {
    const double rate = kChipRateFloor;
    for (double& d : dist) d *= 1 - rate;
    const double mid = (bar.Open + bar.Close) / 2;
    auto weights = [&](double h) {
      std::vector<double> w(dist.size(), 0);
      for (int i = 0; i < n; ++i)
        if (c(i) >= bar.Low - 0.5 * h && c(i) <= bar.High + 0.5 * h)
          w[static_cast<std::size_t>(i)] = std::max(0.0, 1 - std::abs(c(i) - mid) / (1.1 * h));
      return w;
    };
    const double range = bar.High - bar.Low;
    std::vector<double> w = weights(range > 0 ? range : grid.step);
    double total = 0;
    for (double x : w) total += x;
    if (total == 0 && range > 0 && range < grid.step) {
      w = weights(grid.step);
      for (double x : w) total += x;
    }
    if (total > 0)
      for (std::size_t i = 0; i < dist.size(); ++i) dist[i] += rate * w[i] / total;
    double sum = 0;
    for (double d : dist) sum += d;
    if (sum > 0)
      for (double& d : dist) d /= sum;
    chipSectorRow row{};
    row.Date = bar.Date;
    for (int i = 0; i < n; ++i)
      if (c(i) < bar.Close) row.ProfitRatio += dist[static_cast<std::size_t>(i)];
    const chipBand band = chipBandMuSigma(dist, grid.base, grid.step, k);
    row.BandL = band.low;
    row.BandH = band.high;
    if (!prev.empty())
      for (std::size_t i = 0; i < dist.size(); ++i) row.D += std::abs(dist[i] - prev[i]);
    prev = dist;
    rows.push_back(row);
  }
  return rows;
}

TEST_F(ChipFiles, ADayKeepsItsOwnWidthUnlessItWouldAddNoChips) {
  // 50 levels from 98.8 in steps of 0.448: level 25 is at 110.224, level 26 at 110.672.
  const std::vector<chipIndexBar> bars = {
      {"20240102", 100, 120, 100, 110, 1e8},
      // Narrower than a level, but level 25 lies in its window: its chips all
      // go there, not spread over levels 24 and 25 as a level-wide day's would.
      {"20240103", 110.1, 110.2, 110, 110.1, 1e8},
      // Between levels 25 and 26 with no level in its window: widened to one level.
      {"20240104", 110.405, 110.41, 110.4, 110.405, 1e8},
      {"20240105", 105, 105, 105, 105, 1e8},  // no range at all: one level wide
      {"20240108", 104, 108, 103, 107, 1e8},
  };
  const chipGrid grid = chipGridOf(bars, 50);
  ASSERT_DOUBLE_EQ(grid.step, 0.448);
  const auto rows = computeChipRows(bars, stocks_, {}, {}, chipParams{50, 120, 0.8});
  const auto want = chipRowsByHand(bars, 50, 0.8);
  ASSERT_EQ(rows.size(), want.size());
  for (std::size_t j = 0; j < rows.size(); ++j) {
    SCOPED_TRACE(rows[j].Date);
    EXPECT_NEAR(rows[j].ProfitRatio, want[j].ProfitRatio, 1e-12);
    EXPECT_NEAR(rows[j].BandL, want[j].BandL, 1e-9);
    EXPECT_NEAR(rows[j].BandH, want[j].BandH, 1e-9);
    EXPECT_NEAR(rows[j].D, want[j].D, 1e-12);
  }
  // The day between two levels added chips (D counts the decay and the
  // day's share); with none, only the decay would move the distribution,
  // which normalising undoes.
  EXPECT_GT(rows[2].D, 1e-4);
}

TEST_F(ChipFiles, FloatValueSumsTheMembersClosesOfEachDayWhateverTheirLineOrder) {
  writeQuotes(stocks_ / "SH#600000.txt", {"2024/01/04,1,1,1,13,1", "2024/01/02,1,1,1,11,1", "2024/01/03,1,1,1,12,1",
                                          "2024/01/03,1,1,1,12.5,1", "2024/01/05,1,1,1,99,1"});
  writeQuotes(stocks_ / "SZ#000002.txt", {"2024/01/03,1,1,1,20,1", "2024/01/04,1,1,1,21,1"});
  writeQuotes(stocks_ / "SZ#000003.txt", {"2024/01/02,1,1,1,30,1"});  // no float shares: not counted
  const std::vector<chipIndexBar> bars = {
      {"20240102", 10, 11, 9, 10, 1e6}, {"20240103", 10, 11, 9, 10, 1e6}, {"20240104", 10, 11, 9, 10, 1e6}};
  auto rows = computeChipRows(bars, stocks_, {"000002", "000003", "000404", "600000"},
                              {{"600000", 100}, {"000002", 1000}, {"000003", 0}, {"000404", 5}});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].FloatCap, 1100);
  EXPECT_EQ(rows[1].FloatCap, 1250 + 20000);
  EXPECT_EQ(rows[2].FloatCap, 1300 + 21000);
}

TEST(ChipProgress, NinetyEightForTheFirstTwentyOfFortyTwo) {
  for (int m = 0; m < 42; ++m) EXPECT_EQ(chipProgressPercent(m, 42), m < 20 ? 98 : 99) << m;
  EXPECT_EQ(chipProgressPercent(0, 1), 99);
}

}  // namespace
}  // namespace lv::funddata
