/*
 * Checks the index steps end to end: tests write an index list and quote files under a temporary
 * root, run a generator on them and compare the tables and records that come out. The fixture's
 * clock stands on 2024-06-28, which fixes the look-back and the generation times expected here. A
 * call to generator() replaces the reader and generator of the call before, so a test about state
 * kept between runs must hold on to one reference. The GenerateAll tests share a setup in which
 * one index cannot be read, so successes and failures appear side by side.
 */
#include "core/factor/index_factor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "core/factor/index_test_fixture.h"

namespace lv::factor {
namespace {

using testing::Bar;
using testing::barsWithCloses;
using testing::sineBars;

class IndexFactorTest : public testing::IndexFixture {};

// One bad row discards the whole list: with differing field counts or a stray quote, the
// well-formed 000300 row is not kept either, and the four built-in codes come back. In the last
// case the field """000016""" parses to a code still wrapped in quotes, and the expected 000016
// shows that these are stripped as well.
TEST_F(IndexFactorTest, IndexListFallsBackToBuiltInList) {
  struct Case {
    const char* name;
    const char* text;  // nullptr: no list file
    std::vector<std::string> codes;
  };
  const std::vector<std::string> builtIn = {"999999", "399001", "399006", "000688"};
  const Case cases[] = {
      {"no file", nullptr, builtIn},
      {"header only", "code,name,filename\n", builtIn},
      {"rows of two fields", "code,name\n000300,沪深300\n", builtIn},
      {"differing field counts", "code,name,filename\n000300,沪深300,a.txt\n000016,上证50\n", builtIn},
      {"stray quote", "code,name,filename\n000\"300,沪深300,a.txt\n", builtIn},
      {"listed rows kept in order, duplicates too",
       "code,name,filename\n000300,沪深300,a.txt\n\"\"\"000016\"\"\",上证50,b.txt\n000300,沪深300,a.txt\n",
       {"000300", "000016", "000300"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file of the previous case would otherwise still be there; removing one that does not
    // exist is no error.
    std::filesystem::remove(hq_ / "index" / "indexlist.csv");
    if (c.text) {
      ASSERT_TRUE(writeFileAtomic(hq_ / "index" / "indexlist.csv", c.text));
    }
    std::vector<std::string> codes;
    for (const auto& ix : generator().IndexList()) codes.push_back(ix.Code);
    EXPECT_EQ(codes, c.codes);
  }
  // Relies on the last case of the table having left its list on disk, so the entry at 1 is its
  // 000016 row. A case added after it changes what is read here.
  EXPECT_EQ(generator().IndexList()[1].Name, "上证50");
  EXPECT_EQ(generator(0).DataYears(), 2);

  // The built-in indexes are read from their quote files as the list names them.
  std::filesystem::remove(hq_ / "index" / "indexlist.csv");
  std::vector<std::string> files;
  for (const auto& ix : generator().IndexList()) files.push_back(ix.Filename);
  EXPECT_EQ(files, (std::vector<std::string>{"SH#999999.txt", "SZ#399001.txt", "SZ#399006.txt", "SH#000688.txt"}));
}

TEST_F(IndexFactorTest, MergedTableChainsRoundedValuesAndSkipsGaps) {
  writeList({{"000001", "A"}, {"000002", "B"}, {"000003", "C"}, {"000004", "D"}});
  std::vector<Bar> a = barsWithCloses("2024-03-01", {10, 11, 12.1, 12.1});
  // If this bar counted, the table would open with a 2010 row and A would stand at 20.00 on
  // 2024-03-01 (10 against 50) instead of 100.00.
  a.insert(a.begin(), Bar{"2010-01-04", 50});  // before the look-back: not a calendar day
  writeQuotes("000001", a);
  writeQuotes("000002", {{"2024-03-01", 20}, {"2024-03-03", 22}, {"2024-03-04", 24.2}});
  writeQuotes("000003", {{"2024-03-02", 5}, {"2024-03-03", 5.5}, {"2024-03-04", 5.5}});
  writeQuotes("000004", barsWithCloses("2024-03-01", {3, 3.01, 3.02, 3.02}));

  auto t = generator().GenerateMergeIndexes();
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_EQ(t->path, outDir() / "index_rhythm_compare.csv");
  EXPECT_EQ(t->csv, readOut("index_rhythm_compare.csv"));
  // B's move across its missing day is not counted; C starts once it has
  // closes on two calendar days in a row; D is rounded at every step
  // (100.33 then 100.66, where one step from 3 to 3.02 would give 100.67).
  EXPECT_EQ(t->csv,
            "tradeDate,t_000001_cp,t_000002_cp,t_000003_cp,t_000004_cp\n"
            "2024-03-01,100.00,100.00,100.00,100.00\n"
            "2024-03-02,110.00,100.00,100.00,100.33\n"
            "2024-03-03,121.00,100.00,110.00,100.66\n"
            "2024-03-04,121.00,110.00,110.00,100.66\n");
}

TEST_F(IndexFactorTest, MergedTableFailsOnAnyUnreadableIndex) {
  writeList({{"000001", "甲"}, {"000002", "乙"}});
  writeQuotes("000001", barsWithCloses("2024-03-01", {10, 11}));
  struct Case {
    const char* name;
    bool writeFile;
    const char* prefix;
  };
  // The order matters: the first case needs 000002 to have no quote file, and the second then
  // writes one with a heading but no bars.
  for (const Case& c : {Case{"listed file missing", false, "读取乙数据失败: "}, Case{"no bars", true, "乙数据为空"}}) {
    SCOPED_TRACE(c.name);
    if (c.writeFile) writeQuotes("000002", {});
    auto t = generator().GenerateMergeIndexes();
    ASSERT_FALSE(t);
    // Only the start is compared, since the text after the colon comes from the reader's own
    // error.
    EXPECT_EQ(t.error().message.rfind(c.prefix, 0), 0u) << t.error().message;
    // Index 000001 is readable, yet no table with just its column is left behind.
    EXPECT_FALSE(fileExists(outDir() / "index_rhythm_compare.csv"));
  }
}

// Three listed indexes with enough history for every table, one of them
// without a quote file: 3 records per index plus the merged table and the
// correlation, in step order, the failures in place.
class GenerateAllTest : public IndexFactorTest {
 protected:
  // The base SetUp must run first, because it sets hq_, under which the list and quotes are
  // written. The 300 days end on 2024-03-26, inside a look-back of three years as well as five.
  // Periods 60 and 40 are both multiples of 4, as sineBars asks, and give the two indexes
  // different curves.
  void SetUp() override {
    IndexFactorTest::SetUp();
    writeList({{"999999", "上证综指"}, {"399001", "深证成指"}, {"000300", "沪深300"}});
    writeQuotes("999999", sineBars("2023-06-01", 300));
    writeQuotes("399001", sineBars("2023-06-01", 300, 40));
  }
};

TEST_F(GenerateAllTest, RecordsFollowStepOrderAndKeepFailuresInPlace) {
  auto records = generator(3).GenerateAll();
  ASSERT_TRUE(records) << records.error().message;
  struct Want {
    const char* file;
    const char* status;
    const char* factor;
  };
  // Turnover rhythm and monthly calendar alternate index by index, while the wave bands follow
  // only after the last index.
  const Want want[] = {
      {"index_rhythm_compare.csv", "failed", ""},
      {"turnover_rhythm_999999.csv", "success", ""},
      {"index_monthly_calendar_999999.csv", "success", ""},
      {"turnover_rhythm_399001.csv", "success", ""},
      {"index_monthly_calendar_399001.csv", "success", ""},
      {"turnover_rhythm_000300.csv", "failed", ""},
      {"index_monthly_calendar_000300.csv", "failed", ""},
      {"wave_band_999999.csv", "success", "波段分布数据"},
      {"wave_band_399001.csv", "success", "波段分布数据"},
      {"wave_band_000300.csv", "failed", "波段分布数据"},
      {"index_corr_60d.csv", "success", ""},
  };
  // Must stop the test on a mismatch, as the loop below uses the same position in want.
  ASSERT_EQ(records->size(), std::size(want));
  for (std::size_t i = 0; i < records->size(); ++i) {
    const auto& r = (*records)[i];
    SCOPED_TRACE(r.FileName + " " + r.ErrorMsg);
    EXPECT_EQ(r.FileName, want[i].file);
    EXPECT_EQ(r.Status, want[i].status);
    EXPECT_EQ(r.FactorName, want[i].factor);
    EXPECT_EQ(r.GenerateTime, "2024-06-28 15:00:00");
    if (r.Status == "success") {
      EXPECT_EQ(r.FilePath, (outDir() / r.FileName).string());
      EXPECT_EQ(r.HeaderFields, headerOf(readOut(r.FileName)));
      EXPECT_GT(r.FileSizeMB, 0);
      EXPECT_TRUE(r.ErrorMsg.empty());
    } else {
      EXPECT_TRUE(r.FilePath.empty());
      EXPECT_TRUE(r.HeaderFields.empty());
      EXPECT_EQ(r.FileSizeMB, 0);
      EXPECT_FALSE(fileExists(outDir() / r.FileName));
    }
  }
  // The merged table fails because of 000300 alone, whereas the correlation drops that index and
  // succeeds with the one pair that remains.
  EXPECT_EQ((*records)[0].ErrorMsg.rfind("读取沪深300数据失败: ", 0), 0u);
  EXPECT_EQ((*records)[9].ErrorMsg.rfind("读取指数数据失败: ", 0), 0u);
  EXPECT_EQ(headerOf(readOut("index_corr_60d.csv")), "tradeDate, corr_999999_399001");
  // The generator was built with 3 years; GenerateAll leaves it at 5.
  EXPECT_EQ(gen_->DataYears(), 5);
}

TEST_F(GenerateAllTest, OutputDoesNotDependOnThreadCount) {
  // Each run gets its own reader, generator and output folder, so neither can pick up the other's
  // files. The summary leaves out FilePath, which differs between the two folders by design.
  auto runWith = [&](const char* threads, const std::string& outName) {
    ::setenv("LV_THREADS", threads, 1);
    data::Reader reader(hq_.string());
    IndexFactorGenerator gen(reader, base_ / outName, 3, clock_);
    auto records = gen.GenerateAll();
    ::unsetenv("LV_THREADS");
    std::string summary;
    for (const auto& r : *records) summary += r.FileName + " " + r.Status + " " + r.HeaderFields + "\n";
    for (const auto& e : std::filesystem::directory_iterator(base_ / outName / "index" / "plain"))
      summary += e.path().filename().string() + "\n" + *readFile(e.path());
    return summary;
  };
  // Directory order is not sorted, so compare sorted listings of the texts.
  auto one = runWith("1", "one");
  auto many = runWith("8", "many");
  EXPECT_EQ(one.size(), many.size());
  std::vector<std::string> a = split(one, '\n'), b = split(many, '\n');
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  EXPECT_EQ(a, b);
}

TEST_F(GenerateAllTest, EncryptedTablesAreReportedFromThisRun) {
  // The stale table is planted before generator() is called, which would otherwise make this
  // folder.
  ASSERT_TRUE(makeDirs(outDir()));
  ASSERT_TRUE(writeFileAtomic(outDir() / "turnover_rhythm_999999.csv", "stale,header\n1,2\n"));
  // Takes over from the fixture's plainOutput_, which asks for plain files.
  obf::EncryptOutputScope encrypted(true);
  auto records = generator().GenerateAll();
  ASSERT_TRUE(records);
  // Position 1 is the turnover rhythm of the first listed index, after the merged table. Its
  // header must come from the table just made: read back from the plain file, it would be "stale,
  // header".
  const auto& band = (*records)[1];
  ASSERT_EQ(band.Status, "success");
  EXPECT_EQ(band.HeaderFields,
            "tradeDate, curIndex, endSLRUPPrice, endUPDifMeanPrice, endDownDifMeanPrice, endSLRDOWNPrice, "
            "upMeanDevPct");
  auto dat = obf::OutputPathFor(outDir() / "turnover_rhythm_999999.csv");
  ASSERT_TRUE(fileExists(dat));
  // The size is that of the encrypted file, in units of 1048576 bytes.
  EXPECT_EQ(band.FileSizeMB, static_cast<double>(std::filesystem::file_size(dat)) / 1048576.0);
  EXPECT_EQ(readOut("turnover_rhythm_999999.csv"), "stale,header\n1,2\n");  // left alone
  EXPECT_FALSE(fileExists(outDir() / "index_corr_60d.csv"));
}

// One year back from the fixed day is 2023-06-28, so the first run starts at the 2024 bar. Five
// years back is 2019-06-28, which lets in the 2020 bar. The 2023 bar tells shorter spans apart:
// four years reach only to 2020-06-28, and the table would then start on 2023-03-01.
TEST_F(IndexFactorTest, LookBackIsFiveYearsFromTheSecondRunOn) {
  writeList({{"000001", "A"}});
  writeQuotes("000001", {{"2020-03-02", 10}, {"2023-03-01", 11}, {"2024-03-01", 12}});
  // Both runs must use this same object; a second generator(1) would start again at one year.
  auto& gen = generator(1);
  // Reads the file anew at each call; row 0 is the header, so row 1 holds the earliest date.
  auto firstDate = [&] { return readTable("index_rhythm_compare.csv").at(1).at(0); };
  ASSERT_TRUE(gen.GenerateAll());
  EXPECT_EQ(firstDate(), "2024-03-01");
  ASSERT_TRUE(gen.GenerateAll());
  EXPECT_EQ(firstDate(), "2020-03-02");
}

}  // namespace
}  // namespace lv::factor
