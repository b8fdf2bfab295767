/*
 * Checks the fund store against real files in a scratch folder and, without files, its number and
 * name rules. Many cases plant a plain CSV or a damaged container beside what the store writes,
 * then read through the public functions and compare whole tables, so field order and printed
 * digits are covered too. Several walk through a chain of folder states in which a step starts
 * from the files left by the one before, so reordering steps changes what is tested.
 */
#include "app/funddata/fund_store.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/file.h"
#include "core/dataobfuscator/rfx1.h"
#include "support/scratch_dir.h"

namespace lv::funddata {
namespace {

class FundStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
  }

  // A failed ASSERT_TRUE leaves only this helper, not the calling test, which goes on and may then
  // fail on the missing file.
  void writePlain(const std::string& name, const std::string& text) {
    ASSERT_TRUE(writeFileAtomic(dir_ / name, text));
  }
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  ScratchDir dir_{"fundstore"};
};

TEST_F(FundStoreTest, WriteLeavesOnlyTheHashedContainerAndReadsBack) {
  const fs::path plain = dir_ / "margin_market.csv";
  // The stale plain copy is there to be deleted: the exact file list below fails if it stays, or
  // if a temporary file is left behind.
  writePlain("margin_market.csv", "old,plain\n1,2\n");
  ASSERT_TRUE(writeFundDataEncrypted(plain, "日期,融资余额\n20240105,12\n"));

  const std::string dat = obf::ObfuscateDataFileName("margin_market.csv");
  EXPECT_EQ(fundDataDatPath(plain), dir_ / dat);
  EXPECT_EQ(files(), std::vector<std::string>{dat});
  std::string source;
  auto decoded = obf::SimpleDecryptDAT(dir_ / dat, &source);
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(source, "margin_market");

  auto records = readFundDataRecords(plain);
  ASSERT_TRUE(records) << records.error().message;
  EXPECT_EQ(*records, (CsvTable{{"日期", "融资余额"}, {"20240105", "12"}}));
}

TEST_F(FundStoreTest, PlainCsvIsReadOnlyWhenNoContainerExists) {
  const fs::path plain = dir_ / "etf_share.csv";

  // Neither: an error for the records, no rows for the codecs.
  auto missing = readFundDataRecords(plain);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find(plain.string()), std::string::npos);
  auto none = readShareCSV(plain);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // Plain only: read strictly, byte-order mark and blanks kept.
  writePlain("etf_share.csv", "\xEF\xBB\xBF日期,基金代码\n 20240105,510300\n");
  auto plainOnly = readFundDataRecords(plain);
  ASSERT_TRUE(plainOnly) << plainOnly.error().message;
  EXPECT_EQ(*plainOnly, (CsvTable{{"\xEF\xBB\xBF日期", "基金代码"}, {" 20240105", "510300"}}));

  // Differing field counts fail the plain read...
  writePlain("etf_share.csv", "a,b\n1,2,3\n");
  EXPECT_FALSE(readFundDataRecords(plain));
  EXPECT_FALSE(readShareCSV(plain));

  // ...but a sound container is read instead of it.
  auto container = obf::SimpleEncryptCSVData("\xEF\xBB\xBF" "a,b\n1,2\n", "etf_share");
  ASSERT_TRUE(container);
  ASSERT_TRUE(writeFileAtomic(fundDataDatPath(plain), *container));
  auto fromContainer = readFundDataRecords(plain);
  ASSERT_TRUE(fromContainer) << fromContainer.error().message;
  // The container was made from text with a byte-order mark, yet the header is just "a": the mark
  // is gone on this path, while the plain read above kept it.
  EXPECT_EQ(*fromContainer, (CsvTable{{"a", "b"}, {"1", "2"}}));

  // A container that cannot be decoded (garbage, or a sound one cut short)
  // is passed over for the plain copy; with none the table reads as empty.
  auto sound = obf::SimpleEncryptCSVData("日期,基金代码,基金份额\n20240104,510300,2\n", "etf_share");
  ASSERT_TRUE(sound);
  // Three kinds of damage: unrelated bytes, text that begins with "RFX1", and a real container
  // missing its last 3 bytes.
  for (const std::string& bad : {std::string("garbage bytes"), std::string("RFX1 broken"), sound->substr(0, sound->size() - 3)}) {
    SCOPED_TRACE(bad.size());
    ASSERT_TRUE(writeFileAtomic(fundDataDatPath(plain), bad));
    // Written anew in each round, because the round before removed it to test the case with no
    // plain copy.
    writePlain("etf_share.csv", "日期,基金代码,基金份额\n20240105,510300,1\n");
    auto fallback = readShareCSV(plain);
    ASSERT_TRUE(fallback) << fallback.error().message;
    ASSERT_EQ(fallback->size(), 1u);
    EXPECT_EQ(fallback->front().Date, "20240105");
    // Now the broken container stands alone; the codec has to give no rows and the record reader
    // no value, neither of them an error.
    fs::remove(plain);
    auto empty = readShareCSV(plain);
    ASSERT_TRUE(empty) << empty.error().message;
    EXPECT_TRUE(empty->empty());
    auto absent = readFundDataRecordsIfPresent(plain);
    ASSERT_TRUE(absent);
    EXPECT_FALSE(absent->has_value());
  }
  // The next write replaces it.
  ASSERT_TRUE(writeShareCSV(plain, {{"20240108", "510300", 3}}));
  auto rewritten = readShareCSV(plain);
  ASSERT_TRUE(rewritten);
  ASSERT_EQ(rewritten->size(), 1u);
  // Only the new row is there: the write does not merge in older rows and does not need the broken
  // container to be readable.
  EXPECT_EQ(rewritten->front().Date, "20240108");
}

TEST_F(FundStoreTest, DisplayReadersFallBackToThePlainCopyOfABrokenContainer) {
  const fs::path plain = dir_ / "etf_split_events.csv";
  EXPECT_FALSE(readFundDataRecordsForDisplay(plain));

  writePlain("etf_split_events.csv", "日期,基金代码,拆分比例\n20240105,510300,2.0000\n");
  ASSERT_TRUE(writeFileAtomic(fundDataDatPath(plain), "RFX1 broken"));
  auto fallback = readFundDataRecordsForDisplay(plain);
  ASSERT_TRUE(fallback) << fallback.error().message;
  EXPECT_EQ(*fallback, (CsvTable{{"日期", "基金代码", "拆分比例"}, {"20240105", "510300", "2.0000"}}));

  // The plain copy is read by the same strict rules as ever.
  writePlain("etf_split_events.csv", "a,b\n1,2,3\n");
  // The broken container is still in place, so the read falls back to this plain copy, and its
  // uneven field counts are an error, not an absent table.
  EXPECT_FALSE(readFundDataRecordsForDisplay(plain));

  // This write replaces the broken container and also removes the malformed plain copy, so the
  // read below can only come from the container.
  ASSERT_TRUE(writeFundDataEncrypted(plain, "a,b\n1,2\n"));
  auto sound = readFundDataRecordsForDisplay(plain);
  ASSERT_TRUE(sound) << sound.error().message;
  EXPECT_EQ(*sound, (CsvTable{{"a", "b"}, {"1", "2"}}));
}

TEST_F(FundStoreTest, MarginTableRoundTripAndLenientFields) {
  const fs::path plain = dir_ / "margin_sector_银行.csv";
  std::vector<marginDayRow> rows(3);
  rows[0].Date = "20240102";
  rows[0].Rzye = 2.5;  // printed halves go to the even neighbour
  rows[0].Rzmre = 3.5;
  rows[0].Rzche = -0.4;
  rows[1].Date = "20240103";
  rows[1].Rzye = 1234567890123.0;
  rows[2].Date = "20240104";
  ASSERT_TRUE(writeMarginCSV(plain, rows));
  auto back = readFundDataRecords(plain);
  ASSERT_TRUE(back);
  // Rounding to no decimals: 2.5 gives 2, 3.5 gives 4, and -0.4 becomes "-0" since the sign
  // survives. The 13-digit balance is printed in full, without an exponent.
  EXPECT_EQ(*back, (CsvTable{{"日期", "融资余额", "融资买入额", "融资偿还额"},
                             {"20240102", "2", "4", "-0"},
                             {"20240103", "1234567890123", "0", "0"},
                             {"20240104", "0", "0", "0"}}));

  // Plain tables from elsewhere: header skipped whatever it is, short records
  // skipped, dates normalised, non-numbers 0, overflow an infinity.
  fs::remove(fundDataDatPath(plain));
  writePlain("margin_sector_银行.csv",
             "x,y,z,w\n2024-01-05,1.5,abc,\n20240108,1e999,-1e999, 7\nshort,1,2,3\n");
  auto read = readMarginCSV(plain);
  ASSERT_TRUE(read) << read.error().message;
  // The last record has four fields like the others, "short" being merely its first one, so the
  // length test lets it through and only its date comes out empty.
  ASSERT_EQ(read->size(), 3u);
  EXPECT_EQ((*read)[0].Date, "20240105");
  EXPECT_EQ((*read)[0].Rzye, 1.5);
  EXPECT_EQ((*read)[0].Rzmre, 0);
  EXPECT_EQ((*read)[0].Rzche, 0);
  // tableNumber keeps the infinity of an amount out of range; numOr0 would give 0 for the same
  // text.
  EXPECT_TRUE(std::isinf((*read)[1].Rzye) && (*read)[1].Rzye > 0);
  EXPECT_TRUE(std::isinf((*read)[1].Rzmre) && (*read)[1].Rzmre < 0);
  EXPECT_EQ((*read)[1].Rzche, 0);  // " 7": fields are not trimmed
  EXPECT_EQ((*read)[2].Date, "");
  EXPECT_EQ((*read)[2].Count, 0);
  EXPECT_TRUE((*read)[2].Stocks.empty());
}

TEST_F(FundStoreTest, ShareTableRoundTrip) {
  const fs::path plain = dir_ / "etf_share.csv";
  ASSERT_TRUE(writeShareCSV(plain, {{"20240105", "510300", 123456789.5}, {"20240104", "159915", 10}}));
  auto records = readFundDataRecords(plain);
  ASSERT_TRUE(records);
  EXPECT_EQ(*records, (CsvTable{{"日期", "基金代码", "基金份额"},
                                {"20240105", "510300", "123456790"},
                                {"20240104", "159915", "10"}}));
  auto rows = readShareCSV(plain);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[1].Date, "20240104");  // the order as added
  EXPECT_EQ((*rows)[1].Code, "159915");
  EXPECT_EQ((*rows)[1].Share, 10);
}

TEST_F(FundStoreTest, WriteFailureLeavesThePlainTable) {
  const fs::path plain = dir_ / "gone" / "margin_market.csv";
  // The folder "gone" does not exist yet and the write does not create it, so it has to fail.
  auto st = writeFundDataEncrypted(plain, "a\n1\n");
  EXPECT_FALSE(st);
  fs::create_directories(dir_ / "gone");
  ASSERT_TRUE(writeFileAtomic(plain, "a\n1\n"));
  // Set only after the plain table is written, because that too goes through an atomic write.
  setAtomicWriteFaultForTests(0);
  EXPECT_FALSE(writeFundDataEncrypted(plain, "a\n2\n"));
  // commitFundData removes the plain CSV only once the container is in place, so a failed write
  // must leave it there.
  EXPECT_TRUE(fs::exists(plain));
  EXPECT_FALSE(fs::exists(fundDataDatPath(plain)));
}

TEST_F(FundStoreTest, DoneMarkersAreTestedByPresenceOnly) {
  EXPECT_FALSE(doneMarkerExists(dir_, kMarginDoneMarker));
  ASSERT_TRUE(writeDoneMarker(dir_, kMarginDoneMarker, "20240105"));
  EXPECT_TRUE(doneMarkerExists(dir_, kMarginDoneMarker));
  EXPECT_EQ(readFile(dir_ / ".margin_done").value(), "completed 20240105\n");
  ASSERT_TRUE(writeDoneMarker(dir_, kEtfDoneMarker, ""));
  EXPECT_EQ(readFile(dir_ / ".etf_done").value(), "completed \n");
  // An empty file made by other means counts too, so the text inside does not matter.
  writePlain(".margin_sector_done", "");
  EXPECT_TRUE(doneMarkerExists(dir_, kMarginSectorDoneMarker));
}

TEST(NumOr0, ReadsLiteralsAndGivesZeroForTheRest) {
  struct Case {
    const char* text;
    double value;
  };
  // "1e999" and "1e-999" go through parseDecimal's range branch, which gives an infinity and a
  // zero and flags both, so numOr0 returns 0. "1,000" and " 1" are syntax errors instead: no
  // separators, no trimming.
  const Case cases[] = {
      {"", 0},          {"12", 12},     {"-3.25", -3.25}, {"1e3", 1000}, {"+5", 5}, {"0.1", 0.1},
      {"abc", 0},       {"1,000", 0},   {" 1", 0},        {"1e999", 0},  {"-1e999", 0},
      {"1e-999", 0},    {"0x10", 0},    {"12abc", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(numOr0(c.text), c.value);
  }
}

TEST(TableNames, RefuseNamesThatLeaveTheFolder) {
  for (const char* ok : {"银行", "电力设备", "A股-消费", "x.y"}) {
    SCOPED_TRACE(ok);
    EXPECT_TRUE(isSafeTableName(ok));
    auto p = namedTablePath("/f", "margin_sector_", ok);
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, fs::path("/f") / (std::string("margin_sector_") + ok + ".csv"));
  }
  // The NUL case passes its length of 3, because without it the string would end at the NUL and be
  // the valid name "a".
  for (const std::string& bad : {std::string(""), std::string("../x"), std::string(".."), std::string("a/b"),
                                std::string("a\\b"), std::string("a\nb"), std::string("a\x7f"),
                                std::string("a\0b", 3), std::string("x..")}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(isSafeTableName(bad));
    EXPECT_FALSE(namedTablePath("/f", "margin_sector_", bad));
  }
}

TEST_F(FundStoreTest, EtfListReaders) {
  const fs::path list = dir_ / "etflist.csv";
  writePlain("etflist.csv",
             "\"icode\",\"iname\",\"filename\",\"iindustry\"\n"
             "\"510300\",\"沪深300ETF\",\"sh#510300.txt\",\"宽基\"\n"
             "\" 512880.SH \",\"证券ETF\",\"sh#512880.txt\",\" 证券 \"\n"
             "\"15991\",\"short\",\"x\",\"y\"\n"
             "\"510300\",\"again\",\"x\",\"\"\n");
  auto codes = loadEtfListCodes(list);
  ASSERT_TRUE(codes) << codes.error().message;
  // "15991" has only 5 bytes and is left out, while the second 510300 stays.
  EXPECT_EQ(*codes, (std::vector<std::string>{"510300", "512880", "510300"}));
  auto industry = etfListIndustry(list);
  ASSERT_TRUE(industry);
  // The second 510300 record replaces the first, so 宽基 gives way to the empty industry.
  EXPECT_EQ(*industry, (std::map<std::string, std::string>{{"510300", ""}, {"512880", "证券"}}));

  // Two fields under a header of four fail the strict parse, so loadEtfListCodes fails as well
  // although it needs only the first field.
  writePlain("etflist.csv", "a,b,c,d\n510300,x\n");
  EXPECT_FALSE(loadEtfListCodes(list));
  EXPECT_FALSE(etfListIndustry(list));
  // Unlike the table codecs, the list readers report a missing file as an error.
  EXPECT_FALSE(loadEtfListCodes(dir_ / "none.csv"));
}

}  // namespace
}  // namespace lv::funddata
