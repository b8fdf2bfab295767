// One chart record from a factor id of the display catalogue: the item is
// found, its table loaded through the local source and turned into a chart.
// A chart that cannot be built still gives a record, titled and empty.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/chart/chart_data.h"
#include "app/chart/display_catalog.h"
#include "app/engine/display_config.h"
#include "app/service/local_source.h"

namespace lv::chart {

// The chart form of each table the local source hands out, kept while the
// source keeps handing out the same records (it replaces them when the file
// changes). One per process, beside the source; safe to share.
class ChartTableCache {
 public:
  // Valid while the caller holds `records`.
  std::shared_ptr<const ChartTable> get(const service::Records& records);

 private:
  struct Entry {
    std::weak_ptr<const CsvTable> records;
    std::shared_ptr<const ChartTable> table;
  };
  std::mutex mu_;
  std::map<const CsvTable*, Entry> entries_;
};

// Over a catalogue already loaded.
chartData buildChartFrom(const engine::displayConfig& catalogue, service::LocalSource& source,
                         ChartTableCache& tables, std::string_view factorId, std::string_view targetId,
                         const std::vector<std::string>& targetIds, bool overlay);

// The catalogue of `paths` (readiness marks, ETF share maps and target order
// change no chart, so they are skipped), then as above; an unreadable
// catalogue is the empty one.
chartData buildChart(DisplayCatalogueCache& catalogues, const service::LocalPaths& paths,
                     service::LocalSource& source, ChartTableCache& tables, std::string_view factorId,
                     std::string_view targetId, const std::vector<std::string>& targetIds, bool overlay);

}  // namespace lv::chart
