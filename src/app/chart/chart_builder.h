// One chart record from a factor id of the display catalogue: the item is
// found, its table loaded through the local source and turned into a chart.
// A chart that cannot be built still gives a record, titled and empty.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/chart/chart_data.h"
#include "app/chart/display_catalog.h"
#include "app/engine/display_config.h"
#include "app/service/local_source.h"

namespace lv::chart {

// Over a catalogue already loaded.
chartData buildChartFrom(const engine::displayConfig& catalogue, service::LocalSource& source,
                         std::string_view factorId, std::string_view targetId,
                         const std::vector<std::string>& targetIds, bool overlay);

// Reads the catalogue of `paths` afresh, then as above; an unreadable
// catalogue is the empty one. The readiness marks, the ETF share maps and the
// target order of the served catalogue change no chart, so they are skipped.
chartData buildChart(const service::LocalPaths& paths, service::LocalSource& source, std::string_view factorId,
                     std::string_view targetId, const std::vector<std::string>& targetIds, bool overlay);

}  // namespace lv::chart
