// lvtool fund-splits: the rebuild that follows a successful ETF share step,
// by hand: the splits found in the share table of a quote root's fund-data
// folder, the split table and the per-industry share tables written from
// them, and a JSON summary. It fetches nothing.
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/funddata/etf_splits.h"
#include "common/json.h"
#include "lvtool/lvtool.h"

namespace {

namespace fs = std::filesystem;
namespace fd = lv::funddata;

constexpr const char* kUsage = "fund-splits --root HQDATA";

}  // namespace

LV_TOOL_COMMAND("fund-splits", kUsage, [](const lvtool::Args& args) {
  auto root = lvtool::flagValue(args, "--root");
  if (!root) {
    std::fprintf(stderr, "usage: lvtool %s\n", kUsage);
    return 2;
  }
  const fs::path folder = fd::fundDataFolder(*root);
  const fd::EtfShareSectorReport report = fd::buildEtfShareSectorFiles(folder);

  lv::ordered_json out;
  out["ok"] = report.stopped.empty() && report.eventsError.empty() && report.failures.empty();
  out["stopped"] = report.stopped;
  lv::ordered_json events = lv::ordered_json::array();
  for (const auto& e : report.events) {
    lv::ordered_json j;
    j["date"] = e.Date;
    j["code"] = e.Code;
    j["ratio"] = e.Ratio;
    events.push_back(std::move(j));
  }
  out["events"] = std::move(events);
  if (report.stopped.empty()) {
    out["events_table"] = fd::fundDataDatPath(folder / fd::kEtfSplitEventsTable).filename().string();
    out["events_error"] = report.eventsError;
  }
  lv::ordered_json tables = lv::ordered_json::array();
  for (const auto& t : report.tables) {
    lv::ordered_json j;
    j["industry"] = t.industry;
    j["file"] = t.file;
    j["container"] = fd::fundDataDatPath(folder / t.file).filename().string();
    j["funds"] = t.funds;
    j["dates"] = t.dates;
    tables.push_back(std::move(j));
  }
  out["tables"] = std::move(tables);
  out["failures"] = report.failures;
  if (int rc = lvtool::printJsonIndented(out); rc != 0) return rc;
  return out["ok"].get<bool>() ? 0 : 1;
});
