#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "core/factor/market_factor.h"
#include "core/factor/market_test_fixture.h"

namespace lv::factor {
namespace {

using testing::Bar;
using testing::CapturedProgress;
using testing::QuoteFolder;
using testing::weekdays;

const char* const kSectors[] = {"S1", "S2", "S3", "S4", "S5", "S6"};

// change(day, sector) gives the sector's percent change on calendar day `day`,
// or nullopt when it has no bar. Each sector starts with a bar before the
// calendar so that every calendar day carries the change asked for.
using ChangeFn = std::function<std::optional<double>(std::size_t day, std::size_t sector)>;

void writeRotationFixture(const QuoteFolder& q, const std::vector<std::string>& dates, const ChangeFn& change,
                          bool withShanghai = true) {
  std::vector<std::vector<std::string>> list;
  for (std::size_t s = 0; s < 6; ++s) {
    const std::string code = "88020" + std::to_string(s);
    list.push_back({code, kSectors[s], "SH#" + code + ".txt"});
    double close = 100;
    std::vector<Bar> bars = {{"2022-12-30", close, 1e8}};
    for (std::size_t i = 0; i < dates.size(); ++i) {
      auto c = change(i, s);
      if (!c) continue;
      close *= 1 + *c / 100;
      bars.push_back({dates[i], close, 1e8});
    }
    q.writeQuotes("sector", "SH#" + code + ".txt", bars);
  }
  q.writeList("sector", list);
  if (withShanghai) {
    std::vector<Bar> sh;
    for (const auto& d : dates) sh.push_back({d, 3000, 1e8});
    q.writeQuotes("index", "SH#999999.txt", sh);
  }
}

Result<WrittenTable> run(const QuoteFolder& q, int dataYears, const std::string& endDate) {
  FixedClock clock(testing::fixtureNow());
  data::Reader reader(q.root.string());
  MarketFactorGenerator gen(reader, q.out, dataYears, 23, clock);
  return gen.GenerateRotationRhythm(endDate);
}

const std::string kHeader = "tradeDate,sectorName,a10,a20,max_a10,max_a20,b10,b5";

// S1 … S5 rise 1 … 5 percent, S6 falls: the top five are S5 … S1.
std::optional<double> steady(std::size_t, std::size_t s) { return s == 5 ? -1.0 : static_cast<double>(s + 1); }

TEST(RotationRhythm, CountsValidDaysFromTheTwentiethOn) {
  QuoteFolder q("rotation");
  CapturedProgress progress;
  const auto dates = weekdays("2024-01-02", 26);
  ChangeFn change = [](std::size_t day, std::size_t s) -> std::optional<double> {
    if (day == 5 && s >= 4) return std::nullopt;  // four sectors only: not a valid day
    if (day == 25) return s == 5 ? 9.0 : s == 0 ? -1.0 : static_cast<double>(s + 1);  // S6 enters, S1 drops out
    return steady(day, s);
  };
  writeRotationFixture(q, dates, change);

  auto r = run(q, 1, "");
  ASSERT_TRUE(r) << r.error().message;
  const auto lines = q.lines("market_rotation_rhythm.csv");
  // 25 valid days; the 20th of them (calendar day 20) is the first with rows.
  ASSERT_EQ(lines.size(), 1u + 6 * 5);
  EXPECT_EQ(lines[0], kHeader);
  EXPECT_EQ(lines[1], dates[20] + ",S5,10,20,10,20,5.00,5.00");
  EXPECT_EQ(lines[5], dates[20] + ",S1,10,20,10,20,1.00,1.00");
  // First time among the five strongest in 20 valid days.
  EXPECT_EQ(lines[26], dates[25] + ",S6,1,1,1,1,9.00,9.00");
  EXPECT_EQ(lines[27], dates[25] + ",S5,10,20,10,20,5.00,5.00");
  EXPECT_EQ(lines[30], dates[25] + ",S2,10,20,10,20,2.00,2.00");
}

TEST(RotationRhythm, FewerThanTwentyValidDaysGiveTheHeaderOnly) {
  QuoteFolder q("rotation_short");
  CapturedProgress progress;
  const auto dates = weekdays("2024-01-02", 20);
  writeRotationFixture(q, dates, [](std::size_t day, std::size_t s) -> std::optional<double> {
    if (day == 3 && s <= 1) return std::nullopt;  // four sectors: not a valid day
    return steady(day, s);
  });
  auto r = run(q, 1, "");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(q.read("market_rotation_rhythm.csv"), kHeader + "\n");
}

TEST(RotationRhythm, WithoutTheShanghaiIndexTheFirstSectorGivesTheCalendar) {
  QuoteFolder q("rotation_fallback");
  CapturedProgress progress;
  const auto dates = weekdays("2024-01-02", 20);
  writeRotationFixture(q, dates, steady, /*withShanghai=*/false);
  auto r = run(q, 1, "");
  ASSERT_TRUE(r) << r.error().message;
  bool warned = false;
  for (const auto& l : progress.lines) warned |= l.find("交易日基准回退到第一个板块日期集") != std::string::npos;
  EXPECT_TRUE(warned);
  // The first sector's own first bar is a 21st valid day (all sectors have it).
  EXPECT_EQ(q.lines("market_rotation_rhythm.csv").size(), 1u + 2 * 5);
}

TEST(RotationRhythm, RowsAreCutToTheRangeButPeaksSpanTheWholeWindow) {
  QuoteFolder q("rotation_range");
  CapturedProgress progress;
  const auto dates = weekdays("2023-05-01", 60);
  ASSERT_EQ(dates[42], "2023-06-28");  // the row start at one data year
  writeRotationFixture(q, dates, [](std::size_t day, std::size_t s) -> std::optional<double> {
    // Early on S6 is always among the five strongest; later it drops out but
    // for one day.
    const std::size_t loser = day < 30 ? 0 : (day == 55 ? 0 : 5);
    if (s == loser) return -1.0;
    if (day == 55 && s == 5) return 9.0;
    return static_cast<double>(s + 1);
  });

  auto r = run(q, 1, dates[57]);
  ASSERT_TRUE(r) << r.error().message;
  const auto lines = q.lines("market_rotation_rhythm.csv");
  ASSERT_EQ(lines.size(), 1u + 16 * 5);  // valid days 42 … 57
  EXPECT_TRUE(lines[1].starts_with(dates[42] + ",")) << lines[1];
  EXPECT_TRUE(lines.back().starts_with(dates[57] + ",")) << lines.back();
  bool found = false;
  for (const auto& l : lines) {
    if (!l.starts_with(dates[55] + ",S6,")) continue;
    found = true;
    EXPECT_EQ(l, dates[55] + ",S6,1,1,10,20,9.00,9.00");
  }
  EXPECT_TRUE(found);
}

// b10 and b5 average a sector's changes over the days of their own span on
// which it was among the five strongest, not over the span's length.
TEST(RotationRhythm, MeanChangesTakeTheTopFiveDaysOfTheirOwnSpan) {
  QuoteFolder q("rotation_means");
  CapturedProgress progress;
  const auto dates = weekdays("2024-01-02", 20);  // the 20th valid day is the only one with rows
  writeRotationFixture(q, dates, [](std::size_t day, std::size_t s) -> std::optional<double> {
    if (s == 5) return day == 12 ? 8.0 : day == 17 ? 6.0 : -1.0;  // S6 pushes S1 out on two days
    if (s == 4) return day < 15 ? 5.0 : 7.0;                      // S5 is stronger over the last five
    if (s == 0) return day == 16 ? 1.8 : 1.0;
    return static_cast<double>(s + 1);
  });

  auto r = run(q, 1, "");
  ASSERT_TRUE(r) << r.error().message;
  const auto lines = q.lines("market_rotation_rhythm.csv");
  const std::vector<std::string> expected = {
      kHeader,
      dates[19] + ",S5,10,20,10,20,6.00,7.00",
      dates[19] + ",S4,10,20,10,20,4.00,4.00",
      dates[19] + ",S3,10,20,10,20,3.00,3.00",
      dates[19] + ",S2,10,20,10,20,2.00,2.00",
      // Among the five on 8 of the last 10 days (its 8.8 over 8) and on 4 of
      // the last 5 (its 4.8 over 4).
      dates[19] + ",S1,8,18,8,18,1.10,1.20",
  };
  EXPECT_EQ(lines, expected);
}

TEST(RotationRhythm, EmptySectorListFails) {
  QuoteFolder q("rotation_empty");
  CapturedProgress progress;
  auto r = run(q, 1, "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "板块清单为空，请检查行情数据目录下的sector/sectorlist.csv文件");
}

}  // namespace
}  // namespace lv::factor
