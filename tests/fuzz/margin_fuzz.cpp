// Replies of the margin report service: pages of per-stock records.
#include "app/funddata/margin.h"
#include "fuzz/fuzz.h"

namespace lv::fuzz {

// Decodes a reply and, when that succeeds, aggregates its rows, so odd values the decoder lets
// through also reach the sums.
Harness lvFuzzHarness() {
  Harness h;
  h.run = [](std::string_view in) {
    auto reply = funddata::decodeMarginReply(in);
    if (!reply) return;
    std::vector<funddata::marginStockRow> rows = reply->records;
    (void)funddata::aggregateMarginStocks(rows, {});
  };
  // Amounts appear as numbers, as quoted text and as null, and one record is itself null; the
  // other seeds have a null result and a bare null.
  h.seeds = [] {
    return std::vector<std::string>{
        R"({"result":{"count":3,"pages":1,"data":[{"DATE":"2026-12-18 00:00:00","SCODE":"600000","RZYE":1.5e9,"RZMRE":"2.5e7","RZCHE":null},{"SCODE":"000001","RZYE":"12345.67","RZMRE":0,"RZCHE":1},null]},"success":true,"code":0})",
        R"({"result":null,"success":false,"message":"返回数据为空","code":9201})", "null"};
  };
  h.dictionary = {"\"result\"", "\"data\"", "\"count\"", "\"SCODE\"", "\"RZYE\"", "\"RZMRE\"", "\"RZCHE\"", "null",
                  "\"1e400\"", "1e308", "-0"};
  return h;
}

}  // namespace lv::fuzz
