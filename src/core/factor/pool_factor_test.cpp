#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>

#include "common/csv.h"
#include "common/file.h"
#include "common/log.h"
#include "core/config/config.h"
#include "core/data/reader.h"
#include "core/dataobfuscator/pool_store.h"
#include "core/factor/sector_factor.h"
#include "core/factor/sector_test_fixture.h"
#include "support/scratch_dir.h"

namespace lv::factor {
namespace {

using namespace testing;

stockDailyData bar(const std::string& date, double capital, double turnover, double changePct) {
  stockDailyData d;
  d.TradeDate = date;
  d.StockShiZhi = capital;
  d.XTO = turnover;
  d.CpPct = changePct;
  return d;
}

TEST(PoolSeries, FirstRowAndMembersMissingADate) {
  // B has no bar on the second day, so that day's sums fall and the next
  // day's changes show the jump back.
  std::vector<std::vector<stockDailyData>> members = {
      {bar("2024-01-02", 100, 10, 1), bar("2024-01-03", 110, 20, 10), bar("2024-01-04", 121, 20, 10)},
      {bar("2024-01-02", 100, 10, 1), bar("2024-01-04", 100, 10, 0)},
  };
  auto rows = mergePoolSeries(members);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(formatPoolFactorCsv(rows),
            "tradeDate,thisIndex,toWeightIndex,xTOSum,xShiZhiUpFall,xTOUpFall,qxxs\n"
            "2024-01-02,101.00,100.00,20.00,0.00,0.00,0\n"
            "2024-01-03,111.10,55.00,20.00,-45.00,0.00,0\n"
            "2024-01-04,116.66,110.50,30.00,100.91,50.00,5045\n");

  // Bars out of date order, with a repeated date, give the rows of the sorted
  // series that keeps the first bar of each date.
  std::vector<std::vector<stockDailyData>> shuffled = {
      {bar("2024-01-04", 121, 20, 10), bar("2024-01-02", 100, 10, 1), bar("2024-01-03", 110, 20, 10),
       bar("2024-01-03", 999, 999, 99)},
      members[1],
  };
  auto again = mergePoolSeries(shuffled);
  EXPECT_EQ(formatPoolFactorCsv(again), formatPoolFactorCsv(rows));
}

TEST(PoolSeries, QxxsTakesTheSignOfTheCapitalChange) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    double k, j;
    std::int64_t qxxs;
  };
  const Case cases[] = {
      {-3, 2.5, -7},  {3, -2.5, 7},        {0.5, 1.9, 0},     {-3, -2.5, -7},       {0, 5, 0},
      {1e300, 1e300, kMax}, {1e300, -1e300, kMax}, {-1e300, 1e300, -kMax}, {std::nan(""), 1, 0}, {1, std::nan(""), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.k << " x " << c.j);
    EXPECT_EQ(qxxsOf(c.k, c.j), c.qxxs);
  }
}

class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override { config::ResetParameters(); }
  void TearDown() override { config::ResetParameters(); }

  static std::vector<PoolFactorRecord> rows(std::size_t n, double turnover, double capitalChange = 0) {
    std::vector<PoolFactorRecord> out;
    for (std::size_t i = 0; i < n; ++i) {
      PoolFactorRecord r;
      r.TradeDate = formatIso(addDays(Date{2024, 1, 1}, static_cast<std::int64_t>(i)));
      r.XTOSum = turnover;
      r.XShiZhiUpFall = capitalChange;
      out.push_back(r);
    }
    return out;
  }
};

TEST_F(ChannelTest, BandEndsRoundHalvesAwayFromZero) {
  const double y[] = {1, 3, 2};
  auto ends = useSLRFloatArr(y, 2);
  ASSERT_TRUE(ends);
  // slope 0.5, intercept 1, residuals -0.5, 1, -0.5: every end is a half.
  EXPECT_EQ(ends->EndSLRPrice, 3);          // 2.5
  EXPECT_EQ(ends->EndSLRUPPrice, 5);        // 2 x 1 + 2.5
  EXPECT_EQ(ends->EndSLRDOWNPrice, 2);      // 2 x -0.5 + 2.5
  EXPECT_EQ(ends->EndUPDifMeanPrice, 4);    // 1 x 1 + 2.5
  EXPECT_EQ(ends->EndDownDifMeanPrice, 2);  // 1 x -0.5 + 2.5

  ASSERT_TRUE(config::SetBandCoef(3));
  ASSERT_TRUE(config::SetDevCoef(0.5));
  ends = useSLRFloatArr(y, 2);
  EXPECT_EQ(ends->EndSLRUPPrice, 6);        // 5.5
  EXPECT_EQ(ends->EndSLRDOWNPrice, 1);      // 1
  EXPECT_EQ(ends->EndUPDifMeanPrice, 3);    // 3
  EXPECT_EQ(ends->EndDownDifMeanPrice, 2);  // 2.25

  const double one[] = {5};
  EXPECT_FALSE(useSLRFloatArr(one, 2));

  const double x[] = {1, 2, 3};
  auto fit = simpleLineregression(x, y);
  EXPECT_DOUBLE_EQ(fit.Slope, 0.5);
  EXPECT_DOUBLE_EQ(fit.Intercept, 1);
  EXPECT_DOUBLE_EQ(fit.ResidualStd, std::sqrt(0.5));
  EXPECT_DOUBLE_EQ(fit.MeanAbsResidual, 2.0 / 3);
}

TEST_F(ChannelTest, StartsAtTheTwentyThirdRowWithTwoPrintingRules) {
  EXPECT_TRUE(calculateData2(rows(22, 2.5)).empty());

  auto first = calculateData2(rows(23, 2.5));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].TradeDate, "2024-01-23");
  EXPECT_EQ(first[0].CurIndex, 2.5);
  EXPECT_EQ(first[0].EndSLRPrice, 0);
  EXPECT_EQ(first[0].EndSLRUPPrice, 0);
  EXPECT_EQ(first[0].UpMeanDevPct, 0);

  // The channel value 2.5 prints as "2" (ties to even); the band end
  // R0(2.5) is 3 and prints "3".
  EXPECT_EQ(formatPoolFactorData2Csv(calculateData2(rows(24, 2.5))),
            "tradeDate,curIndex,endSLRPrice,endSLRUPPrice,endSLRDOWNPrice,endDownDifMeanPrice,endUPDifMeanPrice,"
            "upMeanDevPct\n"
            "2024-01-23,2,0,0,0,0,0,0.0\n"
            "2024-01-24,2,3,3,3,3,3,-16.7\n");
}

TEST_F(ChannelTest, MeanWindowAndFallingDays) {
  auto r = rows(25, 0);
  for (std::size_t i = 0; i < r.size(); ++i) r[i].XTOSum = static_cast<double>(i + 1);  // 1 … 25
  r[22].XShiZhiUpFall = -10;  // the first channel row has no previous mean yet
  r[23].XShiZhiUpFall = -10;  // falls from the previous mean
  r[24].XShiZhiUpFall = 10;

  auto d = calculateData2(r);  // window 3
  ASSERT_EQ(d.size(), 3u);
  EXPECT_DOUBLE_EQ(d[0].CurIndex, 22 * 0.9);  // mean of 21, 22, 23
  EXPECT_DOUBLE_EQ(d[1].CurIndex, 22 * 0.9);  // previous mean 22, not today's 23
  EXPECT_DOUBLE_EQ(d[2].CurIndex, 24 * 1.1);  // mean of 23, 24, 25

  // Each row's band is the fit of the whole channel so far, to the bit.
  auto noisy = rows(200, 0);
  for (std::size_t i = 0; i < noisy.size(); ++i) {
    noisy[i].XTOSum = 100 + std::sin(static_cast<double>(i)) * 37.3;
    noisy[i].XShiZhiUpFall = std::cos(static_cast<double>(i) * 1.7) * 4;
  }
  auto band = calculateData2(noisy);
  std::vector<double> channel;
  for (const auto& row : band) {
    channel.push_back(row.CurIndex);
    auto ends = useSLRFloatArr(channel, 2).value_or(BandEnds{});
    ASSERT_EQ(row.EndSLRPrice, ends.EndSLRPrice) << row.TradeDate;
    ASSERT_EQ(row.EndSLRUPPrice, ends.EndSLRUPPrice) << row.TradeDate;
    ASSERT_EQ(row.EndDownDifMeanPrice, ends.EndDownDifMeanPrice) << row.TradeDate;
  }

  ASSERT_TRUE(config::SetSmoothWin(1));
  d = calculateData2(r);
  EXPECT_DOUBLE_EQ(d[0].CurIndex, 23 * 0.9);
  EXPECT_DOUBLE_EQ(d[1].CurIndex, 23 * 0.9);
  EXPECT_DOUBLE_EQ(d[2].CurIndex, 25 * 1.1);
  ASSERT_TRUE(config::SetSmoothWin(100));  // longer than the history: all of it
  d = calculateData2(r);
  EXPECT_DOUBLE_EQ(d[0].CurIndex, 12 * 0.9);
}

TEST(SectorDeviation, RanksTiesTopNAndTrends) {
  DeviationCollector c;
  auto add = [&](const std::string& date, const std::string& name, double pct) {
    c[date].push_back(SectorDeviationEntry{date, name, pct});
  };
  for (int i = 1; i <= 6; ++i) {
    std::string date = "2024-01-0" + std::to_string(i);
    add(date, "其他", 100);  // not a candidate
    add(date, "A", i);
    add(date, "B", 3);
    if (i == 1) add(date, "C", 2);
    if (i == 6) add(date, "D", 6);  // ties with A, listed after it
  }
  auto rows = buildSectorDeviationRows(c, {"A", "B", "C", "D"}, 0);
  EXPECT_EQ(formatSectorDeviationCsv(rows),
            "tradeDate,rank,sector_name,deviation_pct,trend\n"
            "2024-01-01,1,B,3.0,持平\n"
            "2024-01-01,2,C,2.0,持平\n"
            "2024-01-01,3,A,1.0,持平\n"
            "2024-01-02,1,B,3.0,持平\n"
            "2024-01-02,2,A,2.0,增大\n"
            "2024-01-03,1,A,3.0,增大\n"
            "2024-01-03,2,B,3.0,持平\n"
            "2024-01-04,1,A,4.0,增大\n"
            "2024-01-04,2,B,3.0,持平\n"
            "2024-01-05,1,A,5.0,增大\n"
            "2024-01-05,2,B,3.0,持平\n"
            "2024-01-06,1,A,6.0,增大\n"
            "2024-01-06,2,D,6.0,持平\n"
            "2024-01-06,3,B,3.0,持平\n");

  auto top1 = buildSectorDeviationRows(c, {"B", "D", "A"}, 1);
  ASSERT_EQ(top1.size(), 6u);
  EXPECT_EQ(top1.back().SectorName, "A");
  // A falling deviation reads "减小".
  DeviationCollector f;
  f["2024-01-01"].push_back({"2024-01-01", "A", 5});
  f["2024-01-02"].push_back({"2024-01-02", "A", 1});
  EXPECT_EQ(buildSectorDeviationRows(f, {"A"}, 5).back().Trend, "减小");
}

// A name twice on one day (two pools of one name) counts both points in its
// history, and both of that day's rows take their trend from the first.
TEST(SectorDeviation, ANameTwiceOnADayTrendsFromItsFirstPoint) {
  DeviationCollector c;
  c["2024-01-01"] = {{"2024-01-01", "A", 1}, {"2024-01-01", "B", 0}};
  c["2024-01-02"] = {{"2024-01-02", "B", 0}, {"2024-01-02", "A", 2}, {"2024-01-02", "A", 10}};
  c["2024-01-03"] = {{"2024-01-03", "A", 3}};
  EXPECT_EQ(formatSectorDeviationCsv(buildSectorDeviationRows(c, {"A"}, 5)),
            "tradeDate,rank,sector_name,deviation_pct,trend\n"
            "2024-01-01,1,A,1.0,持平\n"
            "2024-01-02,1,A,10.0,增大\n"
            "2024-01-02,2,A,2.0,增大\n"
            "2024-01-03,1,A,3.0,减小\n");
}

// Pools stored as tables, members as quote files; today is fixed.
class PoolFactorRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = setProgressSink([this](std::string_view line) { lines_.emplace_back(line); });
    config::ResetParameters();
    hq_ = root_ / "hqdata";
    // Bars before the five-year start (2019-06-30) count only as the
    // previous close of the first bar taken.
    std::vector<Bar> flat = {{"2019-06-28", 10, 1e8}, {"2019-06-29", 10, 1e8}};
    auto rest = flatBars(Date{2019, 6, 30}, 40, 10, 1e8);
    flat.insert(flat.end(), rest.begin(), rest.end());
    auto jump = flat;
    jump.back().amount = 50e8;
    writeStockFile(hq_, "600001", flat);
    writeStockFile(hq_, "600002", jump);
    writeStockList(hq_, {{"600001", "平稳", "x", 2}, {"600002", "跳升", "x", 2}});
    setenv("LV_THREADS", "4", 1);
  }
  void TearDown() override {
    unsetenv("LV_THREADS");
    config::ResetParameters();
    setProgressSink(old_);
  }

  // 33 pools: 30 steady ones (the 2nd and 3rd share a name), two whose
  // turnover jumps on the last day at places 31 and 32, and one without a
  // member table at place 33.
  void writePools(const fs::path& poolDir) {
    CsvTable list{{"rank", "code", "name", "total_turnover", "avg_turnover", "stock_count", "type", "file"}};
    auto addPool = [&](int rank, const std::string& name, const std::string& member) {
      list.push_back({std::to_string(rank), "881" + std::to_string(100 + rank), name, "1", "1", "1", "original",
                      "pool_" + std::to_string(rank)});
      if (member.empty()) return;
      ASSERT_TRUE(obf::writeEncryptedPoolFile(poolDir, "pool_" + std::to_string(rank),
                                              {{"code", "name", "filename", "turnover", "whole_capital"},
                                               {member, "股", "SH#" + member + ".txt", "1", "2"}}));
    };
    for (int i = 1; i <= 30; ++i) addPool(i, i == 2 || i == 3 ? "同名" : "平稳" + std::to_string(i), "600001");
    addPool(31, "跳升31", "600002");
    addPool(32, "跳升32", "600002");
    addPool(33, "缺失", "");
    if (!laterTwin_.empty()) addPool(34, laterTwin_, "600002");
    ASSERT_TRUE(obf::writeEncryptedPoolFile(poolDir, "sector_top_pools", list));
  }

  Result<PoolFactorRunResult> run(const fs::path& out) {
    writePools(out / "sector" / "pool");
    data::Reader reader(hq_.string());
    SectorFactorGenerator gen(reader, out, 5, 20, clock_);
    return gen.GenerateFactorsFromExistingPools();
  }

  std::map<std::string, std::string> outputs(const fs::path& out) {
    std::map<std::string, std::string> files;
    for (const char* sub : {"sector/plain", "market/plain"})
      for (const auto& e : fs::directory_iterator(out / sub))
        files[std::string(sub) + "/" + e.path().filename().string()] = *readFile(e.path());
    return files;
  }

  ScratchDir root_{"pool_factor"};
  std::string laterTwin_;  // the name of a 34th pool, with the jump, when set
  fs::path hq_;
  FixedClock clock_{LocalTime{Date{2024, 6, 30}, 9, 30, 0}};
  std::vector<std::string> lines_;
  ProgressSink old_;
};

TEST_F(PoolFactorRunTest, WritesEveryPoolAndTheSummaryOfTheFirst31) {
  fs::path out = root_ / "source";
  auto r = run(out);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->PlannedCount, 33);
  EXPECT_EQ(r->SuccessCount, 32);
  EXPECT_EQ(r->FactorsCount, 31);  // the two "同名" pools write one table
  EXPECT_EQ(r->FailCount, 1);
  ASSERT_EQ(r->Failed.size(), 1u);
  EXPECT_EQ(r->Failed[0].PoolName, "缺失");
  EXPECT_EQ(r->Failed[0].ErrorMsg,
            "读取个股清单失败: 个股清单文件不存在，尝试过: [881133_缺失_stocks.csv 881133_stocks.csv]");
  fs::path summary = out / "market" / "plain" / "market_sector_deviation.csv";
  ASSERT_TRUE(r->SectorDeviationFile);
  EXPECT_EQ(*r->SectorDeviationFile, summary.string());
  EXPECT_EQ(r->Factors.size(), 32u);
  EXPECT_EQ(r->Factors.at("market_sector_deviation"), summary.string());
  EXPECT_EQ(r->Factors.at("跳升32"), (out / "sector" / "plain" / "pool_跳升32_data1.csv").string());
  EXPECT_NE(std::find(lines_.begin(), lines_.end(), "读取到 33 个池子，开始计算因子数据..."), lines_.end());

  auto j = toJson(*r);
  EXPECT_EQ(j["success_count"], 32);
  EXPECT_EQ(j["failed"][0]["pool_name"], "缺失");
  EXPECT_EQ(j["sector_deviation_file"], summary.string());

  auto data1 = readFile(out / "sector" / "plain" / "pool_平稳1_data1.csv");
  ASSERT_TRUE(data1);
  auto t1 = parseCsv(*data1);
  ASSERT_TRUE(t1);
  ASSERT_EQ(t1->size(), 41u);  // header and 40 days from the start date on
  EXPECT_EQ((*t1)[1], (CsvRecord{"2019-06-30", "100.00", "100.00", "1.00", "0.00", "0.00", "0"}));
  EXPECT_TRUE(fs::exists(out / "sector" / "plain" / "pool_平稳1_data2.csv"));

  // Place 31 tops the last day; place 32 has the same rise but is never a
  // candidate. The steady pools follow in pool-list order.
  auto s = parseCsv(*readFile(summary));
  ASSERT_TRUE(s);
  for (const auto& row : *s) EXPECT_NE(row[2], "跳升32");
  CsvTable lastDay;
  for (const auto& row : *s)
    if (row[0] == "2019-08-08") lastDay.push_back(row);
  ASSERT_EQ(lastDay.size(), 5u);
  EXPECT_EQ(lastDay[0][1], "1");
  EXPECT_EQ(lastDay[0][2], "跳升31");
  EXPECT_EQ(lastDay[0][4], "增大");
  EXPECT_EQ(lastDay[1][2], "平稳1");
  EXPECT_EQ(lastDay[2][2], "同名");
  EXPECT_EQ(lastDay[3][2], "同名");
  EXPECT_EQ(lastDay[4][2], "平稳4");
}

// A pool past the candidates that shares a candidate's name counts in the
// summary under that name, after the pools before it: its jump ties with
// place 31's on the last day and ranks after it, and it trends from its
// name's first point of the day, place 5's steady one.
TEST_F(PoolFactorRunTest, ALaterPoolOfACandidatesNameIsRanked) {
  laterTwin_ = "平稳5";
  fs::path out = root_ / "source";
  for (const char* threads : {"1", "4"}) {
    setenv("LV_THREADS", threads, 1);
    auto r = run(out);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->SuccessCount, 33);
    auto s = parseCsv(*readFile(out / "market" / "plain" / "market_sector_deviation.csv"));
    ASSERT_TRUE(s);
    CsvTable lastDay;
    for (const auto& row : *s)
      if (row[0] == "2019-08-08") lastDay.push_back(row);
    ASSERT_EQ(lastDay.size(), 5u) << threads;
    EXPECT_EQ(lastDay[0][2], "跳升31");
    EXPECT_EQ(lastDay[1][2], "平稳5");
    EXPECT_EQ(lastDay[1][3], lastDay[0][3]);
    EXPECT_EQ(lastDay[1][4], "持平");
    // The steady 平稳5 had no rise, and stays below the jumps.
    auto steady = std::count_if(lastDay.begin(), lastDay.end(), [](const CsvRecord& row) { return row[2] == "平稳5"; });
    EXPECT_EQ(steady, 1);
  }
}

TEST_F(PoolFactorRunTest, OneThreadAndManyThreadsWriteTheSameBytes) {
  auto many = run(root_ / "many");
  ASSERT_TRUE(many);
  auto manyLines = lines_;
  lines_.clear();
  setenv("LV_THREADS", "1", 1);
  auto one = run(root_ / "one");
  ASSERT_TRUE(one);
  EXPECT_EQ(outputs(root_ / "many"), outputs(root_ / "one"));
  EXPECT_EQ(manyLines.size(), lines_.size());
  for (std::size_t i = 0; i + 1 < lines_.size(); ++i) EXPECT_EQ(manyLines[i], lines_[i]);  // the last names its path
}

TEST_F(PoolFactorRunTest, PoolAndRunFailures) {
  fs::path out = root_ / "source";
  data::Reader reader(hq_.string());
  SectorFactorGenerator gen(reader, out, 5, 20, clock_);
  ASSERT_TRUE(makeDirs(gen.SectorDir()));  // the run makes it; single pools expect it

  auto empty = gen.GeneratePoolFactor("空", {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "池子为空");
  auto noData = gen.GeneratePoolFactor("无数据", {{"688999", "无", "", 0, 1}});
  ASSERT_FALSE(noData);
  EXPECT_EQ(noData.error().message, "没有有效的个股数据");
  // A name with separators stays inside the output folder.
  auto odd = gen.GeneratePoolFactor("../a/b", {{"600001", "平稳", "", 0, 1}});
  ASSERT_TRUE(odd) << odd.error().message;
  EXPECT_EQ(*odd, out / "sector" / "plain" / "pool_.._a_b_data1.csv");
  EXPECT_TRUE(fs::exists(*odd));
  EXPECT_EQ(gen.deviationCollector().size(), 40u - 22u);

  auto noList = gen.GenerateFactorsFromExistingPools();
  ASSERT_FALSE(noList);
  EXPECT_EQ(noList.error().message, "读取池子名单失败: 池文件不存在（sector_top_pools.dat / sector_top_pools.csv）");
  EXPECT_TRUE(gen.deviationCollector().empty());  // every run starts afresh
  ASSERT_TRUE(obf::writeEncryptedPoolFile(out / "sector" / "pool", "sector_top_pools", {{"rank", "code"}, {"1", "x"}}));
  auto shortRows = gen.GenerateFactorsFromExistingPools();
  ASSERT_FALSE(shortRows);
  EXPECT_EQ(shortRows.error().message, "池子名单为空，请先点击'一键刷新行业概念池'");

  gen.SetTrendQualityWeight(0);
  gen.SetTrendQualityThreshold(-1);
  EXPECT_EQ(gen.TrendQualityWeight(), 2);
  EXPECT_EQ(gen.TrendQualityThreshold(), 3.8);
  gen.SetTrendQualityWeight(4);
  EXPECT_EQ(gen.TrendQualityWeight(), 4);
  EXPECT_EQ(lines_.back(), "[行业因子] 走势质量分析因子涨跌幅权重设置为: 4");
}

}  // namespace
}  // namespace lv::factor
