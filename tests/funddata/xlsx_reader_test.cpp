// The xlsx reader on workbooks built here with libzip: the layout the
// Shenzhen report comes in, cell texts by type, cells placed by their
// references, and archives that are broken or built to exhaust memory.
#include "app/funddata/xlsx.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "fakes/fake_szse.h"
#include "fakes/fake_xlsx.h"
#include "fakes/fake_zip.h"

namespace lv::funddata {
namespace {

using Rows = std::vector<std::vector<std::string>>;
using fake::XlsxCellKind;

// The default namespace that the builders below put on their root elements, so rows and cells can
// be written without a prefix. The test with prefixed parts spells its own declarations instead.
constexpr const char* kNs = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";

// The row text is pasted in unescaped, so a case controls the exact markup, and any `&` or `<`
// meant as text must already be escaped.
std::string sheetXml(const std::string& rows) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet ") + kNs + "><sheetData>" + rows +
         "</sheetData></worksheet>";
}
std::string sstXml(const std::string& items) { return std::string("<sst ") + kNs + ">" + items + "</sst>"; }

// Without a second argument the workbook has a valid shared-string table with no items. A case
// passes its own table, even a malformed one, to test index lookups.
std::string book(const std::string& rows, const std::string& sst = sstXml("")) {
  return fake::makeZip({{"xl/worksheets/sheet1.xml", sheetXml(rows)}, {"xl/sharedStrings.xml", sst}});
}

// Returns a value, so it can't use ASSERT. A failed parse is recorded here and gives no rows,
// which makes the caller's comparison fail too instead of ending the program.
Rows parse(const std::string& bytes, const XlsxLimits& limits = {}) {
  auto rows = parseXlsxSimple(bytes, limits);
  EXPECT_TRUE(rows) << rows.error().message;
  return rows.value_or(Rows{});
}

// The counterpart of parse for input that must be refused. An unexpected success is recorded and
// gives an empty message, which matches none of the messages the tests expect.
std::string errorOf(const std::string& bytes, const XlsxLimits& limits = {}) {
  auto rows = parseXlsxSimple(bytes, limits);
  EXPECT_FALSE(rows);
  return rows ? std::string() : rows.error().message;
}

// Rewrites the unpacked size that the archive records for one entry, in its
// local header and in the central directory, leaving the data as it is.
std::string withRecordedSize(std::string zip, const std::string& name, std::uint32_t size) {
  // ZIP numbers are little-endian: 1 GiB, 0x40000000, is written as the bytes 00 00 00 40.
  auto put32 = [&](std::size_t at) {
    for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<char>((size >> (8 * i)) & 0xff);
  };
  // The casts to unsigned char keep a byte above 0x7f from being sign-extended and spoiling the
  // combined number.
  auto u16 = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(zip[at])) |
           static_cast<std::size_t>(static_cast<unsigned char>(zip[at + 1])) << 8;
  };
  int patched = 0;
  // 46 bytes is the fixed part of a central directory header, the longer of the two kinds, so this
  // bound keeps all the fixed field offsets below inside the archive.
  for (std::size_t at = 0; at + 46 < zip.size(); ++at) {
    // A local header has its unpacked size at 22, its name length at 26 and its name at 30; a
    // central one has them at 24, 28 and 46. Comparing the length as well keeps a longer name that
    // merely begins with this one from being patched.
    if (zip.compare(at, 4, "PK\x03\x04") == 0 && zip.compare(at + 30, name.size(), name) == 0 && u16(at + 26) == name.size()) {
      put32(at + 22);
      ++patched;
    } else if (zip.compare(at, 4, "PK\x01\x02") == 0 && zip.compare(at + 46, name.size(), name) == 0 &&
               u16(at + 28) == name.size()) {
      put32(at + 24);
      ++patched;
    }
  }
  // One local and one central header are expected. If only one were patched, the two would
  // disagree and the test would no longer show what the reader does with the recorded size.
  EXPECT_EQ(patched, 2) << "entry " << name << " not found in both headers";
  return zip;
}

TEST(XlsxReader, ReadsTheReportLayoutWithPrefixSharedAndInlineStringsAndOmittedCells) {
  const std::string bytes = fakes::FakeSzse::workbook({
      {"20240105", "159583", 1234567, "股票型"},
      {"20240105", "159994", 2000, ""},  // no category: its cell is left out
      {"20240108", "159583", 1234000, "股票型"},
  });
  // The omitted category must come back as an empty text in the fourth column. A reader that
  // simply appended cells would move 2,000.00 there from the fifth.
  EXPECT_EQ(parse(bytes), (Rows{
                              {"日期", "基金代码", "基金简称", "基金类别", "基金份额"},
                              {"2024-01-05", "159583", "159583ETF", "股票型", "1,234,567.00"},
                              {"2024-01-05", "159994", "159994ETF", "", "2,000.00"},
                              {"2024-01-08", "159583", "159583ETF", "股票型", "1,234,000.00"},
                          }));
}

TEST(XlsxReader, CellTextByType) {
  // Indexes count from 0, and an item whose text is not read still takes its place: the rich text
  // is 2, so `a&b` stays at 3.
  const std::string sst = sstXml(
      "<si><t>零</t></si>"
      "<si><t xml:space=\"preserve\"> </t></si>"
      "<si><r><t>富</t></r><r><t>文本</t></r></si>"  // rich text: not read
      "<si><t>a&amp;b</t></si>");
  struct Case {
    const char* cell;
    const char* text;
  };
  // A shared index that can't be resolved gives an empty text, not an error. A leading plus is
  // accepted but a leading space is not, and the twenty-digit index is too large for 64 bits. An
  // `inlineStr` cell ignores its `v`, while in the `e` case the inline text wins over the `v`
  // beside it.
  const Case cases[] = {
      {R"(<c t="s"><v>0</v></c>)", "零"},
      {R"(<c t="s"><v>1</v></c>)", " "},
      {R"(<c t="s"><v>2</v></c>)", ""},
      {R"(<c t="s"><v>3</v></c>)", "a&b"},
      {R"(<c t="s"><v>+3</v></c>)", "a&b"},
      {R"(<c t="s"><v>4</v></c>)", ""},  // past the table's end
      {R"(<c t="s"><v>-1</v></c>)", ""},
      {R"(<c t="s"><v>x</v></c>)", ""},
      {R"(<c t="s"><v> 0</v></c>)", ""},
      {R"(<c t="s"><v>99999999999999999999</v></c>)", ""},
      {R"(<c t="s"></c>)", ""},
      {R"(<c t="str"><f>A1</f><v>公式</v></c>)", "公式"},
      {R"(<c t="inlineStr"><is><t>内联</t></is></c>)", "内联"},
      {R"(<c t="inlineStr"><v>7</v></c>)", ""},
      {R"(<c t="inlineStr"><is><r><t>富</t></r></is></c>)", ""},
      {R"(<c><v>12.5</v></c>)", "12.5"},
      {R"(<c t="n"><v>3</v></c>)", "3"},
      {R"(<c t="b"><v>1</v></c>)", "1"},
      {R"(<c t="e"><is><t>内</t></is><v>5</v></c>)", "内"},
      {R"(<c><v><![CDATA[<甲>]]></v></c>)", "<甲>"},
      {R"(<c/>)", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cell);
    // Every case expects one row with one cell, so an empty text must still be stored as a cell
    // and not dropped.
    EXPECT_EQ(parse(book(std::string("<row>") + c.cell + "</row>", sst)), (Rows{{c.text}}));
  }
}

TEST(XlsxReader, CellReferencesToColumns) {
  struct Case {
    const char* ref;
    int column;
  };
  // Letters are base-26 digits with A as 1, and the result is one less: AA is 26 + 1 - 1 = 26, and
  // XFD is 24 * 676 + 6 * 26 + 4 - 1 = 16383, the last column allowed. Anything but capital
  // letters followed by digits gives -1.
  const Case cases[] = {{"A1", 0},      {"B12", 1},   {"Z9", 25},  {"AA10", 26}, {"AZ1", 51}, {"BA1", 52},
                        {"XFD1", 16383}, {"XFE1", -1}, {"AAAA1", -1}, {"a1", -1},  {"1A", -1},  {"A", -1},
                        {"", -1},        {"A1B", -1},  {"$A$1", -1}, {"A-1", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref);
    EXPECT_EQ(xlsxColumnIndex(c.ref), c.column);
  }
}

TEST(XlsxReader, CellsArePlacedByTheirReferences) {
  struct Case {
    const char* name;
    const char* rows;
    Rows want;
  };
  // A usable reference sets the column; otherwise the cell goes one past the cell before it, or to
  // column 0 at the start of a row. After B1 a plain cell lands in column 2, and E1 then leaves
  // column 3 empty. Rows are not padded to a common width.
  const Case cases[] = {
      {"gaps filled", R"(<row><c r="A1"><v>1</v></c><c r="D1"><v>4</v></c></row>)", {{"1", "", "", "4"}}},
      {"first cell late", R"(<row><c r="C2"><v>3</v></c></row>)", {{"", "", "3"}}},
      {"no references: document order", R"(<row><c><v>1</v></c><c><v>2</v></c></row>)", {{"1", "2"}}},
      {"a cell without one follows the one before",
       R"(<row><c r="B1"><v>2</v></c><c><v>3</v></c><c r="E1"><v>5</v></c></row>)",
       {{"", "2", "3", "", "5"}}},
      {"an unusable reference counts as none", R"(<row><c r="b1"><v>1</v></c><c r="??"><v>2</v></c></row>)",
       {{"1", "2"}}},
      {"a reference back replaces", R"(<row><c r="B1"><v>2</v></c><c r="A1"><v>1</v></c><c r="B1"><v>9</v></c></row>)",
       {{"1", "9"}}},
      {"rows differ in length, empty rows stay",
       R"(<row><c r="A1"><v>1</v></c><c r="C1"><v>3</v></c></row><row r="2"/><row><c r="B3"><v>2</v></c></row>)",
       {{"1", "", "3"}, {}, {"", "2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse(book(c.rows)), c.want);
  }
}

TEST(XlsxReader, PartsAreFoundByNameInAnyOrderAndPrefixesDoNotMatter) {
  const std::string sheet =
      "<x:worksheet xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><x:sheetData>"
      "<x:row><x:c r=\"A1\" t=\"s\"><x:v>0</x:v></x:c><x:c r=\"B1\" t=\"inlineStr\"><x:is><x:t>乙</x:t></x:is></x:c>"
      "</x:row></x:sheetData></x:worksheet>";
  const std::string sst =
      "<s:sst xmlns:s=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><s:si><s:t>甲</s:t></s:si></s:sst>";
  // The sheet before its shared strings, other sheets and parts around them.
  const std::string bytes = fake::makeZip({{"[Content_Types].xml", "<Types/>"},
                                           {"xl/worksheets/sheet2.xml", sheetXml("<row><c><v>其他</v></c></row>")},
                                           {"xl/worksheets/sheet1.xml", sheet},
                                           {"xl/sharedStrings.xml", sst}});
  // The text of sheet2 must not appear, although that sheet comes first in the archive.
  EXPECT_EQ(parse(bytes), (Rows{{"甲", "乙"}}));

  // A shared-string part that does not parse is passed over.
  EXPECT_EQ(parse(book(R"(<row><c t="s"><v>0</v></c><c><v>1</v></c></row>)", "<sst><si><t>甲</si>")), (Rows{{"", "1"}}));
}

TEST(XlsxReader, WorkbooksWithoutRowsOrSheetsOrThatAreNoArchive) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;  // a prefix of the message
  };
  // Three outcomes are told apart: bytes that can't be opened, a sheet that can't be parsed, and a
  // workbook with no rows. Empty input counts as the last. Cutting the archive at 60 bytes loses
  // the central directory, which stands at its end.
  const Case cases[] = {
      {"no sheet1", fake::makeZip({{"xl/worksheets/sheet2.xml", sheetXml("<row><c><v>1</v></c></row>")}}),
       "xlsx 无数据行"},
      {"sheet1 outside a folder", fake::makeZip({{"worksheets/sheet1.xml", sheetXml("<row><c><v>1</v></c></row>")}}),
       "xlsx 无数据行"},
      {"no row", book(""), "xlsx 无数据行"},
      {"rows outside sheetData",
       fake::makeZip({{"xl/worksheets/sheet1.xml", std::string("<worksheet ") + kNs + "><row><c><v>1</v></c></row></worksheet>"}}),
       "xlsx 无数据行"},
      {"empty archive", fake::makeZip({}), "xlsx 无数据行"},
      {"a sheet that is not XML", fake::makeZip({{"xl/worksheets/sheet1.xml", "<worksheet><sheetData><row>"}}),
       "解析 xlsx 部件 xl/worksheets/sheet1.xml 失败: "},
      {"not a ZIP archive", "<!DOCTYPE html><html><body>系统繁忙</body></html>", "打开 xlsx 失败: "},
      {"no bytes", "", "xlsx 无数据行"},
      {"a cut archive", book("<row><c><v>1</v></c></row>").substr(0, 60), "打开 xlsx 失败: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message = errorOf(c.bytes);
    EXPECT_TRUE(message.starts_with(c.error)) << message;
  }
}

TEST(XlsxReader, APartBeyondTheCapIsRefusedWhateverTheArchiveRecords) {
  // 4 MiB of one repeated row compress to a few KiB.
  std::string rows;
  while (rows.size() < (4u << 20)) rows += "<row><c><v>0</v></c></row>";
  const std::string bomb = book(rows);
  // Makes sure the input really is small when packed, so that only the unpacked size can trigger
  // the refusal.
  ASSERT_LT(bomb.size(), 64u << 10);
  XlsxLimits small;
  small.maxPartBytes = 1u << 20;
  const std::string refused = "xlsx 部件 xl/worksheets/sheet1.xml 解压后超过 1048576 字节，已放弃";
  EXPECT_EQ(errorOf(bomb, small), refused);
  // With 8 MiB allowed the same archive parses, which shows that the cap caused the refusal and
  // not the content.
  XlsxLimits roomy;
  roomy.maxPartBytes = 8u << 20;
  EXPECT_TRUE(parseXlsxSimple(bomb, roomy));

  // The default cap, against a recorded size of 1 GiB: refused before anything is unpacked.
  EXPECT_EQ(errorOf(withRecordedSize(book("<row/>"), "xl/worksheets/sheet1.xml", 1u << 30)),
            "xlsx 部件 xl/worksheets/sheet1.xml 解压后超过 67108864 字节，已放弃");

  // An archive that records a small size for the large stream is stopped by
  // the count of the bytes read.
  EXPECT_EQ(errorOf(withRecordedSize(bomb, "xl/worksheets/sheet1.xml", 100), small), refused);
  // The shared strings are capped as well.
  const std::string sstBomb =
      fake::makeZip({{"xl/sharedStrings.xml", sstXml(rows)}, {"xl/worksheets/sheet1.xml", sheetXml("<row/>")}});
  // Unlike a shared-string part that does not parse, which is passed over, one beyond the cap
  // fails the whole workbook.
  EXPECT_EQ(errorOf(sstBomb, small), "xlsx 部件 xl/sharedStrings.xml 解压后超过 1048576 字节，已放弃");
}

TEST(XlsxReader, GapsThatWouldFillMemoryAreRefused) {
  std::string rows;
  // Each row holds a single cell in the last column, so filling the gap before it makes 16384
  // cells out of a few bytes.
  for (int i = 0; i < 4; ++i) rows += R"(<row><c r="XFD1"><v>1</v></c></row>)";
  XlsxLimits limits;
  // The limit counts filled cells over all rows: three rows make 49152 and fit, the fourth brings
  // 65536 and is refused.
  limits.maxCells = 50000;
  EXPECT_EQ(errorOf(book(rows), limits), "xlsx 单元格超过 50000 个，已放弃");
  // The text is four equal pieces, so three quarters of its length is exactly three whole rows.
  auto three = parseXlsxSimple(book(rows.substr(0, rows.size() / 4 * 3)), limits);
  ASSERT_TRUE(three) << three.error().message;
  ASSERT_EQ(three->size(), 3u);
  EXPECT_EQ(three->front().size(), 16384u);
  EXPECT_EQ(three->front().back(), "1");
}

}  // namespace
}  // namespace lv::funddata
