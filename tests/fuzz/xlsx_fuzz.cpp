// The Shenzhen exchange's report download: an xlsx workbook (a ZIP of XML
// parts), read into rows and then into fund shares.
#include "app/funddata/etf_share.h"
#include "app/funddata/xlsx.h"
#include "fakes/fake_xlsx.h"
#include "fuzz/fuzz.h"

namespace lv::fuzz {

Harness lvFuzzHarness() {
  Harness h;
  h.run = [](std::string_view in) {
    auto rows = funddata::parseXlsxSimple(in);
    if (rows) (void)funddata::szseItemsFromRows(*rows);
  };
  h.seeds = [] {
    using fake::XlsxCellKind;
    fake::XlsxWorkbook book;
    book.rows = {{{"基金代码"}, {"基金简称"}, {"基金份额"}, {"日期"}},
                 {{"159915"}, {"创业板ETF"}, {"12,345,678.00", XlsxCellKind::number}, {"2026-12-18", XlsxCellKind::str}},
                 {{"159919", XlsxCellKind::inlineStr}, {"", XlsxCellKind::omitted}, {"8765.5", XlsxCellKind::number},
                  {"2026-12-17"}}};
    const fake::XlsxWorkbook prefixed{book.rows, std::string(1, 'x'), false};
    return std::vector<std::string>{fake::xlsxBytes(book), fake::xlsxBytes(prefixed)};
  };
  h.dictionary = {"PK\x03\x04", "<row", "<c ", " r=\"", " t=\"s\"", " t=\"inlineStr\"", "<v>", "</v>", "<si>", "<t>",
                  "xl/worksheets/sheet1.xml", "xl/sharedStrings.xml", "&amp;", "&#", "<![CDATA["};
  return h;
}

}  // namespace lv::fuzz
