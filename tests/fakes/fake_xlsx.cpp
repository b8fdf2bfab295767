/*
 * Turns a grid of cell descriptions into the bytes of a one-sheet xlsx package. The sheet and the
 * shared-string table are written as separate XML parts, each from its own pass over the same
 * rows. They agree because both passes number the texts by first use, row by row, so the workbook
 * must not change between the two calls. The remaining parts are fixed text that links those two
 * together, and the ZIP writer packs them all in the order listed.
 */
#include "fakes/fake_xlsx.h"

#include <map>

#include "fakes/fake_zip.h"

namespace lv::fake {

namespace {

// Root namespace of the workbook, sheet and shared strings. A prefix changes how the elements are
// spelled, not this URI.
constexpr const char* kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// Works character by character, so an ampersand it has just written is not escaped again: a&<b
// becomes a&amp;&lt;b. UTF-8 bytes pass through unchanged.
std::string escapeXml(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The shared strings in order of first use, and each text's index.
struct SharedTable {
  // A text's position here is the number written into the cells that use it, so entries may only
  // be appended.
  std::vector<std::string> texts;
  std::map<std::string, int> index;
  int count = 0;  // uses, as the part's count attribute says
};

// Cells A, B, A of kind shared give texts {A, B}, indexes A=0 and B=1, and a count of 3. Other
// kinds neither count nor take an index.
SharedTable sharedTable(const XlsxWorkbook& book) {
  SharedTable t;
  for (const auto& row : book.rows)
    for (const auto& c : row) {
      if (c.kind != XlsxCellKind::shared) continue;
      ++t.count;
      // The size is taken before the text is appended, so it is the position the text will get.
      // For a repeated text emplace inserts nothing and the first index stays.
      if (t.index.emplace(c.text, static_cast<int>(t.texts.size())).second) t.texts.push_back(c.text);
    }
  return t;
}

std::string tag(const XlsxWorkbook& book, const char* name) {
  return book.prefix.empty() ? std::string(name) : book.prefix + ":" + name;
}

// Starts with a space because it is appended directly to the root element's name.
std::string rootAttrs(const XlsxWorkbook& book) {
  return book.prefix.empty() ? std::string(" xmlns=\"") + kMainNs + "\""
                             : " xmlns:" + book.prefix + "=\"" + kMainNs + "\"";
}

}  // namespace

// Letters are digits from 1 to 26 with no zero, hence the n - 1 in each step. Column 27 starts as
// n = 28: 27 % 26 gives B, then n = 1 gives A in front, so "AB". A negative column gives an empty
// string.
std::string xlsxColumnName(int column) {
  std::string out;
  for (int n = column + 1; n > 0; n = (n - 1) / 26) out.insert(out.begin(), static_cast<char>('A' + (n - 1) % 26));
  return out;
}

std::string xlsxSheetXml(const XlsxWorkbook& book) {
  const SharedTable shared = sharedTable(book);
  auto t = [&](const char* name) { return tag(book, name); };
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
  x += "<" + t("worksheet") + rootAttrs(book) + "><" + t("sheetData") + ">";
  for (std::size_t r = 0; r < book.rows.size(); ++r) {
    const std::string rowNumber = std::to_string(r + 1);
    x += "<" + t("row") + " r=\"" + rowNumber + "\">";
    for (std::size_t col = 0; col < book.rows[r].size(); ++col) {
      const XlsxCellValue& c = book.rows[r][col];
      // The column still advances, so with references on, a gap in the second column of row 1
      // leaves A1 followed by C1.
      if (c.kind == XlsxCellKind::omitted) continue;
      x += "<" + t("c");
      if (book.references) x += " r=\"" + xlsxColumnName(static_cast<int>(col)) + rowNumber + "\"";
      // The cell's start tag is still open here; each written kind adds its type attribute, if it
      // has one, and closes the tag.
      switch (c.kind) {
        case XlsxCellKind::shared:
          x += " t=\"s\"><" + t("v") + ">" + std::to_string(shared.index.at(c.text)) + "</" + t("v") + ">";
          break;
        case XlsxCellKind::inlineStr:
          x += " t=\"inlineStr\"><" + t("is") + "><" + t("t") + ">" + escapeXml(c.text) + "</" + t("t") + "></" +
               t("is") + ">";
          break;
        case XlsxCellKind::str:
          // The formula is the same for every such cell; the text under test is the stored result
          // after it.
          x += " t=\"str\"><" + t("f") + ">A1</" + t("f") + "><" + t("v") + ">" + escapeXml(c.text) + "</" + t("v") +
               ">";
          break;
        case XlsxCellKind::number:
          // The text is not parsed or reformatted, so a test decides exactly how the number is
          // spelled.
          x += "><" + t("v") + ">" + escapeXml(c.text) + "</" + t("v") + ">";
          break;
        case XlsxCellKind::omitted:
          break;
      }
      x += "</" + t("c") + ">";
    }
    x += "</" + t("row") + ">";
  }
  x += "</" + t("sheetData") + "></" + t("worksheet") + ">";
  return x;
}

std::string xlsxSharedStringsXml(const XlsxWorkbook& book) {
  const SharedTable shared = sharedTable(book);
  auto t = [&](const char* name) { return tag(book, name); };
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
  // count is the number of cells using the table and uniqueCount the number of entries: 3 and 2
  // for A, B, A.
  x += "<" + t("sst") + rootAttrs(book) + " count=\"" + std::to_string(shared.count) + "\" uniqueCount=\"" +
       std::to_string(shared.texts.size()) + "\">";
  for (const auto& s : shared.texts) {
    x += "<" + t("si") + "><" + t("t");
    // Marks outer spaces as significant, so that a reader does not trim them. The empty check must
    // come first, since front() and back() need a character.
    if (!s.empty() && (s.front() == ' ' || s.back() == ' ')) x += " xml:space=\"preserve\"";
    x += ">" + escapeXml(s) + "</" + t("t") + "></" + t("si") + ">";
  }
  x += "</" + t("sst") + ">";
  return x;
}

// The prefix reaches only the sheet and shared strings. The shared-string part is present even
// with no entries, because the content types and the workbook's relationships both name it.
std::vector<std::pair<std::string, std::string>> xlsxParts(const XlsxWorkbook& book) {
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
  return {
      {"[Content_Types].xml",
       head +
           "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
           "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
           "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
           "<Override PartName=\"/xl/workbook.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
           "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
           "<Override PartName=\"/xl/sharedStrings.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>"
           "</Types>"},
      {"_rels/.rels",
       head +
           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
           "<Relationship Id=\"rId1\" "
           "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
           "Target=\"xl/workbook.xml\"/></Relationships>"},
      {"xl/workbook.xml", head + "<workbook xmlns=\"" + kMainNs +
                              "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                              "<sheets><sheet name=\"基金规模\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       head +
           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
           "<Relationship Id=\"rId1\" "
           "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
           "Target=\"worksheets/sheet1.xml\"/>"
           "<Relationship Id=\"rId2\" "
           "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" "
           "Target=\"sharedStrings.xml\"/></Relationships>"},
      {"xl/sharedStrings.xml", xlsxSharedStringsXml(book)},
      {"xl/worksheets/sheet1.xml", xlsxSheetXml(book)},
  };
}

std::string xlsxBytes(const XlsxWorkbook& book) { return makeZip(xlsxParts(book)); }

}  // namespace lv::fake
