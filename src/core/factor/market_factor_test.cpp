/*
 * Runs all market steps together on one generated quote folder and checks the records they return,
 * both for plain and for encrypted output. writeMarket builds the folder, and expectRecords
 * compares the records one by one, in order, with the expected file, status and start of header. A
 * last test checks the generator's settings without making any table.
 */
#include <gtest/gtest.h>

#include "core/dataobfuscator/rfx1.h"
#include "core/factor/market_factor.h"
#include "core/factor/market_test_fixture.h"

namespace lv::factor {
namespace {

using testing::Bar;
using testing::CapturedProgress;
using testing::QuoteFolder;
using testing::writeFixtureFile;
using testing::turnoverBars;
using testing::weekdays;

// A small but complete quote folder: the Shanghai composite and Shenzhen
// component, six sectors, one ETF and two stocks over 25 trading days.
void writeMarket(const QuoteFolder& q, bool withIndexList) {
  // The dates start inside the one-year look-back that the tests use: from 2024-06-28 it reaches
  // back to 2023-06-28.
  const auto dates = weekdays("2024-05-01", 25);
  std::vector<double> flat(dates.size(), 100);
  // Without this list the distortion step fails, but the index quote files below are written
  // either way, so the steps that need the Shanghai calendar still work.
  if (withIndexList)
    q.writeList("index", {{"999999", "上证综指", "SH#999999.txt"}, {"399001", "深证成指", "SZ#399001.txt"}});
  std::vector<Bar> sh, sz;
  for (std::size_t i = 0; i < dates.size(); ++i) {
    // Turnover cycles through 100 to 103 here and 80 to 82 for Shenzhen, so it varies from day to
    // day.
    sh.push_back({dates[i], 3000 + 10.0 * i, (100 + i % 4) * 1e8});
    sz.push_back({dates[i], 9000 - 5.0 * i, (80 + i % 3) * 1e8});
  }
  q.writeQuotes("index", "SH#999999.txt", sh);
  q.writeQuotes("index", "SZ#399001.txt", sz);
  std::vector<std::vector<std::string>> sectors;
  // Each sector climbs at its own pace, so they can be ranked: at i = 10 sector 0 closes at 105
  // and sector 5 at 130.
  for (int s = 0; s < 6; ++s) {
    const std::string code = "88030" + std::to_string(s);
    sectors.push_back({code, "行业" + std::to_string(s), "SH#" + code + ".txt"});
    std::vector<Bar> bars;
    for (std::size_t i = 0; i < dates.size(); ++i)
      bars.push_back({dates[i], 100 + (s + 1) * 0.5 * static_cast<double>(i), (5 + s + i % 5) * 1e8});
    q.writeQuotes("sector", "SH#" + code + ".txt", bars);
  }
  q.writeList("sector", sectors);
  q.writeList("etf", {{"512880", "证券ETF", "SH#512880.txt", "证券"}});
  q.writeQuotes("etf", "SH#512880.txt", turnoverBars(dates, flat, 1.1));
  for (const char* f : {"SH#600000.txt", "SZ#000001.txt"}) {
    std::vector<Bar> bars;
    for (std::size_t i = 0; i < dates.size(); ++i) bars.push_back({dates[i], 10 + 0.1 * static_cast<double>(i % 7), 1e8});
    q.writeQuotes("stock", f, bars);
  }
}

struct Expected {
  const char* file;
  const char* status;
  const char* headerStart;
};

// The order of want matters, because records are compared by position. A success must carry path,
// header and size; a failure must leave these empty or zero.
void expectRecords(const std::vector<models::FactorFileResult>& got, const std::vector<Expected>& want,
                   const fs::path& dir) {
  // Stops the helper here on a mismatch, since the loop indexes got by the positions of want.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].file);
    const auto& r = got[i];
    EXPECT_EQ(r.FileName, want[i].file);
    EXPECT_EQ(r.Status, want[i].status);
    // The time comes from the fixed clock, and all records share it because it is taken once
    // before the steps start.
    EXPECT_EQ(r.GenerateTime, "2024-06-28 12:00:00");
    EXPECT_EQ(r.FactorName, "");
    EXPECT_EQ(r.StartDate, "");
    EXPECT_EQ(r.EndDate, "");
    if (r.Status == "success") {
      EXPECT_EQ(r.FilePath, (dir / want[i].file).string());
      // HeaderFields joins the column names with a comma and a space, unlike the CSV line itself.
      // Only the start is compared, as later columns can depend on the data.
      EXPECT_TRUE(r.HeaderFields.starts_with(want[i].headerStart)) << r.HeaderFields;
      EXPECT_GT(r.FileSizeMB, 0);
      EXPECT_EQ(r.ErrorMsg, "");
    } else {
      EXPECT_EQ(r.FilePath, "");
      EXPECT_EQ(r.HeaderFields, "");
      EXPECT_EQ(r.FileSizeMB, 0);
    }
  }
}

// Leaving out the index list makes the distortion fail, and the other five records must still be
// successes in their usual places. The leftover file written below must not add a seventh record.
TEST(MarketFactors, AFailedStepDoesNotStopTheOthers) {
  QuoteFolder q("all_one_failed");
  CapturedProgress progress;
  writeMarket(q, /*withIndexList=*/false);
  const fs::path dir = q.out / "market" / "plain";
  // A table of an earlier program version must not count as written now.
  writeFixtureFile(dir / "market_volatility_sz.csv", "tradeDate,x\n2020-01-01,1\n");

  FixedClock clock(testing::fixtureNow());
  data::Reader reader(q.root.string());
  MarketFactorGenerator gen(reader, q.out, 1, 23, clock);
  const auto records = gen.GenerateAllMarketFactors("2024-06-28");
  expectRecords(records,
                {{"market_index_distortion.csv", "failed", ""},
                 {"market_rotation_rhythm.csv", "success", "tradeDate, sectorName, a10"},
                 {"market_capital_flow.csv", "success", "tradeDate, totalTurnover, turnoverMA5"},
                 {"market_sector_concentration.csv", "success", "tradeDate, totalTurnover, cr5"},
                 {"market_sector_share.csv", "success", "tradeDate, 行业"},
                 {"market_etf_close.csv", "success", "industry_group, code, name, last_amount"}},
                dir);
  // The distortion's record comes first even though the steps run at the same time.
  EXPECT_EQ(records[0].ErrorMsg, "指数清单为空（indexlist.csv 未配置）");
}

// The records keep the plain CSV name and path even though the data is in a container under
// another name.
TEST(MarketFactors, EncryptedRunReportsTheContainers) {
  QuoteFolder q("all_encrypted");
  CapturedProgress progress;
  obf::EncryptOutputScope encrypted(true);
  writeMarket(q, /*withIndexList=*/true);
  const fs::path dir = q.out / "market" / "plain";

  FixedClock clock(testing::fixtureNow());
  data::Reader reader(q.root.string());
  MarketFactorGenerator gen(reader, q.out, 1, 23, clock);
  const auto records = gen.GenerateAllMarketFactors("2024-06-28");
  expectRecords(records,
                {{"market_index_distortion.csv", "success", "tradeDate, 999999_index_change"},
                 {"market_rotation_rhythm.csv", "success", "tradeDate, sectorName"},
                 {"market_capital_flow.csv", "success", "tradeDate, totalTurnover"},
                 {"market_sector_concentration.csv", "success", "tradeDate, totalTurnover, cr5"},
                 {"market_sector_share.csv", "success", "tradeDate, 行业"},
                 {"market_etf_close.csv", "success", "industry_group, code"}},
                dir);
  for (const auto& r : records) {
    SCOPED_TRACE(r.FileName);
    // FilePath names the CSV that an unencrypted run would write, so nothing may exist there. The
    // container is found by converting the file name.
    EXPECT_FALSE(fileExists(r.FilePath));
    auto table = obf::SimpleDecryptDAT(dir / obf::ObfuscateDataFileName(r.FileName));
    ASSERT_TRUE(table) << table.error().message;
    EXPECT_GE(table->records.size(), 1u);
  }
}

TEST(MarketFactors, SettingsFallBackToTheirDefaults) {
  CapturedProgress progress;
  // The folder need not exist, because this test only constructs generators and reads no quotes.
  data::Reader reader("/nonexistent");
  FixedClock clock(testing::fixtureNow());
  struct Case {
    int years, window, wantYears, wantWindow;
  };
  // Zero and negative values both fall back, to 2 years and a window of 20, while 3 and 7 are kept
  // as given.
  for (const auto& c : std::vector<Case>{{0, 0, 2, 20}, {-1, -5, 2, 20}, {3, 7, 3, 7}}) {
    SCOPED_TRACE(c.years);
    MarketFactorGenerator gen(reader, "/out", c.years, 0, clock);
    gen.SetDistortionTrendWindowDays(c.window);
    EXPECT_EQ(gen.DataYears(), c.wantYears);
    EXPECT_EQ(gen.DistortionTrendWindowDays(), c.wantWindow);
    EXPECT_EQ(gen.OutputDir(), fs::path("/out/market/plain"));
  }
  // The setter reports the window it ends up with, here from the last case.
  EXPECT_TRUE(progress.has("[全市场因子] 指数失真分析因子滚动窗口大小设置为: 7天"));
}

}  // namespace
}  // namespace lv::factor
