// The chart workspace's routes: the served display catalogue, the span of the
// local quotes, chart records one by one and in batches, table and
// configuration downloads, and the export of page images.
//
//   GET       /api/v1/data/factor_display_config
//   GET       /api/v1/data/max_time_range
//   GET       /api/v1/data/factor_chart
//   GET, POST /api/v1/data/factor_chart_batch
//   GET       /api/v1/data/download
//   POST      /api/v1/export/snapshot
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/chart/display_catalog.h"
#include "app/service/local_source.h"
#include "app/service/router.h"
#include "common/error.h"

namespace lv::chart {

namespace fs = std::filesystem;

struct ChartRoutesConfig {
  fs::path dataRoot;  // the program's folder: config/, hqdata/ and export/ lie here
  EtfShareFiller etfShares;  // the program passes the fund-data module's; empty keeps the stored maps
};

// The most a chart batch may build, counted per selection as its targets
// (an overlay builds one series for each, however often a target repeats)
// and at least one. With every factor and target of the built-in catalogue
// ticked on a market of 42 sector pools the page asks for about 360; each
// chart or series can carry tens of kilobytes, so a batch past this is
// refused rather than built into an answer of hundreds of megabytes.
inline constexpr std::size_t kMaxChartSeries = 800;
inline constexpr std::string_view kTooManySelectionsMessage =
    "选择的图表过多：一次最多800个（叠加图的每个目标算一个）";

// One selection of a chart batch.
struct chartSelection {
  std::string factor_id;
  std::string target_id;
  std::vector<std::string> target_ids;
  std::string display_mode;
};

// {"selections":[…]} with every key type-checked (absent or null keys are
// empty); anything else is an error.
Result<std::vector<chartSelection>> parseChartSelections(std::string_view jsonText);
// Drawn as an overlay: asked for, or more than one target.
bool isOverlaySelection(const chartSelection& s);
// What a selection counts against kMaxChartSeries.
std::size_t chartSeriesWeight(const chartSelection& s);

// The configuration files the download route hands out: the name as it lies
// in config/ for a file name that matches one in any case, else nothing.
// Everything else there (the client settings among them) stays private.
std::optional<std::string> downloadableConfigFile(std::string_view name);

// Fails only when a route is already taken.
Status registerChartRoutes(service::Router& router, service::LocalSource& source, ChartRoutesConfig config);

}  // namespace lv::chart
