/*
 * Runs the sector share generator on small quote folders built in code and compares the CSV text
 * it leaves on disk. Each test writes index and sector quotes into its own folder, calls run(),
 * then checks the result and the files. One test covers the figures of both tables, one the inputs
 * that must stop the run before anything is written, and one a failure between the two writes.
 */
#include <gtest/gtest.h>

#include <optional>

#include "core/factor/market_factor.h"
#include "core/factor/market_test_fixture.h"

namespace lv::factor {
namespace {

using testing::Bar;
using testing::CapturedProgress;
using testing::QuoteFolder;
using testing::turnoverBars;
using testing::weekdays;

// The clock is fixed so that the look-back window always covers the June 2024 fixtures; the date
// passed in is ignored by the generator.
Result<std::vector<WrittenTable>> run(const QuoteFolder& q) {
  FixedClock clock(testing::fixtureNow());
  data::Reader reader(q.root.string());
  MarketFactorGenerator gen(reader, q.out, 1, 23, clock);
  return gen.GenerateSectorShareFactors("2024-06-28");
}

// Writes the sectors with their turnovers per date (nullopt: no bar that day).
void writeSectors(const QuoteFolder& q, const std::vector<std::string>& dates,
                  const std::vector<std::pair<std::string, std::vector<std::optional<double>>>>& sectors) {
  std::vector<std::vector<std::string>> list;
  for (std::size_t s = 0; s < sectors.size(); ++s) {
    // A single digit completes the code, so codes keep their length for up to ten sectors. The
    // same code names the quote file that the list row points to.
    const std::string code = "88010" + std::to_string(s);
    list.push_back({code, sectors[s].first, "SH#" + code + ".txt"});
    // Each sector needs one entry per date, as the loop indexes both by i; nullopt skips the bar,
    // while 0 writes one without turnover.
    std::vector<Bar> bars;
    for (std::size_t i = 0; i < dates.size(); ++i)
      if (sectors[s].second[i]) bars.push_back({dates[i], 10, *sectors[s].second[i] * 1e8});
    q.writeQuotes("sector", "SH#" + code + ".txt", bars);
  }
  q.writeList("sector", list);
}

constexpr std::nullopt_t none = std::nullopt;

TEST(SectorShare, ConcentrationAndShareTables) {
  QuoteFolder q("share");
  CapturedProgress progress;
  const auto d = weekdays("2024-06-03", 4);
  // d0 has no turnover at all; Shenzhen starts on d1 and misses d2, which carries d1's value.
  q.writeQuotes("index", "SH#999999.txt", turnoverBars(d, {0, 500, 500, 500}));
  q.writeQuotes("index", "SZ#399001.txt", turnoverBars({d[1], d[3]}, {500, 500}));
  // On d2 S3 has no bar, so S2 moves into the top five: 70 + 60 + 50 + 40 + 20 = 240 of 1000, or
  // 24.00. On d3 only S3 and S1 trade, 15 + 5 = 20, so cr5 and cr10 are both 2.00. The name with a
  // comma checks CSV quoting.
  writeSectors(q, d,
               {
                   {"S1", {1, 10, 10, 5}},
                   {"S2", {1, 20, 20, 0}},
                   {"S3", {1, 30, none, 15}},
                   {"S4", {1, 40, 40, none}},
                   {"S5", {1, 50, 50, none}},
                   {"S6", {1, 60, 60, none}},
                   {"有色,金属", {1, 70, 70, none}},  // traded every day but the last
               });

  auto r = run(q);
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].path.filename(), "market_sector_concentration.csv");
  EXPECT_EQ((*r)[1].path.filename(), "market_sector_share.csv");

  // Seven sectors: cr10 covers them all.
  EXPECT_EQ(q.read("market_sector_concentration.csv"),
            "tradeDate,totalTurnover,cr5,cr10,top5_names\n" +
                d[0] + ",0.00,0.00,0.00,\n" +
                d[1] + ",1000.00,25.00,28.00,\"有色,金属|S6|S5|S4|S3\"\n" +
                d[2] + ",1000.00,24.00,25.00,\"有色,金属|S6|S5|S4|S2\"\n" +
                d[3] + ",1000.00,2.00,2.00,S3|S1\n");
  // Columns are the sectors active on the last date, busiest first.
  EXPECT_EQ(q.read("market_sector_share.csv"),
            "tradeDate,S3,S1\n" +
                d[0] + ",,\n" +
                d[1] + ",3.000,1.000\n" +
                d[2] + ",,1.000\n" +
                d[3] + ",1.500,0.500\n");
}

TEST(SectorShare, Failures) {
  const auto d = weekdays("2024-06-03", 2);
  struct Case {
    const char* name;
    bool sectors;
    bool sh;
    std::string error;
  };
  // Each case spoils one input: no sector list, no Shanghai file, or a sector whose turnover falls
  // from 5 to 0 on the last day.
  const std::vector<Case> cases = {
      {"no_sectors", false, true, "板块清单为空"},
      {"no_sh", true, false, "上证综指无任何数据（文件缺失或内容为空），无法生成行业资金结构因子"},
      {"idle_last_day", true, true, "最新交易日 " + d[1] + " 无任何行业成交额数据，无法生成行业成交占比宽表"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder per case keeps one case's files out of the next.
    QuoteFolder q(std::string("share_fail_") + c.name);
    CapturedProgress progress;
    if (c.sh) q.writeQuotes("index", "SH#999999.txt", turnoverBars(d, {100, 100}));
    if (c.sectors) writeSectors(q, d, {{"S1", {5, 0}}});
    auto r = run(q);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
    // This matters most for idle_last_day, where the concentration text is already built when the
    // run fails.
    EXPECT_FALSE(fileExists(q.out / "market" / "plain" / "market_sector_concentration.csv"));
  }
}

// Pins the write order: the concentration table is already on disk when the share write fails, and
// the call still returns an error.
TEST(SectorShare, ShareWriteFailureKeepsTheConcentrationTable) {
  QuoteFolder q("share_write");
  CapturedProgress progress;
  const auto d = weekdays("2024-06-03", 2);
  q.writeQuotes("index", "SH#999999.txt", turnoverBars(d, {100, 100}));
  writeSectors(q, d, {{"S1", {5, 5}}});
  // A folder where the share table should go makes its write fail.
  fs::create_directories(q.out / "market" / "plain" / "market_sector_share.csv" / "x");

  auto r = run(q);
  ASSERT_FALSE(r);
  // Only the prefix is compared, since the rest is the message of the wrapped write error.
  EXPECT_TRUE(r.error().message.starts_with("写入份额CSV失败: ")) << r.error().message;
  EXPECT_TRUE(fileExists(q.out / "market" / "plain" / "market_sector_concentration.csv"));
}

}  // namespace
}  // namespace lv::factor
