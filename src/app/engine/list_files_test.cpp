/*
 * Runs the folder, list and check functions against real files in a scratch folder and compares
 * exact bytes and messages. The fixture's helpers write quote files from bare amounts, so a test
 * states only the numbers that decide its outcome. Many cases put a file, a folder or a FIFO where
 * something else belongs, to force a failure without any mock. The expected names, counts and rows
 * come from the built-in catalogue, so a change there has to be carried into these tests.
 */
#include "app/engine/list_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <set>
#include <string>

#include "core/catalog/catalog.h"
#include "common/file.h"
#include "common/strings.h"
#include "common/text.h"
#include "core/data/list_format.h"
#include "support/scratch_dir.h"

namespace lv::engine {
namespace {

// GoogleTest builds a new fixture for each test, so files put into root_ by one test are not seen
// by the next.
class ListFilesTest : public ::testing::Test {
 protected:
  // Parent folders are made on the way, which lets tests create a folder just by naming a file in
  // it. A failing ASSERT here leaves only this helper, and the calling test runs on.
  void put(const std::string& rel, const std::string& bytes) {
    const fs::path p = root_ / rel;
    ASSERT_TRUE(makeDirs(p.parent_path()));
    ASSERT_TRUE(writeFileAtomic(p, bytes));
  }
  // A quote file with the importer's two header lines and one row per amount (in yuan).
  void putQuotes(const std::string& rel, const std::vector<double>& amounts) {
    // Neither heading line starts with a date or carries an amount, so samplers and readers have
    // to skip both.
    std::string text = "code name 前复权\n日期,开盘,最高,最低,收盘,成交量,成交额\n";
    int day = 1;
    // Days count up from 01, so the last amount given is the latest bar. {9e9, 2e8} writes rows
    // for 1 and 2 January, the second ending in 200000000.00. More than 31 amounts would run past
    // the month, and an empty list leaves only the headings.
    for (double a : amounts) text += strprintf("2024/01/%02d,1,2,0.5,1.5,100,%.2f\n", day++, a);
    put(rel, text);
  }
  // The marker keeps a missing file apart from an empty one, which reads as "".
  std::string read(const std::string& rel) { return readFile(root_ / rel).value_or("<missing>"); }
  // Five index files, one per sector and stock folder: a root that passes the check.
  void makeGoodRoot() {
    // Five is the smallest number checkHQData accepts, so a test can remove one file to fall below
    // it.
    const char* idx[] = {"SH#000010.txt", "SH#000015.txt", "SH#000016.txt", "SH#000088.txt", "SH#000300.txt"};
    for (const char* f : idx) putQuotes(std::string("index/daily/") + f, {1e9});
    putQuotes("sector/daily/SH#881002.txt", {1e9});
    putQuotes("stock/daily/SH#600000.txt", {1e9});
  }

  ScratchDir root_{"lv_list_files"};
};

TEST(Catalog, SizesOrdersAndLookups) {
  EXPECT_EQ(catalog::builtinIndexNames().size(), 25u);
  EXPECT_EQ(catalog::builtinSectorNames().size(), 128u);
  EXPECT_EQ(catalog::builtinEtfNames().size(), 116u);
  // An ASSERT rather than an EXPECT, because back() is called on this list further down.
  ASSERT_EQ(catalog::builtinEtfIndustries().size(), 116u);

  // Keeps the list's own order, so the comparisons below test order as well as content.
  auto codesOf = [](const catalog::CodeTextList& list) {
    std::vector<std::string> codes;
    for (const auto& e : list) codes.push_back(e.first);
    return codes;
  };
  const auto indexCodes = codesOf(catalog::builtinIndexNames());
  const auto sectorCodes = codesOf(catalog::builtinSectorNames());
  EXPECT_TRUE(std::is_sorted(indexCodes.begin(), indexCodes.end()));
  EXPECT_TRUE(std::is_sorted(sectorCodes.begin(), sectorCodes.end()));
  EXPECT_EQ(catalog::builtinIndexCodes(), indexCodes);
  EXPECT_EQ(sectorCodes.front(), "881002");
  EXPECT_EQ(sectorCodes.back(), "881479");
  // The codes are sorted although the name table is not: that one starts with 515880.
  EXPECT_TRUE(std::is_sorted(catalog::builtinEtfCodes().begin(), catalog::builtinEtfCodes().end()));
  // A set drops repeats, so its size equals 116 only if no code occurs twice.
  EXPECT_EQ(std::set<std::string>(catalog::builtinEtfCodes().begin(), catalog::builtinEtfCodes().end()).size(), 116u);
  // The name and industry tables must list the same codes in the same order.
  EXPECT_EQ(codesOf(catalog::builtinEtfIndustries()), codesOf(catalog::builtinEtfNames()));

  std::set<std::string> sectorNames, industries;
  for (const auto& e : catalog::builtinSectorNames()) sectorNames.insert(e.second);
  for (const auto& e : catalog::builtinEtfIndustries()) industries.insert(e.second);
  EXPECT_EQ(sectorNames.size(), 128u);
  EXPECT_EQ(industries.size(), 22u);

  // Catalogue order: the first and last groups.
  EXPECT_EQ(catalog::builtinEtfNames().front().first, "515880");
  EXPECT_EQ(catalog::builtinEtfIndustries().back(), (std::pair<std::string, std::string>{"515210", "钢铁"}));

  EXPECT_EQ(catalog::builtinIndexName("899050"), "北证50");
  EXPECT_EQ(catalog::builtinIndexName("999999"), "上证综指");
  EXPECT_EQ(catalog::builtinSectorName("881479"), "电子化学品");
  // An unknown code gives an empty text rather than an error. The list builders rely on that to
  // fall back to the code itself or to a default industry.
  EXPECT_EQ(catalog::builtinEtfName("159915"), "");
  EXPECT_EQ(catalog::builtinEtfName("512480"), "半导体ETF国联安");
  EXPECT_EQ(catalog::builtinEtfIndustry("159928"), "消费");
  EXPECT_EQ(catalog::builtinIndexName("000001"), "");
}

TEST_F(ListFilesTest, FolderTrees) {
  ASSERT_TRUE(ensureHQDataDirs(root_ / "hq"));
  for (const char* d : {"index/daily", "index/5min", "sector/daily", "stock/daily", "stock/5min"}) {
    SCOPED_TRACE(d);
    EXPECT_TRUE(dirExists(root_ / "hq" / d));
  }
  // The ETF folder belongs to ensureListFiles, which makes it when it writes the list.
  EXPECT_FALSE(dirExists(root_ / "hq" / "etf"));
  ASSERT_TRUE(ensureSourceDirs(root_ / "src"));
  for (const char* d : {"factor_config", "index/plain", "index/encrypted", "market/plain", "market/encrypted",
                        "sector/plain", "sector/encrypted"}) {
    SCOPED_TRACE(d);
    EXPECT_TRUE(dirExists(root_ / "src" / d));
  }

  // A plain file where the index folder belongs makes the first folder of the list fail.
  put("blocked/index", "a file in the way");
  auto st = ensureHQDataDirs(root_ / "blocked");
  ASSERT_FALSE(st);
  EXPECT_TRUE(startsWith(st.error().message, "创建行情数据目录失败 " + (root_ / "blocked" / "index").string() + ": "))
      << st.error().message;
  // The root itself is a plain file here, so no folder can be made below it.
  st = ensureSourceDirs(root_ / "blocked" / "index");
  ASSERT_FALSE(st);
  EXPECT_TRUE(startsWith(st.error().message, "创建报表数据目录失败 ")) << st.error().message;

  // The quote folders are made in this order: a file in one's place stops the
  // making there, naming it, with every folder before it made and none after.
  const char* const quoteDirs[] = {"index",        "index/daily", "index/5min",  "sector",
                                   "sector/daily", "stock",       "stock/daily", "stock/5min"};
  // Each round has a root of its own, because a round leaves behind the folders it made before it
  // was stopped.
  for (std::size_t blocked = 0; blocked < std::size(quoteDirs); ++blocked) {
    SCOPED_TRACE(quoteDirs[blocked]);
    const std::string hq = "order" + std::to_string(blocked);
    // put also makes the parent folder. The parent stands earlier in the list than its child, so
    // the `i < blocked` check below still holds.
    put(hq + "/" + quoteDirs[blocked], "a file in the way");
    st = ensureHQDataDirs(root_ / hq);
    ASSERT_FALSE(st);
    const std::string named = (root_ / hq / quoteDirs[blocked]).string();
    EXPECT_TRUE(startsWith(st.error().message, "创建行情数据目录失败 " + named + ": ")) << st.error().message;
    for (std::size_t i = 0; i < std::size(quoteDirs); ++i)
      EXPECT_EQ(dirExists(root_ / hq / quoteDirs[i]), i < blocked) << quoteDirs[i];
  }
}

// Five of the six entries end in .txt in some case. The folder is dropped for its type and "#.txt"
// for its empty code, which leaves three.
TEST_F(ListFilesTest, ScanTakesTextFilesInNameOrder) {
  put("d/SZ#399006.TXT", "x");
  put("d/SH#000300.txt", "x");
  put("d/plain.txt", "x");
  put("d/#.txt", "x");
  put("d/readme.md", "x");
  put("d/SH#000016.txt/inner", "x");  // a folder with a quote-file name
  auto files = scanQuoteFiles(root_ / "d");
  ASSERT_TRUE(files);
  std::vector<std::string> got;
  for (const auto& f : *files) got.push_back(f.code + "|" + f.fileName);
  // "SH" sorts before "SZ", and both before the small "p". The upper-case extension gets its file
  // accepted but stays in the code.
  EXPECT_EQ(got, (std::vector<std::string>{"000300|SH#000300.txt", "399006.TXT|SZ#399006.TXT", "plain|plain.txt"}));
  // A missing folder is an error, not an empty list.
  EXPECT_FALSE(scanQuoteFiles(root_ / "missing"));
}

TEST_F(ListFilesTest, ListTextsAreQuotedFieldsWithAHeader) {
  ASSERT_TRUE(data::writeListCsv(root_ / "a.csv", {{"000300", "沪深300", "SH#000300.txt"}}));
  EXPECT_EQ(read("a.csv"), "icode,iname,filename\n\"000300\",\"沪深300\",\"SH#000300.txt\"\n");
  // A list without rows still gets its header line, so the file is not empty and counts as usable.
  ASSERT_TRUE(data::writeListCsv4(root_ / "b.csv", {}));
  EXPECT_EQ(read("b.csv"), "icode,iname,filename,iindustry\n");
  EXPECT_FALSE(listUsable(root_ / "missing.csv"));
  put("empty.csv", "");
  EXPECT_FALSE(listUsable(root_ / "empty.csv"));
  EXPECT_TRUE(listUsable(root_ / "a.csv"));
}

TEST_F(ListFilesTest, IndexListGoesByLastAmountKeepingNameOrderOnTies) {
  // At this point there is no index/daily folder at all, and the message is the one for a folder
  // without quote files.
  EXPECT_EQ(rebuildIndexListByAmount(root_).error().message, "index/daily 无行情文件");
  // Only the last bar counts: 2e8 places this index fourth, although its earlier 9e9 is the
  // largest amount here.
  putQuotes("index/daily/SH#000010.txt", {9e9, 2e8});
  // Ties with 000300 at 5e8 and stays ahead of it by file name.
  putQuotes("index/daily/SH#000016.txt", {5e8});
  putQuotes("index/daily/SH#000300.txt", {1e8, 5e8});
  // This code is not in the catalogue, so the code appears as its own name.
  putQuotes("index/daily/SH#123456.txt", {7e8});
  // No bars means an amount of 0, hence the last place.
  putQuotes("index/daily/SZ#399006.txt", {});
  ASSERT_TRUE(rebuildIndexListByAmount(root_));
  EXPECT_EQ(read("index/indexlist.csv"),
            "icode,iname,filename\n"
            "\"123456\",\"123456\",\"SH#123456.txt\"\n"
            "\"000016\",\"上证50\",\"SH#000016.txt\"\n"
            "\"000300\",\"沪深300\",\"SH#000300.txt\"\n"
            "\"000010\",\"上证180\",\"SH#000010.txt\"\n"
            "\"399006\",\"创业板指\",\"SZ#399006.txt\"\n");
}

TEST_F(ListFilesTest, EnsureListFilesMakesMissingListsAndFiltersThinEtfs) {
  ASSERT_TRUE(ensureHQDataDirs(root_));
  // The lists are made in a fixed order, so each file added below moves the failure on to the next
  // list.
  EXPECT_EQ(ensureListFiles(root_).error().message, "指数清单缺失且无法自动生成（index/daily 无行情文件）");
  putQuotes("index/daily/SH#000300.txt", {1e8});
  EXPECT_EQ(ensureListFiles(root_).error().message, "行业清单缺失且无法自动生成（sector/daily 无行情文件）");
  putQuotes("sector/daily/SH#881002.txt", {1e8});
  // Not in the sector catalogue, so it is listed under its code.
  putQuotes("sector/daily/SH#889999.txt", {1e8});

  // 512480 averages 0.4e8 over its last five days, 512880 0.6e8; 515880 has two
  // days averaging 0.45e8; 159995 has no file at all.
  putQuotes("etf/daily/SH#512480.txt", {9e9, 9e9, 4e7, 4e7, 4e7, 4e7, 4e7});
  putQuotes("etf/daily/SH#512880.txt", {1e6, 6e7, 6e7, 6e7, 6e7, 6e7});
  putQuotes("etf/daily/SH#515880.txt", {3e7, 6e7});
  auto st = ensureListFiles(root_);
  ASSERT_TRUE(st) << st.error().message;

  EXPECT_EQ(read("index/indexlist.csv"), "icode,iname,filename\n\"000300\",\"沪深300\",\"SH#000300.txt\"\n");
  EXPECT_EQ(
      read("sector/sectorlist.csv"),
      "icode,iname,filename\n\"881002\",\"煤炭开采\",\"SH#881002.txt\"\n\"889999\",\"889999\",\"SH#889999.txt\"\n");
  // The template is written in GBK, so it is converted before the comparison.
  EXPECT_EQ(*gbkToUtf8(read("stock/stocklist.csv")), "代码,名称,细分行业,流通股(亿),总股本(亿),上市日期\n");

  const std::string etf = read("etf/etflist.csv");
  const auto lines = split(etf, '\n');
  // Of 116 catalogue ETFs, 512480 and 515880 fall below 0.5 and leave 114 rows.
  EXPECT_EQ(lines.front(), "icode,iname,filename,iindustry");
  // The header, 114 rows and the empty piece after the last line feed.
  EXPECT_EQ(lines.size(), 116u);
  EXPECT_EQ(etf.find("\"512480\""), std::string::npos);
  EXPECT_EQ(etf.find("\"515880\""), std::string::npos);
  EXPECT_NE(etf.find("\"512880\",\"证券ETF国泰\",\"SH#512880.txt\",\"证券\"\n"), std::string::npos);
  // Without a quote file there is no mean, and the ETF stays in the list.
  EXPECT_NE(etf.find("\"159995\",\"芯片ETF华夏\",\"SZ#159995.txt\",\"半导体\"\n"), std::string::npos);
  EXPECT_EQ(lines[1], "\"159030\",\"粮食ETF华夏\",\"SZ#159030.txt\",\"农业\"");  // code order

  // Existing lists stay as they are, however the folders change.
  put("sector/sectorlist.csv", "kept");
  put("index/indexlist.csv", "kept too");
  putQuotes("sector/daily/SH#881005.txt", {1e8});
  st = ensureListFiles(root_);
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_EQ(read("sector/sectorlist.csv"), "kept");
  EXPECT_EQ(read("index/indexlist.csv"), "kept too");

  // ETF rows taken before are the list as it is rebuilt, and are written as
  // they were taken, whatever the files have said since.
  const std::vector<data::ListRow4> rows = etfListRows(root_);
  // One day of 1e6 yuan gives a mean of 0.01, which drops this ETF as soon as the files are read
  // again.
  putQuotes("etf/daily/SH#512880.txt", {1e6});
  st = ensureListFiles(root_, &rows);
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_EQ(read("etf/etflist.csv"), etf);
  // Without given rows the quote files are read anew, and the ETF disappears.
  ASSERT_TRUE(ensureListFiles(root_));
  EXPECT_EQ(read("etf/etflist.csv").find("\"512880\""), std::string::npos);
}

// A computation makes the index and sector lists alone, each only when it is
// not usable, and says why it was not.
TEST_F(ListFilesTest, EachListIsMadeAloneOnlyWhenItIsNotUsable) {
  ASSERT_TRUE(ensureHQDataDirs(root_));
  const fs::path indexList = root_ / "index" / "indexlist.csv";
  const fs::path sectorList = root_ / "sector" / "sectorlist.csv";
  EXPECT_EQ(listUnusableCause(indexList), "文件不存在");
  EXPECT_EQ(ensureIndexListFile(root_).error().message, "指数清单缺失且无法自动生成（index/daily 无行情文件）");
  EXPECT_EQ(ensureSectorListFile(root_).error().message, "行业清单缺失且无法自动生成（sector/daily 无行情文件）");
  putQuotes("index/daily/SH#000300.txt", {1e8});
  putQuotes("sector/daily/SH#881002.txt", {1e8});

  // A FIFO exists but has no usable size, so the list counts as missing and the write puts a
  // regular file in its place. Opening it for reading would wait for a writer, so the check has to
  // go by status and size alone.
  ASSERT_EQ(::mkfifo(indexList.c_str(), 0644), 0);
  put("sector/sectorlist.csv", "");
  EXPECT_EQ(listUnusableCause(indexList), "不是普通文件");
  EXPECT_EQ(listUnusableCause(sectorList), "文件为空");
  ASSERT_TRUE(ensureIndexListFile(root_));
  EXPECT_EQ(read("index/indexlist.csv"), "icode,iname,filename\n\"000300\",\"沪深300\",\"SH#000300.txt\"\n");
  EXPECT_EQ(read("sector/sectorlist.csv"), "");  // the other list is not this call's
  // Making one list must not start the work for the others.
  EXPECT_FALSE(fs::exists(root_ / "etf" / "etflist.csv"));
  ASSERT_TRUE(ensureSectorListFile(root_));
  EXPECT_EQ(read("sector/sectorlist.csv"), "icode,iname,filename\n\"881002\",\"煤炭开采\",\"SH#881002.txt\"\n");
  EXPECT_EQ(listUnusableCause(indexList), "");
  EXPECT_EQ(listUnusableCause(sectorList), "");

  // The content is no valid list, yet it is kept because it is not empty.
  put("index/indexlist.csv", "kept");
  ASSERT_TRUE(ensureIndexListFile(root_));
  EXPECT_EQ(read("index/indexlist.csv"), "kept");
}

TEST_F(ListFilesTest, EtfAmountsComeOnlyFromLinesThatCarryOne) {
  const std::string head = "512880 证券ETF 前复权\n日期,开盘,最高,最低,收盘,成交量,成交额\n";
  // Seven fields, the last an amount of 6e7 yuan, which is 0.6 in the result's unit.
  const std::string full = "2024/01/02,1,2,0.5,1.5,100,60000000\n";
  struct Case {
    const char* what;
    std::string body;
    std::optional<double> mean;
  };
  // Two means show which lines counted. In "last five", a sixth line would bring in 9e8 and raise
  // the mean from 0.6 to 2.0. In "over-long line", only 2e7 and 6e7 stand before the 65,537 bytes,
  // giving 0.4; the five lines after them would give 0.6.
  const Case cases[] = {
      // Lines without a seventh field, or with one that is no number or is
      // below 0, are passed over rather than counted as 0.
      {"short lines", full + full + full + "2024/01/05,1,2,0.5,1.5,100\n" + full + "2024/01/08,1,2,0.5,1.5,100\n",
       0.6},
      {"bad amounts", full + "2024/01/03,1,2,0.5,1.5,100,x\n" + "2024/01/04,1,2,0.5,1.5,100,-5\n", 0.6},
      {"last five", "2024/01/01,1,2,0.5,1.5,100,900000000\n" + full + full + full + full + full, 0.6},
      {"fewer than five", "2024/01/01,1,2,0.5,1.5,100,20000000\n" + full, 0.4},
      {"no amount at all", "2024/01/05,1,2,0.5,1.5,100\n", std::nullopt},
      // Reading ends at an over-long line: what stands after it never counts.
      {"over-long line", "2024/01/01,1,2,0.5,1.5,100,20000000\n" + full + std::string(64 * 1024 + 1, 'x') + "\n" +
                             full + full + full + full + full,
       0.4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each round overwrites the same file, so no case sees the lines of another.
    put("etf/daily/SH#512880.txt", head + c.body);
    auto mean = etfAvgTurnover5(root_, "512880");
    // Must hold before both optionals are dereferenced. When both are empty the comparison is
    // skipped.
    ASSERT_EQ(mean.has_value(), c.mean.has_value());
    if (mean) {
      EXPECT_DOUBLE_EQ(*mean, *c.mean);
    }
  }
  EXPECT_FALSE(etfAvgTurnover5(root_, "512480"));  // no file
  // Shenzhen codes live under SZ#.
  put("etf/daily/SZ#159995.txt", head + full);
  // The -1 makes a missing value fail the comparison instead of being dereferenced.
  EXPECT_DOUBLE_EQ(etfAvgTurnover5(root_, "159995").value_or(-1), 0.6);
}

TEST_F(ListFilesTest, StockListTemplate) {
  put("stock/stocklist.csv", "mine");
  ASSERT_TRUE(ensureStockListFile(root_));
  EXPECT_EQ(read("stock/stocklist.csv"), "mine");

  // The root "other" does not exist. The missing template is reported before any write is tried,
  // so the message is the same as for a root without the list.
  auto st = ensureStockListFileFrom(root_ / "other", "");
  ASSERT_FALSE(st);
  const auto lines = split(st.error().message, '\n');
  // One line names the path and four explain the format, each split at a line feed.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "股票清单缺失且无内置模板：" + (root_ / "other" / "stock" / "stocklist.csv").string());
  EXPECT_EQ(lines[3], "示例：000001,平安银行,银行,194.06,194.06,19910403");

  // With a file in place of the stock folder the list has no usable size, so the write is tried
  // and its error is wrapped.
  put("blocked/stock", "a file in the way");
  st = ensureStockListFile(root_ / "blocked");
  ASSERT_FALSE(st);
  EXPECT_TRUE(startsWith(st.error().message, "股票清单落位失败: ")) << st.error().message;
}

TEST(SampleRow, NeedsADateAndFiveNumbers) {
  // The accepted rows show that commas, tabs and blanks may be mixed, that a doubled separator
  // adds no empty field, and that the two separators inside a date may differ. Among the rejected
  // ones, "n/a" stands in the sixth field, the next row has only five fields, and "2024/1/5" lacks
  // the leading zeros.
  const std::pair<const char*, bool> cases[] = {
      {"2024/01/05,10,11,9,10.5,1000,2.5e8", true},
      {"20240105 10\t11  9,10.5 1000", true},
      {"2024-01-05,,10,11,9,10.5,1000", true},
      {"2024-01/05,1,2,3,4,5", true},
      {"2024/01/05,10,11,9,10.5,n/a,2.5e8", false},  // the reader would take it
      {"2024/01/05,10,11,9,10.5", false},
      {"2024/1/5,10,11,9,10.5,1000", false},
      {"日期,开盘,最高,最低,收盘,成交量,成交额", false},
      {"", false},
  };
  for (const auto& [line, valid] : cases) {
    SCOPED_TRACE(line);
    EXPECT_EQ(sampleIsValidDataRow(line), valid);
  }
}

TEST_F(ListFilesTest, SampleLooksAtTheFirstTwoTextFiles) {
  const std::string header = "000300 沪深300 前复权\n日期,开盘,最高,最低,收盘,成交量,成交额\n";
  put("a/SH#000001.txt", header + "2024/01/05,1,2,0.5,1.5,100,1000\n");
  // Blank lines between the headings and the data are skipped, not taken as the end.
  put("a/SH#000002.txt", header + "\n  \n2024/01/05,1,2,0.5,1.5,100,1000\n");
  // Having no data row, it would fail the folder if it were sampled, so the pass above proves the
  // limit of two.
  put("a/SH#000003.txt", header);  // never sampled
  EXPECT_TRUE(sampleValidateDailyDir(root_ / "a", "index"));

  // The first file has no data row, and the valid second one does not make up for it.
  put("b/SH#000001.txt", header);
  put("b/SH#000002.txt", header + "2024/01/05,1,2,0.5,1.5,100,1000\n");
  auto st = sampleValidateDailyDir(root_ / "b", "sector");
  ASSERT_FALSE(st);
  EXPECT_TRUE(startsWith(st.error().message, "行情文件格式校验失败: sector\\daily\\SH#000001.txt 未找到有效数据行"))
      << st.error().message;

  // The file's rows do not matter here: without a .txt name it is not a candidate, so nothing is
  // sampled.
  put("c/readme.csv", header);
  EXPECT_EQ(sampleValidateDailyDir(root_ / "c", "stock").error().message, "行情子目录 stock\\daily 无 .txt 行情文件");

  // A FIFO is passed over at once, as a file that cannot be opened; a last
  // row without its line feed counts.
  ASSERT_TRUE(makeDirs(root_ / "d"));
  ASSERT_EQ(::mkfifo((root_ / "d" / "SH#000001.txt").c_str(), 0644), 0);
  // Two things are tested at once: the FIFO does not count as a sample, and the unfinished last
  // line does count as a row.
  put("d/SH#000002.txt", header + "2024/01/05,1,2,0.5,1.5,100,1000");
  EXPECT_TRUE(sampleValidateDailyDir(root_ / "d", "index"));
  // Now only the FIFO is left. It has a .txt name but cannot be opened, so the result is the same
  // as for a folder without quote files.
  fs::remove(root_ / "d" / "SH#000002.txt");
  EXPECT_EQ(sampleValidateDailyDir(root_ / "d", "index").error().message, "行情子目录 index\\daily 无 .txt 行情文件");
  EXPECT_TRUE(startsWith(sampleValidateDailyDir(root_ / "none", "stock").error().message, "读取 stock\\daily 失败: "));
}

TEST_F(ListFilesTest, CheckHQDataBranches) {
  // An unset path has its own message and is not reported as a missing folder.
  EXPECT_EQ(checkHQData("").error().message, "行情数据目录未设置");
  EXPECT_EQ(checkHQData(root_ / "missing").error().message,
            "行情数据目录不存在: " + (root_ / "missing").string() +
                "（请将通达信导出的行情数据 index/sector/stock 三个子目录放置到该目录）");

  makeGoodRoot();
  EXPECT_TRUE(checkHQData(root_));

  // `spoil` is a function because the damage can be done only after the loop has built a good root
  // again.
  struct Case {
    const char* name;
    std::function<void()> spoil;
    std::string message;
  };
  // Each case damages one thing in a root that otherwise passes, so the message must come from
  // that one check. SH#000010 is first by name and therefore gets sampled; SH#000300 is last, so
  // removing it leaves the sampling untouched and only the count fails.
  const Case cases[] = {
      {"no sector/daily", [&] { fs::remove_all(root_ / "sector" / "daily"); },
       "行情数据目录缺少 sector\\daily（请按通达信导出格式放置数据）"},
      {"stock/daily is a file",
       [&] {
         fs::remove_all(root_ / "stock" / "daily");
         put("stock/daily", "x");
       },
       "行情数据目录缺少 stock\\daily（请按通达信导出格式放置数据）"},
      {"empty stock/daily",
       [&] {
         fs::remove_all(root_ / "stock" / "daily");
         ASSERT_TRUE(makeDirs(root_ / "stock" / "daily"));
       },
       "行情数据子目录 stock\\daily 为空（请放置通达信导出的行情文件）"},
      {"index file without rows", [&] { put("index/daily/SH#000010.txt", "标题\n"); },
       "行情文件格式校验失败: index\\daily\\SH#000010.txt"},
      {"four index files", [&] { fs::remove(root_ / "index" / "daily" / "SH#000300.txt"); },
       "指数行情数据文件数量过少（4 个），请检查数据完整性"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the scratch folder itself as well; makeGoodRoot creates it again through put.
    fs::remove_all(root_);
    makeGoodRoot();
    c.spoil();
    auto st = checkHQData(root_);
    ASSERT_FALSE(st);
    // Only the beginning is compared, because the format error goes on with a long explanation.
    EXPECT_TRUE(startsWith(st.error().message, c.message)) << st.error().message;
  }
}

}  // namespace
}  // namespace lv::engine
