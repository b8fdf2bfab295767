// lvtool fund-etf: one ETF share step of a quote root's fund-data folder up
// to an end date, against the real exchange services or the ones --sse-url
// and --szse-url name, and a JSON summary of the step and of the share table
// afterwards. Failed days and windows go to standard error as they happen.
// As the background synchronisation does after the step, a step that
// succeeds writes the done marker .etf_done, so the next run continues the
// Shanghai side after its latest stored day.
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "app/funddata/etf_share.h"
#include "common/json.h"
#include "lvtool/fund_tool.h"

namespace {

namespace fs = std::filesystem;
namespace fd = lv::funddata;

constexpr const char* kUsage = "fund-etf --root HQDATA --end YYYYMMDD [--sse-url URL] [--szse-url URL]";

lv::ordered_json shareSummary(const fs::path& plain) {
  lv::ordered_json out;
  auto rows = fd::readShareCSV(plain);
  if (!rows) {
    out["error"] = rows.error().message;
    return out;
  }
  std::set<std::string> sseCodes, szseCodes;
  std::size_t sseRows = 0, szseRows = 0;
  std::string first, last;
  for (const auto& r : *rows) {
    const bool shenzhen = r.Code.starts_with(fd::kSzseCodePrefix);
    (shenzhen ? szseCodes : sseCodes).insert(r.Code);
    ++(shenzhen ? szseRows : sseRows);
    if (first.empty() || r.Date < first) first = r.Date;
    if (r.Date > last) last = r.Date;
  }
  out["rows"] = rows->size();
  out["sse_rows"] = sseRows;
  out["sse_funds"] = sseCodes.size();
  out["szse_rows"] = szseRows;
  out["szse_funds"] = szseCodes.size();
  out["first"] = first;
  out["last"] = last;
  return out;
}

}  // namespace

LV_TOOL_COMMAND("fund-etf", kUsage, [](const lvtool::Args& args) {
  int exitCode = 0;
  auto setup = lvtool::fundSetup(args, kUsage, exitCode);
  if (!setup) return exitCode;
  auto& [root, end, folder, env] = *setup;
  if (auto url = lvtool::flagValue(args, "--sse-url")) env.endpoints.sseQueryBase = *url;
  if (auto url = lvtool::flagValue(args, "--szse-url")) env.endpoints.szseReportBase = *url;

  const lv::Status status = fd::updateEtfShare(folder, end, env);
  std::string markerError;
  if (status) {
    if (auto st = fd::writeDoneMarker(folder, fd::kEtfDoneMarker, end); !st) markerError = st.error().message;
  }

  lv::ordered_json out;
  out["end"] = end;
  out["ok"] = status.has_value();
  out["error"] = status ? "" : status.error().message;
  out["etf_done"] = fd::doneMarkerExists(folder, fd::kEtfDoneMarker);
  if (!markerError.empty()) out["marker_error"] = markerError;
  out["table"] = fd::fundDataDatPath(folder / fd::kEtfShareTable).filename().string();
  out["share"] = shareSummary(folder / fd::kEtfShareTable);
  if (int rc = lvtool::printJsonIndented(out); rc != 0) return rc;
  return status ? 0 : 1;
});
