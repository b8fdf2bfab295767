// lvtool fund-chip: the chip step of a full computation on its own, over a
// data root (its hqdata, source and config folders): the pool list of config,
// the members from the pool folder a computation would read, the tables into
// hqdata/funddata. Progress goes to standard error, a JSON summary of every
// pool's table to standard output. --repeat N runs it N times and also gives
// the median time of a run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/chart/reference_data.h"
#include "app/engine/compute_engine.h"
#include "app/funddata/chip_distribution.h"
#include "app/funddata/fund_store.h"
#include "common/json.h"
#include "common/strings.h"
#include "core/layout/served_layout.h"
#include "lvtool/lvtool.h"

namespace {

namespace fs = std::filesystem;
namespace fd = lv::funddata;

constexpr const char* kUsage = "fund-chip --root ROOT [--repeat N]";

lv::ordered_json tableSummary(const fs::path& folder, const std::string& name) {
  lv::ordered_json out;
  auto plain = fd::namedTablePath(folder, fd::kChipSectorPrefix, name);
  if (!plain) {
    out["error"] = plain.error().message;
    return out;
  }
  auto records = fd::readFundDataRecordsIfPresent(*plain);
  if (!records) {
    out["error"] = records.error().message;
    return out;
  }
  const std::size_t rows = *records && !(*records)->empty() ? (*records)->size() - 1 : 0;
  out["rows"] = rows;
  out["first"] = rows ? (**records)[1][0] : "";
  out["last"] = rows ? (**records).back()[0] : "";
  return out;
}

}  // namespace

LV_TOOL_COMMAND("fund-chip", kUsage, [](const lvtool::Args& args) {
  auto root = lvtool::flagValue(args, "--root");
  if (!root) {
    std::fprintf(stderr, "usage: lvtool %s\n", kUsage);
    return 2;
  }
  int repeat = 1;
  if (auto r = lvtool::flagValue(args, "--repeat")) {
    auto n = lv::parseInt(*r);
    if (!n || *n < 1 || *n > 1000) {
      std::fprintf(stderr, "--repeat: not a count from 1 to 1000: %s\n", r->c_str());
      return 2;
    }
    repeat = static_cast<int>(*n);
  }
  lvtool::progressToStderr();
  const lv::engine::FundProgress report = [](int percent, std::string_view text) {
    std::fprintf(stderr, "%d%% %.*s\n", percent, static_cast<int>(text.size()), text.data());
  };

  const fs::path dataRoot(*root);
  const fs::path hq = lv::layout::quoteRootOf(dataRoot);
  const fs::path poolDir = lv::engine::sectorPoolDirFor(hq, lv::layout::outputRootOf(dataRoot));
  const std::vector<lv::json> poolList = lv::chart::loadSectorPoolList(dataRoot);

  lv::Status status;
  std::vector<double> seconds;
  for (int i = 0; i < repeat; ++i) {
    const auto start = std::chrono::steady_clock::now();
    status = fd::updateChipData(hq, fd::ChipSources{poolList, poolDir, report});
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!status) break;
  }

  lv::ordered_json out;
  out["ok"] = status.has_value();
  out["error"] = status ? "" : status.error().message;
  out["pool_dir"] = poolDir.string();
  out["seconds"] = seconds;
  std::vector<double> sorted = seconds;
  std::sort(sorted.begin(), sorted.end());
  out["median_seconds"] = sorted[sorted.size() / 2];
  lv::ordered_json pools = lv::ordered_json::object();
  for (const auto& entry : poolList) {
    auto name = entry.find("name");
    if (name == entry.end() || !name->is_string() || name->get<std::string>().empty()) continue;
    pools[name->get<std::string>()] = tableSummary(fd::fundDataFolder(hq), name->get<std::string>());
  }
  out["pools"] = std::move(pools);
  const int printed = lvtool::printJsonIndented(out);
  return status ? printed : 1;
});
