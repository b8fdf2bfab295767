/*
 * Feeds the margin code literal inputs and compares the results with literal expectations: query
 * text, reply decoding, the completeness ratio, weekday arithmetic and the summing of stocks into
 * pools. The pool loader is tested through real files instead: a fixture writes encrypted pool
 * tables into a scratch folder, and the loader is given that folder's root. A test therefore
 * writes the list and member tables it needs before it loads, and a second write of the same table
 * sets up the next case.
 */
#include "app/funddata/margin.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/dataobfuscator/pool_store.h"
#include "support/scratch_dir.h"

namespace lv::funddata {
namespace {

// The filter shows both conversions: 20240105 gains its dashes and quotes, then brackets, equals
// sign and quotes are percent-encoded. Comparing whole texts also pins the parameter order.
TEST(MarginQuery, PageAndCountQueriesByteForByte) {
  EXPECT_EQ(requestUrl("https://h/api/data/v1/get", marginPageQuery("20240105", 1, kMarginPageSize)),
            "https://h/api/data/v1/get?columns=ALL&filter=%28DATE%3D%272024-01-05%27%29&pageNumber=1&pageSize=500"
            "&reportName=RPTA_WEB_RZRQ_GGMX&sortColumns=DATE&sortTypes=1");
  EXPECT_EQ(encodeQuery(marginPageQuery("20231229", 1, 1)),
            "columns=ALL&filter=%28DATE%3D%272023-12-29%27%29&pageNumber=1&pageSize=1"
            "&reportName=RPTA_WEB_RZRQ_GGMX&sortColumns=DATE&sortTypes=1");
  // The ampersands on both sides pin complete values, so page 120 or size 5000 would not match.
  EXPECT_NE(encodeQuery(marginPageQuery("20240105", 12, 500)).find("&pageNumber=12&pageSize=500&"), std::string::npos);
}

// Four elements in, four records out: an empty code, a missing code and even a null element keep
// their place, with absent fields read as "" or 0.
TEST(DecodeMarginReply, AmountsAsNumbersTextsOrNothing) {
  auto r = decodeMarginReply(R"({"result":{"count":4,"data":[
      {"SCODE":"600000","RZYE":1.5,"RZMRE":"2","RZCHE":null},
      {"SCODE":"","RZYE":"-1e2","RZMRE":3},
      {"RZYE":10},
      null]}})");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->hasResult);
  EXPECT_EQ(r->count, 4);
  ASSERT_EQ(r->records.size(), 4u);
  EXPECT_EQ(r->records[0].SCode, "600000");
  EXPECT_EQ(r->records[0].Rzye, 1.5);
  EXPECT_EQ(r->records[0].Rzmre, 2);
  EXPECT_EQ(r->records[0].Rzche, 0);
  EXPECT_EQ(r->records[1].Rzye, -100);
  EXPECT_EQ(r->records[1].Rzmre, 3);
  EXPECT_EQ(r->records[2].SCode, "");
  EXPECT_EQ(r->records[2].Rzye, 10);
  EXPECT_EQ(r->records[3].Rzye, 0);

  // A reply without a result is an answer, not a failure: decoding succeeds and only hasResult
  // tells. The last body shows that "success":false does not turn it into an error.
  for (const char* empty : {R"({"result":null})", R"({})", "null", R"({"result":null,"success":false})"}) {
    SCOPED_TRACE(empty);
    auto e = decodeMarginReply(empty);
    ASSERT_TRUE(e);
    EXPECT_FALSE(e->hasResult);
  }
  // Null data inside a present result leaves hasResult true, so an empty day has to be recognised
  // by its records.
  auto noData = decodeMarginReply(R"({"result":{"data":null,"count":0}})");
  ASSERT_TRUE(noData);
  EXPECT_TRUE(noData->hasResult);
  EXPECT_TRUE(noData->records.empty());

  // Each body breaks one rule. An amount text must be a number literal from end to end, so a
  // thousands comma, letters, nothing at all, a leading blank and a leading zero fail; the others
  // put a wrong type at one level, from amount, code and record up to data, result, count and the
  // root.
  for (const char* bad : {R"({"result":{"data":[{"RZYE":"12,345.6"}]}})",
                          R"({"result":{"data":[{"RZMRE":"abc"}]}})",
                          R"({"result":{"data":[{"RZCHE":""}]}})",
                          R"({"result":{"data":[{"RZYE":" 1"}]}})",
                          R"({"result":{"data":[{"RZYE":"01"}]}})",
                          R"({"result":{"data":[{"RZYE":true}]}})",
                          R"({"result":{"data":[{"SCODE":600000}]}})",
                          R"({"result":{"data":[1]}})",
                          R"({"result":{"data":{}}})",
                          R"({"result":"x"})",
                          R"({"result":{"count":1.5}})",
                          R"([])",
                          "<html>",
                          ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(decodeMarginReply(bad));
  }
}

// For 3600 the limit is 3600 * 85 / 100 = 3060, so 3060 passes and 3059 does not. A count of 0 is
// complete even after 3600, which keeps a day without records apart from one caught halfway.
TEST(MarginDayComplete, EightyFivePercentOfThePreviousWeekdayInIntegers) {
  struct Case {
    long long count, prev;
    bool complete;
  };
  const Case cases[] = {
      {3000, 3600, false}, {3060, 3600, true}, {3059, 3600, false}, {1, 0, true},
      {0, 3600, true},     {84, 100, false},   {85, 100, true},     {5000, 3600, true},
      // 85 * 101 / 100 truncates to 85.
      {85, 101, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + "/" + std::to_string(c.prev));
    marginDayRow d;
    d.Count = c.count;
    d.PrevCount = c.prev;
    EXPECT_EQ(marginDayComplete(d), c.complete);
  }
}

// The input need not be a trading day: a Sunday and New Year's Day are both accepted, the latter
// stepping back over the weekend into the old year. 30 February has the right shape but is no
// calendar date, so it gives "".
TEST(PrevTradeDate, SkipsWeekendsAndRefusesBadDates) {
  EXPECT_EQ(prevTradeDate("20240108"), "20240105");  // Monday -> Friday
  EXPECT_EQ(prevTradeDate("20240107"), "20240105");  // Sunday
  EXPECT_EQ(prevTradeDate("20240110"), "20240109");
  EXPECT_EQ(prevTradeDate("20240101"), "20231229");
  EXPECT_EQ(prevTradeDate("20240230"), "");
  EXPECT_EQ(prevTradeDate(""), "");
}

TEST(AggregateMarginStocks, NormalisesCodesAndCountsAStockInEveryPool) {
  // 600000 belongs to both pools and must add its amounts to each of them.
  std::vector<marginSectorPool> pools{{"银行", {"600000", "000001"}}, {"大金融", {"600000", "600030"}}};
  std::vector<marginStockRow> stocks{
      {"600000.SH", 1, 2, 3},  // both pools
      {" 000001 ", 10, 0, 0},  // trimmed
      {"600030.sh", 100, 0, 0},
      {".SH", 1000, 0, 0},     // a dot first is not cut: too short
      {"60003", 1000, 0, 0},   // five characters
      {"6000300", 1000, 0, 0}, // not a pool code
      {"300750", 1000, 0, 0},
  };
  // The first pool gets 1 + 10 = 11 and the second 1 + 100 = 101; a rejected row would add 1000
  // and stand out.
  auto sums = aggregateMarginStocks(stocks, pools);
  ASSERT_EQ(sums.size(), 2u);
  EXPECT_EQ(sums[0].Rzye, 11);
  EXPECT_EQ(sums[0].Rzmre, 2);
  EXPECT_EQ(sums[0].Rzche, 3);
  EXPECT_EQ(sums[1].Rzye, 101);
  EXPECT_TRUE(aggregateMarginStocks(stocks, {}).empty());
}

class MarginPoolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    poolDir_ = root_ / "sector" / "pool";
  }

  // Writes the header even for no pools, so list({}) is a readable table without entries rather
  // than a missing one. A failed ASSERT leaves only this helper; the calling test is marked failed
  // but runs on.
  void list(const std::vector<std::vector<std::string>>& pools) {
    CsvTable rows{{"rank", "code", "name", "total_turnover", "avg_turnover", "stock_count", "type", "file"}};
    for (const auto& p : pools) rows.push_back(p);
    ASSERT_TRUE(obf::writeEncryptedPoolFile(poolDir_, "sector_top_pools", rows));
  }
  void members(const std::string& file, const std::vector<std::string>& codes) {
    CsvTable rows{{"code", "name"}};
    for (const auto& c : codes) rows.push_back({c, "n"});
    ASSERT_TRUE(obf::writeEncryptedPoolFile(poolDir_, file, rows));
  }
  // The cells follow the header order in list(), with the member table's name last.
  static std::vector<std::string> row(const std::string& name, const std::string& file) {
    return {"1", "881001", name, "1", "1", "1", "行业", file};
  }

  ScratchDir root_{"marginpools"};
  fs::path poolDir_;
};

TEST_F(MarginPoolsTest, LoadsMembersAndLeavesOutWhatCannotBeUsed) {
  // The blanks around the first name and file show that both are trimmed before use. A path step
  // upwards drops the pool whether it stands in the name or in the file.
  list({row(" 银行 ", " pool_1 "),
        row("证券", "pool_2"),                           // member table missing
        row("", "pool_1"),
        row("../escape", "pool_1"),
        row("煤炭", "../pool_1"),
        row("空池", "pool_3"),                           // no code long enough
        row("电力", "pool_4"),
        row("银行", "pool_5")});                         // same name: merged
  // Codes are upper-cased and cut to six bytes, without removing a market prefix, so "sh600036"
  // becomes "SH6000".
  members("pool_1", {"600000.SH", " 601398 ", "sh600036"});
  members("pool_3", {"60000", ""});
  members("pool_4", {"600900"});
  members("pool_5", {"601398", "601288"});

  auto pools = loadMarginSectorPools(root_);
  ASSERT_TRUE(pools) << pools.error().message;
  // The last row joins the pool of the first one and keeps its position, ahead of 电力; 601398
  // occurs in both tables and is held once.
  ASSERT_EQ(pools->size(), 2u);
  EXPECT_EQ((*pools)[0].Name, "银行");
  EXPECT_EQ((*pools)[0].Codes, (std::set<std::string>{"600000", "601398", "SH6000", "601288"}));
  EXPECT_EQ((*pools)[1].Name, "电力");
  EXPECT_EQ((*pools)[1].Codes, (std::set<std::string>{"600900"}));
}

TEST_F(MarginPoolsTest, ErrorsOfTheList) {
  // Nothing has been written yet, so reading the list itself fails; only the prefix is compared
  // because the cause follows it.
  auto none = loadMarginSectorPools(root_);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().message.starts_with("读取行业池清单失败: ")) << none.error().message;

  list({});
  EXPECT_EQ(loadMarginSectorPools(root_).error().message, "行业池清单为空");

  // The list is readable and names a pool, but its member table was never written, which gives a
  // different message from an empty list.
  list({row("证券", "pool_9")});
  EXPECT_EQ(loadMarginSectorPools(root_).error().message, "无可用行业池样本股");

  // A list without its file column names no member table.
  members("pool_1", {"600000"});
  // The table pool_1 exists and its name stands in the last column, yet under "type", so it must
  // not be taken for the file.
  ASSERT_TRUE(obf::writeEncryptedPoolFile(poolDir_, "sector_top_pools",
                                          {{"rank", "code", "name", "total_turnover", "avg_turnover", "stock_count", "type"},
                                           {"1", "881001", "银行", "1", "1", "1", "pool_1"}}));
  EXPECT_EQ(loadMarginSectorPools(root_).error().message, "无可用行业池样本股");
}

}  // namespace
}  // namespace lv::funddata
