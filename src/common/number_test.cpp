/*
 * Checks number printing and rounding in two ways. Small tables pin hand-picked inputs to literal
 * expected results, and two large sweeps compare the printers with std::to_chars, which serves as
 * the reference. Each sweep mixes chosen edge values with draws from a fixed-seed generator, so a
 * mismatch comes back on the next run with the same library.
 */
#include "common/number.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace lv {

TEST(Number, RoundToIsHalfAwayFromZeroButFormatFixedIsTiesToEven) {
  struct Case {
    double x;
    int k;
    const char* printed;
    double rounded;
  };
  // 0.125, 2.5 and 1e15 + 0.5 are stored exactly, so they are true halves and the two rules part:
  // 0.125 prints as 0.12 but rounds through 12.5 and 13 to 0.13. 1.005 is stored slightly low;
  // times 100 it stays under 100.5, so both give 1.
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

// formatFixed prints most values from their scaled integer; every value it
// prints must be the general printer's text, near ties and signs included.
TEST(Number, FormatFixedGivesTheGeneralPrintersTextForEveryKindOfValue) {
  auto general = [](double x, int k) {
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, k);
    return std::string(buf, end);
  };
  std::mt19937_64 rng(46);
  // The sign must survive rounding to zero: -1e-9 with two decimals prints "-0.00".
  // 4503599627370495.5 is 2^52 - 0.5, the last double with a fraction.
  std::vector<double> values = {0.0, -0.0, 1e-300, -1e-9, -0.00004, 0.00005, 2.5, 0.125, 1.005, 0.045,
                                4503599627370495.5, 4503599627370496.0, 9007199254740993.0, 1e22, -123456.789};
  for (int i = 0; i < 200000; ++i) {
    // Drawing the exponent first gives small and large sizes equal weight; one uniform draw up to
    // 1e16 would almost never be small.
    const double magnitude = std::pow(10.0, std::uniform_int_distribution<int>(-6, 16)(rng));
    double v = std::uniform_real_distribution<double>(-1, 1)(rng) * magnitude;
    // Decimals of a few digits, as the tables hold them, and exact halves.
    if (i % 3 == 0) v = std::round(v * 100) / 100;
    // 0.1234 becomes 123.5 / 1000 = 0.1235, a near tie at k = 3.
    if (i % 7 == 0) v = (std::floor(v * 1000) + 0.5) / 1000;
    values.push_back(v);
  }
  for (double v : values)
    for (int k : {0, 1, 2, 3, 4, 6, 9})
      if (formatFixed(v, k) != general(v, k)) {
        // Hexfloat shows the exact stored value; the return keeps one fault from reporting over a
        // million times.
        ADD_FAILURE() << std::hexfloat << v << " k=" << k << ": " << formatFixed(v, k) << " against " << general(v, k);
        return;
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

// The shortest text comes from a fast path for short decimals; whatever the
// value, it must be what the general shortest search prints.
TEST(Number, ShortestMatchesTheGeneralSearchForEveryKindOfValue) {
  auto reference = [](double x) {
    char buf[400];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
    return std::string(buf, ptr);
  };
  std::vector<double> values = {0.0,       -0.0,      1e-6,     -1e-6,     1.5e-6,   9.99999e-7, 0.000001,
                                0.0000015, 123.4567891, 1e9,    1e9 - 0.5, 999999999.999999, 1e12, 1e12 + 0.25,
                                1e15,      1e15 - 1,  1e15 + 2, 123456789012345.0, 0.1 + 0.2, 1.0 / 3, 2.5e20,
                                4503599627370497.0, 100.0, 0.5, 12.30, -7.007, 5e-324, 1.7976931348623157e308};
  std::mt19937_64 rng(7);
  // Decimals as the tables hold them: up to 15 digits with 0 to 8 decimals.
  for (int i = 0; i < 200000; ++i) {
    const int decimals = static_cast<int>(rng() % 9);
    const int digits = 1 + static_cast<int>(rng() % 15);
    // m stays below 10^15, under 2^53, so its conversion to double is exact; 1234567 with 4
    // decimals gives 123.4567.
    std::uint64_t m = rng() % static_cast<std::uint64_t>(std::pow(10.0, digits));
    double v = static_cast<double>(m) / std::pow(10.0, decimals);
    values.push_back(rng() % 2 ? -v : v);
  }
  // Arbitrary doubles, and values a computation leaves near short decimals.
  for (int i = 0; i < 100000; ++i) {
    std::uint64_t bits = rng();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    // Random bits can form infinities or NaN, which appendShortest does not accept.
    if (std::isfinite(v)) values.push_back(v);
    values.push_back(std::ldexp(static_cast<double>(rng() % (1ULL << 53)), -static_cast<int>(rng() % 80)));
    // 1.1 * 1.1 gives 1.2100000000000002, which must not be shortened to 1.21.
    values.push_back(static_cast<double>(rng() % 100000) / 100 * 1.1);
  }
  for (double v : values) {
    // The leading "x" proves that the text is appended, not written over what was there.
    std::string appended = "x";
    appendShortest(appended, v);
    const std::string want = reference(v);
    ASSERT_EQ(appended, "x" + want) << std::hexfloat << v;
    ASSERT_EQ(formatShortest(v), want);
  }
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
