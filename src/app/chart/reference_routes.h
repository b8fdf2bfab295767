// The routes that hand the pages raw tables, reference lists and the display
// settings, and answer the page shell's session calls with the local guest.
//
//   POST      /api/v1/auth/guest
//   GET       /api/v1/auth/me
//   GET       /api/v1/data/raw_csv
//   GET       /api/v1/data/sector_pools
//   GET       /api/v1/data/sector_category_map
//   GET       /api/v1/data/index_targets
//   GET       /api/v1/data/default_chart_time_range
//   GET       /api/v1/data/display_settings
//   POST      /api/v1/data/display_settings
//   GET, POST /api/v1/data/display_settings/save
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "app/chart/display_settings.h"
#include "app/service/local_source.h"
#include "app/service/router.h"
#include "common/error.h"

namespace lv::chart {

struct ReferenceRoutesConfig {
  std::filesystem::path dataRoot;  // config/ and hqdata/ lie here
  // Seconds since the Unix epoch, for the guest token; the system clock when empty.
  std::function<std::int64_t()> unixSeconds;
  // Sector name -> category; the mapping beside the program when empty.
  std::function<Result<std::map<std::string, std::string>>()> sectorCategories;
};

// Fails only when a route is already taken.
Status registerReferenceRoutes(service::Router& router, service::LocalSource& source, DisplaySettingsStore& settings,
                               ReferenceRoutesConfig config);

}  // namespace lv::chart
