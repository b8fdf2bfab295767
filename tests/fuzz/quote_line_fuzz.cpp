// Quote-file lines as the reader and the last-date readers take them. The
// fast number path must agree with the general parser on every text.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/importer/quote_file.h"
#include "common/strings.h"
#include "core/data/quote_line.h"
#include "fuzz/fuzz.h"
#include "fuzz/seeds.h"

namespace lv::fuzz {

// Splits the input into lines and parses each with the last accepted bar as context, as in a file
// read from top to bottom. On the way it compares the two number parsers, and at the end it gives
// the whole input to the last-date readers as a file.
Harness lvFuzzHarness() {
  Harness h;
  h.run = [](std::string_view in) {
    models::MarketData previous, bar;
    bool have = false;
    std::size_t at = 0;
    // The <= also runs the text after the last newline, even when empty: "a\n" gives the lines "a"
    // and "", and empty input gives one empty line.
    while (at <= in.size()) {
      std::size_t end = in.find('\n', at);
      if (end == std::string_view::npos) end = in.size();
      const std::string_view line = in.substr(at, end - at);
      if (data::parseLine(line, have ? &previous : nullptr, bar)) {
        previous = bar;
        have = true;
      }
      (void)data::isValidDate(line);
      // With no comma, find returns npos and both entries are the whole line.
      for (std::string_view field : {line.substr(0, line.find(',')), line}) {
        const auto fast = data::parseQuoteNumber(field);
        const auto slow = parseFiniteDouble(field);
        // Comparing bytes tells -0 from 0, which == would not.
        if (fast.has_value() != slow.has_value() ||
            (fast && std::memcmp(&*fast, &*slow, sizeof(double)) != 0)) {
          std::fprintf(stderr, "quote_line: the number paths disagree\n");
          std::abort();
        }
      }
      at = end + 1;
    }
    // These readers take a path, so the bytes go to disk first.
    const fs::path file = scratchFile("quote.txt", in);
    (void)importer::tdxFileLastDate(file);
    (void)importer::tdxFileLastDateTime(file);
  };
  h.seeds = [] {
    std::vector<std::string> out = seedFiles("hqdata/index/daily", 2, 4000);
    for (auto& s : seedFiles("hqdata/stock/daily", 2, 2000)) out.push_back(std::move(s));
    out.push_back("2024/01/05,10,11,9,10.5,1000\n20240105 10 11 9 10.5 1000 2.5e8\n");
    out.push_back("2024/01/05,0930,1,2,0.5,1,100,1000\n2024/01/05,14:55,1,2,0.5,1,100,1000\n");
    return out;
  };
  h.dictionary = {"2024/01/05", "20240105", "2024-01-05", ",", "\t", " ", "1e308", "-", ".", "\xef\xbb\xbf"};
  return h;
}

}  // namespace lv::fuzz
