/*
 * Checks split detection, the price check, the text of the tables and the full rebuild against
 * real files in a scratch folder. The fixture lays out a small quote root: each test puts in share
 * rows, quote files or an ETF list, runs one function and compares the complete result, mostly
 * with exact equality. The later tests go through the storage layer, so they also fix under which
 * name a table is stored and when the plain CSV is read instead.
 */
#include "app/funddata/etf_splits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "common/file.h"
#include "core/dataobfuscator/rfx1.h"
#include "support/scratch_dir.h"

namespace lv::funddata {
namespace {

// Every ordered comparison with NaN is false and infinity is above 0, so neither is caught by a
// plain test for a share of 0 or less. Both are used to check that such shares count as missing.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The fund-data folder has to lie directly under hq_, because the rebuild looks for the ETF list
// and the quote files below the parent of the folder it is given.
class EtfSplitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hq_ = dir_ / "hqdata";
    prices_ = hq_ / "etf" / "daily";
    folder_ = hq_ / "funddata";
    ASSERT_TRUE(makeDirs(prices_));
    ASSERT_TRUE(makeDirs(folder_));
  }

  // A quote file as the importers write it: title, header, then one line per
  // {date YYYYMMDD, close}.
  void writeQuotes(const std::string& file, const std::vector<std::pair<std::string, double>>& closes,
                   const std::string& eol = "\n") {
    std::string text = "510300 沪深300ETF 前复权" + eol + "日期,开盘,最高,最低,收盘,成交量,成交额" + eol;
    for (const auto& [d, c] : closes) {
      const std::string ymd = d.substr(0, 4) + "/" + d.substr(4, 2) + "/" + d.substr(6, 2);
      // The close goes into field 5, where the reader expects it; std::to_string gives it six
      // decimals, so 1.4 is written as 1.400000.
      text += ymd + ",1,1,1," + std::to_string(c) + ",100,1000" + eol;
    }
    ASSERT_TRUE(writeFileAtomic(prices_ / file, text));
  }
  // Writes the text unchanged under exactly this name, which lets a test place malformed lines or
  // a plain CSV where the program would store a container.
  void writeText(const fs::path& p, const std::string& text) {
    ASSERT_TRUE(makeDirs(p.parent_path()));
    ASSERT_TRUE(writeFileAtomic(p, text));
  }

  // Pairs share i with date i. The default dates skip the weekend of 6 and 7 January 2024 and
  // allow five shares; a longer list without its own dates makes dates.at throw.
  static std::vector<etfShareRow> series(const std::string& code, const std::vector<double>& shares,
                                         const std::vector<std::string>& dates = {"20240102", "20240103", "20240104",
                                                                                  "20240105", "20240108"}) {
    std::vector<etfShareRow> rows;
    for (std::size_t i = 0; i < shares.size(); ++i) rows.push_back({dates.at(i), code, shares[i]});
    return rows;
  }

  ScratchDir dir_{"etf_splits"};
  fs::path hq_, prices_, folder_;
};

TEST_F(EtfSplitsTest, DetectionKeepsConfirmedJumpsOnly) {
  struct Case {
    const char* name;
    std::vector<double> shares;
    std::vector<std::pair<std::string, double>> closes;  // none: no quote file
    std::vector<etfSplitEvent> expected;
  };
  const std::string c = "510300";
  // The price ratio is the close on the split day over the next close. Closes 1.4 and 1.0 against
  // a share ratio of 2 differ by 0.6, or 0.3 of that ratio, which is within 0.35. In 100, 200,
  // 100, 100 the fall back gives 0.5, below 0.65, so the jump is a spike; were that fall examined
  // too, it would pass as a split of 0.5. 180/100 and 55/100 give the same doubles as the bounds,
  // so these two cases fix the comparisons as strict.
  const Case cases[] = {
      {"a doubling that stays is a split", {100, 200, 200}, {}, {{"20240103", c, 2.0}}},
      {"a jump undone the next day is a spike, and that next day is not examined", {100, 200, 100, 100}, {}, {}},
      {"a dip undone the next day likewise", {100, 50, 100}, {}, {}},
      {"a price moving with the shares refutes the split",
       {100, 50, 50},
       {{"20240103", 2.0}, {"20240104", 1.0}},
       {}},
      {"a price moving against the shares confirms it",
       {100, 50, 50},
       {{"20240103", 1.0}, {"20240104", 2.0}},
       {{"20240103", c, 0.5}}},
      {"a price within the tolerance confirms it",
       {100, 200, 200},
       {{"20240103", 1.4}, {"20240104", 1.0}},
       {{"20240103", c, 2.0}}},
      {"exactly the upper bound is no split", {100, 180}, {}, {}},
      {"just above it is", {100, 181}, {}, {{"20240103", c, 1.81}}},
      {"exactly the lower bound is no split", {100, 55}, {}, {}},
      {"a split on the last day has no next day for the spike test", {100, 100, 300}, {}, {{"20240104", c, 3.0}}},
      {"two splits of one fund", {100, 200, 200, 600}, {}, {{"20240103", c, 2.0}, {"20240105", c, 3.0}}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // All cases share one fixture, so the quote file of the case before must go; otherwise a case
    // without closes would be checked against old prices. Removing a file that does not exist is
    // no error.
    fs::remove(prices_ / "SH#510300.txt");
    if (!k.closes.empty()) writeQuotes("SH#510300.txt", k.closes);
    EXPECT_EQ(detectEtfSplits(series(c, k.shares), prices_), k.expected);
  }
}

TEST_F(EtfSplitsTest, MissingSharesAreNeverASplit) {
  // A null share of the service is stored as 0: it is no day of the series,
  // so neither a split base nor a drop.
  const std::string c = "159915";
  // With the 0 dropped, 100, 0, 200, 200 leaves 200/100 = 2, dated 20240104, the first day with
  // the new count. In the first case the days around the gap give 100/100 = 1 and no event.
  const struct {
    const char* name;
    std::vector<double> shares;
    std::vector<etfSplitEvent> expected;
  } cases[] = {
      {"a zero day between equal days", {100, 0, 100}, {}},
      {"a zero first day", {0, 100, 100}, {}},
      {"a zero last day", {100, 100, 0}, {}},
      {"negative and non-finite shares", {100, -100, kNaN, kInf, 100}, {}},
      {"a jump across a zero day compares the days around it", {100, 0, 200, 200}, {{"20240104", c, 2.0}}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // The empty price folder switches the price check off, so the result depends on the shares
    // alone.
    EXPECT_EQ(detectEtfSplits(series(c, k.shares), {}), k.expected);
  }
}

TEST_F(EtfSplitsTest, DetectionGroupsByFundAndSortsByDateThenCode) {
  // Fund 512480 is given with its last day first; taken in row order, 400 to 100 would look like a
  // drop instead of a split of 4.
  std::vector<etfShareRow> rows;
  // Rows of the share table come grouped by run, not sorted.
  rows.push_back({"20240104", "512480", 400});
  rows.push_back({"20240102", "512480", 100});
  rows.push_back({"20240103", "159995", 10});
  rows.push_back({"20240103", "512480", 100});
  rows.push_back({"20240104", "159995", 30});
  rows.push_back({"20240102", "159995", 10});
  rows.push_back({"20240103", "159995", 15});  // replaces the earlier row of that day
  rows.push_back({"20240104", "510300", 100});
  // Fund 159995 reads 10, 15, 30 once the later row has replaced the 10 of 20240103: 1.5 stays
  // under the upper bound and 30/15 is 2. With the earlier row kept the ratio would be 3. Fund
  // 510300 has a single day and so no ratio. There are no quote files, so no event is checked
  // against prices.
  EXPECT_EQ(detectEtfSplits(rows, prices_), (std::vector<etfSplitEvent>{{"20240104", "159995", 2.0},
                                                                          {"20240104", "512480", 4.0}}));
}

TEST_F(EtfSplitsTest, PriceRatioOfAQuoteFile) {
  // The gap between 20240103 and 20240105 is deliberate: the ratio for 20240103 is 2.0/1.0, taken
  // across the missing day.
  writeQuotes("SH#510300.txt", {{"20240102", 3.0}, {"20240103", 2.0}, {"20240105", 1.0}});
  EXPECT_DOUBLE_EQ(splitNavRatio(prices_, "510300", "20240102"), 1.5);
  EXPECT_DOUBLE_EQ(splitNavRatio(prices_, "510300", "20240103"), 2.0);  // the next quote date, not the next day
  EXPECT_EQ(splitNavRatio(prices_, "510300", "20240105"), 0) << "no later date";
  EXPECT_EQ(splitNavRatio(prices_, "510300", "20240104"), 0) << "no close that day";
  EXPECT_EQ(splitNavRatio(prices_, "510310", "20240102"), 0) << "no file";

  // The market follows the quote files: 5 and 6 Shanghai, anything else Shenzhen.
  writeQuotes("SZ#159915.txt", {{"20240102", 2.0}, {"20240103", 1.0}}, "\r\n");
  writeQuotes("SZ#160001.txt", {{"20240102", 4.0}, {"20240103", 1.0}});
  // This file has CR LF line ends and must give the same kind of result as one with LF: 2.0/1.0 =
  // 2.
  EXPECT_DOUBLE_EQ(splitNavRatio(prices_, "159915", "20240102"), 2.0);
  EXPECT_DOUBLE_EQ(splitNavRatio(prices_, "160001", "20240102"), 4.0);
  EXPECT_EQ(etfQuotePath(prices_, "510300"), prices_ / "SH#510300.txt");
  EXPECT_EQ(etfQuotePath(prices_, "159915"), prices_ / "SZ#159915.txt");

  // Only the two header lines, or fewer: no bars.
  writeText(prices_ / "SH#510500.txt", "510500 中证500ETF\n日期,开盘,最高,最低,收盘\n");
  EXPECT_EQ(splitNavRatio(prices_, "510500", "20240102"), 0);
  writeText(prices_ / "SH#510500.txt", "2024/01/02,1,1,1,2,1,1\n");
  EXPECT_EQ(splitNavRatio(prices_, "510500", "20240102"), 0);

  // Lines that are no bars drop out; a repeated date takes the later close.
  writeText(prices_ / "SH#510500.txt",
            "t\nh\n2024/01/02,1,1,1,9\n2024/01/03,1,1,1,0\n2024/01/04,1,1,1,x\n 2024-01-02 ,1,1,1, 4 \n"
            "2024/01/05,1,1,1\nbad,1,1,1,5\n\n2024/01/08,1,1,1,2\n");
  // The rows that remain are 20240102 with 9, then 4, and 20240108 with 2. The later close wins,
  // so the ratio is 4/2 = 2 and not 9/2 = 4.5; the lines between them lack a positive close, a
  // fifth field or a date.
  EXPECT_DOUBLE_EQ(splitNavRatio(prices_, "510500", "20240102"), 2.0);
  // The close of 0 made its line no row, so the date is unknown, just as if the line were absent.
  EXPECT_EQ(splitNavRatio(prices_, "510500", "20240103"), 0);
}

TEST_F(EtfSplitsTest, IndustryTableScalesEarlierSharesByLaterSplits) {
  // The funds are added in descending order on purpose; the map sorts them, which puts 1234 in the
  // first column.
  FundShareSeries funds;
  // An event dated on the line itself is not a later one: the 20 of 20240104 is scaled by 3 only
  // and gives 60, the same as 10 × 6 on 20240102. The 40 of 20240108 stays as it is.
  funds["5678"] = {{"20240102", 10}, {"20240104", 20}, {"20240105", 30}, {"20240108", 40}};
  funds["1234"] = {{"20240103", 1000.4}, {"20240105", 1000.5}, {"20240108", 1001.5}};
  // Ratios 2 and 3 of fund 5678: before both ×6, between them ×3, from the
  // second on ×1. The other fund's event and the one of a fund outside the
  // table change nothing here.
  const std::vector<etfSplitEvent> events = {
      {"20240104", "5678", 2.0}, {"20240108", "5678", 3.0}, {"20240108", "1234", 0.5}, {"20240103", "9999", 7}};
  EXPECT_EQ(formatEtfShareIndustryTable(funds, events),
            "日期,1234,5678\n"
            "20240102,,60\n"
            "20240103,500,\n"  // 1000.4 × 0.5 = 500.2
            "20240104,,60\n"
            "20240105,500,90\n"  // 1000.5 × 0.5 = 500.25
            "20240108,1002,40\n");  // 1001.5 printed ties to even
}

TEST_F(EtfSplitsTest, SplitTableRoundTripAndItsReaderSkipsWhatItCannotUse) {
  const std::vector<etfSplitEvent> events = {{"20240103", "159995", 2.0}, {"20240104", "512480", 1.0 / 3}};
  // Ratios are stored with four decimals, so 1/3 comes back as 0.3333 and the list read below
  // differs from the one written.
  EXPECT_EQ(formatSplitEvents(events), "日期,基金代码,拆分比例\n20240103,159995,2.0000\n20240104,512480,0.3333\n");
  ASSERT_TRUE(writeSplitEvents(folder_, events));
  EXPECT_TRUE(fileExists(folder_ / obf::ObfuscateDataFileName("etf_split_events.csv")));
  auto back = readSplitEvents(folder_);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, (std::vector<etfSplitEvent>{{"20240103", "159995", 2.0}, {"20240104", "512480", 0.3333}}));

  fs::remove(folder_ / obf::ObfuscateDataFileName("etf_split_events.csv"));
  // With neither the container nor the plain CSV present, the read is an error and not an empty
  // list.
  EXPECT_FALSE(readSplitEvents(folder_));
  // With the container gone the plain file is read. Its first record shows that a dashed date,
  // blanks around the fields and an extra column are accepted; the others each fail on the ratio
  // or the date and are skipped without failing the read.
  writeText(folder_ / "etf_split_events.csv",
            "日期,基金代码,拆分比例,x\n"
            "2024-05-10, 510300 , 2 ,\n"
            "20240511,510300,0,\n"
            "20240512,510300,-2,\n"
            "20240513,510300,inf,\n"
            "bad,510300,2,\n"
            "20240514,510300,,\n");
  back = readSplitEvents(folder_);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, (std::vector<etfSplitEvent>{{"20240510", "510300", 2.0}}));
}

TEST_F(EtfSplitsTest, RebuildWritesTheSplitTableAndOneTablePerIndustry) {
  // The blanks around the industry of 512480 must be trimmed, or it would get a table apart from
  // 159995. No quote files are written, so the splits below stand unchecked by price.
  writeText(hq_ / "etf" / "etflist.csv",
            "code,name,file,industry\n"
            "510300,A,SH#510300.txt,宽基\n"
            "159995,B,SZ#159995.txt,半导体\n"
            "512480,C,SH#512480.txt, 半导体 \n"
            "512000,D,SH#512000.txt,\n"
            "512880,E,SH#512880.txt,a/b\n");
  std::vector<etfShareRow> rows;
  for (auto r : series("159995", {100, 200, 200})) rows.push_back(r);
  // The 0 on 20240104 is missing data, and 60/50 = 1.2 is within the bounds, so this fund has no
  // split and its shares stay unscaled.
  for (auto r : series("512480", {50, 0, 60}, {"20240102", "20240104", "20240105"})) rows.push_back(r);
  for (auto r : series("510300", {7, 7})) rows.push_back(r);
  for (auto r : series("512000", {1, 1})) rows.push_back(r);  // no industry
  for (auto r : series("512880", {1, 1})) rows.push_back(r);  // an industry that cannot name a file
  for (auto r : series("588000", {1, 9})) rows.push_back(r);  // not listed: split kept, no table
  ASSERT_TRUE(writeShareCSV(folder_ / "etf_share.csv", rows));

  const EtfShareSectorReport report = buildEtfShareSectorFiles(folder_);
  EXPECT_EQ(report.stopped, "");
  EXPECT_EQ(report.events, (std::vector<etfSplitEvent>{{"20240103", "159995", 2.0}, {"20240103", "588000", 9.0}}));
  EXPECT_EQ(report.eventsError, "");
  ASSERT_EQ(report.tables.size(), 2u);
  // The order is that of the UTF-8 bytes: 半 starts with E5 8D and 宽 with E5 AE.
  EXPECT_EQ(report.tables[0].industry, "半导体");
  EXPECT_EQ(report.tables[0].file, "etf_share_半导体.csv");
  EXPECT_EQ(report.tables[0].funds, 2u);
  // Three dates come from 159995, and 20240105 from 512480 alone.
  EXPECT_EQ(report.tables[0].dates, 4u);
  EXPECT_EQ(report.tables[1].industry, "宽基");
  // Only the industry a/b counts as a failure; a fund with an empty industry is left out without a
  // message.
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_NE(report.failures[0].find("a/b"), std::string::npos) << report.failures[0];

  auto events = readFundDataRecords(folder_ / "etf_split_events.csv");
  ASSERT_TRUE(events) << events.error().message;
  EXPECT_EQ(*events, (CsvTable{{"日期", "基金代码", "拆分比例"},
                               {"20240103", "159995", "2.0000"},
                               {"20240103", "588000", "9.0000"}}));
  // The reader is given the plain name although no such file exists, as the last check shows. The
  // 100 of 159995 on 20240102 is doubled by the split of the next day, so its column is level at
  // 200.
  auto semis = readFundDataRecords(folder_ / "etf_share_半导体.csv");
  ASSERT_TRUE(semis) << semis.error().message;
  EXPECT_EQ(*semis, (CsvTable{{"日期", "159995", "512480"},
                              {"20240102", "200", "50"},
                              {"20240103", "200", ""},
                              {"20240104", "200", ""},
                              {"20240105", "", "60"}}));
  EXPECT_FALSE(fs::exists(folder_ / "etf_share_半导体.csv")) << "stored as its container only";
}

TEST_F(EtfSplitsTest, RebuildStopsWithoutAListOrShares) {
  // List and shares are both absent here, so only the fact that a reason is given is checked, not
  // its text.
  EXPECT_NE(buildEtfShareSectorFiles(folder_).stopped, "");
  writeText(hq_ / "etf" / "etflist.csv", "code,name,file,industry\n510300,A,SH#510300.txt,宽基\n");
  EXPECT_EQ(buildEtfShareSectorFiles(folder_).stopped, "ETF 份额表没有数据");
  // A share table that exists but holds no rows must stop the rebuild with the same text as one
  // that does not exist.
  ASSERT_TRUE(writeShareCSV(folder_ / "etf_share.csv", {}));
  EXPECT_EQ(buildEtfShareSectorFiles(folder_).stopped, "ETF 份额表没有数据");
  // Nothing but the share table itself was written.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder_)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{obf::ObfuscateDataFileName("etf_share.csv")});
}

}  // namespace
}  // namespace lv::funddata
