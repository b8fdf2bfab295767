// The little of an xlsx workbook that the Shenzhen ETF report needs: the rows
// of the first sheet as texts, with shared strings resolved. Only two parts
// of the archive are read, an entry ending in "/sharedStrings.xml" and one
// ending in "/worksheets/sheet1.xml"; XML elements and attributes are matched
// by their local names, so a namespace prefix ("x:row") changes nothing.
//
// The workbook comes from a web service, so nothing in it is trusted: each
// part is unpacked only up to a size cap (checked against the archive's own
// record and again while reading, which may lie), and the rows as laid out,
// gaps included, only up to a cell cap.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace lv::funddata {

// A `c` element of a sheet row: `r` and `t` attributes, the text of its `v`
// element and of its `is`/`t` element.
struct xlsxCell {
  std::string Ref;
  std::string Type;
  std::string V;
  std::string Inline;
};
struct xlsxRow {
  std::vector<xlsxCell> Cells;
};
// The `row` elements of the sheet's `sheetData`, in document order.
struct xlsxSheet {
  std::vector<xlsxRow> Rows;
};
// A shared string: the text of the `t` element directly inside its `si`.
// Rich text (runs in `r` elements) is not read and gives "".
struct xlsxSI {
  std::string Text;
};
struct xlsxSST {
  std::vector<xlsxSI> Items;
};

// No sheet of the report comes near these.
inline constexpr std::size_t kXlsxMaxPartBytes = 64u << 20;
inline constexpr std::size_t kXlsxMaxCells = 8u << 20;

struct XlsxLimits {
  std::size_t maxPartBytes = kXlsxMaxPartBytes;  // unpacked, per part read
  std::size_t maxCells = kXlsxMaxCells;          // all rows, gaps filled
};

// The zero-based column of a cell reference ("A1" 0, "Z9" 25, "AA10" 26, up
// to "XFD…" 16383): upper-case letters then digits and nothing else. -1 for
// anything else.
int xlsxColumnIndex(std::string_view ref);

// Every row of the first sheet as texts. A cell goes to the column its `r`
// names, the cells a writer left out becoming ""; a cell without a usable
// `r` takes the column after the one before it. A row ends at its last cell,
// so rows may differ in length (an empty row is an empty list).
//
// A cell's text by its `t`: "s" the shared string its `v` indexes (from 0;
// "" when `v` is not a decimal integer or indexes nothing), "str" its `v`,
// "inlineStr" its inline text, anything else the inline text when there is
// one, else `v`.
//
// Fails on bytes that are not a ZIP archive, a part that cannot be read or
// unpacks beyond the cap, a sheet that is not well-formed XML, too many
// cells, and with "xlsx 无数据行" when the sheet is missing or has no row. A
// shared-string part that does not parse is passed over.
Result<std::vector<std::vector<std::string>>> parseXlsxSimple(std::string_view bytes, const XlsxLimits& limits = {});

}  // namespace lv::funddata
