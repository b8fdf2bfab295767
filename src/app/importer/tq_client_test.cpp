/*
 * Tests the parts of the TQ client that need no running terminal: turning JSON columns into texts,
 * adding the market to a code, and cutting bars off after a date. Inputs are built in memory and
 * no request is sent.
 */
#include "app/importer/tq_client.h"

#include <gtest/gtest.h>

namespace lv::importer {
namespace {

TEST(StrSlice, ConvertsEachElementToItsText) {
  struct Case {
    const char* column;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {R"([3050.12, 120000000.0, 1.2e8, 7, -3, 0.1])", {"3050.12", "120000000", "120000000", "7", "-3", "0.1"}},
      {R"([1e21, 18446744073709551615])", {"1000000000000000000000", "18446744073709551615"}},
      {R"(["20240105", " 093500 ", ""])", {"20240105", " 093500 ", ""}},
      {R"([true, null, [1], {"a":1}])", {"true", "null", "[1]", R"({"a":1})"}},
      {R"("20240105")", {}},
      {R"({"0":"20240105"})", {}},
      {R"(null)", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    EXPECT_EQ(strSlice(json::parse(c.column)), c.texts);
  }
}

TEST(TdxTQCode, TakesTheMarketOfTheKind) {
  EXPECT_EQ(tdxTQCode("index", "399006"), "399006.SZ");
  EXPECT_EQ(tdxTQCode("index", "000300"), "000300.SH");
  EXPECT_EQ(tdxTQCode("stock", "000001"), "000001.SZ");
  EXPECT_EQ(tdxTQCode("etf", "159915"), "159915.SZ");
  EXPECT_EQ(tdxTQCode("sector", "881001"), "881001.SH");
  EXPECT_EQ(tdxTQCode("stock", "830001"), "830001.BJ");
}

// Builds a quote with one bar per date, where each other column holds its letter and the bar's
// position, such as "c1" for the second close. A wrong row or a mixed-up column therefore shows in
// the text itself. `dates` is moved only after the loop, which still needs its size.
TdxQuote quote(std::vector<std::string> dates) {
  TdxQuote q;
  for (std::size_t i = 0; i < dates.size(); ++i) {
    const std::string n = std::to_string(i);
    q.Time.push_back("t" + n);
    q.Open.push_back("o" + n);
    q.High.push_back("h" + n);
    q.Low.push_back("l" + n);
    q.Close.push_back("c" + n);
    q.Volume.push_back("v" + n);
    q.Amount.push_back("a" + n);
  }
  q.Date = std::move(dates);
  return q;
}

TEST(TdxFilterQuotesTo, KeepsBarsUpToTheAllowedDateWithTheirColumns) {
  TdxQuoteMap in;
  // Three date spellings in one column: the second bar falls on the limit and stays, the third is
  // past it.
  in["A"] = quote({"20240104", "2024-01-05", "2024/01/08"});
  in["B"] = quote({"20240108", "20240109"});
  TdxQuote shortColumns = quote({"20240103", "20240104"});
  shortColumns.Time.clear();        // a member the reply did not carry
  shortColumns.Amount.pop_back();   // a column one element short
  in["C"] = shortColumns;

  const TdxQuoteMap out = tdxFilterQuotesTo(in, "20240105");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_FALSE(out.contains("B"));  // nothing left: dropped
  const TdxQuote& a = out.at("A");
  EXPECT_EQ(a.Date, (std::vector<std::string>{"20240104", "2024-01-05"}));
  EXPECT_EQ(a.Close, (std::vector<std::string>{"c0", "c1"}));
  EXPECT_EQ(a.Amount, (std::vector<std::string>{"a0", "a1"}));
  const TdxQuote& c = out.at("C");
  EXPECT_EQ(c.Date.size(), 2u);
  EXPECT_TRUE(c.Time.empty());
  // Both dates of C are kept, yet Amount had only "a0" left, so no second value is made up for it.
  EXPECT_EQ(c.Amount, (std::vector<std::string>{"a0"}));

  // The filter takes its map by value, so `in` is still whole after the first call and can be used
  // again.
  EXPECT_EQ(tdxFilterQuotesTo(in, "").size(), 3u);
  EXPECT_EQ(tdxFilterQuotesTo(in, "").at("B").Date.size(), 2u);
}

}  // namespace
}  // namespace lv::importer
