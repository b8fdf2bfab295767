/*
 * Joins the engine, the importers, the fund-data sync and the settings store to the service's
 * router in one call. The engine's hooks are set first, then the chart, ETF NAV and reference
 * routes go in, and the job routes last, once their context is put together. The first
 * registration that fails ends the call with its status, and nothing here takes back the hooks and
 * routes already installed.
 */
#include "app/routes/service_routes.h"

#include <utility>

#include "app/chart/chart_routes.h"
#include "app/chart/reference_data.h"
#include "app/chart/reference_routes.h"
#include "app/funddata/chip_distribution.h"
#include "app/funddata/etf_category.h"
#include "app/importer/import_from_tdx.h"
#include "app/importer/tq_client.h"
#include "app/service/etf_nav_route.h"

namespace lv::routes {

Status installServiceRoutes(ServiceParts parts) {
  auto& router = parts.service.router();
  // Refers into the by-value parameter, which ends with this call, so whatever a route keeps of
  // the path must be its own copy.
  const fs::path& root = parts.dataRoot;

  engine::EngineHooks hooks;
  hooks.refreshStockList = importer::tqStockListRefresher();
  hooks.updateChipData = funddata::chipStep(chart::loadSectorPoolList);
  parts.engine.setHooks(std::move(hooks));

  // The catalogue's ETF share maps follow the ETF list on disk.
  chart::EtfShareFiller etfShares = [](engine::displayConfig& catalogue, const fs::path& dataRoot) {
    funddata::resolveEtfShareMapsFromData(&catalogue, dataRoot);
  };
  LV_RETURN_IF_ERROR(
      chart::registerChartRoutes(router, parts.service.source(), chart::ChartRoutesConfig{root, std::move(etfShares)}));
  LV_RETURN_IF_ERROR(service::registerEtfNavRoute(router, root));
  LV_RETURN_IF_ERROR(chart::registerReferenceRoutes(router, parts.service.source(), parts.displaySettings,
                                                    chart::ReferenceRoutesConfig{root, {}, {}}));

  importer::TqClientOptions tq;
  importer::FileImportHooks importHooks;
  // The day-file import still limits itself to the terminal's latest trade
  // date when the terminal answers that much.
  importHooks.tdxLatestTradeDate = [client = importer::TqClient(tq)] { return client.tdxLatestTradeDate(); };
  // Both importers end by starting the fund-data synchronisation.
  importHooks.startFundBgSync = funddata::fundSyncStarter(parts.fundSync);

  // The guard and the window callback are moved out of parts, so nothing below may read them
  // there. fundStatus binds to the FundSync object itself, not to parts, and so outlasts this
  // call.
  jobs::JobContext jobs{
      .engine = parts.engine,
      .importStatus = parts.importStatus,
      .displaySettings = parts.displaySettings,
      .dataRoot = root,
      .clock = parts.clock,
      .guard = std::move(parts.guard),
      .tq = tq,
      .importHooks = std::move(importHooks),
      .autoFindVipdoc = {},
      .pushWindows = std::move(parts.pushWindows),
      .fundStatus = [&fundSync = parts.fundSync] { return fundSync.statusJson(); },
      .ensureSourceDirs = {},
  };
  return jobs::registerJobRoutes(router, std::move(jobs));
}

}  // namespace lv::routes
