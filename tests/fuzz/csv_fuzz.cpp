// The strict CSV reader under every stored table and list file. A table it
// reads must come back unchanged through the writer and the reader again.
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
      if (!again || *again != *table) {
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
