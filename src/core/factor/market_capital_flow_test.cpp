#include <gtest/gtest.h>

#include "common/csv.h"
#include "core/factor/market_factor.h"
#include "core/factor/market_test_fixture.h"

namespace lv::factor {
namespace {

using testing::Bar;
using testing::CapturedProgress;
using testing::QuoteFolder;
using testing::turnoverBars;
using testing::weekdays;

enum Col {
  kDate, kTotal, kMA5, kMA20,
  kIn1, kInZ1, kIn2, kInZ2, kIn3, kInZ3,
  kOut1, kOutZ1, kOut2, kOutZ2, kOut3, kOutZ3,
  kIdxIn, kIdxInZ, kIdxOut, kIdxOutZ,
};

CsvTable readTable(const QuoteFolder& q) {
  auto t = parseCsv(q.read("market_capital_flow.csv"));
  EXPECT_TRUE(t) << (t ? "" : t.error().message);
  return t ? *t : CsvTable{};
}

Result<WrittenTable> run(const QuoteFolder& q) {
  FixedClock clock(testing::fixtureNow());
  data::Reader reader(q.root.string());
  MarketFactorGenerator gen(reader, q.out, 1, 23, clock);
  return gen.GenerateCapitalFlow("2024-06-28");
}

// One sector so the sector list is not empty; flat turnover keeps it out of the flow lists.
void writeQuietSector(const QuoteFolder& q, const std::vector<std::string>& dates) {
  q.writeList("sector", {{"880001", "平稳板块", "SH#880001.txt"}});
  q.writeQuotes("sector", "SH#880001.txt", turnoverBars(dates, std::vector<double>(dates.size(), 1)));
}

TEST(CapitalFlow, ShortCalendarsLeaveZScoresAndAveragesEmpty) {
  for (int n : {10, 19, 20}) {
    SCOPED_TRACE(n);
    QuoteFolder q("cf_short_" + std::to_string(n));
    CapturedProgress progress;
    const auto dates = weekdays("2024-01-02", n);
    std::vector<double> sh;
    for (int i = 0; i < n; ++i) sh.push_back(100 + i);
    q.writeQuotes("index", "SH#999999.txt", turnoverBars(dates, sh));
    writeQuietSector(q, dates);

    auto r = run(q);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(progress.has("[警告] 深证成指在统计区间内无任何数据，两市成交额仅含上证综指"));
    const CsvTable t = readTable(q);
    ASSERT_EQ(t.size(), static_cast<std::size_t>(n) + 1);
    EXPECT_EQ(t[0][kDate], "tradeDate");
    EXPECT_EQ(t[0].size(), 20u);
    for (int i = 0; i < n; ++i) {
      const auto& row = t[i + 1];
      SCOPED_TRACE(i);
      EXPECT_EQ(row[kDate], dates[i]);
      EXPECT_EQ(row[kTotal], formatFixed(100 + i, 2));
      EXPECT_EQ(row[kMA5], i < 4 ? "0.00" : formatFixed(100 + i - 2, 2));
      EXPECT_EQ(row[kMA20], i < 19 ? "0.00" : "109.50");
      for (int c = kIn1; c <= kOutZ3; c += 2) {
        EXPECT_EQ(row[c], "");
        EXPECT_EQ(row[c + 1], "0.00");
      }
      if (i < 10) {
        EXPECT_EQ(row[kIdxIn], "");
        EXPECT_EQ(row[kIdxInZ], "0.00");
        EXPECT_EQ(row[kIdxOut], "");
      } else {
        // Only the Shanghai composite has a z: it leads both sides.
        EXPECT_EQ(row[kIdxIn], "上证综指");
        EXPECT_EQ(row[kIdxOut], "上证综指");
        EXPECT_EQ(row[kIdxInZ], row[kIdxOutZ]);
      }
    }
    if (n > 10) {
      EXPECT_EQ(t[11][kIdxInZ], "1.91");  // (110 - 104.5) / sd(100..109)
    }
  }
}

TEST(CapitalFlow, SectorZScoresFollowTheTenDayRules) {
  QuoteFolder q("cf_z");
  CapturedProgress progress;
  const auto dates = weekdays("2024-01-02", 11);
  std::vector<double> sh(11, 100);
  q.writeQuotes("index", "SH#999999.txt", turnoverBars(dates, sh));

  // Prior ten days alternate 1 and 3 (mean 2, deviation 1) unless said otherwise.
  struct Sector {
    const char* name;
    std::vector<double> prior;  // turnovers on the days before the last, the latest last
    double last;
  };
  const std::vector<double> alt = {1, 3, 1, 3, 1, 3, 1, 3, 1, 3};
  const std::vector<Sector> sectors = {
      {"银行,保险", alt, 5},                            // z = 3, name needs quoting
      {"证券", alt, 3},                                 // z = 1
      {"煤炭", alt, 0.5},                               // z = -1.5
      {"钢铁", alt, 2},                                 // z = 0 goes to the outflow side
      {"四天", {1, 3, 1, 3}, 10},                       // only 4 of the 10 days
      {"五天", {1, 3, 1, 3, 1}, 10},                    // exactly 5 days: counted, z = 8.37
      {"持平", std::vector<double>(10, 0.1), 0.5},      // all equal: no deviation
  };
  std::vector<std::vector<std::string>> list;
  for (std::size_t s = 0; s < sectors.size(); ++s) {
    std::string file = "SH#88000" + std::to_string(s) + ".txt";
    list.push_back({"88000" + std::to_string(s), sectors[s].name, file});
    const auto& p = sectors[s].prior;
    std::vector<std::string> d(dates.end() - 1 - p.size(), dates.end());
    std::vector<double> v = p;
    v.push_back(sectors[s].last);
    q.writeQuotes("sector", file, turnoverBars(d, v));
  }
  // A sector with no bar on the last day is in neither list.
  list.push_back({"880099", "停牌", "SH#880099.txt"});
  q.writeQuotes("sector", "SH#880099.txt",
                turnoverBars(std::vector<std::string>(dates.begin(), dates.end() - 1), alt));
  q.writeList("sector", list);

  auto r = run(q);
  ASSERT_TRUE(r) << r.error().message;
  const CsvTable t = readTable(q);
  ASSERT_EQ(t.size(), 12u);
  const auto& row = t[11];
  EXPECT_EQ(row[kIn1], "五天");
  EXPECT_EQ(row[kInZ1], "8.37");
  EXPECT_EQ(row[kIn2], "银行,保险");
  EXPECT_EQ(row[kInZ2], "3.00");
  EXPECT_EQ(row[kIn3], "证券");
  EXPECT_EQ(row[kInZ3], "1.00");
  EXPECT_EQ(row[kOut1], "煤炭");
  EXPECT_EQ(row[kOutZ1], "-1.50");
  EXPECT_EQ(row[kOut2], "钢铁");
  EXPECT_EQ(row[kOutZ2], "0.00");
  EXPECT_EQ(row[kOut3], "");
  EXPECT_EQ(row[kOutZ3], "0.00");
  // Flat Shanghai turnover has no deviation: no index z either.
  EXPECT_EQ(row[kIdxIn], "");
  EXPECT_NE(q.read("market_capital_flow.csv").find("\"银行,保险\""), std::string::npos);
}

TEST(CapitalFlow, ShenzhenTurnoverIsCarriedFromItsFirstDay) {
  QuoteFolder q("cf_sz");
  CapturedProgress progress;
  const auto dates = weekdays("2024-01-02", 8);
  // 100.125 is exact in binary: the total rounds half away from zero.
  std::vector<double> sh = {100.125, 100, 100, 100, 100, 100, 100, 100};
  q.writeQuotes("index", "SH#999999.txt", turnoverBars(dates, sh));
  std::vector<Bar> sz;
  for (int k : {2, 3, 5, 6, 7}) sz.push_back({dates[k], 10, 10.0 * k * 1e8});
  sz.push_back({"2024-01-06", 10, 999e8});  // a Saturday, not a trading day
  q.writeQuotes("index", "SZ#399001.txt", sz);
  writeQuietSector(q, dates);

  auto r = run(q);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(progress.has("[警告] 深证成指缺失 1 个交易日，已用前一交易日成交额兜底"));
  EXPECT_TRUE(progress.has("[警告] 指数 创业板指(399006) 无任何数据（文件缺失或内容为空）"));
  const CsvTable t = readTable(q);
  ASSERT_EQ(t.size(), 9u);
  const char* totals[] = {"100.13", "100.00", "120.00", "130.00", "130.00", "150.00", "160.00", "170.00"};
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(t[i + 1][kTotal], totals[i]);
  }
  EXPECT_EQ(t[8][kMA5], "148.00");  // (130 + 130 + 150 + 160 + 170) / 5, the carried day included
}

// The index whose turnover stands out most above its last ten days is the
// inflow one, the one most below the outflow one; an index without bars
// takes no part.
TEST(CapitalFlow, IndexColumnsNameTheIndexesFurthestEachWay) {
  QuoteFolder q("cf_index");
  CapturedProgress progress;
  const auto dates = weekdays("2024-01-02", 11);
  // Ten days alternating lo and hi (mean and deviation known), then the last.
  auto alternating = [&](double lo, double hi, double last) {
    std::vector<double> v;
    for (int i = 0; i < 10; ++i) v.push_back(i % 2 ? hi : lo);
    v.push_back(last);
    return turnoverBars(dates, v);
  };
  q.writeQuotes("index", "SH#999999.txt", alternating(100, 300, 500));  // z = 3
  q.writeQuotes("index", "SZ#399001.txt", alternating(10, 30, 10));     // z = -1
  q.writeQuotes("index", "SZ#399006.txt", alternating(1, 3, 2.5));      // z = 0.5
  writeQuietSector(q, dates);

  auto r = run(q);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(progress.has("[警告] 指数 科创50(000688) 无任何数据（文件缺失或内容为空）"));
  const CsvTable t = readTable(q);
  ASSERT_EQ(t.size(), 12u);
  const std::pair<Col, const char*> expected[] = {
      {kTotal, "510.00"}, {kIdxIn, "上证综指"}, {kIdxInZ, "3.00"}, {kIdxOut, "深证成指"}, {kIdxOutZ, "-1.00"}};
  for (const auto& [col, text] : expected) EXPECT_EQ(t[11][col], text) << "column " << col;
}

TEST(CapitalFlow, FailuresNameTheirCause) {
  struct Case {
    const char* name;
    bool sectors;
    std::vector<Bar> sh;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"no_sectors", false, {{"2024-01-02", 10, 1e8}}, "板块清单为空"},
      {"no_sh", true, {}, "上证综指无任何数据（文件缺失或内容为空），无法生成资金体量因子"},
      {"sh_too_old", true, {{"2023-06-27", 10, 1e8}}, "上证综指在 2023-06-28 之后无数据，无法生成资金体量因子"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QuoteFolder q(std::string("cf_fail_") + c.name);
    CapturedProgress progress;
    if (c.sectors) writeQuietSector(q, {"2024-01-02"});
    if (!c.sh.empty()) q.writeQuotes("index", "SH#999999.txt", c.sh);
    auto r = run(q);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
    EXPECT_FALSE(fileExists(q.out / "market" / "plain" / "market_capital_flow.csv"));
  }
}

}  // namespace
}  // namespace lv::factor
