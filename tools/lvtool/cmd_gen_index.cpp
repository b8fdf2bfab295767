// lvtool gen index: runs the index generator over a quote folder and prints
// the result records as a JSON array. Progress lines go to standard error so
// standard output holds only the JSON.
#include <cstdio>
#include <string>

#include "common/json.h"
#include "core/config/config.h"
#include "core/data/reader.h"
#include "core/dataobfuscator/rfx1.h"
#include "core/factor/index_factor.h"
#include "core/models/models_json.h"
#include "lvtool/lvtool.h"

namespace {

int genIndex(const lvtool::Args& args) {
  auto setup = lvtool::genSetup(args, "lvtool gen index --hq HQ --out OUT [--encrypt] [--today YYYY-MM-DD]");
  if (!setup) return 2;
  const auto& clock = setup->clock;

  const lv::config::Config cfg = lv::config::DefaultConfig();
  lv::data::Reader reader(setup->hq);
  lv::factor::IndexFactorGenerator gen(reader, setup->out, cfg.DataYears, *clock);
  gen.SetWaveBandConfirmDays(cfg.WaveBandConfirmDays);
  auto records = gen.GenerateAll();
  if (!records) {
    std::fprintf(stderr, "%s\n", records.error().message.c_str());
    return 1;
  }

  lv::ordered_json arr = lv::ordered_json::array();
  for (const auto& r : *records) arr.push_back(lv::models::toJson(r));
  return lvtool::printJsonIndented(arr);
}

}  // namespace

LV_TOOL_COMMAND("gen index", "gen index --hq HQ --out OUT [--encrypt] [--today YYYY-MM-DD]", genIndex);
