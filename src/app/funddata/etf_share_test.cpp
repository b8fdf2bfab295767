/*
 * Pins the text and number handling around the two exchanges' requests: query strings, the
 * decoding of a JSON reply and of workbook rows, the date windows and the day the Shenzhen walk
 * starts from. These checks run on literals, so a changed parameter, column name or date rule
 * shows up without asking an exchange. Only the code-list test writes files, in a scratch folder,
 * because that list is loaded by path.
 */
#include "app/funddata/etf_share.h"

#include <gtest/gtest.h>

#include "common/file.h"
#include "support/scratch_dir.h"

namespace lv::funddata {
namespace {

using Rows = std::vector<std::vector<std::string>>;

TEST(EtfShareQueries, ShanghaiAndShenzhenQueriesByteForByte) {
  // The expected parameter names stand in byte order, capitals before small letters, and the
  // compact date gains its dashes.
  EXPECT_EQ(requestUrl("https://q/commonQuery.do", sseScaleQuery("20240105")),
            "https://q/commonQuery.do?STAT_DATE=2024-01-05&isPagination=true&pageHelp.beginPage=1"
            "&pageHelp.cacheSize=1&pageHelp.endPage=1&pageHelp.pageNo=1&pageHelp.pageSize=10000"
            "&sqlId=COMMON_SSE_ZQPZ_ETFZL_XXPL_ETFGM_SEARCH_L");
  // Byte order also puts txtEnd before txtStart, although the start date is the first argument.
  EXPECT_EQ(requestUrl("https://s/api/report/ShowReport", szseScaleQuery("20240101", "20240601", "0.43210")),
            "https://s/api/report/ShowReport?CATALOGID=scsj_fund_jjgm&SHOWTYPE=xlsx&TABKEY=tab1&jjlb=ETF"
            "&random=0.43210&txtEnd=2024-06-01&txtStart=2024-01-01");
}

TEST(EtfShareQueries, RandomIsTheNanosecondsModuloOneHundredThousand) {
  using namespace std::chrono;
  struct Case {
    long long ns;
    const char* text;
  };
  // Only the last five digits of the count matter: ...443'210 leaves 43210. The 5 shows the
  // padding with zeros, and 100'000 wraps round to zero instead of giving 1.00000.
  const Case cases[] = {{1'700'000'000'123'443'210LL, "0.43210"}, {5, "0.00005"}, {100'000, "0.00000"},
                        {99'999, "0.99999"}, {1'234'500'000, "0.00000"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ns);
    // The cast truncates to the clock's own tick, so 5 ns keeps its value only where system_clock
    // counts nanoseconds.
    EXPECT_EQ(szseRandomParam(system_clock::time_point(duration_cast<system_clock::duration>(nanoseconds(c.ns)))),
              c.text);
  }
}

TEST(DecodeSseScaleReply, SharesInTenThousandsFromNumbersTextsOrNothing) {
  // Six of the ten records survive. A volume that is null, absent or unreadable ("12,3") still
  // yields a fund with share 0, whereas a record without a usable code, or a null record, is
  // dropped.
  auto r = decodeSseScaleReply(R"({"actionErrors":[],"result":[
      {"SEC_CODE":"510300","TOT_VOL":123.45},
      {"SEC_CODE":"510050","TOT_VOL":"2.5"},
      {"SEC_CODE":"510500","TOT_VOL":null},
      {"SEC_CODE":"510880"},
      {"SEC_CODE":"512000","TOT_VOL":"12,3"},
      {"SEC_CODE":"","TOT_VOL":1},
      {"SEC_CODE":null,"TOT_VOL":1},
      {"TOT_VOL":1},
      null,
      {"SEC_CODE":" 588000","TOT_VOL":1e2}]})");
  ASSERT_TRUE(r) << r.error().message;
  const std::vector<std::pair<std::string, double>> want = {
      {"510300", 1234500}, {"510050", 25000}, {"510500", 0}, {"510880", 0}, {"512000", 0}, {" 588000", 1e6}};
  ASSERT_EQ(r->size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    // The blank in " 588000" must survive, as the decoder hands codes on untrimmed.
    EXPECT_EQ((*r)[i].Code, want[i].first);
    // The comparison is exact, so 123.45 times 10,000 has to come out as 1234500 to the last bit.
    EXPECT_EQ((*r)[i].Share, want[i].second);
  }

  for (const char* empty : {R"({"result":[]})", R"({"result":null})", R"({})", "null"}) {
    SCOPED_TRACE(empty);
    auto e = decodeSseScaleReply(empty);
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->empty());
  }
  // A wrong type fails the whole reply, even for one record: a numeric SEC_CODE is an error, while
  // a null one is merely passed over.
  for (const char* bad : {R"({"result":{}})", R"({"result":"x"})", R"({"result":[1]})",
                          R"({"result":[{"SEC_CODE":510300}]})", R"([])", "<html>", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(decodeSseScaleReply(bad));
  }
}

TEST(SzseWindows, FiveMonthWindowsCutAtTheEnd) {
  struct Case {
    const char* start;
    const char* end;
    std::vector<DateWindow> want;
  };
  // Both ends belong to a window, so 20240101 runs to 20240601 and the next begins on 20240602,
  // possibly for a single day. A day missing from the target month rolls over: 20240930 plus five
  // months is 30 February 2025, which becomes 20250302.
  const Case cases[] = {
      {"20240101", "20241231", {{"20240101", "20240601"}, {"20240602", "20241102"}, {"20241103", "20241231"}}},
      {"20240101", "20240601", {{"20240101", "20240601"}}},
      {"20240101", "20240602", {{"20240101", "20240601"}, {"20240602", "20240602"}}},
      {"20240930", "20250401", {{"20240930", "20250302"}, {"20250303", "20250401"}}},
      {"20240105", "20240105", {{"20240105", "20240105"}}},
      {"20240106", "20240105", {}},
      {"20240101", "", {}},
      {"", "20240105", {}},
      {"20240101", "2024-06-01", {}},
      {"abcdefgh", "20240105", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.start) + ".." + c.end);
    EXPECT_EQ(szseWindows(c.start, c.end), c.want);
  }
}

TEST(SzseFetchStart, FromTheStoredShenzhenRowsAlone) {
  auto rows = [](std::initializer_list<std::pair<const char*, const char*>> dateCode) {
    std::vector<etfShareRow> out;
    // The share is a constant 1 because these cases vary only dates and codes.
    for (const auto& [d, c] : dateCode) out.push_back(etfShareRow{d, c, 1});
    return out;
  };
  struct Case {
    const char* name;
    std::vector<etfShareRow> rows;
    const char* end;
    const char* start;
  };
  // Both the earliest and the latest Shenzhen day matter. Rows from 20240110 to 20241231 reach the
  // end but not back to 20240103, so the walk restarts at 20240101. The latest day is the maximum,
  // not the last row: 20240628 in the middle gives 20240629. "abcdefgh" sorts after any digits and
  // would win as latest if it were not rejected.
  const Case cases[] = {
      {"nothing stored", {}, "20241231", "20240101"},
      {"only Shanghai rows", rows({{"20240102", "510300"}, {"20240105", "510300"}}), "20240110", "20240101"},
      {"covers the range", rows({{"20240102", "159001"}, {"20241231", "159001"}}), "20241231", ""},
      {"covers beyond the end", rows({{"20240103", "159001"}, {"20250102", "159001"}}), "20241231", ""},
      {"continues after the latest",
       rows({{"20240102", "159001"}, {"20240628", "159002"}, {"20240601", "159001"}}), "20241231", "20240629"},
      {"history does not reach back", rows({{"20240110", "159001"}, {"20241231", "159001"}}), "20241231",
       "20240101"},
      {"Shanghai rows do not count", rows({{"20240102", "510300"}, {"20240110", "159001"}}), "20241231",
       "20240101"},
      {"broken dates do not count", rows({{"20240102", "159001"}, {"20240105", "159001"}, {"abcdefgh", "159001"}}),
       "20240110", "20240106"},
      {"no end date", rows({{"20240102", "159001"}}), "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(szseFetchStart(c.rows, c.end), c.start);
  }
}

TEST(SzseItemsFromRows, ColumnsByHeaderAndCellsCleaned) {
  auto items = szseItemsFromRows(Rows{
      {"序号", "基金代码", "日期", "基金简称", "基金规模(份)"},
      {"1", " 159001 ", "2024-01-05", "甲", "1,234,567.00"},
      {"2", "159002", " 20240105 ", "乙", " 2000 "},
      {"3", "159003", "2024/01/08", "丙", "1e3"},
      {"4", "159004", "2024-01-05"},         // too short: no share cell
      {"5", "", "2024-01-05", "丁", "1"},    // no code
      {"6", "159006", "", "戊", "1"},        // no date
      {"7", "159007", "2024年1月5日", "己", "1"},
      {"8", "159008", "2024-01-05", "庚", "一百"},
      {"9", "159009", "2024-01-05", "辛", "NaN"},
      {"10", "159010", "2024-01-05", "壬", ","},
      {},
  });
  ASSERT_TRUE(items) << items.error().message;
  // Rows 1 to 3 remain, which fixes the accepted forms: blanks around a cell, thousands commas,
  // exponents, and dates with dashes, slashes or no separator. An unreadable cell drops its row
  // instead of storing a 0.
  ASSERT_EQ(items->size(), 3u);
  EXPECT_EQ((*items)[0].Date, "20240105");
  EXPECT_EQ((*items)[0].Code, "159001");
  EXPECT_EQ((*items)[0].Share, 1234567);
  EXPECT_EQ((*items)[1].Date, "20240105");
  EXPECT_EQ((*items)[1].Share, 2000);
  EXPECT_EQ((*items)[2].Date, "20240108");
  EXPECT_EQ((*items)[2].Share, 1000);

  // The rightmost of two cells with one header text counts.
  auto twice = szseItemsFromRows(Rows{{"日期", "基金代码", "基金份额", "基金规模(份)", "基金份额"},
                                      {"2024-01-05", "159001", "1", "2", "3"}});
  ASSERT_TRUE(twice);
  ASSERT_EQ(twice->size(), 1u);
  // The three share columns hold 1, 2 and 3, so the value tells which column was read.
  EXPECT_EQ(twice->front().Share, 3);

  // Only the header: no items, no error.
  auto none = szseItemsFromRows(Rows{{"日期", "基金代码", "基金份额"}});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(SzseItemsFromRows, AHeaderWithoutOneOfTheColumnsFails) {
  struct Case {
    std::vector<std::string> header;
    const char* error;
  };
  // Header texts are matched untrimmed, unlike data cells: "日期 " with a trailing blank is not the
  // date column. The message joins the cells with one blank, hence the two blanks in that case.
  const Case cases[] = {
      {{"日期", "基金简称", "基金份额"}, "深市返回表头异常: [日期 基金简称 基金份额]"},
      {{"日期", "基金代码", "份额"}, "深市返回表头异常: [日期 基金代码 份额]"},
      {{"日期 ", "基金代码", "基金份额"}, "深市返回表头异常: [日期  基金代码 基金份额]"},
      {{}, "深市返回表头异常: []"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto items = szseItemsFromRows(Rows{c.header, {"2024-01-05", "159001", "1"}});
    ASSERT_FALSE(items);
    EXPECT_EQ(items.error().message, c.error);
  }
}

TEST(EtfCodeFilter, AListThatCannotBeReadOrHoldsNoCodeIsAnError) {
  const ScratchDir dir("etffilter");
  const fs::path list = dir / "etflist.csv";

  auto missing = loadEtfCodeFilter(list);
  ASSERT_FALSE(missing);
  // Only the prefix is compared, since the rest carries the reason the read failed.
  EXPECT_TRUE(missing.error().message.starts_with("读取 ETF 清单失败: ")) << missing.error().message;

  ASSERT_TRUE(writeFileAtomic(list, "icode,iname,filename,iindustry\n"));
  EXPECT_EQ(loadEtfCodeFilter(list).error().message, "ETF 清单无代码: " + list.string());
  // "15900" has five digits and does not count as a code, so this list is as empty as the one with
  // only a header.
  ASSERT_TRUE(writeFileAtomic(list, "icode,iname,filename,iindustry\n15900,短,x,y\n"));
  EXPECT_FALSE(loadEtfCodeFilter(list));

  ASSERT_TRUE(writeFileAtomic(list, "icode,iname,filename,iindustry\n\"510300.SH\",沪深300,a,宽基\n159001,b,c,d\n"));
  auto codes = loadEtfCodeFilter(list);
  ASSERT_TRUE(codes) << codes.error().message;
  // The quotes and the ".SH" suffix are gone, leaving the bare code that exchange replies are
  // matched against.
  EXPECT_EQ(*codes, (EtfCodeFilter{"510300", "159001"}));
}

}  // namespace
}  // namespace lv::funddata
