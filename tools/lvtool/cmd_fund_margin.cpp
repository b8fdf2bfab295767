// lvtool fund-margin: one margin update of a quote root's fund-data folder up
// to an end date, against the real report service or the one --margin-url
// names, and a JSON summary of what the tables hold afterwards. Failed days
// go to standard error as they happen. No done marker is written: that is
// the background synchronisation's decision.
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/funddata/margin.h"
#include "common/json.h"
#include "lvtool/fund_tool.h"

namespace {

namespace fs = std::filesystem;
namespace fd = lv::funddata;

constexpr const char* kUsage = "fund-margin --root HQDATA --end YYYYMMDD [--margin-url URL]";

lv::ordered_json tableSummary(const fs::path& plain) {
  lv::ordered_json out;
  auto rows = fd::readMarginCSV(plain);
  if (!rows) {
    out["error"] = rows.error().message;
    return out;
  }
  out["rows"] = rows->size();
  out["first"] = rows->empty() ? "" : rows->front().Date;
  out["last"] = rows->empty() ? "" : rows->back().Date;
  return out;
}

}  // namespace

LV_TOOL_COMMAND("fund-margin", kUsage, [](const lvtool::Args& args) {
  int exitCode = 0;
  auto setup = lvtool::fundSetup(args, kUsage, exitCode);
  if (!setup) return exitCode;
  auto& [root, end, folder, env] = *setup;
  if (auto url = lvtool::flagValue(args, "--margin-url")) env.endpoints.marginReportBase = *url;

  const fd::MarginUpdateResult result = fd::updateMarginData(folder, end, env);

  lv::ordered_json out;
  out["end"] = end;
  out["pools_loaded"] = result.poolsLoaded;
  out["ok"] = result.status.has_value();
  out["error"] = result.status ? "" : result.status.error().message;
  out["market"] = tableSummary(folder / fd::kMarginMarketTable);
  lv::ordered_json sectors = lv::ordered_json::object();
  if (auto pools = fd::loadMarginSectorPools(root)) {
    for (const auto& p : *pools)
      if (auto path = fd::namedTablePath(folder, fd::kMarginSectorPrefix, p.Name)) sectors[p.Name] = tableSummary(*path);
  }
  out["sectors"] = std::move(sectors);
  auto text = lv::encodeJsonIndented(out);
  if (!text) {
    std::fprintf(stderr, "%s\n", text.error().message.c_str());
    return 1;
  }
  std::fwrite(text->data(), 1, text->size(), stdout);
  std::fputc('\n', stdout);
  return result.status ? 0 : 1;
});
