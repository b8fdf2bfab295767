/*
 * Checks the reader against real files: each test builds a small quote root in a scratch folder,
 * opens a Reader on it and compares the bars, errors or file paths it gives with what was written.
 * The fixture writes list files as plain text and quote files in the importer's layout, and where
 * the question is which file was read, a one-bar file's close serves as its fingerprint. A Reader
 * keeps its lists after first use, so a test that rewrites files takes a fresh one from reader(),
 * unless that keeping is itself under test. The later tests use the full read, or a second reader,
 * as the reference for sink, tail and parallel reads.
 */
#include "core/data/reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "common/file.h"
#include "common/parallel.h"
#include "common/strings.h"
#include "core/data/quote_format.h"
#include "core/data/stock_quotes.h"
#include "support/scratch_dir.h"

namespace lv::data {
namespace {

namespace fs = std::filesystem;

// Not a bar, so it must vanish from the results by failing to parse, not by its position: other
// tests write files with no title or header, and there the first line counts as a bar.
constexpr const char* kHeader = "日期\t开盘\t最高\t最低\t收盘\t成交量\t成交额";

// A data line as the importer writes it; close varies so ChangePct is visible.
std::string dataLine(int day, double close) {
  // Only day and close vary. The fixed amount of 250000000.00 reads back as a Turnover of 2.5, and
  // a close outside the 9 to 11 range, such as 12 or 0, is still accepted as a bar.
  return strprintf("2024/01/%02d\t10.00\t11.00\t9.00\t%.3f\t1000\t250000000.00", day, close);
}

class ReaderTest : public ::testing::Test {
 protected:
  // The ASSERTs leave only this helper, not the calling test, so after a failed write the test
  // runs on and reports further failures.
  void write(const fs::path& rel, std::string_view text) {
    // Several tests remove root_ itself between cases; making the parent folders here also brings
    // the root back.
    ASSERT_TRUE(makeDirs((root_ / rel).parent_path()));
    ASSERT_TRUE(writeFileAtomic(root_ / rel, text));
  }
  // A quote file with the importer's title and header lines.
  void writeQuotes(const fs::path& rel, const std::string& code, const std::vector<std::string>& lines) {
    // The code goes into the title line alone. Bars take their Code and Name from the caller,
    // which is why writeMarker can pass a meaningless "x".
    std::string text = code + " 名称 日线 不复权\n" + kHeader + "\n";
    for (const auto& l : lines) text += l + "\n";
    write(rel, text);
  }
  // A one-bar file whose close tells which file was read.
  void writeMarker(const fs::path& rel, double close) { writeQuotes(rel, "x", {dataLine(5, close)}); }

  // Reader holds a mutex and can be neither copied nor moved; returning the temporary directly
  // works because it is built in the caller's place. Each call gives a reader that has loaded no
  // list yet, so it sees the list files as they are now.
  Reader reader() { return Reader(root_.string()); }

  ScratchDir root_{"lv_reader_test"};
};

TEST_F(ReaderTest, ReadsListedIndexBarsInFileOrder) {
  write("index/indexlist.csv", "code,name,filename\n000300,沪深300,SH#000300.txt\n");
  // Six lines, three bars: the empty line, the blank one and "not a bar" are skipped without an
  // error, and the carriage return after the second bar does not spoil its last field.
  writeQuotes("index/daily/SH#000300.txt", "000300",
              {dataLine(2, 10), "", "   ", dataLine(3, 10.125) + "\r", "not a bar", dataLine(4, 9.9)});
  Reader r = reader();
  EXPECT_EQ(r.RootDir(), root_.string());
  // Both spellings must read index/daily; the empty cycle stands for it.
  for (const char* cycle : {"daily", ""}) {
    SCOPED_TRACE(cycle);
    auto bars = r.ReadIndexData("000300", "调用者的名称", cycle);
    ASSERT_TRUE(bars) << bars.error().message;
    ASSERT_EQ(bars->size(), 3u);
    const auto& b = (*bars)[1];
    EXPECT_EQ(b.Code, "000300");
    EXPECT_EQ(b.Name, "调用者的名称");
    EXPECT_EQ(b.Date, "2024-01-03");
    EXPECT_EQ(b.Open, 10);
    EXPECT_EQ(b.High, 11);
    EXPECT_EQ(b.Low, 9);
    EXPECT_EQ(b.Close, 10.125);
    EXPECT_EQ(b.Volume, 1000);
    // 250000000.00 in the file divided by 100000000.
    EXPECT_EQ(b.Turnover, 2.5);
    // The first bar has no earlier close to compare with, so its change is 0.
    EXPECT_EQ((*bars)[0].ChangePct, 0);
    EXPECT_EQ(b.ChangePct, 1.25);
    // Measured against the bar before it, across the skipped line, and rounded to two decimals:
    // (9.9 - 10.125) / 10.125 is -2.222...%, giving -2.22.
    EXPECT_EQ((*bars)[2].ChangePct, -2.22);
  }
}

// One bad row costs the whole list, not just that row: in the case of differing field counts the
// first row matches the header, yet nothing is kept.
TEST_F(ReaderTest, ListFilesAreParsedStrictly) {
  struct Case {
    const char* name;
    const char* text;  // nullptr: no list file
    std::vector<std::vector<std::string>> want;
  };
  // In the case with quotes, CSV decoding turns the tripled quotes into a name still wrapped in
  // one pair, which is then trimmed as well. The trailing comma of its last row is an empty fourth
  // field, so the industry is present but empty.
  const Case cases[] = {
      {"missing", nullptr, {}},
      {"header only", "code,name,filename,industry\n", {}},
      {"empty", "", {}},
      {"differing field counts", "code,name,filename,industry\n510300,A,SH#510300.txt,宽基\n159915,B,SZ#159915.txt\n", {}},
      {"bare quote", "code,name,filename\n51\"0300,A,SH#510300.txt\n", {}},
      {"too few fields", "code,name\n510300,A\n", {}},
      {"header skipped whatever it holds, quotes trimmed",
       "510300,X,Y,Z\n\"510300\",\"\"\"沪深300ETF\"\"\",SH#510300.txt,\"宽基\"\r\n159915,创业板ETF,SZ#159915.txt,\n",
       {{"510300", "沪深300ETF", "SH#510300.txt", "宽基"}, {"159915", "创业板ETF", "SZ#159915.txt", ""}}},
      {"three fields: no industry", "code,name,filename\n510300,A,SH#510300.txt\n", {{"510300", "A", "SH#510300.txt", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's list, so that the "missing" case, which writes nothing, would
    // really find no file whatever its place in the table.
    fs::remove_all(root_);
    if (c.text) write("etf/etflist.csv", c.text);
    std::vector<std::vector<std::string>> got;
    // A new reader per case; a shared one would go on giving the first case's list.
    for (const auto& e : reader().GetEtfList()) got.push_back({e.Code, e.Name, e.Filename, e.Industry});
    EXPECT_EQ(got, c.want);
  }
  // Index and sector lists need just the three columns; the optional fourth is checked above for
  // ETFs.
  write("index/indexlist.csv", "code,name,filename\n000300,沪深300,SH#000300.txt\n");
  write("sector/sectorlist.csv", "code,name,filename\n881001,煤炭,SH#881001.txt\n");
  Reader r = reader();
  auto index = r.GetIndexList();
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index[0].Filename, "SH#000300.txt");
  auto sector = r.GetSectorList();
  ASSERT_EQ(sector.size(), 1u);
  EXPECT_EQ(sector[0].Name, "煤炭");
}

TEST_F(ReaderTest, ListedFileIsUsedEvenWhenMissingAndEmptyNameFallsBackToFolderSearch) {
  write("sector/sectorlist.csv",
        "code,name,filename\n881001,煤炭,SH#881001_renamed.txt\n881002,电力,\n881002,电力,SH#881002_second.txt\n");
  writeMarker("sector/daily/SH#881001.txt", 1);  // would be found by folder search
  writeMarker("sector/daily/SH#881002.txt", 2);
  writeMarker("sector/daily/SH#881002_second.txt", 3);
  Reader r = reader();

  // The list entry wins even though SH#881001.txt lies in the folder: a listed file that is
  // missing is an error, where an unlisted code with no file would give an empty result.
  auto missing = r.ReadSectorData("881001", "煤炭");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("open ")) << missing.error().message;
  EXPECT_NE(missing.error().message.find("SH#881001_renamed.txt"), std::string::npos);

  // Only the first entry with the code counts; its empty name means "search".
  auto searched = r.ReadSectorData("881002", "电力");
  ASSERT_TRUE(searched) << searched.error().message;
  ASSERT_EQ(searched->size(), 1u);
  EXPECT_EQ((*searched)[0].Close, 2);
  // A quote file carries neither of these, so they keep their empty values.
  EXPECT_EQ((*searched)[0].SectorType, "");
  EXPECT_EQ((*searched)[0].StockCount, 0);
}

TEST_F(ReaderTest, MalformedListIsIgnoredAndCodesAreSearched) {
  // The row has four fields under a three-field header, so the list is dropped. Had the row been
  // used, the read would fail on the absent SH#999999.txt instead of finding the marker.
  write("index/indexlist.csv", "code,name,filename\n000300,沪深300,SH#999999.txt,extra\n");
  writeMarker("index/daily/SH#000300.txt", 7);
  auto bars = reader().ReadIndexData("000300", "沪深300");
  ASSERT_TRUE(bars) << bars.error().message;
  ASSERT_EQ(bars->size(), 1u);
  EXPECT_EQ((*bars)[0].Close, 7);
}

// The cases fix the ranking: the importer's own name, then any name whose part after the # is the
// code, then a name merely containing the code. Within a rank the first in name order wins,
// whatever order the files were made in.
TEST_F(ReaderTest, FolderSearchPrefersTheFileNamedForTheCode) {
  struct Case {
    const char* name;
    // Counting from 1 leaves 0 free to mean that no file is found.
    std::vector<std::string> files;  // the i-th file holds the close i + 1
    std::vector<std::string> folders;
    const char* code;
    double close;  // 0: no file
  };
  const Case cases[] = {
      {"exact name beats a substring that sorts first", {"SH#1000300.txt", "SZ#000300.txt"}, {}, "000300", 2},
      {"exact name beats a substring that sorts later", {"SH#000300.txt", "SZ#1000300.txt"}, {}, "000300", 1},
      {"the code part of any name counts as exact", {"SH#1000300.txt", "XX#000300.csv"}, {}, "000300", 2},
      {"the importer's own name ranks first", {"AA#000300.txt", "SH#000300.txt"}, {}, "000300", 2},
      {"several exact names: first in name order", {"SZ#000300.txt", "SH#000300.txt"}, {}, "000300", 2},
      {"substring is the fallback, first in name order", {"old_600000.txt", "600000_new.txt"}, {}, "600000", 2},
      {"folders are never taken", {"SZ#1600000.txt"}, {"SH#600000.txt", "600000"}, "600000", 1},
      {"no match", {"SH#600001.txt"}, {}, "600000", 0},
      {"empty code names nothing", {"SH#600000.txt"}, {}, "", 0},
      {"code with a slash", {"SH#600000.txt"}, {}, "../daily/SH#600000", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    for (std::size_t i = 0; i < c.files.size(); ++i) writeMarker(fs::path("stock/daily") / c.files[i], double(i + 1));
    for (const auto& d : c.folders) ASSERT_TRUE(makeDirs(root_ / "stock/daily" / d));
    // Read before the files are rewritten with commas below, so the closes checked at the end of
    // the loop are those of the tab-separated markers.
    auto bars = reader().ReadStockData(c.code, "名称");
    ASSERT_TRUE(bars) << bars.error().message;
    // Looked up among the names the quotes listed, the same file, whether
    // they hold it (a file of commas) or not (of tabs).
    const fs::path daily = root_ / "stock" / "daily";
    // Names such as XX#000300.csv or 600000_new.txt are not of the importer's form, so even with a
    // listing they have to come from the folder search.
    EXPECT_EQ(reader().StockFile(c.code, StockQuotes::Load(daily)), reader().StockFile(c.code));
    for (std::size_t i = 0; i < c.files.size(); ++i)
      write(fs::path("stock/daily") / c.files[i], "x\nh\n2024/01/05,1,1,1," + std::to_string(i + 1) + ",1,1\n");
    const StockQuotes held = StockQuotes::Load(daily);
    // Load takes up only names ending in .txt: of SH#1000300.txt and XX#000300.csv it holds one.
    // Folders are not counted either, even one called SH#600000.txt.
    EXPECT_EQ(held.size(), static_cast<std::size_t>(std::count_if(c.files.begin(), c.files.end(), [](const auto& f) {
                return endsWith(f, ".txt");
              })));
    EXPECT_EQ(reader().StockFile(c.code, held), reader().StockFile(c.code));
    if (c.close == 0) {
      EXPECT_TRUE(bars->empty());
      continue;
    }
    ASSERT_EQ(bars->size(), 1u);
    EXPECT_EQ((*bars)[0].Close, c.close);
    EXPECT_EQ((*bars)[0].Market, "");
    EXPECT_EQ((*bars)[0].Industry, "");
  }
  // A file of the importer's name made after the quotes were read is not
  // among their names; emptied quotes list nothing, and the folder is looked at.
  fs::remove_all(root_);
  writeMarker("stock/daily/SZ#000001.txt", 1);
  StockQuotes before = StockQuotes::Load(root_ / "stock" / "daily");
  writeMarker("stock/daily/SH#000001.txt", 2);
  // The folder now has both files and would give the SH one, as the last check shows; the listing
  // knows only the SZ name.
  EXPECT_EQ(reader().StockFile("000001", before), root_ / "stock/daily/SZ#000001.txt");
  before.release();
  EXPECT_EQ(reader().StockFile("000001", before), root_ / "stock/daily/SH#000001.txt");
  // No folder at all: nothing found, no error.
  fs::remove_all(root_);
  auto none = reader().ReadStockData("600000", "名称");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(ReaderTest, EtfBarsCarryMarketAndListedIndustry) {
  write("etf/etflist.csv", "code,name,filename,industry\n512880,证券ETF,SH#512880.txt,证券\n");
  writeMarker("etf/daily/SH#512880.txt", 1);
  writeMarker("etf/daily/SZ#159915.txt", 2);
  writeMarker("etf/daily/SH#600000x.txt", 3);
  struct Case {
    const char* code;
    const char* market;
    const char* industry;
  };
  // Only the first code is in the list. The other two are found by folder search, so they have a
  // market but no industry.
  const Case cases[] = {{"512880", "SH", "证券"}, {"159915", "SZ", ""}, {"600000x", "SH", ""}};
  Reader r = reader();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    auto bars = r.ReadEtfData(c.code, "名称");
    ASSERT_TRUE(bars) << bars.error().message;
    ASSERT_EQ(bars->size(), 1u);
    EXPECT_EQ((*bars)[0].Market, c.market);
    EXPECT_EQ((*bars)[0].Industry, c.industry);
  }
}

// The bars handed one by one are those of the full read, field for field
// (ChangePct against the last accepted bar, past a line that is none), from
// the same file; no file hands none and is no error, and an unreadable one
// is the full read's error.
TEST_F(ReaderTest, BarsHandedOneByOneAreThoseOfTheFullRead) {
  write("sector/sectorlist.csv", "code,name,filename\n881001,煤炭,SH#881001.txt\n881009,空,SH#881009.txt\n");
  write("etf/etflist.csv", "code,name,filename,industry\n512880,证券ETF,SH#512880.txt,证券\n");
  // Awkward on purpose: a repeated date, a date going backwards and a zero close. All five bars
  // must stay in file order, and the zero close becomes the base of the last bar's ChangePct,
  // which both reads must treat alike.
  const std::vector<std::string> lines = {dataLine(2, 10), "not a bar", dataLine(3, 10.5), dataLine(3, 10.25),
                                          dataLine(1, 0), dataLine(5, 11)};
  writeQuotes("sector/daily/SH#881001.txt", "881001", lines);
  writeQuotes("etf/daily/SH#512880.txt", "512880", lines);
  // The long line is one byte over the limit, since the line feed counts too. A good bar comes
  // before it, so the failure arises after reading has begun.
  write("sector/daily/SH#881002.txt", dataLine(2, 10) + "\n" + std::string(kMaxQuoteLine, 'x') + "\n");
  Reader r = reader();
  // Takes either ForEach method, wrapped in a lambda that fixes the code and name, and copies each
  // bar so the whole run can be compared afterwards.
  auto collect = [](auto read) {
    std::vector<models::MarketData> got;
    const Status st = read([&](const models::MarketData& b) { got.push_back(b); });
    return std::pair{st, got};
  };
  // `want` may hold sector or ETF bars, so only fields both share with MarketData are compared.
  // The size check leaves this lambda before an index could run past the shorter list.
  auto expectSame = [](const std::vector<models::MarketData>& got, const auto& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].Code, want[i].Code);
      EXPECT_EQ(got[i].Name, want[i].Name);
      EXPECT_EQ(got[i].Date, want[i].Date);
      EXPECT_EQ(got[i].Close, want[i].Close);
      EXPECT_EQ(got[i].Turnover, want[i].Turnover);
      EXPECT_EQ(got[i].ChangePct, want[i].ChangePct);
    }
  };
  auto sector = collect([&](const auto& fn) { return r.ForEachSectorBar("881001", "煤炭", fn); });
  ASSERT_TRUE(sector.first) << sector.first.error().message;
  auto sectorWant = r.ReadSectorData("881001", "煤炭");
  ASSERT_TRUE(sectorWant);
  // Guards against two empty results passing as equal.
  ASSERT_EQ(sectorWant->size(), 5u);
  expectSame(sector.second, *sectorWant);
  auto etf = collect([&](const auto& fn) { return r.ForEachEtfBar("512880", "证券ETF", fn); });
  ASSERT_TRUE(etf.first) << etf.first.error().message;
  auto etfWant = r.ReadEtfData("512880", "证券ETF");
  ASSERT_TRUE(etfWant);
  expectSame(etf.second, *etfWant);

  for (const char* code : {"881003", "881009"}) {  // neither listed nor found; listed, file missing
    SCOPED_TRACE(code);
    auto none = collect([&](const auto& fn) { return r.ForEachSectorBar(code, "", fn); });
    // The two codes end differently: 881003 succeeds with no bars, while 881009 fails because its
    // listed file is missing. Hence the comparison with the full read in place of one fixed
    // outcome.
    EXPECT_EQ(static_cast<bool>(none.first), static_cast<bool>(r.ReadSectorData(code, "")));
    EXPECT_TRUE(none.second.empty());
  }
  auto tooLong = collect([&](const auto& fn) { return r.ForEachSectorBar("881002", "", fn); });
  ASSERT_FALSE(tooLong.first);
  EXPECT_EQ(tooLong.first.error().message, r.ReadSectorData("881002", "").error().message);
}

TEST_F(ReaderTest, ListsAreReadOnceUntilReloaded) {
  write("index/indexlist.csv", "code,name,filename\n000300,沪深300,A.txt\n");
  writeMarker("index/daily/A.txt", 1);
  writeMarker("index/daily/B.txt", 2);
  Reader r = reader();
  ASSERT_EQ(r.GetIndexList().size(), 1u);
  write("index/indexlist.csv", "code,name,filename\n000300,沪深300,B.txt\n000905,中证500,C.txt\n");
  // The file on disk has two entries by now; the reader still answers from the list it loaded
  // first.
  EXPECT_EQ(r.GetIndexList().size(), 1u);
  // Reads go through the same kept list, so the code still leads to A.txt.
  EXPECT_EQ((*r.ReadIndexData("000300", ""))[0].Close, 1);
  r.ReloadLists();
  EXPECT_EQ(r.GetIndexList().size(), 2u);
  EXPECT_EQ((*r.ReadIndexData("000300", ""))[0].Close, 2);
  // A list that went missing stays empty after a reload, and is not retried
  // until the next one.
  fs::remove(root_ / "index/indexlist.csv");
  r.ReloadLists();
  EXPECT_TRUE(r.GetIndexList().empty());
  write("index/indexlist.csv", "code,name,filename\n000300,沪深300,B.txt\n");
  // The failed load counts as loaded, so a list file that reappears goes unnoticed without another
  // ReloadLists.
  EXPECT_TRUE(r.GetIndexList().empty());
}

TEST_F(ReaderTest, LongLinesAndFilesLargerThanTheBuffer) {
  // Many lines: the buffer refills and carries a cut line over many times.
  std::vector<std::string> many;
  // At 53 bytes a line this is about 3 MB. The dates repeat every 28 lines, so the size check
  // below also shows that bars with equal dates are all kept.
  for (int i = 0; i < 60000; ++i) many.push_back(dataLine(1 + i % 28, 10 + i % 7));
  writeQuotes("stock/daily/SH#600000.txt", "600000", many);
  auto bars = reader().ReadStockData("600000", "");
  ASSERT_TRUE(bars) << bars.error().message;
  ASSERT_EQ(bars->size(), many.size());
  // The last index is 59999, and 59999 % 7 is 2, so the close is 12.
  EXPECT_EQ(bars->back().Close, 10 + (many.size() - 1) % 7);

  // A line that just fits in the buffer with its line feed is read ...
  std::string fits = dataLine(9, 12) + "\t" + std::string(kMaxQuoteLine - dataLine(9, 12).size() - 2, 'x');
  // The tab and the padding bring the text to kMaxQuoteLine - 1 bytes, leaving exactly one for the
  // line feed. The padding forms an extra field after the amount, which the reader ignores.
  ASSERT_EQ(fits.size() + 1, kMaxQuoteLine);
  writeQuotes("stock/daily/SH#600001.txt", "600001", {dataLine(8, 10), fits, dataLine(10, 11)});
  bars = reader().ReadStockData("600001", "");
  ASSERT_TRUE(bars) << bars.error().message;
  ASSERT_EQ(bars->size(), 3u);
  EXPECT_EQ((*bars)[1].Close, 12);

  // ... one byte more is an error, with or without a line feed after it.
  std::string tooLong = fits + "x";
  // Without a line feed the text is exactly kMaxQuoteLine bytes and still fails: the room for the
  // line feed is required even when the file ends first.
  for (const char* end : {"\n", ""}) {
    SCOPED_TRACE(std::strlen(end));
    // The good bar in front must not be returned alone; one overlong line fails the whole read.
    write("stock/daily/SH#600002.txt", dataLine(8, 10) + "\n" + tooLong + end);
    bars = reader().ReadStockData("600002", "");
    ASSERT_FALSE(bars);
    EXPECT_NE(bars.error().message.find("SH#600002.txt"), std::string::npos) << bars.error().message;
  }
  // A last line without its line feed is still a bar.
  write("stock/daily/SH#600003.txt", dataLine(8, 10) + "\n" + dataLine(9, 11));
  bars = reader().ReadStockData("600003", "");
  ASSERT_TRUE(bars);
  EXPECT_EQ(bars->size(), 2u);
}

// The last bars read from a file's end are the end of the full read, field
// for field (ChangePct too), and so are the turnovers read alone, whatever
// the file's lines and whichever count.
TEST_F(ReaderTest, LastBarsAreTheEndOfTheFullRead) {
  std::vector<std::string> mixed;
  // With the extra bars added where i % 50 is 7 (14 of them), this makes 714 bars, so the counts
  // 699 and 700 below both stop a little short of the whole.
  for (int i = 0; i < 700; ++i) {
    // Closes and amounts that differ from line to line, so any shift shows.
    mixed.push_back(strprintf("2024/01/%02d\t10.00\t11.00\t9.00\t%.3f\t1000\t%d.00", 1 + i % 28,
                              10 + (i * 7) % 11 * 0.125, 1000000 + i * 7919));
    if (i % 97 == 3) mixed.push_back("not a bar");
    if (i % 89 == 5) mixed.push_back("   ");
    // A valid bar several times longer than its neighbours, so the number of bytes to read from
    // the end cannot be taken from an even line length.
    if (i % 50 == 7) mixed.push_back(dataLine(2, 9) + std::string(300, ' ') + "\r");
  }
  struct Case {
    const char* what;
    std::string text;
  };
  const std::string head = std::string("600000 名称 日线 不复权\n") + kHeader + "\n";
  std::string body;
  for (const auto& l : mixed) body += l + "\n";
  const Case cases[] = {
      {"mixed lines", head + body},
      {"no line feed at the end", head + body.substr(0, body.size() - 1)},
      {"crlf", head + replaceAll(body, "\n", "\r\n")},
      {"two bars", head + dataLine(3, 10) + "\n" + dataLine(4, 11) + "\n"},
      {"header only", head},
      {"empty", ""},
      // Past the size at which the full read alone can tell a line too long.
      {"large", head + body + std::string(kMaxQuoteLine, '\n') + body},
  };
  for (const auto& c : cases) {
    write("stock/daily/SH#600000.txt", c.text);
    // Both files hold the same text, so the stock read's bar count also serves as the index for
    // the index bars below.
    write("index/daily/SH#000300.txt", c.text);
    auto all = reader().ReadStockData("600000", "名");
    auto allIndex = reader().ReadIndexData("000300", "沪深300");
    ASSERT_TRUE(all && allIndex);
    // 0 must give an empty result, and 5000 exceeds every case's bars, so it must give the whole
    // file.
    for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{250},
                              std::size_t{699}, std::size_t{700}, std::size_t{5000}}) {
      SCOPED_TRACE(std::string(c.what) + " " + std::to_string(count));
      auto last = reader().ReadLastIndexBars("000300", "沪深300", count);
      auto turnovers = reader().ReadLastStockTurnovers("600000", count);
      ASSERT_TRUE(last && turnovers) << (last ? turnovers.error().message : last.error().message);
      const std::size_t want = std::min(count, all->size());
      ASSERT_EQ(last->size(), want);
      ASSERT_EQ(turnovers->size(), want);
      for (std::size_t k = 0; k < want; ++k) {
        // The tail starts at size - want. In the two-bar file with count 1 that is bar 1, whose
        // ChangePct is 10 (from 10 to 11): the tail read needs the close before its window, though
        // it does not return that bar.
        const auto& a = (*allIndex)[all->size() - want + k];
        const auto& b = (*last)[k];
        // Exact equality of doubles, not a tolerance: both reads must parse and round in the same
        // way.
        EXPECT_TRUE(a.Date == b.Date && a.Open == b.Open && a.High == b.High && a.Low == b.Low && a.Close == b.Close &&
                    a.Volume == b.Volume && a.Turnover == b.Turnover && a.ChangePct == b.ChangePct &&
                    a.Code == b.Code && a.Name == b.Name)
            << k;
        EXPECT_EQ((*all)[all->size() - want + k].Turnover, (*turnovers)[k]) << k;
      }
    }
  }
  // A line too long fails the read from the end as it fails the full read.
  write("stock/daily/SH#600002.txt", dataLine(8, 10) + "\n" + std::string(kMaxQuoteLine + 1, 'x') + "\n" +
                                          dataLine(9, 10) + "\n");
  // One bar is asked for and a good one follows the long line, yet the read must fail; returning
  // that bar would disagree with the full read.
  EXPECT_FALSE(reader().ReadLastStockTurnovers("600002", 1));
  write("index/daily/SH#000300.txt", dataLine(8, 10) + "\n" + std::string(kMaxQuoteLine + 1, 'x') + "\n");
  EXPECT_FALSE(reader().ReadLastIndexBars("000300", "", 1));
  auto none = reader().ReadLastStockTurnovers("600009", 1);  // no file: no bars, no error
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(ReaderTest, ListedFolderOrFifoIsAnErrorNotAWait) {
  write("index/indexlist.csv", "code,name,filename\n000300,沪深300,sub\n000905,中证500,pipe\n");
  ASSERT_TRUE(makeDirs(root_ / "index/daily/sub"));
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here, so
  // a reader that simply opened it would hang the test rather than fail it.
  ASSERT_EQ(::mkfifo((root_ / "index/daily/pipe").c_str(), 0644), 0);
  for (const char* code : {"000300", "000905"}) {
    SCOPED_TRACE(code);
    auto bars = reader().ReadIndexData(code, "");
    ASSERT_FALSE(bars);
    EXPECT_TRUE(bars.error().message.ends_with(": 不是普通文件")) << bars.error().message;
  }
}

TEST_F(ReaderTest, ParallelReadsOfOneReaderAgreeWithSequentialOnes) {
  std::string sectorList = "code,name,filename\n";
  for (int i = 0; i < 40; ++i) {
    std::string code = strprintf("8810%02d", i);
    sectorList += code + ",板块" + std::to_string(i) + ",SH#" + code + ".txt\n";
    std::vector<std::string> lines;
    // Closes follow the sector number, so most sectors have their own pattern of changes and bars
    // mixed up between threads would show.
    for (int d = 1; d <= 20; ++d) lines.push_back(dataLine(d, 10 + (i * d) % 5));
    writeQuotes(fs::path("sector/daily") / ("SH#" + code + ".txt"), code, lines);
  }
  write("sector/sectorlist.csv", sectorList);
  Reader shared = reader();
  // 200 reads over 40 sectors, five of each. Every call writes only its own slot of a vector sized
  // beforehand, so the results need no lock.
  std::vector<Result<std::vector<models::SectorData>>> got(200);
  // The first calls race for the list load.
  parallelFor(got.size(), [&](std::size_t i) { got[i] = shared.ReadSectorData(strprintf("8810%02d", int(i % 40)), ""); });
  // A separate reader, so the reference comes from a list loaded without any race.
  Reader single = reader();
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    auto want = single.ReadSectorData(strprintf("8810%02d", int(i % 40)), "");
    ASSERT_TRUE(got[i] && want);
    ASSERT_EQ(got[i]->size(), 20u);
    for (std::size_t k = 0; k < want->size(); ++k) {
      EXPECT_EQ((*got[i])[k].Date, (*want)[k].Date);
      EXPECT_EQ((*got[i])[k].Close, (*want)[k].Close);
      EXPECT_EQ((*got[i])[k].ChangePct, (*want)[k].ChangePct);
    }
  }
}

}  // namespace
}  // namespace lv::data
