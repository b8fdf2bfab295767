#include "core/dataobfuscator/rfx1.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "common/file.h"
#include "common/strings.h"
#include "core/dataobfuscator/rfx1_format.h"
#include "support/scratch_dir.h"

namespace lv::obf {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kBom = "\xEF\xBB\xBF";

// The cipher written out again here, independent of the library's, so the
// tests pin the stored bytes rather than the code's own view of them.
std::string xorBody(std::string bytes) {
  const auto key = hexDecode(LV_RFX1_KEY_HEX).value();
  for (std::size_t k = 4; k < bytes.size(); ++k) bytes[k] = static_cast<char>(bytes[k] ^ key[(k - 4) % 16]);
  return bytes;
}

std::string be16(std::size_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }

// A table-form container assembled byte by byte.
std::string handMadeTable(const std::string& source, const std::vector<std::string>& columns, const std::string& csv) {
  std::string plain = "RFX1" + be16(source.size()) + source + be16(columns.size());
  for (const auto& c : columns) plain += static_cast<char>(c.size()) + c;
  return xorBody(plain + csv);
}

TEST(Rfx1Keys, AreTheBuildSettingsDecoded) {
  EXPECT_EQ(std::string(rfx1::kContainerKey.begin(), rfx1::kContainerKey.end()), hexDecode(LV_RFX1_KEY_HEX).value());
  EXPECT_EQ(std::string(rfx1::kPoolChecksumKey.begin(), rfx1::kPoolChecksumKey.end()),
            hexDecode(LV_POOL_HMAC_KEY_HEX).value());
}

TEST(Rfx1TableForm, StoresMagicPlainLengthsBigEndianAndBodyEnciphered) {
  const std::string source(300, 's');  // 300 = 0x012C: both length bytes matter
  auto container = SimpleEncryptCSVData("a,bc\n1,\"x,y\"\n", source);
  ASSERT_TRUE(container) << container.error().message;
  EXPECT_EQ(container->substr(0, 4), "RFX1");
  const std::string expectedPlain = std::string("RFX1") + "\x01\x2C" + source + std::string("\x00\x02", 2) + "\x01" + "a" +
                                    "\x02" + "bc" + "a,bc\n1,\"x,y\"\n";
  EXPECT_EQ(xorBody(*container), expectedPlain);
  // Deciphering is the same operation, and nothing of the body is stored plain.
  EXPECT_EQ(xorBody(expectedPlain), *container);
  EXPECT_NE(container->substr(4, 2), "\x01\x2C");
}

TEST(Rfx1TextForm, KeyIndexStartsAtZeroAfterTheMagic) {
  const std::string zeros(40, '\0');
  std::string container = SimpleEncryptJSONConfig(zeros);
  ASSERT_EQ(container.size(), 44u);
  EXPECT_EQ(container.substr(0, 4), "RFX1");
  for (std::size_t i = 0; i < zeros.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(static_cast<std::uint8_t>(container[4 + i]), rfx1::kContainerKey[i % 16]);
  }
}

TEST(Rfx1TextForm, Opens) {
  struct Case {
    const char* name;
    std::string container;
    std::string text;   // expected text, when ok
    const char* error;  // expected message, or null
  };
  const Case cases[] = {
      {"round trip", SimpleEncryptJSONConfig("{\n  \"a\": 1\n}"), "{\n  \"a\": 1\n}", nullptr},
      {"magic only", "RFX1", "", nullptr},
      {"mark dropped", SimpleEncryptJSONConfig(kBom + "[]"), "[]", nullptr},
      {"mark alone is dropped too", SimpleEncryptJSONConfig(kBom), "", nullptr},
      {"three bytes", "RFX", "", "无效的RFX1配置魔数"},
      {"empty", "", "", "无效的RFX1配置魔数"},
      {"other magic", "RFX2abc", "", "无效的RFX1配置魔数"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto text = SimpleDecryptJSONConfig(c.container);
    if (c.error) {
      ASSERT_FALSE(text);
      EXPECT_EQ(text.error().message, c.error);
    } else {
      ASSERT_TRUE(text) << text.error().message;
      EXPECT_EQ(*text, c.text);
    }
  }
}

TEST(Rfx1Decoder, NamesTheMissingPartOfACutFile) {
  // "RFX1" | 00 03 "src" | 00 02 | 01 "a" | 02 "bc" | CSV from offset 16
  const std::string whole = handMadeTable("src", {"a", "bc"}, "a,bc\n1,2\n");
  struct Case {
    std::size_t keep;
    const char* error;
  };
  const Case cases[] = {
      {0, "文件太小，缺少魔数"},        {3, "文件太小，缺少魔数"},        {4, "文件太小，缺少源文件名长度"},
      {5, "文件太小，缺少源文件名长度"}, {6, "文件太小，缺少源文件名"},     {8, "文件太小，缺少源文件名"},
      {9, "文件太小，缺少字段数量"},    {10, "文件太小，缺少字段数量"},   {11, "文件太小，缺少字段名长度"},
      {12, "文件太小，缺少字段名"},     {13, "文件太小，缺少字段名长度"}, {15, "文件太小，缺少字段名"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keep);
    auto table = DecryptDATBytes(whole.substr(0, c.keep));
    ASSERT_FALSE(table);
    EXPECT_EQ(table.error().message, c.error);
  }
  // Cut right after the column table: the head is complete, but the writer
  // always stores the header record, so no table at all is a cut file, as is
  // a text of blank lines; the source name still comes back beside the error.
  for (const std::string& cutAfterHead :
       {whole.substr(0, 16), handMadeTable("src", {"a", "bc"}, "\n"), handMadeTable("src", {}, "")}) {
    std::string name;
    auto headOnly = DecryptDATBytes(cutAfterHead, &name);
    ASSERT_FALSE(headOnly);
    EXPECT_EQ(headOnly.error().message, "文件不完整：CSV内容为空");
    EXPECT_EQ(name, "src");
    auto lazy = DecryptDATBytes(cutAfterHead, nullptr, CsvReadOptions{.variableFieldCount = true, .lazyQuotes = true});
    ASSERT_FALSE(lazy);
    EXPECT_EQ(lazy.error().message, "文件不完整：CSV内容为空");
  }
  // A table of only its header record is whole.
  auto headerOnly = DecryptDATBytes(whole.substr(0, 21));
  ASSERT_TRUE(headerOnly) << headerOnly.error().message;
  EXPECT_EQ(headerOnly->records, (CsvTable{{"a", "bc"}}));

  auto full = DecryptDATBytes(whole);
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->records, (CsvTable{{"a", "bc"}, {"1", "2"}}));

  // Cut inside its CSV text: whatever is left would parse, but the last row
  // is not whole, so the table cannot be decoded.
  for (std::size_t cut : {1, 2, 3, 6}) {
    SCOPED_TRACE(cut);
    auto table = DecryptDATBytes(whole.substr(0, whole.size() - cut));
    ASSERT_FALSE(table);
    EXPECT_EQ(table.error().message, "文件不完整：CSV内容未以换行结束");
  }
}

TEST(Rfx1Decoder, ReportsMagicBodyAndReadErrors) {
  auto badMagic = DecryptDATBytes("RFX2" + std::string(20, 'x'));
  ASSERT_FALSE(badMagic);
  EXPECT_EQ(badMagic.error().message, "无效的文件魔数: RFX2");

  std::string name;
  auto ragged = DecryptDATBytes(handMadeTable("src", {"a", "b"}, "a,b\n1\n"), &name);
  ASSERT_FALSE(ragged);
  EXPECT_THAT(ragged.error().message, StartsWith("解析CSV内容失败: "));
  EXPECT_EQ(name, "src");  // still handed back beside the error

  // The container's own reading stays strict; a reader that asks for lazy
  // quotes and ragged rows gets them.
  const std::string stray = handMadeTable("src", {"a", "b"}, "a,b\n1,x\"y\n2\n");
  EXPECT_FALSE(DecryptDATBytes(stray));
  auto lazy = DecryptDATBytes(stray, nullptr, CsvReadOptions{.variableFieldCount = true, .lazyQuotes = true});
  ASSERT_TRUE(lazy) << lazy.error().message;
  EXPECT_EQ(lazy->records, (CsvTable{{"a", "b"}, {"1", "x\"y"}, {"2"}}));

  const ScratchDir dir("rfx1");
  auto missing = SimpleDecryptDAT(dir / "none.dat");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message, StartsWith("读取DAT文件失败: "));
  EXPECT_THAT(missing.error().message, HasSubstr("none.dat"));
}

TEST(Rfx1ByteOrderMark, IsNeverStoredAndRemovedWhenFoundOnRead) {
  auto container = SimpleEncryptCSVData(kBom + "code,name\n1,x\n", "t");
  ASSERT_TRUE(container) << container.error().message;
  EXPECT_EQ(xorBody(*container), std::string("RFX1") + be16(1) + "t" + be16(2) + "\x04" + "code" + "\x04" +
                                      "name" + "code,name\n1,x\n");

  // A container written by someone else with a mark at the start of the CSV text.
  auto table = DecryptDATBytes(handMadeTable("t", {"code"}, kBom + "code\n1\n"));
  ASSERT_TRUE(table) << table.error().message;
  EXPECT_EQ(table->records, (CsvTable{{"code"}, {"1"}}));

  // A mark elsewhere than the header's first field is data and stays.
  auto later = SimpleEncryptCSVData("a,b\n" + kBom + "1,2\n", "t");
  ASSERT_TRUE(later);
  EXPECT_EQ(DecryptDATBytes(*later)->records[1][0], kBom + "1");
}

TEST(Rfx1TableForm, RoundTripsAwkwardFieldsAndRefusesBadCsv) {
  const CsvTable table = {{"名称", "备注"}, {"a,b", "line1\nline2"}, {"say \"hi\"", " lead"}, {"", "\r\n"}};
  auto container = SimpleEncryptCSVData(formatCsv(table), "awkward");
  ASSERT_TRUE(container) << container.error().message;
  auto back = DecryptDATBytes(*container);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->sourceName, "awkward");
  // A CRLF inside a quoted field is read as LF, as everywhere else.
  EXPECT_EQ(back->records, (CsvTable{{"名称", "备注"}, {"a,b", "line1\nline2"}, {"say \"hi\"", " lead"}, {"", "\n"}}));

  auto headerOnly = SimpleEncryptCSVData("a,b\n", "h");
  ASSERT_TRUE(headerOnly);
  EXPECT_EQ(DecryptDATBytes(*headerOnly)->records, (CsvTable{{"a", "b"}}));

  auto ragged = SimpleEncryptCSVData("a,b\n1,2,3\n", "r");
  ASSERT_FALSE(ragged);
  EXPECT_THAT(ragged.error().message, StartsWith("读取CSV内容失败: "));

  for (const char* empty : {"", "\n\n"}) {
    auto none = SimpleEncryptCSVData(empty, "e");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "CSV数据不足");
  }
}

// Text already in the writer's form is packed without being read again; the
// bytes must be those of the text written afresh from its records.
TEST(Rfx1TableForm, PacksWriterFormTextAsItIsAndRewritesAnyOther) {
  const std::string texts[] = {
      "tradeDate,v\n2024-01-02,1.5\n2024-01-03,\n",  // the generators' form
      "名称,值\n甲,1\n",
      "a,b\r\n1,2\r\n",                              // CRLF
      "a,b\n1,2",                                    // no last line feed
      "a,b\n\n1,2\n",                                // blank line
      "\"a\",b\n\"1\",\" x\"\n",                      // needless and needed quotes
      "a, b\n1,2\n",                                 // a leading blank the writer quotes
      kBom + "a,b\n1,2\n",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    auto records = parseCsv(text);
    ASSERT_TRUE(records);
    if ((*records)[0][0].starts_with(kBom)) (*records)[0][0].erase(0, kBom.size());
    auto container = SimpleEncryptCSVData(text, "t");
    ASSERT_TRUE(container) << container.error().message;
    std::string want = std::string("RFX1") + be16(1) + "t" + be16((*records)[0].size());
    for (const auto& column : (*records)[0]) want += static_cast<char>(column.size()) + column;
    EXPECT_EQ(xorBody(*container), want + formatCsv(*records));
    EXPECT_EQ(DecryptDATBytes(*container)->records, *records);
  }
  // Long names are refused on the short way too.
  auto tooLong = SimpleEncryptCSVData(std::string(256, 'c') + "\n1\n", "t");
  ASSERT_FALSE(tooLong);
}

TEST(Rfx1TableForm, RefusesWhatTheLengthFieldsCannotHold) {
  auto headerOf = [](std::size_t columns, std::size_t nameLength) {
    std::string header;
    for (std::size_t i = 0; i < columns; ++i) header += (i ? "," : "") + std::string(nameLength, 'c');
    return header + "\n";
  };
  struct Case {
    const char* name;
    std::string csv;
    std::size_t sourceLength;
    const char* error;  // null: accepted
  };
  const Case cases[] = {
      {"longest source name", "a\n", 65535, nullptr},
      {"source name too long", "a\n", 65536, "源文件名过长（65536字节，最多65535字节）"},
      {"most columns", headerOf(65535, 1), 1, nullptr},
      {"too many columns", headerOf(65536, 1), 1, "字段数量过多（65536个，最多65535个）"},
      {"longest column name", headerOf(1, 255), 1, nullptr},
      {"column name too long", "a," + headerOf(1, 256), 1, "第2个字段名过长（256字节，最多255字节）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source(c.sourceLength, 'n');
    auto container = SimpleEncryptCSVData(c.csv, source);
    if (c.error) {
      ASSERT_FALSE(container);
      EXPECT_EQ(container.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(container) << container.error().message;
    auto back = DecryptDATBytes(*container);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->sourceName, source);
    EXPECT_EQ(formatCsv(back->records), c.csv);
  }
}

TEST(Rfx1Names, HashAndSourceName) {
  EXPECT_EQ(ObfuscateDataFileName("market_capital_flow.csv"), "ff7fd252f5765cec.dat");
  EXPECT_NE(ObfuscateDataFileName("market_capital_flow"), "ff7fd252f5765cec.dat");

  const std::pair<const char*, const char*> cases[] = {
      {"market_capital_flow.csv", "market_capital_flow"}, {"a.csv.csv", "a.csv"}, {"x.CSV", "x.CSV"},
      {".csv", ""}, {"csv", "csv"}, {"pool.dat", "pool.dat"},
  };
  for (const auto& [base, source] : cases) {
    SCOPED_TRACE(base);
    EXPECT_EQ(tableSourceName(base), source);
  }
}

class WriteCsvOutputTest : public ::testing::Test {
 protected:
  void TearDown() override { SetEncryptOutput(false); }
};

TEST_F(WriteCsvOutputTest, WritesPlainOrContainerByTheSwitch) {
  const ScratchDir dir("rfx1");
  const fs::path plain = dir / "market_capital_flow.csv";
  const std::string csv = "date,value\n2024-01-05,1.5\n";

  EXPECT_FALSE(EncryptOutput());
  EXPECT_EQ(OutputPathFor(plain), plain);
  ASSERT_TRUE(WriteCSVOutput(plain, csv));
  EXPECT_EQ(readFile(plain).value(), csv);
  fs::remove(plain);

  SetEncryptOutput(true);
  const fs::path hashed = dir / "ff7fd252f5765cec.dat";
  EXPECT_EQ(OutputPathFor(plain), hashed);
  ASSERT_TRUE(WriteCSVOutput(plain, csv));
  EXPECT_FALSE(fs::exists(plain));
  auto table = SimpleDecryptDAT(hashed);
  ASSERT_TRUE(table) << table.error().message;
  EXPECT_EQ(table->sourceName, "market_capital_flow");
  EXPECT_EQ(table->records, (CsvTable{{"date", "value"}, {"2024-01-05", "1.5"}}));
}

TEST_F(WriteCsvOutputTest, LeavesTheOldContainerWhenTheTableCannotBeStored) {
  const ScratchDir dir("rfx1");
  SetEncryptOutput(true);
  ASSERT_TRUE(WriteCSVOutput(dir / "t.csv", "a\n1\n"));
  const fs::path target = OutputPathFor(dir / "t.csv");
  const std::string before = readFile(target).value();

  auto st = WriteCSVOutput(dir / "t.csv", "a,b\n1\n");
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message, StartsWith("读取CSV内容失败: "));
  EXPECT_EQ(readFile(target).value(), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace lv::obf
