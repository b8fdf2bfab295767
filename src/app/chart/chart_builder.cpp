/*
 * Finds a chart item by its id in the catalogue, picks the data file it reads, loads that file's
 * records and passes them, as a cached numeric table, to the normal or the overlay chart function.
 * buildChart only supplies the catalogue; buildChartFrom does the rest. A step that finds nothing
 * ends in an empty chart record instead of an error. The cache keeps a table only as long as the
 * records it refers to are alive.
 */
#include "app/chart/chart_builder.h"

namespace lv::chart {

namespace {

chartData emptyChart(std::string id, std::string name, std::string chartType) {
  chartData c;
  c.func_id = std::move(id);
  c.func_name = std::move(name);
  c.chart_type = std::move(chartType);
  c.emptyListsAsArrays = true;
  return c;
}

}  // namespace

std::shared_ptr<const ChartTable> ChartTableCache::get(const service::Records& records) {
  // Held through a miss as well, so threads asking for the same records at once share one table
  // instead of building two.
  std::lock_guard lock(mu_);
  auto it = entries_.find(records.get());
  // The address alone could be that of a newer table where an old one was.
  if (it != entries_.end() && it->second.records.lock() == records) return it->second.table;
  // Runs on a miss only. A table refers to its records without owning them, so one whose records
  // are gone must not be handed out again.
  std::erase_if(entries_, [](const auto& e) { return e.second.records.expired(); });
  auto table = std::make_shared<const ChartTable>(*records);
  entries_[records.get()] = Entry{records, table};
  return table;
}

chartData buildChartFrom(const engine::displayConfig& catalogue, service::LocalSource& source,
                         ChartTableCache& tables, std::string_view factorId, std::string_view targetId,
                         const std::vector<std::string>& targetIds, bool overlay) {
  const engine::displayItem* item = nullptr;
  const engine::displayGroup* group = nullptr;
  for (const auto& g : catalogue.groups) {
    for (const auto& f : g.factors) {
      if (f.id == factorId) {
        item = &f;
        group = &g;
        break;
      }
    }
    if (item) break;
  }
  if (!item) return emptyChart(std::string(factorId), std::string(factorId), "line");

  std::string file = item->data_file;
  // A target's own file counts for the normal chart only, since an overlay draws all its targets
  // from one table. An empty entry keeps the common file.
  if (!overlay && !item->target_data_files.empty() && !targetId.empty()) {
    auto it = item->target_data_files.find(std::string(targetId));
    if (it != item->target_data_files.end() && !it->second.empty()) file = it->second;
  }
  auto unbuilt = [&] { return emptyChart(item->id, item->name, item->chart_type); };
  if (file.empty()) return unbuilt();
  auto rel = service::resolveFactorDataPath(file);
  if (!rel) return unbuilt();
  auto records = source.loadDataFile(*rel);
  if (!records) return unbuilt();
  // `records` stays in scope until the chart is returned, which keeps this table valid.
  const std::shared_ptr<const ChartTable> table = tables.get(*records);

  if (overlay)
    return recordsToChartOverlay(item->id, item->name, item->chart_type, item->unit, item->target_field_map,
                                 item->y_axis_fields, item->y_axis_labels, targetIds, group->targets, *table);
  return recordsToChart(item->id, item->name, item->chart_type, item->unit, item->multi_target, item->x_axis_field,
                        item->y_axis_fields, item->y_axis_labels, item->target_field_map, targetId, group->targets,
                        *table);
}

chartData buildChart(DisplayCatalogueCache& catalogues, const service::LocalPaths& paths,
                     service::LocalSource& source, ChartTableCache& tables, std::string_view factorId,
                     std::string_view targetId, const std::vector<std::string>& targetIds, bool overlay) {
  return buildChartFrom(*catalogues.loadOrEmpty(paths), source, tables, factorId, targetId, targetIds, overlay);
}

}  // namespace lv::chart
