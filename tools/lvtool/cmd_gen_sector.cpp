// lvtool gen pools / gen sector: builds the sector pools into a pool folder,
// or computes the pool tables and the deviation summary from one, and prints
// the summary as JSON. Progress lines go to standard error so standard output
// holds only the JSON.
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/json.h"
#include "common/strings.h"
#include "core/config/config.h"
#include "core/data/reader.h"
#include "core/dataobfuscator/rfx1.h"
#include "core/factor/sector_factor.h"
#include "core/models/models_json.h"
#include "core/dataobfuscator/pool_store.h"
#include "lvtool/lvtool.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kPoolsUsage = "gen pools --hq HQ --pooldir DIR [--count N] [--today YYYY-MM-DD]";
constexpr const char* kSectorUsage = "gen sector --hq HQ --pooldir DIR --out OUT [--encrypt] [--today YYYY-MM-DD]";

}  // namespace

LV_TOOL_COMMAND("gen pools", kPoolsUsage, [](const lvtool::Args& args) {
  auto hq = lvtool::flagValue(args, "--hq");
  auto poolDir = lvtool::flagValue(args, "--pooldir");
  if (!hq || !poolDir) {
    std::fprintf(stderr, "usage: lvtool %s\n", kPoolsUsage);
    return 2;
  }
  int count = lv::config::PoolCount();
  if (auto c = lvtool::flagValue(args, "--count")) {
    auto v = lv::parseInt(*c);
    if (!v) {
      std::fprintf(stderr, "--count: not an integer: %s\n", c->c_str());
      return 2;
    }
    count = static_cast<int>(*v);
  }
  auto clock = lvtool::generatorClockFromArgs(args);
  if (!clock) return 2;
  lvtool::progressToStderr();

  // The pool folder normally is <output root>/sector/pool; the output root
  // only matters here as one of the places the category mapping is looked for.
  fs::path outputRoot = (fs::path(*poolDir) / ".." / "..").lexically_normal();
  const lv::config::Config cfg = lv::config::DefaultConfig();
  lv::data::Reader reader(*hq);
  lv::factor::SectorFactorGenerator gen(reader, outputRoot, cfg.DataYears, cfg.SectorConfig.TopSectorsCount, *clock);
  gen.SetPoolDir(*poolDir);
  auto pools = gen.RefreshSectorPools(count);
  if (!pools) {
    std::fprintf(stderr, "%s\n", pools.error().message.c_str());
    return 1;
  }
  // As after every refresh in the program: the checksum list blesses exactly
  // the tables just written.
  if (auto st = lv::obf::SavePoolChecksums(*poolDir); !st) {
    std::fprintf(stderr, "%s\n", st.error().message.c_str());
    return 1;
  }
  lv::ordered_json out;
  out["count"] = pools->size();
  out["pools"] = lv::ordered_json::array();
  for (const auto& p : *pools) out["pools"].push_back(lv::models::toJson(p));
  return lvtool::printJsonIndented(out);
});

LV_TOOL_COMMAND("gen sector", kSectorUsage, [](const lvtool::Args& args) {
  auto hq = lvtool::flagValue(args, "--hq");
  auto poolDir = lvtool::flagValue(args, "--pooldir");
  auto out = lvtool::flagValue(args, "--out");
  if (!hq || !poolDir || !out) {
    std::fprintf(stderr, "usage: lvtool %s\n", kSectorUsage);
    return 2;
  }
  auto clock = lvtool::generatorClockFromArgs(args);
  if (!clock) return 2;
  lvtool::progressToStderr();
  lv::obf::SetEncryptOutput(lvtool::hasFlag(args, "--encrypt"));

  const lv::config::Config cfg = lv::config::DefaultConfig();
  lv::data::Reader reader(*hq);
  lv::factor::SectorFactorGenerator gen(reader, *out, cfg.DataYears, cfg.SectorConfig.TopSectorsCount, *clock);
  gen.SetTrendQualityWeight(cfg.TrendQualityWeight);
  gen.SetTrendQualityThreshold(cfg.TrendQualityThreshold);
  gen.SetPoolDir(*poolDir);
  auto result = gen.GenerateFactorsFromExistingPools();
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().message.c_str());
    return 1;
  }
  return lvtool::printJsonIndented(lv::factor::toJson(*result));
});
