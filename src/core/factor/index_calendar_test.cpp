/*
 * Runs the monthly calendar generator on small hand-written quote files and checks the CSV it
 * returns. The fixture lists one index, and each test writes that index's quotes before calling
 * calendar(), which builds, writes and returns the table. The tests cover which window columns
 * appear, the figures per month, and failures that must leave no output file.
 */
#include <gtest/gtest.h>

#include "common/number.h"
#include "core/factor/index_factor.h"
#include "core/factor/index_test_fixture.h"

namespace lv::factor {
namespace {

using testing::Bar;

class MonthlyCalendarTest : public testing::IndexFixture {
 protected:
  void SetUp() override {
    IndexFixture::SetUp();
    writeList({{"000001", "A"}});
  }
  Result<WrittenTable> calendar() { return generator().GenerateMonthlyCalendar("000001", "A"); }
};

TEST_F(MonthlyCalendarTest, WindowsAppearOnlyWhenHistoryCoversThem) {
  struct Case {
    const char* first;  // oldest bar; the newest is 2024-06-27
    const char* header;
  };
  // The five-, ten- and twenty-year windows start on 2019-06-27, 2014-06-27 and 2004-06-27. The
  // second and third cases sit on either side of the twenty-year edge; the last history begins
  // after every start, so only the coverage columns remain.
  const Case cases[] = {
      {"2003-06-27", "month,upProb20,avgChange20,upProb10,avgChange10,upProb5,avgChange5,"
                     "coverageStart,coverageEnd,coverageDays"},
      {"2004-06-27", "month,upProb20,avgChange20,upProb10,avgChange10,upProb5,avgChange5,"
                     "coverageStart,coverageEnd,coverageDays"},
      {"2004-06-28", "month,upProb10,avgChange10,upProb5,avgChange5,coverageStart,coverageEnd,coverageDays"},
      {"2012-06-01", "month,upProb10,avgChange10,upProb5,avgChange5,coverageStart,coverageEnd,coverageDays"},
      {"2020-06-01", "month,coverageStart,coverageEnd,coverageDays"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    // Out of date order on purpose: coverage is the smallest and largest date.
    writeQuotes("000001", {{"2024-06-27", 10}, {c.first, 10}, {"2024-01-15", 10}});
    auto t = calendar();
    ASSERT_TRUE(t) << t.error().message;
    auto table = parseCsv(t->csv);
    ASSERT_TRUE(table);
    // One header and twelve months, although the bars fall in at most two of them.
    ASSERT_EQ(table->size(), 13u);
    EXPECT_EQ(join(table->front(), ","), c.header);
    for (int m = 1; m <= 12; ++m) {
      const CsvRecord& row = (*table)[m];
      EXPECT_EQ(row.front(), std::to_string(m));
      EXPECT_EQ(row.size(), table->front().size());
      EXPECT_EQ(std::vector<std::string>(row.end() - 3, row.end()),
                (std::vector<std::string>{c.first, "2024-06-27", "3"}));
    }
  }
}

TEST_F(MonthlyCalendarTest, CountsRisesAndAveragesPerMonthInsideTheWindow) {
  // Two old bars outside the five-year window (one of them a 10 % rise);
  // January 2024 holds one fall of 9.09 %, February three rises of 1 %, 2 %
  // and 0.5 %, March nine bars of which seven rise.
  std::vector<Bar> bars = {{"2019-01-02", 100}, {"2019-01-03", 110}, {"2024-01-31", 100},
                           {"2024-02-01", 101}, {"2024-02-02", 103.02},
                           {"2024-02-03", 103.5351}};
  const double march[] = {104, 105, 106, 107, 108, 109, 110, 109, 108};
  // The first March close, 104, is above February's last, 103.5351, so it counts as a rise; the
  // closes climb to 110 and then fall twice, giving seven rises.
  for (int i = 0; i < 9; ++i) bars.push_back({strprintf("2024-03-%02d", i + 1), march[i]});
  writeQuotes("000001", bars);

  auto t = calendar();
  ASSERT_TRUE(t) << t.error().message;
  // The text handed back must equal the file on disk, since result records take their header from
  // it.
  EXPECT_EQ(t->csv, readOut("index_monthly_calendar_000001.csv"));
  auto table = *parseCsv(t->csv);
  EXPECT_EQ(join(table[0], ","), "month,upProb5,avgChange5,coverageStart,coverageEnd,coverageDays");
  // The five-year window starts on 2019-03-09, so the 2019 bars are left out of January's figures,
  // yet they still set coverageStart and count among the 15 days.
  EXPECT_EQ(join(table[1], ","), "1,0.0,-9.09,2019-01-02,2024-03-09,15");
  EXPECT_EQ(join(table[2], ","), "2,100.0,1.17,2019-01-02,2024-03-09,15");
  EXPECT_EQ(table[3][1], "77.8");
  // April has no bars and still gets a row of zeros.
  EXPECT_EQ(join(table[4], ","), "4,0.0,0.00,2019-01-02,2024-03-09,15");
}

TEST_F(MonthlyCalendarTest, FailuresWriteNothing) {
  struct Case {
    const char* name;
    std::vector<Bar> bars;
    bool writeFile;
    const char* prefix;
  };
  // The missing-file case has to come first, because the later ones write the quote file and it
  // stays. In the last case 2024-02-30 is the greatest date as text, so it becomes the end date
  // and then fails to parse.
  const Case cases[] = {
      {"listed file missing", {}, false, "读取A数据失败: "},
      {"no bars", {}, true, "A数据为空"},
      {"latest date is not a calendar day", {{"2024-01-05", 10}, {"2024-02-30", 11}}, true, "解析最新交易日失败: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.writeFile) writeQuotes("000001", c.bars);
    auto t = calendar();
    ASSERT_FALSE(t);
    // rfind from position 0 matches only at the start, so this checks the prefix and leaves the
    // wrapped cause open.
    EXPECT_EQ(t.error().message.rfind(c.prefix, 0), 0u) << t.error().message;
    EXPECT_FALSE(fileExists(outDir() / "index_monthly_calendar_000001.csv"));
  }
}

}  // namespace
}  // namespace lv::factor
