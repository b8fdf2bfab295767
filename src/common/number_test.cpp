#include "common/number.h"

#include <gtest/gtest.h>

#include <cmath>

namespace lv {

TEST(Number, RoundToIsHalfAwayFromZeroButFormatFixedIsTiesToEven) {
  struct Case {
    double x;
    int k;
    const char* printed;
    double rounded;
  };
  const Case cases[] = {
      {0.125, 2, "0.12", 0.13}, {2.5, 0, "2", 3},        {-2.5, 0, "-2", -3},  {-0.125, 2, "-0.12", -0.13},
      {3.5, 0, "4", 4},         {1.005, 2, "1.00", 1},   {0.0, 2, "0.00", 0},  {1234.5678, 2, "1234.57", 1234.57},
      {-1.25, 1, "-1.2", -1.3}, {1e15 + 0.5, 0, "1000000000000000", 1e15 + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(formatFixed(c.x, c.k), c.printed);
    EXPECT_EQ(roundTo(c.x, c.k), c.rounded);
  }
}

TEST(Number, ShortestAndGeneralForms) {
  EXPECT_EQ(formatShortest(3.0), "3");
  EXPECT_EQ(formatShortest(0.1), "0.1");
  EXPECT_EQ(formatShortest(-1234.5), "-1234.5");
  EXPECT_EQ(formatShortest(1e-7), "0.0000001");
  EXPECT_EQ(formatGeneral(1e-5), "1e-05");
  EXPECT_EQ(formatGeneral(1.5e21), "1.5e+21");
  EXPECT_EQ(formatGeneral(123456.0), "123456");
  EXPECT_EQ(formatGeneral(0.0001), "0.0001");
}

TEST(Number, NonFiniteValuesPrintAsWords) {
  struct Case {
    double x;
    const char* printed;
  };
  const Case cases[] = {
      {HUGE_VAL, "+Inf"},
      {-HUGE_VAL, "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.printed);
    EXPECT_EQ(formatFixed(c.x, 2), c.printed);
    EXPECT_EQ(formatFixed(c.x, 0), c.printed);
    EXPECT_EQ(formatGeneral(c.x), c.printed);
    EXPECT_EQ(formatShortest(c.x), c.printed);
  }
}

}  // namespace lv
