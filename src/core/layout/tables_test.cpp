/*
 * Pins the table descriptors to literal text, so that renaming a file, a lookup prefix or a column
 * fails here before it reaches a reader. File names built by the descriptors go back through
 * kindOfTableName, which ties the naming side to the lookup side. Headers are compared whole, so
 * order counts as much as spelling. The tests share no state and touch no files.
 */
#include "core/layout/tables.h"

#include <gtest/gtest.h>

#include "common/strings.h"

namespace lv::layout {
namespace {

// The names are spelled out: pages, saved workspaces and served folders of
// earlier versions name the tables so.
TEST(Tables, EachFamilyNamesItsTablesAndIsFoundByThoseNamesInItsKind) {
  struct Case {
    // Built by the descriptor's fileName, while name below is the literal it must equal; a new
    // descriptor needs its own row, since nothing ties this list to kDescribed.
    std::string made;
    const char* name;
    Kind kind;
  };
  const Case cases[] = {
      {kIndexRhythmCompare.fileName(), "index_rhythm_compare.csv", Kind::index},
      {kIndexCorr60d.fileName(), "index_corr_60d.csv", Kind::index},
      {kTurnoverRhythm.fileName("000300"), "turnover_rhythm_000300.csv", Kind::index},
      {kIndexMonthlyCalendar.fileName("399006"), "index_monthly_calendar_399006.csv", Kind::index},
      {kWaveBand.fileName("000001"), "wave_band_000001.csv", Kind::index},
      {kPoolFactor.fileName("半导体"), "pool_半导体_data1.csv", Kind::sector},
      {kPoolChannel.fileName("电力"), "pool_电力_data2.csv", Kind::sector},
      {kSectorTopPools.fileName(), "sector_top_pools", Kind::sector},
      {kPoolIndex.fileName(), "pool_index", Kind::sector},
      {kPoolMembers.fileName("12"), "pool_12", Kind::sector},
      {kMarketIndexDistortion.fileName(), "market_index_distortion.csv", Kind::market},
      {kMarketRotationRhythm.fileName(), "market_rotation_rhythm.csv", Kind::market},
      {kMarketCapitalFlow.fileName(), "market_capital_flow.csv", Kind::market},
      {kMarketSectorConcentration.fileName(), "market_sector_concentration.csv", Kind::market},
      {kMarketSectorShare.fileName(), "market_sector_share.csv", Kind::market},
      {kMarketEtfClose.fileName(), "market_etf_close.csv", Kind::market},
      {kMarketSectorDeviation.fileName(), "market_sector_deviation.csv", Kind::market},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.made, c.name);
    EXPECT_EQ(kindOfTableName(c.name), c.kind);
    std::string upper = c.name;
    // Only ASCII letters are raised, so the UTF-8 bytes of a Chinese pool name stay whole.
    for (char& ch : upper)
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    // The lookup lower-cases the name before matching: WAVE_BAND_000001.CSV still begins with
    // wave_band_ and gives Kind::index.
    EXPECT_EQ(kindOfTableName(upper), c.kind);
  }
}

TEST(Tables, NamesThatBeginAsNoTablesDoHaveNoKind) {
  // Near misses: turnover.csv lacks the underscore of turnover_, wave_x.csv stops short of
  // wave_band_, and margin_market.csv has market in the wrong place, as only the beginning counts.
  // The empty name matches nothing because no lookup prefix is empty.
  for (std::string_view name : {"", "foo.csv", "turnover.csv", "wave_x.csv", "sector_heat.csv", "poolx.csv",
                                "marketx.csv", "margin_market.csv", "etf_share_消费.csv"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(kindOfTableName(name), std::nullopt);
  }
}

TEST(Tables, TheChannelHeadersAndTheIndexCloseColumnAreTheOnesThePagesRead) {
  EXPECT_EQ(headerOf(kTurnoverRhythm), (CsvRecord{"tradeDate", "curIndex", "endSLRUPPrice", "endUPDifMeanPrice",
                                                  "endDownDifMeanPrice", "endSLRDOWNPrice", "upMeanDevPct"}));
  // Not the turnover header with one more column: endSLRPrice is added and the four band columns
  // stand in another order, so the two lists can't be swapped.
  EXPECT_EQ(headerOf(kPoolChannel), (CsvRecord{"tradeDate", "curIndex", "endSLRPrice", "endSLRUPPrice", "endSLRDOWNPrice",
                                               "endDownDifMeanPrice", "endUPDifMeanPrice", "upMeanDevPct"}));
  EXPECT_EQ(indexCloseColumn("000016"), "t_000016_cp");
  // Both ends are included: curIndex is at position 1 and endSLRDOWNPrice at 5, so the span starts
  // at 1 and holds 5 - 1 + 1 = 5 names.
  constexpr auto channel = columns(kTurnoverRhythm, "curIndex", "endSLRDOWNPrice");
  // Copied into a vector because std::span has no equality operator.
  EXPECT_EQ(std::vector<std::string_view>(channel.begin(), channel.end()),
            (std::vector<std::string_view>{"curIndex", "endSLRUPPrice", "endUPDifMeanPrice", "endDownDifMeanPrice",
                                           "endSLRDOWNPrice"}));
  // Settled by the build, not the test run; a missing column makes column() reach its throw, which
  // can't be a constant expression.
  static_assert(column(kPoolFactor, "qxxs") == "qxxs");
}

// Spelled out as the pages, the chart routes and tables already on disk read
// them; a wide table's own columns (one per index, sector or date) follow
// these.
TEST(Tables, TheDescribedHeadersAreTheOnesThePagesRead) {
  struct Case {
    const char* table;
    // Tables and families are different types; headerOf turns either into a CsvRecord, so one
    // array holds them all.
    CsvRecord header;
    const char* written;
  };
  const Case cases[] = {
      {"capital flow", headerOf(kMarketCapitalFlow),
       "tradeDate,totalTurnover,turnoverMA5,turnoverMA20,inflowTop1,inflowAmount1,inflowTop2,inflowAmount2,"
       "inflowTop3,inflowAmount3,outflowTop1,outflowAmount1,outflowTop2,outflowAmount2,outflowTop3,"
       "outflowAmount3,indexInflowTop,indexInflowPct,indexOutflowTop,indexOutflowPct"},
      {"rotation", headerOf(kMarketRotationRhythm), "tradeDate,sectorName,a10,a20,max_a10,max_a20,b10,b5"},
      {"concentration", headerOf(kMarketSectorConcentration), "tradeDate,totalTurnover,cr5,cr10,top5_names"},
      {"deviation", headerOf(kMarketSectorDeviation), "tradeDate,rank,sector_name,deviation_pct,trend"},
      {"etf close", headerOf(kMarketEtfClose), "industry_group,code,name,last_amount"},
      {"share", headerOf(kMarketSectorShare), "tradeDate"},
      {"distortion", headerOf(kMarketIndexDistortion), "tradeDate"},
      {"rhythm compare", headerOf(kIndexRhythmCompare), "tradeDate"},
      {"monthly calendar", headerOf(kIndexMonthlyCalendar),
       "month,upProb20,avgChange20,upProb10,avgChange10,upProb5,avgChange5,coverageStart,coverageEnd,coverageDays"},
      {"wave band", headerOf(kWaveBand),
       "indexCode,indexName,startDate,startPrice,endDate,endPrice,gainPct,duration,coverageStart,coverageEnd,"
       "coverageDays"},
      {"pool factor", headerOf(kPoolFactor), "tradeDate,thisIndex,toWeightIndex,xTOSum,xShiZhiUpFall,xTOUpFall,qxxs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    // Joining gives one string to compare, so a missing, extra or swapped column shows up in the
    // failure message.
    EXPECT_EQ(join(c.header, ","), c.written);
  }
  // Here the code comes first, whereas indexCloseColumn puts it between t_ and _cp.
  EXPECT_EQ(indexChangeColumn("399001"), "399001_index_change");
  EXPECT_EQ(distortionColumn("399001"), "399001_distortion");
  EXPECT_EQ(distortionAbsTrendColumn("000688"), "000688_distortion_abs_trend");
}

}  // namespace
}  // namespace lv::layout
