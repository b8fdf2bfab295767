// xlsx workbooks written the way spreadsheet programs write them, for the
// Shenzhen fake and the reader's tests: a shared-string table, inline
// strings, numbers, cell references, cells left out where a row has no
// value, and optionally a namespace prefix on every element.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace lv::fake {

enum class XlsxCellKind {
  shared,     // t="s", the text goes to the shared-string table
  inlineStr,  // t="inlineStr" with <is><t>
  str,        // t="str", a formula's text result in <v>
  number,     // no t, the text in <v>
  omitted,    // no <c> element at all: the column stays empty
};

struct XlsxCellValue {
  std::string text;
  XlsxCellKind kind = XlsxCellKind::shared;
};

struct XlsxWorkbook {
  std::vector<std::vector<XlsxCellValue>> rows;
  // Element prefix of the sheet and the shared strings ("x" writes <x:row>
  // and so on); "" for the default namespace.
  std::string prefix;
  // Cell references (r="B2") on every written cell; without them a reader
  // can only count cells.
  bool references = true;
};

// The XML of the sheet and of the shared-string table.
std::string xlsxSheetXml(const XlsxWorkbook& book);
std::string xlsxSharedStringsXml(const XlsxWorkbook& book);
// Every part of a minimal workbook, sheet and shared strings included.
std::vector<std::pair<std::string, std::string>> xlsxParts(const XlsxWorkbook& book);
// The workbook as ZIP bytes.
std::string xlsxBytes(const XlsxWorkbook& book);
// A column's letters: 0 "A", 25 "Z", 26 "AA".
std::string xlsxColumnName(int column);

}  // namespace lv::fake
