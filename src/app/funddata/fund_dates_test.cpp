/*
 * Fixes the accepted date layouts, the calendar steps and the weekday walk with tables of inputs
 * and exact results. Bad input matters as much as good: each function has its own answer to it, an
 * empty text, -1, the unchanged text or an empty list.
 */
#include "app/funddata/fund_dates.h"

#include <gtest/gtest.h>

namespace lv::funddata {
namespace {

TEST(NormalizeDate8, AcceptsTheLayoutsTheServicesAndTablesUse) {
  struct Case {
    const char* in;
    const char* out;
  };
  // 2024-1-5 is too short for the dashed layout and fails the digit test at its fifth byte;
  // 2024o105 holds a letter o in place of a zero.
  const Case cases[] = {
      {"2024-01-05", "20240105"},
      {"2024/01/05", "20240105"},
      {"  20240105\t", "20240105"},
      {"20240105 15:00", "20240105"},
      {"2024-01-05T10:00", "20240105"},
      {"2024-01-05 00:00:00", "20240105"},
      {"2024-1-5", ""},
      {"2024年1月5日", ""},
      {"2024010", ""},
      {"2024o105", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(normalizeDate8(c.in), c.out);
  }
}

TEST(FundDates, WeekdaysAndStepsValidateTheCalendar) {
  struct Case {
    const char* date;
    int weekday;
    int days;
    const char* plusDays;
    int months;
    const char* plusMonths;
  };
  // 20240930 plus five months is 30 February 2025, two days past the 28th, hence 20250302. The
  // same rule makes a step of one month back from 20240331 end in March.
  const Case cases[] = {
      // Month overflow runs into the next month.
      {"20240131", 3, 1, "20240201", 1, "20240302"},
      {"20240930", 1, 0, "20240930", 5, "20250302"},
      {"20230131", 2, 28, "20230228", 1, "20230303"},
      {"20240331", 0, -31, "20240229", -1, "20240302"},
      // Leap days.
      {"20240229", 4, 366, "20250301", 12, "20250301"},
      {"20240228", 3, 1, "20240229", 48, "20280228"},
      {"20241231", 2, 1, "20250101", 2, "20250303"},
      {"20240106", 6, -5, "20240101", -12, "20230106"},
      // Invalid dates come back unchanged and have no weekday.
      {"20240230", -1, 1, "20240230", 1, "20240230"},
      {"20230229", -1, 1, "20230229", 1, "20230229"},
      {"20241301", -1, 1, "20241301", 1, "20241301"},
      {"2024-01-01", -1, 1, "2024-01-01", 1, "2024-01-01"},
      {"2024010a", -1, 1, "2024010a", 1, "2024010a"},
      {"", -1, 1, "", 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    EXPECT_EQ(weekdayOf(c.date), c.weekday);
    EXPECT_EQ(addDays(c.date, c.days), c.plusDays);
    EXPECT_EQ(addMonths(c.date, c.months), c.plusMonths);
  }
}

TEST(FundDates, Ymd8toDashOnlyTouchesEightByteTexts) {
  EXPECT_EQ(ymd8toDash("20240105"), "2024-01-05");
  EXPECT_EQ(ymd8toDash("2024-01-05"), "2024-01-05");
  EXPECT_EQ(ymd8toDash(""), "");
  // Only the length counts, not whether the bytes are digits.
  EXPECT_EQ(ymd8toDash("abcdefgh"), "abcd-ef-gh");
}

TEST(WeekdayList, TakesMondayToFridayAndEndsOnBadRanges) {
  using V = std::vector<std::string>;
  // 5 January 2024 is a Friday, so the walk steps over the 6th and 7th.
  EXPECT_EQ(weekdayList("20240105", "20240109"), (V{"20240105", "20240108", "20240109"}));
  EXPECT_EQ(weekdayList("20240106", "20240107"), V{});
  EXPECT_EQ(weekdayList("20240108", "20240108"), V{"20240108"});
  EXPECT_EQ(weekdayList("20240228", "20240301"), (V{"20240228", "20240229", "20240301"}));
  EXPECT_EQ(weekdayList("20241231", "20250102"), (V{"20241231", "20250101", "20250102"}));
  EXPECT_EQ(weekdayList("20240102", "20240101"), V{});
  // A broken date taken from a stored table must still end the walk.
  for (const char* bad : {"", "2024-01-01", "20240230", "x"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(weekdayList(bad, "20240110"), V{});
    EXPECT_EQ(weekdayList("20240101", bad), V{});
  }
  // 2024 starts on a Monday and has 52 weeks and two days: 52 × 5 = 260, plus Monday 30 and
  // Tuesday 31 December.
  EXPECT_EQ(weekdayList("20240101", "20241231").size(), 262u);
}

}  // namespace
}  // namespace lv::funddata
