// RFX1 containers as they come from disk: factor tables and generated
// configuration files. Whatever the bytes, the decoder returns a table or an
// error; a table it returns is one the writer can store again.
#include "common/csv.h"
#include "common/strings.h"
#include "core/dataobfuscator/rfx1.h"
#include "fuzz/fuzz.h"
#include "fuzz/seeds.h"

namespace lv::fuzz {

Harness lvFuzzHarness() {
  Harness h;
  h.run = [](std::string_view in) {
    if (auto table = obf::DecryptDATBytes(in)) {
      std::string csv;
      for (const auto& row : table->records) appendCsvRecord(csv, row);
      (void)obf::SimpleEncryptCSVData(csv, table->sourceName);
    }
    (void)obf::SimpleDecryptJSONConfig(in);
  };
  h.seeds = [] {
    std::vector<std::string> out;
    const std::string quotes = seedFiles("hqdata/index/daily", 1, 8000).at(0);
    // A quote file's data lines as a small table, with a quoted field.
    std::string csv = "date,open,high,low,close,volume,amount,note\n";
    const auto lines = split(quotes, '\n');
    for (std::size_t i = 2; i < lines.size() && i < 42; ++i) {
      if (!lines[i].empty()) csv += lines[i] + ",\"区间, " + std::to_string(i) + "\"\n";
    }
    if (auto c = obf::SimpleEncryptCSVData(csv, "index_fuzz_table.csv")) out.push_back(*c);
    if (auto c = obf::SimpleEncryptCSVData("a\n", "a.csv")) out.push_back(*c);
    out.push_back(obf::SimpleEncryptJSONConfig(R"({"groups":[{"name":"指数","items":[]}]})"));
    return out;
  };
  h.dictionary = {"RFX1", std::string("\0\0\0\0", 4), std::string("\xff\xff\xff\xff", 4)};
  return h;
}

}  // namespace lv::fuzz
