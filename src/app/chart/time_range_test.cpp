/*
 * Checks how a quote file's dates become a span, a count of years and a list of chart ranges. Most
 * cases pass text straight to the parser; the fixture tests go through the file on disk. Together
 * they also pin the defaults and the point where reading stops.
 */
#include "app/chart/time_range.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/chart/chart_test_fixture.h"
#include "common/strings.h"

namespace lv::chart {
namespace {

using Options = std::vector<std::string>;

TEST(MaxTimeRange, YearsAndOptionsFollowTheSpan) {
  struct Case {
    const char* first;
    const char* last;
    int years;
    Options options;
  };
  // Years are days divided by 365, rounded down and at least 1: 1,639 days give 4, which leaves
  // out 5y, while 1,825 give exactly 5. The half-year span counts as 1 and so still offers 1y.
  const Case cases[] = {
      {"2020/01/02", "2024/06/28", 4, {"6m", "1y", "2y", "3y"}},  // 1,639 days
      {"2020/01/02", "2024/12/31", 5, {"6m", "1y", "2y", "3y", "5y"}},  // 1,825 days
      {"2024/03/01", "2024/09/01", 1, {"6m", "1y"}},
      {"2024/03/01", "2024/03/01", 1, {"6m", "1y"}},
      {"2004/01/02", "2024/01/02", 20, {"6m", "1y", "2y", "3y", "5y"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " " + c.last);
    // Only the two dated rows count, the second despite its quotes and trailing space; title,
    // header, blank line and source note are passed over.
    const std::string text = strprintf("000001 上证指数 日线\n日期,开盘\n%s,1,2\n\"%s\" ,1,2\n\n数据来源:通达信\n", c.first, c.last);
    const timeRangeResp r = maxTimeRangeFromText(text);
    EXPECT_EQ(r.max_years, c.years);
    EXPECT_EQ(r.available_options, c.options);
  }
}

TEST(MaxTimeRange, EarliestIsTheSmallestAndLatestTheLastDate) {
  // Latest is the last date that parses, not the greatest: 2021/05/06 is later than the result,
  // and month 13 is skipped.
  const timeRangeResp r = maxTimeRangeFromText("2021/05/06,1\r\n2020/02/03,1\r\n2022/13/01,1\r\n2021/01/04,1\r\n");
  EXPECT_EQ(r.earliest_date, "2020-02-03");
  EXPECT_EQ(r.latest_date, "2021-01-04");
  auto j = encodeJson(toJson(r));
  ASSERT_TRUE(j);
  EXPECT_EQ(*j, R"({"earliest_date":"2020-02-03","latest_date":"2021-01-04","max_years":1,"available_options":["6m","1y"]})");
}

TEST(MaxTimeRange, DefaultsAndTheLineLimit) {
  const timeRangeResp none = maxTimeRangeFromText("header only\n");
  EXPECT_EQ(none.earliest_date, "");
  EXPECT_EQ(none.max_years, 2);
  EXPECT_EQ(none.available_options, (Options{"6m", "1y", "2y"}));

  // A line past the limit ends the reading; what came before it stands.
  const std::string text = "2020/01/02,1\n2021/01/04,1\n" + std::string(70 * 1024, 'x') + "\n2030/01/02,1\n";
  // The 71,680-byte line exceeds the 65,536 limit, so the 2030 row after it is never reached.
  EXPECT_EQ(maxTimeRangeFromText(text).latest_date, "2021-01-04");

  EXPECT_EQ(maxTimeRange("/nonexistent/lv_chart_root").max_years, 2);

  struct Case {
    const char* a;
    const char* b;
    int years;
  };
  // Unparsable dates give 2, a reversed pair gives 1, and 2020-01-01 to 2021-12-31 is 730 days
  // thanks to the leap day, hence 2.
  const Case cases[] = {{"", "2024-01-01", 2}, {"2024/01/01", "2024-01-01", 2}, {"2024-01-01", "2023-01-01", 1},
                        {"2020-01-01", "2020-12-31", 1}, {"2020-01-01", "2021-12-31", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b);
    EXPECT_EQ(calculateMaxYears(c.a, c.b), c.years);
  }
}

class MaxTimeRangeFile : public testing::DataRootTest {};

TEST_F(MaxTimeRangeFile, ReadsTheShanghaiCompositeQuoteFile) {
  writeAt(root_ / "hqdata" / "index" / "daily" / "SH#999999.txt", "2019/01/02,1\n2024/01/03,1\n");
  const timeRangeResp r = maxTimeRange(root_);
  EXPECT_EQ(r.earliest_date, "2019-01-02");
  EXPECT_EQ(r.max_years, 5);
}

// The file is read by line: what lies behind an over-long line is never
// taken into memory, and something other than a regular file is not waited on.
TEST_F(MaxTimeRangeFile, ASparseGiantOrAFifoInPlaceOfTheFileIsAnsweredAtOnce) {
  const fs::path path = root_ / "hqdata" / "index" / "daily" / "SH#999999.txt";
  writeAt(path, "2019/01/02,1\n2024/01/03,1\n");
  // Growing the file adds a hole that reads as zero bytes without a newline: one endless line
  // after the two dates.
  ASSERT_EQ(::truncate(path.c_str(), 64LL << 30), 0);
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  if (st.st_blocks * 512LL > (1LL << 30)) {
    fs::remove(path);
    GTEST_SKIP() << "this file system keeps no sparse files";
  }
  const timeRangeResp r = maxTimeRange(root_);
  EXPECT_EQ(r.earliest_date, "2019-01-02");
  EXPECT_EQ(r.latest_date, "2024-01-03");
  // mkfifo fails if the path still exists.
  fs::remove(path);

  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  // No writer ever opens the FIFO, so a plain blocking open would hang here.
  EXPECT_EQ(maxTimeRange(root_).earliest_date, "");
}

}  // namespace
}  // namespace lv::chart
