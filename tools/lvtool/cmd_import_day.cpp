// lvtool import-day: runs the day-file import over ROOT/hqdata (output root
// ROOT/source) and prints every status record it publishes, one JSON line
// each, then the report. With --fund-sync the import ends by starting the
// fund-data synchronisation, and the command waits for it and prints its
// state last. Progress lines go to standard error so standard output holds
// only the JSON lines.
#include <cstdio>
#include <string>

#include "app/engine/compute_engine.h"
#include "app/importer/import_from_files.h"
#include "app/engine/list_files.h"
#include "app/importer/import_status.h"
#include "core/layout/served_layout.h"
#include "lvtool/fund_tool.h"
#include "lvtool/lvtool.h"

namespace {

constexpr const char* kUsage = "import-day --root ROOT --vipdoc DIR [--today YYYYMMDD] [--fund-sync]";

int runImportDay(const lvtool::Args& args) {
  auto root = lvtool::flagValue(args, "--root");
  auto vipdoc = lvtool::flagValue(args, "--vipdoc");
  if (!root || !vipdoc) {
    std::fprintf(stderr, "usage: lvtool %s\n", kUsage);
    return 2;
  }
  auto clock = lvtool::clockFromArgs(args);
  if (!clock) return 2;
  lvtool::progressToStderr();

  lv::engine::ComputeEngine engine(*clock);
  lv::importer::TdxImportStatus status(*clock);
  lv::importer::FileImportHooks hooks;
  hooks.onStatus = [](const lv::importer::ImportStatusRecord& record) {
    lvtool::printJsonLine(lv::importer::toJson(record));
  };
  int fundExit = 0;
  const auto fundSync = lvtool::attachFundSync(args, *clock, hooks, fundExit);
  if (fundExit != 0) return fundExit;
  const std::filesystem::path quoteRoot = lv::layout::quoteRootOf(*root);
  // The program makes these at start-up, before any import can run.
  if (auto st = lv::engine::ensureHQDataDirs(quoteRoot); !st) {
    std::fprintf(stderr, "%s\n", st.error().message.c_str());
    return 1;
  }
  auto report = lv::importer::ImportFromFiles(engine, status, quoteRoot, *vipdoc, *clock, hooks);
  lvtool::printJsonLine(lv::importer::toJson(report));
  const bool fundOk = lvtool::finishFundSync(fundSync.get());
  return status.tdxStatus().step == "done" && fundOk ? 0 : 1;
}

}  // namespace

LV_TOOL_COMMAND("import-day", kUsage, runImportDay);
