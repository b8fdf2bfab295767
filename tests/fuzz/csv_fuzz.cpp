// The strict CSV reader under every stored table and list file. A table it
// reads must come back through the writer and the reader again, unchanged
// but for CRLF inside a quoted field, which reading always makes LF.
#include <cstdio>
#include <cstdlib>

#include "common/csv.h"
#include "fuzz/fuzz.h"
#include "fuzz/seeds.h"

namespace lv::fuzz {

Harness lvFuzzHarness() {
  Harness h;
  h.run = [](std::string_view in) {
    for (bool variable : {false, true}) {
      auto table = parseCsv(in, CsvReadOptions{variable});
      if (!table) continue;
      // Blank lines are skipped on reading, so a record of one empty field
      // cannot come back; every other table must.
      bool blankRecord = false;
      for (const auto& r : *table) blankRecord = blankRecord || (r.size() == 1 && r[0].empty());
      if (blankRecord) continue;
      auto again = parseCsv(formatCsv(*table), CsvReadOptions{variable});
      CsvTable want = *table;
      for (auto& record : want) {
        for (auto& field : record) {
          std::string lf;
          for (std::size_t i = 0; i < field.size(); ++i)
            if (!(field[i] == '\r' && i + 1 < field.size() && field[i + 1] == '\n')) lf += field[i];
          field = std::move(lf);
        }
      }
      if (!again || *again != want) {
        std::fprintf(stderr, "csv: a table read did not survive writing and reading again\n");
        std::abort();
      }
    }
  };
  h.seeds = [] {
    return std::vector<std::string>{seedFile("hqdata/index/indexlist.csv"), seedFile("hqdata/etf/etflist.csv"),
                                    "a,\"b,\"\"c\"\"\",d\r\n1,2,3\n\n4,\"5\n6\",7\n", "x\n"};
  };
  h.dictionary = {"\"", "\"\"", ",", "\r\n", "\n"};
  return h;
}

}  // namespace lv::fuzz
