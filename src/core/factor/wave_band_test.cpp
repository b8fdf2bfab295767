/*
 * Checks wave bands at two levels. The first test feeds bars built in memory to identifyWaveBands
 * and compares its bands as text. The fixture tests write list and quote files, run the generator
 * on them and check the CSV, the error messages and the records. Both levels use 12 confirm days,
 * so positions and bar counts in the data are chosen around that number.
 */
#include "core/factor/wave_band.h"

#include <gtest/gtest.h>

#include "common/number.h"
#include "core/factor/index_test_fixture.h"

namespace lv::factor {
namespace {

using testing::Bar;
using testing::days;

// Flat bars (every low 11, every high 11.5, so none is a swing point) with the
// given lows and highs put in at their positions.
std::vector<models::IndexData> flatWith(int n, const std::vector<std::pair<int, double>>& lows,
                                        const std::vector<std::pair<int, double>>& highs) {
  std::vector<models::IndexData> bars(n);
  auto ds = days("2024-01-01", n);
  for (int i = 0; i < n; ++i) {
    bars[i].Date = ds[i];
    bars[i].Low = 11;
    bars[i].High = 11.5;
  }
  // Applied after the flat fill, so a position given here overrides the default and leaves the
  // bar's other price alone.
  for (auto [pos, v] : lows) bars[pos].Low = v;
  for (auto [pos, v] : highs) bars[pos].High = v;
  return bars;
}

TEST(IdentifyWaveBands, LowestConfirmedLowToNextConfirmedHigh) {
  struct Case {
    const char* name;
    std::vector<models::IndexData> bars;
    std::vector<std::string> bands;  // "start price end price gain duration"
  };
  // Position 0 is 2024-01-01, so 20, 40 and 60 fall on 2024-01-21, 2024-02-10 and 2024-03-01. With
  // 81 bars only positions 12 to 68 can be confirmed, which is why 5 and 75 give nothing. The
  // equal prices lie 5 bars apart, inside each other's window.
  const Case cases[] = {
      {"the lower of two lows starts the band",
       flatWith(81, {{20, 10}, {40, 9}}, {{60, 12}}),
       {"2024-02-10 9.00 2024-03-01 12.00 33.33 20"}},
      {"a second high before the next low starts nothing",
       flatWith(121, {{20, 9}, {80, 11}}, {{40, 12}, {60, 13}}),
       {"2024-01-21 9.00 2024-02-10 12.00 33.33 20"}},
      {"a higher low after a band starts the next one",
       flatWith(121, {{20, 9}, {60, 10.5}}, {{40, 12}, {80, 14}}),
       {"2024-01-21 9.00 2024-02-10 12.00 33.33 20", "2024-03-01 10.50 2024-03-21 14.00 33.33 20"}},
      {"equal lows within reach confirm neither", flatWith(81, {{20, 9}, {25, 9}}, {{60, 12}}), {}},
      {"equal highs confirm neither", flatWith(81, {{20, 9}}, {{40, 12}, {45, 12}}), {}},
      {"no swing point in the first or last N bars", flatWith(81, {{5, 9}}, {{75, 12}}), {}},
      {"a high without a low before it", flatWith(81, {{60, 9}}, {{40, 12}}), {}},
      {"fewer than 2N+1 bars", flatWith(24, {{12, 9}}, {}), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> got;
    // Prices and gain are compared at two decimals, as the CSV prints them, so 33.333… matches
    // 33.33.
    for (const auto& b : identifyWaveBands(c.bars, 12))
      got.push_back(b.StartDate + " " + formatFixed(b.StartPrice, 2) + " " + b.EndDate + " " +
                    formatFixed(b.EndPrice, 2) + " " + formatFixed(b.GainPercent, 2) + " " +
                    std::to_string(b.DurationDays));
    EXPECT_EQ(got, c.bands);
  }
}

class WaveBandTest : public testing::IndexFixture {
 protected:
  // The base set-up runs first, before the list file is written.
  void SetUp() override {
    IndexFixture::SetUp();
    writeList({{"000001", "甲指数"}});
  }
  // Falling to day 12, rising to day 21, falling after: with N = 12 the
  // only band is 75 -> 104 when there are at least 34 bars.
  static std::vector<Bar> vee(int n) {
    std::vector<Bar> out;
    auto ds = days("2024-01-01", n);
    for (int i = 0; i < n; ++i) {
      // Closes bottom at 76 on i = 12 and peak at 103 on i = 21. The expected band of 75 to 104
      // lies one below and one above them, since it uses Low and High. The peak needs 12 bars
      // after it, up to i = 33, hence 34 bars.
      double c = i <= 12 ? 100 - 2 * i : i <= 21 ? 76 + 3 * (i - 12) : 103 - 2 * (i - 21);
      out.push_back({ds[i], c});
    }
    return out;
  }
  Result<WrittenTable> wave(const std::string& endDate = "") {
    WaveBandGenerator gen(generator(), 12);
    return gen.GenerateWaveBand("000001", "甲指数", endDate);
  }
};

TEST_F(WaveBandTest, NeedsTwoNPlusTenBarsInTheLookBack) {
  // One bar short of 2 * 12 + 10 = 34.
  writeQuotes("000001", vee(33));
  auto few = wave();
  ASSERT_FALSE(few);
  EXPECT_EQ(few.error().message, "指数 甲指数 数据量不足，无法识别波段");

  // The same 34 bars out of order, with one bar older than five years that
  // is left out.
  auto bars = vee(34);
  // Out of order, these two bars would disturb the fall and the rise, so the expected band also
  // proves the sort.
  std::swap(bars[3], bars[30]);
  // If this bar were kept, coverageStart would be 2015-05-05 and coverageDays 35.
  bars.push_back({"2015-05-05", 1});
  writeQuotes("000001", bars);
  auto t = wave();
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_EQ(t->path, outDir() / "wave_band_000001.csv");
  EXPECT_EQ(readOut("wave_band_000001.csv"), t->csv);
  // The gain is (104 - 75) / 75 * 100 = 38.67, and the duration is 21 - 12 = 9 bars.
  EXPECT_EQ(t->csv,
            "indexCode,indexName,startDate,startPrice,endDate,endPrice,gainPct,duration,coverageStart,"
            "coverageEnd,coverageDays\n"
            "000001,甲指数,2024-01-13,75.00,2024-01-22,104.00,38.67,9,2024-01-01,2024-02-03,34\n");

  // An end date that cuts the last bar leaves too few again.
  auto cut = wave("2024-02-02");
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message, "指数 甲指数 数据量不足，无法识别波段");
}

TEST_F(WaveBandTest, FailuresNameTheIndex) {
  auto missing = wave();
  ASSERT_FALSE(missing);
  // Only the prefix is compared, because the rest of the message comes from the reader.
  EXPECT_EQ(missing.error().message.rfind("读取指数数据失败: ", 0), 0u) << missing.error().message;

  // A quote file without bars is a different failure from a missing one and has its own message.
  writeQuotes("000001", {});
  EXPECT_EQ(wave().error().message, "指数 甲指数 没有数据");

  // Forty bars pass the length check, but equal prices tie everywhere and confirm no swing point.
  std::vector<Bar> flat;
  for (const auto& d : days("2024-01-01", 40)) flat.push_back({d, 10});
  writeQuotes("000001", flat);
  EXPECT_EQ(wave().error().message, "指数 甲指数 在指定时间范围内没有识别到波段");
  // The failure comes before the table is written, so no file is left behind.
  EXPECT_FALSE(fileExists(outDir() / "wave_band_000001.csv"));
}

TEST_F(WaveBandTest, AllIndexesGiveOneRecordEachWithTheFactorName) {
  writeList({{"000001", "甲指数"}, {"000002", "乙指数"}});
  // The second index gets no quote file, so its read fails while the first one succeeds.
  writeQuotes("000001", vee(34));
  auto& gen = generator();
  for (int n : {0, -3}) EXPECT_EQ(WaveBandGenerator(gen, n).ConfirmDays(), 12);
  auto records = WaveBandGenerator(gen, 12).GenerateAllWaveBands("");
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 2u);
  EXPECT_EQ((*records)[0].FileName, "wave_band_000001.csv");
  EXPECT_EQ((*records)[0].Status, "success");
  EXPECT_EQ((*records)[1].FileName, "wave_band_000002.csv");
  EXPECT_EQ((*records)[1].Status, "failed");
  for (const auto& r : *records) {
    EXPECT_EQ(r.FactorName, "波段分布数据");
    // Success and failure records carry the same time, read once for the run.
    EXPECT_EQ(r.GenerateTime, "2024-06-28 15:00:00");
  }
}

}  // namespace
}  // namespace lv::factor
