/*
 * Tests the repair of a Config and the limits of the process-wide parameters. The parameter test
 * works on shared state, so it resets that state both before it starts and after it ends.
 */
#include "core/config/config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace lv::config {

TEST(Config, NormalizeRestoresDefaultsForZeroAndNegativeValuesOnly) {
  Config c = DefaultConfig();
  c.MarketData.RootDir = "/q/hqdata";
  c.FactorData.RootDir = "/q/source";
  c.Version = "x";
  c.DataYears = 0;
  c.TrendQualityWeight = 0;
  c.TrendQualityThreshold = -1;
  c.DistortionTrendWindowDays = 0;
  c.WaveBandConfirmDays = -3;
  c.SectorConfig = {0, 0, 0, 0};
  c.LeaderEffectConfig.MinFunding = -5;
  c.Normalize();
  Config want = DefaultConfig();
  want.MarketData.RootDir = "/q/hqdata";
  want.FactorData.RootDir = "/q/source";
  want.Version = "x";
  // Comparing whole objects checks two things at once: every broken number is back at its default,
  // and the roots and Version kept the values set above.
  EXPECT_EQ(c, want);

  Config kept = DefaultConfig();
  // 0.5 is below the default 3.8 but still positive, so it must survive; 100000 shows the same for
  // a large value.
  kept.TrendQualityThreshold = 0.5;
  kept.DataYears = 100000;
  kept.Normalize();
  EXPECT_EQ(kept.TrendQualityThreshold, 0.5);
  EXPECT_EQ(kept.DataYears, 100000);
}

TEST(Parameters, SettersAcceptTheBoundsAndRefuseBeyondThem) {
  ResetParameters();
  EXPECT_EQ(PoolCount(), 42);
  EXPECT_EQ(ChipK(), 0.8);
  struct IntCase {
    std::function<Status(int)> set;
    std::function<int()> get;
    int lo, hi;
  };
  const IntCase ints[] = {{SetPoolCount, PoolCount, 1, 400},  {SetPoolStocks, PoolStocks, 1, 500},
                          {SetSmoothWin, SmoothWin, 1, 120},  {SetChipBins, ChipBins, 20, 2000},
                          {SetChipRegWin, ChipRegWin, 5, 1000}};
  for (const auto& c : ints) {
    SCOPED_TRACE(c.lo);
    ASSERT_TRUE(c.set(c.lo));
    EXPECT_EQ(c.get(), c.lo);
    // The upper bound goes in last, so reading it back after the two refusals shows that a refused
    // call leaves the value alone.
    ASSERT_TRUE(c.set(c.hi));
    EXPECT_FALSE(c.set(c.lo - 1));
    EXPECT_FALSE(c.set(c.hi + 1));
    EXPECT_EQ(c.get(), c.hi);
  }
  struct DoubleCase {
    std::function<Status(double)> set;
    std::function<double()> get;
    double lo, hi;
  };
  const DoubleCase doubles[] = {{SetBandCoef, BandCoef, 0.1, 20}, {SetDevCoef, DevCoef, 0.05, 20}, {SetChipK, ChipK, 0.05, 5}};
  for (const auto& c : doubles) {
    SCOPED_TRACE(c.lo);
    ASSERT_TRUE(c.set(c.lo));
    ASSERT_TRUE(c.set(c.hi));
    // Scaling puts the value just outside the range whatever its size: 20 becomes 20.002, and 0.1
    // becomes 0.0999 below.
    EXPECT_FALSE(c.set(c.hi * 1.0001));
    EXPECT_FALSE(c.set(c.lo * 0.999));
    // NaN compares false with both bounds, so this fails if the range test is ever written as v <
    // lo || v > hi.
    EXPECT_FALSE(c.set(std::nan("")));
    EXPECT_EQ(c.get(), c.hi);
  }
  auto err = SetPoolCount(0);
  EXPECT_NE(err.error().message.find("行业池数量"), std::string::npos);
  ResetParameters();
  EXPECT_EQ(BandCoef(), 2.0);
}

}  // namespace lv::config
