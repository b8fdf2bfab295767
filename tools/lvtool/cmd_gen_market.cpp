// lvtool gen market: runs the market generator over a quote folder and prints
// the result records as a JSON array. Progress lines go to standard error so
// standard output holds only the JSON.
#include <cstdio>
#include <string>

#include "common/date.h"
#include "common/json.h"
#include "core/config/config.h"
#include "core/data/reader.h"
#include "core/dataobfuscator/rfx1.h"
#include "core/factor/market_factor.h"
#include "core/models/models_json.h"
#include "lvtool/lvtool.h"

namespace {

int genMarket(const lvtool::Args& args) {
  auto hq = lvtool::flagValue(args, "--hq");
  auto out = lvtool::flagValue(args, "--out");
  if (!hq || !out) {
    std::fprintf(stderr, "usage: lvtool gen market --hq HQ --out OUT [--encrypt] [--today YYYY-MM-DD]\n");
    return 2;
  }
  auto clock = lvtool::generatorClockFromArgs(args);
  if (!clock) return 2;
  lvtool::progressToStderr();
  lv::obf::SetEncryptOutput(lvtool::hasFlag(args, "--encrypt"));

  const lv::config::Config cfg = lv::config::DefaultConfig();
  lv::data::Reader reader(*hq);
  lv::factor::MarketFactorGenerator gen(reader, *out, cfg.DataYears, cfg.LeaderEffectConfig.MinFunding, *clock);
  gen.SetDistortionTrendWindowDays(cfg.DistortionTrendWindowDays);
  auto records = gen.GenerateAllMarketFactors(lv::formatIso(clock->today()));

  lv::ordered_json arr = lv::ordered_json::array();
  for (const auto& r : records) arr.push_back(lv::models::toJson(r));
  return lvtool::printJsonIndented(arr);
}

}  // namespace

LV_TOOL_COMMAND("gen market", "gen market --hq HQ --out OUT [--encrypt] [--today YYYY-MM-DD]", genMarket);
