// Replies of the Shanghai exchange's fund-scale query.
#include "app/funddata/etf_share.h"
#include "fuzz/fuzz.h"

namespace lv::fuzz {

// Passes each input to decodeSseScaleReply and drops the result, so only a crash or hang can show
// a fault; the seeds mix text, number, null and missing fields.
Harness lvFuzzHarness() {
  Harness h;
  h.run = [](std::string_view in) { (void)funddata::decodeSseScaleReply(in); };
  h.seeds = [] {
    return std::vector<std::string>{
        R"({"result":[{"SEC_CODE":"510300","TOT_VOL":"123456.78","STAT_DATE":"2026-12-18"},{"SEC_CODE":"588000","TOT_VOL":9876},{"TOT_VOL":1},{"SEC_CODE":"510050","TOT_VOL":null}],"success":"true"})",
        R"({"result":null})", R"({"pageHelp":{"total":0}})"};
  };
  // "1e400" is a number text beyond the range of a double.
  h.dictionary = {"\"result\"", "\"SEC_CODE\"", "\"TOT_VOL\"", "null", "\"1e400\"", "-0", "[", "{"};
  return h;
}

}  // namespace lv::fuzz
