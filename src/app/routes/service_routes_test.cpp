/*
 * Installs the whole table on a LocalService over a scratch directory and checks by lookup alone
 * that each listed route has a handler of its own. The router also finds a handler for unknown
 * paths, so a successful match proves nothing by itself. Each result is therefore compared with
 * what a path that surely has no route gets. No handler is called, so the answers themselves are
 * not tested here.
 */
#include "app/routes/service_routes.h"

#include <gtest/gtest.h>

#include "common/file.h"
#include "support/scratch_dir.h"

namespace lv::routes {
namespace {

// Every route of the service's table but the frame's own (health, the two
// catch-alls) and the window's updater: a path that reaches the catch-all
// answers an empty success, which for a data route is a failure reported as
// success.
TEST(ServiceRoutes, EveryRouteOfTheTableHasItsHandler) {
  const ScratchDir root("service_routes");
  service::ServiceConfig config;
  config.dataDir = root;
  config.port = 0;
  service::LocalSource source(root);
  service::LocalService service(config, source);
  engine::ComputeEngine engine(systemClock());
  importer::TdxImportStatus importStatus(systemClock());
  chart::DisplaySettingsStore settings(root / "config");
  funddata::FundSync fundSync;
  // Installation stops at the first route it cannot register, so after a failure the lookups below
  // would only report the same fault many times over.
  ASSERT_TRUE(installServiceRoutes(ServiceParts{.service = service,
                                                .dataRoot = root,
                                                .clock = systemClock(),
                                                .engine = engine,
                                                .importStatus = importStatus,
                                                .displaySettings = settings,
                                                .fundSync = fundSync,
                                                .guard = {},
                                                .pushWindows = {}}));

  const auto& router = service.router();
  // Must be a real handler: if it were null, the updater check at the end would pass by comparing
  // null with null.
  const auto catchAll = router.match("GET", "/api/v1/no/such/route");
  ASSERT_TRUE(catchAll);
  // Method and path below /api/v1/. A path served under two methods has a row for each, as
  // data/display_settings has for GET and POST. The list is kept by hand, so a new route stays
  // unchecked until its row is added.
  const std::pair<const char*, const char*> table[] = {
      {"POST", "auth/guest"},
      {"GET", "auth/me"},
      {"GET", "data/factor_display_config"},
      {"GET", "data/raw_csv"},
      {"GET", "data/etf_nav"},
      {"GET", "data/sector_pools"},
      {"GET", "data/sector_category_map"},
      {"GET", "data/index_targets"},
      {"GET", "data/default_chart_time_range"},
      {"GET", "data/display_settings"},
      {"POST", "data/display_settings"},
      {"POST", "data/display_settings/save"},
      {"GET", "data/display_settings/save"},
      {"GET", "data/max_time_range"},
      {"GET", "data/factor_chart"},
      {"GET", "data/factor_chart_batch"},
      {"POST", "data/factor_chart_batch"},
      {"GET", "data/download"},
      {"POST", "export/snapshot"},
      {"POST", "compute/start"},
      {"GET", "compute/status"},
      {"GET", "compute/hqdata_status"},
      {"GET", "compute/hqdata_fresh"},
      {"GET", "compute/hqdata_local"},
      {"POST", "compute/refresh_pools"},
      {"GET", "compute/pools_status"},
      {"GET", "compute/report_status"},
      {"POST", "tqimport/start"},
      {"GET", "tqimport/status"},
      {"GET", "tqimport/detect"},
      {"GET", "funddata/status"},
      {"GET", "tqimport/vipdoc_status"},
      {"POST", "tqimport/vipdoc_set"},
      {"GET", "tqimport/vipdoc_set"},
      {"POST", "tqimport/vipdoc_clear"},
      {"GET", "tqimport/vipdoc_clear"},
  };
  for (const auto& [method, path] : table) {
    // Names the row in a failure message, since every row fails on the same source lines.
    SCOPED_TRACE(std::string(method) + " " + path);
    const auto handler = router.match(method, std::string("/api/v1/") + path);
    ASSERT_TRUE(handler);
    // The fallback is looked up with the row's own method. Were a POST row compared with the GET
    // fallback, it could differ from it and pass although it had only reached the fallback for
    // POST.
    EXPECT_NE(handler, router.match(method, "/api/v1/no/such/route"));
  }
  // The updater is the window's: here its paths are unknown routes.
  EXPECT_EQ(router.match("GET", "/api/v1/update/check"), catchAll);
}

}  // namespace
}  // namespace lv::routes
