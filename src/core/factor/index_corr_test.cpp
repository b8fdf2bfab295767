#include <gtest/gtest.h>

#include "common/number.h"
#include "core/factor/index_factor.h"
#include "core/factor/index_test_fixture.h"

namespace lv::factor {
namespace {

using testing::Bar;
using testing::days;

TEST(PearsonCorr, CentredSumsAndNoVariance) {
  std::vector<double> tenths(60, 0.1);  // their mean is not exactly 0.1
  std::vector<double> moving;
  for (int i = 0; i < 60; ++i) moving.push_back(i % 7 - 3.0);
  struct Case {
    const char* name;
    std::vector<double> x, y;
    double want;
  };
  const Case cases[] = {
      {"one point", {1}, {2}, 0},
      {"all zeros", {0, 0, 0}, {0, 0, 0}, 0},
      {"one constant series", tenths, moving, 0},
      {"proportional", {1, -1, 2, 0.5}, {2, -2, 4, 1}, 1},
      {"opposite", {1, -1, 2, 0.5}, {-3, 3, -6, -1.5}, -1},
      // Raw sums of squares would cancel almost every digit here.
      {"large offset", {1e8 + 1, 1e8 + 2, 1e8 + 3, 1e8 + 5}, {1, 2, 3, 5}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    double r = pearsonCorr(c.x, c.y);
    EXPECT_NEAR(r, c.want, 1e-12);
    EXPECT_LE(std::abs(r), 1.0);
  }
  EXPECT_NEAR(pearsonCorr({1, 2, 3, 4}, {1, 3, 2, 4}), 0.8, 1e-12);
}

class IndexCorrTest : public testing::IndexFixture {
 protected:
  // Closes that give exactly these daily changes (in percent) after the first bar.
  static std::vector<Bar> withChanges(const std::vector<std::string>& ds, const std::vector<double>& changes) {
    std::vector<Bar> out;
    double close = 1000;
    for (std::size_t i = 0; i < ds.size(); ++i) {
      if (i) close *= 1 + changes[i] / 100;
      out.push_back({ds[i], close});
    }
    return out;
  }
};

TEST_F(IndexCorrTest, TableOverAvailablePairs) {
  // 130 days from 2019-04-01; the table starts five years before today, on
  // 2019-06-28, day 88.
  const auto all = days("2019-04-01", 130);
  const double pattern[] = {1, -1, 2, -0.5, 0.3, -1.5, 0.7};
  std::vector<double> x, y;
  for (int i = 0; i < 130; ++i) {
    x.push_back(pattern[i % 7]);
    y.push_back((i < 40 ? -2 : 2) * pattern[i % 7]);  // opposite first, in step from day 40
  }
  writeQuotes("999999", withChanges(all, x));
  writeQuotes("399001", withChanges(all, y));
  // Starts on day 70 and misses day 110.
  std::vector<std::string> late(all.begin() + 70, all.end());
  late.erase(late.begin() + 40);
  writeQuotes("399006", withChanges(late, std::vector<double>(late.size(), 0.4)));
  std::vector<Bar> flat;
  for (const auto& d : all) flat.push_back({d, 50});
  writeQuotes("000300", flat);

  auto t = generator().GenerateIndexCorr60();
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_EQ(t->csv, readOut("index_corr_60d.csv"));
  auto lines = split(t->csv, '\n');
  ASSERT_EQ(lines.size(), 1u + 42 + 1);  // the text ends with a line feed
  EXPECT_TRUE(lines.back().empty());
  EXPECT_EQ(lines[0],
            "tradeDate,corr_999999_399001,corr_999999_399006,corr_999999_000300,corr_399001_399006,"
            "corr_399001_000300,corr_399006_000300");
  auto row = [&](int day) {
    auto fields = split(lines[day - 88 + 1], ',');
    EXPECT_EQ(fields[0], all[day]);
    return fields;
  };
  // Reaches back before the start date for its window.
  EXPECT_NE(row(88)[1], "0");
  // Window of days 39..98 still holds one opposite move; 40..99 none.
  EXPECT_NE(row(98)[1], "1.0000");
  EXPECT_EQ(row(99)[1], "1.0000");
  EXPECT_EQ(row(129)[1], "1.0000");
  // 399006 shares its 19th day with the others on day 88 and its 20th on day 89.
  EXPECT_EQ(row(88)[2], "0");
  EXPECT_NE(row(89)[2], "0");
  EXPECT_NE(row(89)[4], "0");
  // On a day 399006 lacks, its pairs have no value.
  EXPECT_EQ(row(110)[2], "0");
  EXPECT_EQ(row(110)[4], "0");
  EXPECT_NE(row(111)[2], "0");
  // A series that never moves correlates with nothing, printed like any
  // other correlation once the window is full enough; a day without a point
  // or with a short window keeps the bare 0.
  for (int day = 88; day < 130; ++day) {
    SCOPED_TRACE(day);
    auto f = row(day);
    EXPECT_EQ(f[3], "0.0000");
    EXPECT_EQ(f[5], "0.0000");
    EXPECT_EQ(f[6], day == 88 || day == 110 ? "0" : "0.0000");
  }
}

TEST_F(IndexCorrTest, ARepeatedDateCountsOnceWithItsLaterBar) {
  const auto all = days("2019-04-01", 130);
  const double pattern[] = {1, -1, 2, -0.5, 0.3, -1.5, 0.7};
  std::vector<double> x;
  for (int i = 0; i < 130; ++i) x.push_back(pattern[i % 7]);
  const auto bars = withChanges(all, x);
  writeQuotes("999999", bars);
  // The same bars with day 100 once more after the last, its change then
  // taken against day 129.
  auto repeated = bars;
  repeated.push_back(bars[100]);
  writeQuotes("399001", repeated);

  auto t = generator().GenerateIndexCorr60();
  ASSERT_TRUE(t) << t.error().message;
  auto lines = split(t->csv, '\n');
  ASSERT_EQ(lines.size(), 1u + 42 + 1);  // one row a date
  for (int day = 88; day < 130; ++day) {
    SCOPED_TRACE(day);
    auto f = split(lines[day - 88 + 1], ',');
    EXPECT_EQ(f[0], all[day]);
    // In step until the window takes in the later change of day 100.
    if (day < 100) {
      EXPECT_EQ(f[1], "1.0000");
    } else {
      EXPECT_NE(f[1], "1.0000");
    }
  }
}

TEST_F(IndexCorrTest, NeedsTwoReadableIndexes) {
  writeQuotes("999999", {{"2024-06-03", 10}, {"2024-06-04", 11}});
  auto one = generator().GenerateIndexCorr60();
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().message, "可用指数不足 2 个，无法生成相关性表");
  EXPECT_FALSE(fileExists(outDir() / "index_corr_60d.csv"));

  writeQuotes("399001", {{"2024-06-04", 10}, {"2024-06-05", 11}});
  auto two = generator().GenerateIndexCorr60();
  ASSERT_TRUE(two) << two.error().message;
  EXPECT_EQ(two->csv, "tradeDate,corr_999999_399001\n2024-06-03,0\n2024-06-04,0\n2024-06-05,0\n");
}

}  // namespace
}  // namespace lv::factor
