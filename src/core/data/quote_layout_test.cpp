/*
 * Pins the paths the quote layout functions build, comparing them with literal text below a quote
 * root. The first test runs a table of path functions against several spellings of the root. The
 * second checks file names, where kind and code together choose the SH, SZ or BJ prefix, and ties
 * each daily file to the folder dailyFolder gives. The tests only compare paths and create no
 * files.
 */
#include "core/data/quote_layout.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace lv::data {
namespace {

// The paths are spelled out here on purpose: the terminal's exports, the
// quote folders earlier versions filled and the users' own copies all lie
// under these exact names.
TEST(QuoteLayout, EveryFolderAndListLiesUnderItsFixedNameBelowTheQuoteRoot) {
  using PathOf = std::function<fs::path(const fs::path&)>;
  // One type for both sorts of row: functions that take just the root go in by name, those that
  // also need a kind or cycle are wrapped in a lambda.
  struct Case {
    const char* what;
    PathOf path;
    const char* rel;
  };
  const Case cases[] = {
      {"index folder", [](const fs::path& q) { return kindFolder(q, "index"); }, "index"},
      {"etf folder", [](const fs::path& q) { return kindFolder(q, "etf"); }, "etf"},
      {"index daily", [](const fs::path& q) { return dailyFolder(q, "index"); }, "index/daily"},
      {"sector daily", [](const fs::path& q) { return dailyFolder(q, "sector"); }, "sector/daily"},
      {"stock daily", [](const fs::path& q) { return dailyFolder(q, "stock"); }, "stock/daily"},
      {"etf daily", [](const fs::path& q) { return dailyFolder(q, "etf"); }, "etf/daily"},
      {"stock five-minute", [](const fs::path& q) { return cycleFolder(q, "stock", kFiveMinCycle); }, "stock/5min"},
      {"a cycle the reader is asked for", [](const fs::path& q) { return cycleFolder(q, "sector", "weekly"); },
       "sector/weekly"},
      {"five-minute", fiveMinFolder, "index/5min"},
      {"index list", indexListPath, "index/indexlist.csv"},
      {"sector list", sectorListPath, "sector/sectorlist.csv"},
      {"etf list", etfListPath, "etf/etflist.csv"},
      {"stock list", stockListPath, "stock/stocklist.csv"},
      {"loose stock list", looseStockListPath, "stocklist.csv"},
      {"composite", compositeDailyPath, "index/daily/SH#999999.txt"},
      {"pool home", poolHomeFolder, "sector/pool"},
      {"fund data", fundDataFolder, "funddata"},
  };
  // However the quote root is spelled; an empty one gives the relative path.
  const fs::path roots[] = {"/data/hqdata", "/data/hqdata/", "rel/hqdata", ""};
  for (const auto& c : cases) {
    for (const fs::path& root : roots) {
      SCOPED_TRACE(std::string(c.what) + " below " + root.string());
      // The / operator adds a separator only where one is needed, so "/data/hqdata/" and "index"
      // give "/data/hqdata/index", and an empty root gives plain "index".
      EXPECT_EQ(c.path(root), root / fs::path(c.rel));
    }
  }
  EXPECT_EQ(kDailyCycle, "daily");
  EXPECT_EQ(kFiveMinCycle, "5min");
  // Reader reaches its daily folders through cycleFolder, so both functions must name the same
  // folder.
  EXPECT_EQ(dailyFolder("/q", "index"), cycleFolder("/q", "index", kDailyCycle));
  EXPECT_EQ(fundDataFolder("/q"), fs::path("/q") / kFundDataFolder);
}

TEST(QuoteLayout, AQuoteFileLiesInItsKindsFolderUnderItsMarketsName) {
  struct Case {
    const char* kind;
    const char* code;
    const char* rel;
  };
  // The code alone does not settle the market: 000300 as an index is SH, while 000001 as a stock
  // is SZ.
  const Case cases[] = {
      {"index", "000300", "index/daily/SH#000300.txt"},  {"index", "399006", "index/daily/SZ#399006.txt"},
      {"index", "899050", "index/daily/BJ#899050.txt"},  {"sector", "881002", "sector/daily/SH#881002.txt"},
      {"stock", "600000", "stock/daily/SH#600000.txt"},  {"stock", "920001", "stock/daily/BJ#920001.txt"},
      {"stock", "000001", "stock/daily/SZ#000001.txt"},  {"etf", "159915", "etf/daily/SZ#159915.txt"},
      {"etf", "510300", "etf/daily/SH#510300.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.code);
    EXPECT_EQ(tdxDailyPath("/q", c.kind, c.code), fs::path("/q") / c.rel);
    EXPECT_EQ(tdxDailyPath("/q", c.kind, c.code).parent_path(), dailyFolder("/q", c.kind));
  }
  // The five-minute files take the index rule.
  EXPECT_EQ(tdxFiveMinPath("/q", "399006"), fs::path("/q/index/5min/SZ#399006.txt"));
  // This code tells the index rule from the stock rule, which puts the similar 000001 under SZ.
  EXPECT_EQ(tdxFiveMinPath("/q", "000300"), fs::path("/q/index/5min/SH#000300.txt"));
  EXPECT_EQ(tdxFiveMinPath("/q", "899050"), fs::path("/q/index/5min/BJ#899050.txt"));
  // The composite has its own function but must stay the file that index code 999999 leads to.
  EXPECT_EQ(compositeDailyPath("/q"), tdxDailyPath("/q", "index", "999999"));
}

}  // namespace
}  // namespace lv::data
