/*
 * Turns the chart workspace's HTTP requests into calls on the chart builder, the local data source
 * and the export writer, and wraps each outcome as a reply. The registered routes share one
 * Handlers object, whose two caches let a chart request reuse what an earlier one loaded. Input is
 * checked before costly work: a batch is parsed and weighed before a chart is built, and an
 * export's name and data are checked before the disk is touched. The LocalSource is held by
 * reference, so it must outlive the router's use of these routes.
 */
#include "app/chart/chart_routes.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "app/chart/chart_builder.h"
#include "app/chart/snapshot_export.h"
#include "app/chart/time_range.h"
#include "app/service/envelope.h"
#include "common/base64.h"
#include "common/file.h"
#include "common/strings.h"
#include "core/layout/served_layout.h"

namespace lv::chart {

namespace {

using service::Reply;
using service::Request;

// Entries must be in lower case: downloadableConfigFile lowers the requested name and compares it
// with these as they stand. A file left off this list is answered with 404 even when it exists.
constexpr std::string_view kConfigFiles[] = {
    layout::kDisplayConfigFile, layout::kPlainDisplayConfigFile, layout::kPoolListFile,
    "display_settings.json",    "sector_category_mapping.json",
};

// Both kinds of slash count, so "a/b\..\x.json" gives "x.json" and "chart.png/" gives an empty
// name. The result points into the argument, which must outlive it.
std::string_view lastPathPart(std::string_view name) {
  const auto pos = name.find_last_of("/\\");
  return pos == std::string_view::npos ? name : name.substr(pos + 1);
}

// Chart replies are written by hand: a batch carries hundreds of thousands
// of points, and building a JSON tree of them first costs more than the
// charts. The envelope's keys come in ascending order, as elsewhere.
Reply chartsReply(const std::vector<chartData>& charts, std::size_t selections, bool batch) {
  // Room for the envelope; each chart adds its hint and a comma. This only saves reallocations, as
  // the string still grows when the estimate is short.
  std::size_t size = 160;
  for (const auto& c : charts) size += chartJsonSizeHint(c) + 1;
  std::string body;
  body.reserve(size);
  body += "{\"code\":0,\"data\":";
  // Without the batch wrapper the chart itself becomes the value of "data", so the list must then
  // hold exactly one chart or the JSON is malformed.
  if (batch) body += "{\"charts\":[";
  for (std::size_t i = 0; i < charts.size(); ++i) {
    if (i) body += ',';
    appendChartJson(body, charts[i]);
  }
  if (batch)
    body += strprintf("],\"count\":%zu,\"debug\":{\"results_count\":%zu,\"selections_count\":%zu}}", charts.size(),
                      charts.size(), selections);
  body += ",\"message\":\"success\"}\n";
  return service::textReply(200, std::move(body), service::kJsonContentType);
}

// Absent, null and "" all come back as the empty string, so callers can't tell them apart; a
// number such as 7 is an error.
template <class J>
Result<std::string> optText(const J& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::string();
  if (!it->is_string()) return fail(std::string(key) + " 应为文本");
  return it->template get<std::string>();
}

struct Handlers {
  service::LocalSource& source;
  ChartRoutesConfig config;
  // What the chart requests share from one to the next.
  mutable DisplayCatalogueCache catalogues;
  // Mutable because the handlers are const members, called through a pointer to const.
  mutable ChartTableCache tables;

  service::LocalPaths paths() const { return service::buildLocalPaths(config.dataRoot); }

  Reply displayConfig(const Request&) const {
    // A catalogue that fails to load is still answered with status 200: code 1 and the message
    // tell of the failure, and data holds whatever catalogue the merge returned.
    MergedConfig m = loadMergedConfig(paths(), source.source(), config.etfShares);
    Reply r = m.error.empty() ? service::successReply(engine::toJson(m.catalogue))
                              : service::envelopeReply(200, 1, m.error, engine::toJson(m.catalogue));
    r.setHeader("Cache-Control", "no-cache, no-store, must-revalidate");
    return r;
  }

  Reply maxRange(const Request&) const { return service::successReply(toJson(maxTimeRange(config.dataRoot))); }

  Reply factorChart(const Request& req) const {
    const std::string factorId = req.queryValue("factor_id");
    if (factorId.empty()) return service::errorReply(400, "factor_id不能为空");
    const std::string targetId = req.queryValue("target_id");
    return chartsReply({buildChart(catalogues, paths(), source, tables, factorId, targetId, {}, false)}, 1, false);
  }

  Reply chartBatch(const Request& req) const {
    std::string text;
    // Both methods carry the same JSON document, GET in the query and POST as the raw body, and
    // from here on share one path.
    if (req.method == "GET" || req.method == "HEAD") {
      text = req.queryValue("selections");
      if (text.empty()) return service::errorReply(400, "参数错误");
    } else {
      text = req.body;
    }
    auto selections = parseChartSelections(text);
    if (!selections) return service::errorReply(400, "参数错误");
    if (selections->empty()) return service::errorReply(400, "请至少选择一个因子");
    // Weighed before any chart is built: 400 overlays of two targets weigh 800 and pass, 401 weigh
    // 802 and are refused.
    std::size_t weight = 0;
    for (const auto& s : *selections) weight += chartSeriesWeight(s);
    if (weight > kMaxChartSeries) return service::errorReply(400, kTooManySelectionsMessage);

    // One look at the catalogue serves the whole batch: the page asked for
    // these charts together.
    const std::shared_ptr<const engine::displayConfig> catalogue = catalogues.loadOrEmpty(paths());
    std::vector<chartData> charts;
    charts.reserve(selections->size());
    for (const auto& s : *selections)
      charts.push_back(
          buildChartFrom(*catalogue, source, tables, s.factor_id, s.target_id, s.target_ids, isOverlaySelection(s)));
    return chartsReply(charts, selections->size(), true);
  }

  Reply download(const Request& req) const {
    const std::string name = req.queryValue("file_name");
    if (name.empty()) return service::errorReply(400, "文件名不能为空");
    const std::string lower = toLower(name);
    // The suffix picks the lookup. Configuration names lose their folders and must be on the list;
    // other names go whole to resolveFactorDataPath, which may refuse them.
    if (lower.ends_with(".json") || lower.ends_with(".dat")) {
      auto file = downloadableConfigFile(lastPathPart(name));
      if (!file) return service::errorReply(404, "文件不存在");
      // The joined name is the list's own spelling, not the caller's, so letter case in the
      // request doesn't matter on disk.
      auto bytes = readFile(paths().Config / *file);
      if (!bytes) return service::errorReply(404, "文件不存在");
      return service::textReply(200, std::move(*bytes));
    }
    auto rel = service::resolveFactorDataPath(name);
    if (!rel) return service::errorReply(400, rel.error().message);
    auto records = source.loadDataFile(*rel);
    if (!records) return service::errorReply(404, "文件不存在: " + name);
    // The table is written anew from its parsed records, so its quoting can differ from the stored
    // file's.
    return service::textReply(200, service::pageCsvText(**records));
  }

  Reply exportSnapshot(const Request& req) const {
    auto body = parseJson(req.body);
    if (!body || !body->is_object()) return service::errorReply(400, "请求体解析失败");
    auto name = optText(*body, "file_name");
    auto data = optText(*body, "data");
    if (!name || !data) return service::errorReply(400, "请求体解析失败");

    // Only the name itself counts; whatever folders the page put in front
    // of it are dropped.
    const std::string_view fileName = lastPathPart(*name);
    if (!hasExportSuffix(fileName)) return service::errorReply(400, "仅支持导出 png/jpg/pdf 文件");
    if (!isSafeExportName(fileName)) return service::errorReply(400, "非法文件名");
    // The limit counts bytes, not characters, so a name in Chinese reaches it sooner.
    if (fileName.size() > kMaxExportNameBytes)
      return service::errorReply(400, strprintf(kExportNameTooLongFormat, fileName.size()));
    if (data->empty() || data->size() > kMaxExportDataChars) return service::errorReply(400, "导出数据为空或过大");
    auto bytes = decodeBase64Strict(*data);
    if (!bytes) return service::errorReply(400, "base64 解码失败");

    if (config.dataRoot.empty()) return service::errorReply(500, "无法定位程序目录");
    std::error_code ec;
    const fs::path dir = fs::absolute(config.dataRoot, ec) / "export";
    // Checked before dir is used: on failure absolute returns an empty path, which would leave
    // "export" relative to the current directory.
    if (ec) return service::errorReply(500, "无法定位程序目录");
    if (!makeDirs(dir)) return service::errorReply(500, "创建导出目录失败");
    auto written = writeExportFile(dir, fileName, *bytes);
    if (!written) return service::errorReply(500, "写入导出文件失败");

    json reply = json::object();
    reply["code"] = 0;
    // The path written can differ from the name asked for, since a taken name gets a number. This
    // reply has no message key.
    reply["data"] = json{{"path", written->string()}};
    return service::jsonReply(200, reply);
  }
};

}  // namespace

// A null document and an absent or null list give an empty result, not an error, so the batch
// route can answer them with its own message. One bad entry fails the whole list.
Result<std::vector<chartSelection>> parseChartSelections(std::string_view jsonText) {
  LV_ASSIGN_OR_RETURN(json j, parseJson(jsonText));
  std::vector<chartSelection> out;
  if (j.is_null()) return out;
  if (!j.is_object()) return fail("选择应为对象");
  auto list = j.find("selections");
  if (list == j.end() || list->is_null()) return out;
  if (!list->is_array()) return fail("selections 应为列表");
  out.reserve(list->size());
  for (const auto& e : *list) {
    if (!e.is_object()) return fail("selections 应为对象列表");
    chartSelection s;
    LV_ASSIGN_OR_RETURN(s.factor_id, optText(e, "factor_id"));
    LV_ASSIGN_OR_RETURN(s.target_id, optText(e, "target_id"));
    LV_ASSIGN_OR_RETURN(s.display_mode, optText(e, "display_mode"));
    if (auto ids = e.find("target_ids"); ids != e.end() && !ids->is_null()) {
      if (!ids->is_array()) return fail("target_ids 应为文本列表");
      for (const auto& id : *ids) {
        if (!id.is_string()) return fail("target_ids 应为文本列表");
        // Order and repeats are kept, because an overlay builds a series for each entry and the
        // weight counts them alike.
        s.target_ids.push_back(id.get<std::string>());
      }
    }
    out.push_back(std::move(s));
  }
  return out;
}

bool isOverlaySelection(const chartSelection& s) { return s.display_mode == "overlay" || s.target_ids.size() > 1; }

std::size_t chartSeriesWeight(const chartSelection& s) { return std::max<std::size_t>(1, s.target_ids.size()); }

std::optional<std::string> downloadableConfigFile(std::string_view name) {
  const std::string lower = toLower(name);
  for (std::string_view f : kConfigFiles)
    if (lower == f) return std::string(f);
  return std::nullopt;
}

Status registerChartRoutes(service::Router& router, service::LocalSource& source, ChartRoutesConfig config) {
  // Handlers has no constructor, so the arguments fill its fields in declaration order and the
  // caches start out default-made.
  auto h = std::make_shared<const Handlers>(source, std::move(config));
  // Each returned callable holds its own share of the handlers, which keeps them alive as long as
  // a route does.
  auto bind = [h](Reply (Handlers::*fn)(const Request&) const) {
    return [h, fn](const Request& r) { return ((*h).*fn)(r); };
  };
  LV_RETURN_IF_ERROR(router.add("GET", "/api/v1/data/factor_display_config", bind(&Handlers::displayConfig)));
  LV_RETURN_IF_ERROR(router.add("GET", "/api/v1/data/max_time_range", bind(&Handlers::maxRange)));
  LV_RETURN_IF_ERROR(router.add("GET", "/api/v1/data/factor_chart", bind(&Handlers::factorChart)));
  LV_RETURN_IF_ERROR(router.add("GET", "/api/v1/data/factor_chart_batch", bind(&Handlers::chartBatch)));
  LV_RETURN_IF_ERROR(router.add("POST", "/api/v1/data/factor_chart_batch", bind(&Handlers::chartBatch)));
  LV_RETURN_IF_ERROR(router.add("GET", "/api/v1/data/download", bind(&Handlers::download)));
  // The one route here registered with a body limit of its own, since image data outgrows what the
  // others need.
  LV_RETURN_IF_ERROR(
      router.add("POST", "/api/v1/export/snapshot", bind(&Handlers::exportSnapshot), kMaxExportBodyBytes));
  return ok();
}

}  // namespace lv::chart
