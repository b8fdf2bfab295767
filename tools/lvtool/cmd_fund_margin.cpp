// lvtool fund-margin: one margin update of a quote root's fund-data folder up
// to an end date, against the real report service or the one --margin-url
// names, and a JSON summary of what the tables hold afterwards. Failed days
// go to standard error as they happen. No done marker is written: that is
// the background synchronisation's decision.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "app/funddata/fund_dates.h"
#include "app/funddata/margin.h"
#include "common/file.h"
#include "common/json.h"
#include "lvtool/lvtool.h"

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
  auto root = lvtool::flagValue(args, "--root");
  auto endArg = lvtool::flagValue(args, "--end");
  if (!root || !endArg) {
    std::fprintf(stderr, "usage: lvtool %s\n", kUsage);
    return 2;
  }
  const std::string end = fd::normalizeDate8(*endArg);
  if (fd::weekdayOf(end) < 0) {
    std::fprintf(stderr, "--end: not a YYYYMMDD date: %s\n", endArg->c_str());
    return 2;
  }
  fd::FundFetchEnv env;
  if (auto url = lvtool::flagValue(args, "--margin-url")) env.endpoints.marginReportBase = *url;
  auto diagMu = std::make_shared<std::mutex>();
  env.diag = [diagMu](const std::string& line) {
    std::lock_guard lock(*diagMu);
    std::fprintf(stderr, "%s\n", line.c_str());
  };

  const fs::path folder = fd::fundDataFolder(*root);
  if (auto st = lv::makeDirs(folder); !st) {
    std::fprintf(stderr, "%s\n", st.error().message.c_str());
    return 1;
  }
  const fd::MarginUpdateResult result = fd::updateMarginData(folder, end, env);

  lv::ordered_json out;
  out["end"] = end;
  out["pools_loaded"] = result.poolsLoaded;
  out["ok"] = result.status.has_value();
  out["error"] = result.status ? "" : result.status.error().message;
  out["market"] = tableSummary(folder / fd::kMarginMarketTable);
  lv::ordered_json sectors = lv::ordered_json::object();
  if (auto pools = fd::loadMarginSectorPools(*root)) {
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
