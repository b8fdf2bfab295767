#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/number.h"
#include "core/factor/index_factor.h"
#include "core/factor/index_test_fixture.h"

namespace lv::factor {
namespace {

using testing::Bar;
using testing::days;

TEST(CalcSLR, MatchesWorkedValues) {
  struct Case {
    const char* name;
    std::vector<double> y;
    SLRBand want;
  };
  const Case cases[] = {
      {"four points", {10, 12, 11, 15}, {1.4, 8.5, 1.87, 14.1, 15.24, 10.7, 14.67, 12.4}},
      // One value: the residual left by rounding the intercept is below a
      // cent, so every end value is the rounded value itself.
      {"one point", {7.12345}, {0, 7.123, 0, 7.12, 7.12, 7.12, 7.12, 7.12}},
      {"none", {}, {}},
  };
  ASSERT_TRUE(config::SetBandCoef(2));
  ASSERT_TRUE(config::SetDevCoef(1));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const SLRBand& got : {CalcSLR(c.y), CalcSLR(c.y, 2, 1)}) {
      EXPECT_EQ(got.slope, c.want.slope);
      EXPECT_EQ(got.intercept, c.want.intercept);
      EXPECT_EQ(got.sd, c.want.sd);
      EXPECT_EQ(got.endSLR, c.want.endSLR);
      EXPECT_EQ(got.endSLRUP, c.want.endSLRUP);
      EXPECT_EQ(got.endSLRDOWN, c.want.endSLRDOWN);
      EXPECT_EQ(got.endUPDifMean, c.want.endUPDifMean);
      EXPECT_EQ(got.endDownDifMean, c.want.endDownDifMean);
    }
  }
  config::ResetParameters();
}

// The band fits the growing series one value at a time; every result must be
// CalcSLR's over the same values, bit for bit, whichever way the slope came.
TEST(SLRBandFitter, AgreesWithCalcSLRAtEveryLength) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<std::pair<std::string, std::vector<double>>> series;
  for (int s = 0; s < 6; ++s) {
    // Turnover-like levels with a drift, in hundredths as the band computes them.
    std::vector<double> y;
    double level = 100 + 20000 * unit(rng);
    for (int i = 0; i < 700; ++i) {
      level *= 1 + (unit(rng) - 0.49) * 0.05;
      y.push_back(std::round(level * 100) / 100 * (1 + (unit(rng) - 0.5) / 50));
    }
    series.emplace_back("levels " + std::to_string(s), y);
  }
  // Lines whose slope is exactly halfway between two thousandths, so the
  // rounding hangs on the last bits of the sum and the full sum must decide.
  for (double step : {0.0005, 0.0015, -0.0025, 0.1235}) {
    std::vector<double> y;
    for (int i = 1; i <= 400; ++i) y.push_back(50 + step * i);
    series.emplace_back("halfway " + std::to_string(step), y);
  }
  series.emplace_back("constant", std::vector<double>(300, 42.5));
  series.emplace_back("steps", [] {
    std::vector<double> y;
    for (int i = 0; i < 300; ++i) y.push_back(i % 7 == 0 ? 0 : (i % 3 ? 1e6 : -3.25));
    return y;
  }());

  auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  for (const auto& [name, y] : series) {
    SCOPED_TRACE(name);
    for (auto [band, dev] : {std::pair{2.0, 1.0}, std::pair{1.5, 0.8}}) {
      SLRBandFitter fit(band, dev);
      std::vector<double> prefix;
      for (double v : y) {
        prefix.push_back(v);
        const SLRBand got = fit.add(v);
        const SLRBand want = CalcSLR(prefix, band, dev);
        ASSERT_TRUE(same(got.slope, want.slope) && same(got.intercept, want.intercept) &&
                    same(got.endSLR, want.endSLR) && same(got.endSLRUP, want.endSLRUP) &&
                    same(got.endSLRDOWN, want.endSLRDOWN) && same(got.endUPDifMean, want.endUPDifMean) &&
                    same(got.endDownDifMean, want.endDownDifMean))
            << "at length " << prefix.size() << ": slope " << got.slope << " vs " << want.slope;
      }
    }
  }
}

models::IndexData bar(const std::string& date, double close, double turnover, double chg = 1) {
  models::IndexData b;
  b.Code = "000001";
  b.Name = "A";
  b.Date = date;
  b.Open = b.High = b.Low = b.Close = close;
  b.Volume = 5;
  b.Turnover = turnover;
  b.ChangePct = chg;
  return b;
}

TEST(FillMissingByIndexCalendar, LaysBarsOnTradingDays) {
  std::vector<models::IndexData> sh;
  for (const auto& d : days("2024-01-01", 6)) sh.push_back(bar(d, 3000, 4000));
  const std::vector<models::IndexData> own = {
      bar("2023-12-29", 9, 1),   // before the start
      bar("2024-01-03", 10, 2),  // the first trading day before it is dropped
      bar("2024-01-04", 11, 3),
      bar("2024-01-04", 12, 4, 2),  // a repeated date keeps the later bar
      bar("2024-01-05", 13, 5),     // hidden by the later duplicate below
      bar("2024-01-05", 14, 6),
      bar("2024-01-07", 15, 7),  // not a trading day
  };
  auto out = fillMissingByIndexCalendar(own, "2024-01-02", sh);
  std::vector<std::string> got;
  for (const auto& b : out)
    got.push_back(b.Date + " " + b.Code + " " + formatFixed(b.Close, 0) + " " + formatFixed(b.Turnover, 0) + " " +
                  formatFixed(b.ChangePct, 0) + " " + formatFixed(b.Open, 0) + " " + formatFixed(b.Volume, 0));
  EXPECT_EQ(got, (std::vector<std::string>{"2024-01-03 000001 10 2 1 10 5", "2024-01-04 000001 12 4 2 12 5",
                                           "2024-01-05 000001 14 6 1 14 5", "2024-01-06  14 6 0 0 0"}));
  EXPECT_TRUE(out.back().Name.empty());
  EXPECT_EQ(out.back().Low, 0);

  // Without trading days, or without a day the index traded on, the
  // index's own bars from the start are used.
  EXPECT_EQ(fillMissingByIndexCalendar(own, "2024-01-02", {}).size(), 6u);
  EXPECT_EQ(fillMissingByIndexCalendar(own, "2024-01-06", sh).size(), 1u);
  EXPECT_TRUE(fillMissingByIndexCalendar(own, "2024-02-01", sh).empty());
}

class TurnoverBandTest : public testing::IndexFixture {
 protected:
  // Bars on consecutive days ending just before today, closes and turnovers given.
  std::vector<Bar> recent(const std::vector<double>& closes, const std::vector<double>& turnovers) {
    auto ds = days("2024-05-01", static_cast<int>(closes.size()));
    std::vector<Bar> out;
    for (std::size_t i = 0; i < closes.size(); ++i) out.push_back({ds[i], closes[i], turnovers[i]});
    return out;
  }
  CsvTable band(const std::string& code = "000001") {
    auto t = generator(1).GenerateIndexBand(code, "A");
    EXPECT_TRUE(t) << t.error().message;
    auto table = parseCsv(t ? t->csv : "");
    EXPECT_EQ(readOut("turnover_rhythm_" + code + ".csv"), t ? t->csv : "");
    return table ? *table : CsvTable{};
  }
};

TEST_F(TurnoverBandTest, StartsAtTheTwentyThirdRow) {
  writeList({{"000001", "A"}});
  std::vector<double> closes(23, 10), turnovers(23, 1);
  turnovers[20] = 50.5;
  turnovers[21] = 50.5;
  turnovers[22] = 51.5;  // smoothed over three rows: 50.8333…, rounded to 50.833 in the fit

  writeQuotes("000001", recent(std::vector<double>(closes.begin(), closes.end() - 1),
                               std::vector<double>(turnovers.begin(), turnovers.end() - 1)));
  EXPECT_EQ(band(), (CsvTable{{"tradeDate", "curIndex", "endSLRUPPrice", "endUPDifMeanPrice",
                               "endDownDifMeanPrice", "endSLRDOWNPrice", "upMeanDevPct"}}));

  writeQuotes("000001", recent(closes, turnovers));
  auto t = band();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[1], (CsvRecord{"2024-05-23", "51", "51", "51", "51", "51", "0.0"}));
}

TEST_F(TurnoverBandTest, FallingDayFollowsThePreviousMean) {
  writeList({{"000001", "A"}});
  std::vector<double> turnovers(24, 50);
  turnovers[23] = 200;  // today's mean 100, yesterday's 50
  struct Case {
    const char* name;
    double close22, close23;
    const char* cur22;
    const char* cur23;
  };
  const Case cases[] = {
      {"fall after a band row", 100, 98, "50", "49"},
      {"rise uses today's mean", 100, 102, "50", "102"},
      {"fall on the first band row has no previous mean", 98, 98, "49", "100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> closes(24, 100);
    closes[22] = c.close22;
    closes[23] = c.close23;
    writeQuotes("000001", recent(closes, turnovers));
    auto t = band();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[1][1], c.cur22);
    EXPECT_EQ(t[2][1], c.cur23);
  }
}

TEST_F(TurnoverBandTest, FollowsShanghaiTradingDaysFromSixtyDaysBeforeTheLookBack) {
  // One year back from 2024-06-28, less 60 days: 2023-04-29.
  writeList({{"000001", "A"}});
  auto all = days("2023-04-27", 40);
  std::vector<Bar> sh, own;
  for (const auto& d : all) sh.push_back({d, 3000, 3000});
  for (std::size_t i = 0; i < all.size(); ++i)
    if (i != 30) own.push_back({all[i], 10, 1});
  writeQuotes("999999", sh);
  writeQuotes("000001", own);
  auto t = band();
  // Trading days from 2023-04-29 on: 38; the band starts at the 23rd.
  ASSERT_EQ(t.size(), 1u + 38 - 22);
  EXPECT_EQ(t[1][0], all[2 + 22]);
  EXPECT_EQ(t[7][0], all[30]);  // the day the index lacks is filled in
  EXPECT_EQ(t.back()[0], all.back());
}

TEST_F(TurnoverBandTest, ReadFailuresNameTheIndex) {
  writeList({{"000001", "A"}});
  auto missing = generator().GenerateIndexBand("000001", "A");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message.rfind("读取A数据失败: ", 0), 0u);
  writeQuotes("000001", {});
  auto empty = generator().GenerateIndexBand("000001", "A");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "A数据为空");
}

}  // namespace
}  // namespace lv::factor
