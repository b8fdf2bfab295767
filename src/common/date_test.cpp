/*
 * Checks date parsing, formatting, calendar arithmetic and the fixed clock against known dates,
 * and formatting also against printf. Tables of cases run in loops whose SCOPED_TRACE names the
 * failing entry. The packed keys and DayKeys are not exercised here.
 */
#include "common/date.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace lv {

TEST(Date, ParsesTheThreeLayoutsAndRefusesDaysThatDoNotExist) {
  EXPECT_EQ(parseIsoDate("2024-02-29"), (Date{2024, 2, 29}));
  EXPECT_EQ(parseIsoDate("2000-02-29"), (Date{2000, 2, 29}));  // every 400th year is leap
  EXPECT_EQ(parseCompactDate("20000229"), (Date{2000, 2, 29}));
  EXPECT_EQ(parseSlashDate("2024/01/05"), (Date{2024, 1, 5}));
  EXPECT_EQ(parseCompactDate("20240105"), (Date{2024, 1, 5}));
  // Each entry must fail all three parsers: some are well laid out but name no real day, others
  // have a missing digit, mixed separators, letters or no text.
  const char* bad[] = {"2023-02-29", "1900-02-29", "19000229", "2100/02/29", "2024-13-01", "2024-00-10",
                       "2024-1-05",  "2024/01-05", "2024010",  "abcd-01-01", ""};
  for (const char* b : bad) {
    SCOPED_TRACE(b);
    EXPECT_FALSE(parseAnyDate(b));
  }
  EXPECT_EQ(formatSlash(Date{2024, 1, 5}), "2024/01/05");
  EXPECT_EQ(formatCompact(Date{2024, 1, 5}), "20240105");
  EXPECT_EQ(formatIso(Date{999, 1, 5}), "0999-01-05");
  // Every field printed as printf prints it, the odd ones too.
  const Date odd[] = {{0, 0, 0}, {9999, 12, 31}, {10000, 1, 1}, {-5, 1, 1}, {2024, 100, 7}, {2024, 1, -3},
                      {2147483647, 99, 99}, {12, 3, 45}};
  for (const Date& d : odd) {
    // The buffers must stay as large as the one in formatDate, so that the longest year is cut at
    // the same character on both sides.
    char iso[16], slash[16], compact[16];
    std::snprintf(iso, sizeof iso, "%04d-%02d-%02d", d.year, d.month, d.day);
    std::snprintf(slash, sizeof slash, "%04d/%02d/%02d", d.year, d.month, d.day);
    std::snprintf(compact, sizeof compact, "%04d%02d%02d", d.year, d.month, d.day);
    SCOPED_TRACE(iso);
    EXPECT_EQ(formatIso(d), iso);
    EXPECT_EQ(formatSlash(d), slash);
    EXPECT_EQ(formatCompact(d), compact);
  }
}

TEST(Date, ArithmeticAcrossMonthEndsLeapYearsAndTheRollRule) {
  struct Case {
    Date from;
    int years, months, days;
    Date want;
  };
  // Each row sets a single step. One month after 2024-01-31 is 1 February plus 30 days, so 2
  // March.
  const Case cases[] = {
      {{2024, 2, 29}, -1, 0, 0, {2023, 3, 1}},   // absent day rolls over
      {{2024, 3, 31}, 0, -1, 0, {2024, 3, 2}},   // 31 Feb → 2 Mar in a leap year
      {{2023, 3, 31}, 0, -1, 0, {2023, 3, 3}},
      {{2024, 1, 31}, 0, 1, 0, {2024, 3, 2}},
      {{2024, 12, 15}, 0, 1, 0, {2025, 1, 15}},
      {{2024, 1, 15}, 0, -13, 0, {2022, 12, 15}},
      {{2024, 2, 28}, 0, 0, 1, {2024, 2, 29}},
      {{2023, 2, 28}, 0, 0, 1, {2023, 3, 1}},
      {{2024, 12, 31}, 0, 0, 1, {2025, 1, 1}},
      {{2024, 1, 1}, 0, 0, -1, {2023, 12, 31}},
      {{2000, 2, 29}, 5, 0, 0, {2005, 3, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(formatIso(c.from));
    Date d = c.from;
    if (c.years) d = addYears(d, c.years);
    if (c.months) d = addMonths(d, c.months);
    if (c.days) d = addDays(d, c.days);
    EXPECT_EQ(d, c.want) << formatIso(d);
  }
}

TEST(Date, CivilDaysRoundTripAndWeekdays) {
  // Starts before year 0, so the rounding for negative eras is covered too.
  for (std::int64_t z = -800000; z < 800000; z += 997) EXPECT_EQ(daysFromCivil(civilFromDays(z)), z);
  // Pins the origin: the round trip alone would still pass if both conversions were off by the
  // same number of days.
  EXPECT_EQ(daysFromCivil(Date{1970, 1, 1}), 0);
  EXPECT_EQ(weekday(Date{2024, 1, 5}), 5);    // Friday
  EXPECT_EQ(weekday(Date{2026, 12, 18}), 5);  // Friday
  EXPECT_EQ(weekday(Date{2000, 1, 1}), 6);    // Saturday
}

TEST(Clock, FixedClockIsWhatTodayReads) {
  FixedClock clock(LocalTime{{2024, 6, 3}, 15, 59, 0});
  // today() is not virtual but calls now(), so it follows the time the fixed clock holds.
  EXPECT_EQ(clock.today(), (Date{2024, 6, 3}));
  clock.set(LocalTime{{2024, 6, 4}, 16, 0, 0});
  EXPECT_EQ(formatDateTime(clock.now()), "2024-06-04 16:00:00");
}

}  // namespace lv
