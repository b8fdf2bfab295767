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
  auto setup = lvtool::genSetup(args, "lvtool gen market --hq HQ --out OUT [--encrypt] [--today YYYY-MM-DD]");
  if (!setup) return 2;
  const auto& clock = setup->clock;

  const lv::config::Config cfg = lv::config::DefaultConfig();
  lv::data::Reader reader(setup->hq);
  lv::factor::MarketFactorGenerator gen(reader, setup->out, cfg.DataYears, cfg.LeaderEffectConfig.MinFunding, *clock);
  gen.SetDistortionTrendWindowDays(cfg.DistortionTrendWindowDays);
  auto records = gen.GenerateAllMarketFactors(lv::formatIso(clock->today()));

  lv::ordered_json arr = lv::ordered_json::array();
  for (const auto& r : records) arr.push_back(lv::models::toJson(r));
  return lvtool::printJsonIndented(arr);
}

}  // namespace

LV_TOOL_COMMAND("gen market", "gen market --hq HQ --out OUT [--encrypt] [--today YYYY-MM-DD]", genMarket);
