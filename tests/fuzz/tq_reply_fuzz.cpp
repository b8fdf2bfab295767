// Replies of whatever answers on the terminal's TQ port, through decoding,
// the bar columns, the cut at the allowed date and the write into a quote
// file. What reaches the file must be whole bars the reader takes.
#include <cstdio>
#include <cstdlib>

#include "app/importer/quote_file.h"
#include "app/importer/tq_client.h"
#include "common/file.h"
#include "common/strings.h"
#include "core/data/quote_line.h"
#include "fakes/fake_tq.h"
#include "fuzz/fuzz.h"
#include "fuzz/seeds.h"

namespace lv::fuzz {

// Decodes the input as a TQ reply, takes its bars, drops those after 20261218 and writes the rest
// to a daily and a five-minute file. Both files are then read back, and a data line that
// data::parseLine refuses is printed and aborts the process, which is how the fuzzer learns of it.
// Write results are ignored, because only lines that reached the disk are judged.
Harness lvFuzzHarness() {
  Harness h;
  h.run = [](std::string_view in) {
    static const FixedClock clock(LocalTime{{2026, 12, 18}, 17, 0, 0});
    auto result = importer::tdxDecodeReply(in);
    if (!result) return;
    importer::TdxQuoteMap quotes;
    importer::tdxTakeBars(result->contains("Value") ? (*result)["Value"] : json(), quotes);
    quotes = importer::tdxFilterQuotesTo(std::move(quotes), "20261218");
    const fs::path root = scratchDir() / "hq";
    std::error_code ec;
    // Rows are appended to what a file already holds, so files left by the previous input would
    // make this result depend on the order of inputs.
    fs::remove_all(root, ec);
    for (const auto& [code, quote] : quotes) {
      (void)importer::tdxWriteDaily(root, "index", "000001", "上证指数", quote, clock);
      (void)importer::tdxWriteFiveMin(root, "000001", "上证指数", quote, clock);
    }
    // Daily lines are what the quote reader takes; five-minute lines the
    // same with the time of day as their second field.
    for (bool fiveMin : {false, true}) {
      const fs::path file = fiveMin ? importer::tdxFiveMinPath(root, "000001") : importer::tdxDailyPath(root, "index", "000001");
      const auto lines = split(readFile(file).value_or(""), '\n');
      for (std::size_t i = 2; i < lines.size(); ++i) {
        // A closing line feed splits off one last empty piece; an empty line anywhere else has too
        // few fields and aborts.
        if (lines[i].empty() && i + 1 == lines.size()) break;
        auto fields = split(lines[i], ',');
        bool sound = fields.size() == (fiveMin ? 8u : 7u);
        if (sound && fiveMin) {
          const std::string time = fields[1];
          // Lets through 0935, 09:35 and 09:35:00.
          sound = (time.size() == 4 || time.size() == 5 || time.size() == 8) && time.find_first_not_of("0123456789:") == std::string::npos;
          // Without its time, 2026/12/17,0935,1,2,0.5,1.5,10,1 is a seven-field line like a daily
          // one, so one parser checks both kinds.
          fields.erase(fields.begin() + 1);
        }
        models::MarketData bar;
        if (!sound || !data::parseLine(join(fields, ","), nullptr, bar)) {
          std::fprintf(stderr, "tq_reply: a line the reader refuses was written: %s\n", lines[i].c_str());
          std::abort();
        }
      }
    }
  };
  h.seeds = [] {
    fakes::FakeTq fake;
    if (!fake.loadMarket(seedMarket(), {.fiveMinDays = 2})) return std::vector<std::string>{};
    std::vector<std::string> out;
    for (const char* period : {"1d", "5m"}) {
      json params = {{"stock_list", {"000001.SH", "399001.SZ"}}, {"dividend_type", "none"}, {"period", period},
                     {"start_time", "20261201"}, {"count", -1}, {"type", 1}, {"stock_page_index", 0},
                     {"stock_page_size", 100}};
      json request = {{"id", 1}, {"method", "get_market_data"}, {"params", params}};
      if (auto text = encodeJson(fake.answer(request))) out.push_back(*text);
    }
    // One bar whose prices come both as text and as JSON numbers.
    out.push_back(R"({"result":{"ErrorId":"0","Value":{"000001.SH":{"Date":["20261217"],"Open":["1"],"High":[2],)"
                  R"("Low":[0.5],"Close":[1.5],"Volume":[10],"Amount":[1]}},"has_more":false}})");
    return out;
  };
  h.dictionary = {"\"result\"", "\"Value\"", "\"Date\"", "\"Time\"", "\"Open\"", "\"Close\"", "\"ErrorId\"",
                  "\"has_more\"", "true", "null", "[[[[", "]]]]", "\\n", "\\u0000", "1e400", "\"2026/12/15\""};
  return h;
}

}  // namespace lv::fuzz
