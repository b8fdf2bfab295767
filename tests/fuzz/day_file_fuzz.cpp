// The terminal's day files and what the import makes of them: every row that
// reaches a quote file must be one the quote reader takes as a bar.
#include <cstdio>
#include <cstdlib>

#include "app/importer/day_import.h"
#include "app/importer/quote_file.h"
#include "common/file.h"
#include "common/strings.h"
#include "core/data/quote_format.h"
#include "fuzz/fuzz.h"
#include "fuzz/seeds.h"

namespace lv::fuzz {

Harness lvFuzzHarness() {
  Harness h;
  h.run = [](std::string_view in) {
    static const FixedClock clock(LocalTime{{2026, 12, 18}, 17, 0, 0});
    const fs::path day = scratchFile("sh000001.day", in);
    const fs::path quote = scratchDir() / "SH#000001.txt";
    std::error_code ec;
    fs::remove(quote, ec);
    for (const char* after : {"", "20250601"}) {
      auto rows = importer::fileDayRows(day, after[0] ? "stock" : "etf", after, "", clock.today());
      if (!rows) continue;
      auto written = importer::tdxAppendLines(quote, "000001 上证指数 前复权", importer::kDailyHeader, rows->lines,
                                              importer::tdxFileLastDate(quote, clock));
      if (!written) continue;
    }
    const std::string text = readFile(quote).value_or("");
    const auto lines = split(text, '\n');
    for (std::size_t i = 2; i < lines.size(); ++i) {
      models::MarketData bar;
      if (lines[i].empty() && i + 1 == lines.size()) break;
      if (!data::parseLine(lines[i], nullptr, bar)) {
        std::fprintf(stderr, "day_file: the import wrote a line the reader refuses: %s\n", lines[i].c_str());
        std::abort();
      }
    }
  };
  h.seeds = [] {
    std::vector<std::string> out = seedFiles("vipdoc/sh/lday", 2, 32 * 200);
    for (auto& s : seedFiles("vipdoc/sz/lday", 1, 32 * 50)) out.push_back(std::move(s));
    return out;
  };
  // Dates and float patterns as a record holds them, little-endian.
  auto le = [](std::uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  h.dictionary = {le(20261218), le(20261219), le(99991231), le(20261399), le(2030010199), le(0x7fc00000) /* NaN */,
                  le(0x7f800000) /* inf */, le(0xffffffff)};
  return h;
}

}  // namespace lv::fuzz
