#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/chart/chart_routes.h"
#include "app/chart/display_settings.h"
#include "app/chart/reference_data.h"
#include "app/chart/reference_routes.h"
#include "app/importer/import_from_tdx.h"
#include "app/funddata/chip_distribution.h"
#include "app/funddata/etf_category.h"
#include "app/funddata/fund_store.h"
#include "app/funddata/fund_sync.h"
#include "app/importer/tq_client.h"
#include "app/jobs/job_routes.h"
#include "app/service/etf_nav_route.h"
#include "app/shell/crash_guard.h"
#include "app/shell/startup.h"
#include "app/update/apply.h"
#include "app/update/download_state.h"
#include "app/update/stage.h"
#include "app/update/trust_anchors.h"
#include "app/update/update_client.h"
#include "app/update/update_routes.h"
#include "common/build_config.h"
#include "common/log.h"

namespace {

// The process's updater, made by main before start-up runs.
struct Updater {
  lv::update::UpdateClient& client;
  lv::update::UpdateDownloadState& download;
};

// The routes of the modules beside the service frame, and the engine's
// neighbours that need the terminal.
lv::Status installRoutes(lv::shell::Services& services, const Updater& updater, lv::funddata::FundSync& fundSync) {
  auto& router = services.service().router();
  const auto& root = services.dataRoot();
  const lv::Clock& clock = services.clock();
  lv::chart::DisplaySettingsStore& displaySettings = services.displaySettings();

  lv::engine::EngineHooks hooks;
  hooks.refreshStockList = lv::importer::tqStockListRefresher();
  hooks.updateChipData = lv::funddata::chipStep(lv::chart::loadSectorPoolList);
  services.engine().setHooks(std::move(hooks));

  // The catalogue's ETF share maps follow the ETF list on disk.
  lv::chart::EtfShareFiller etfShares = [](lv::engine::displayConfig& catalogue, const std::filesystem::path& dataRoot) {
    lv::funddata::resolveEtfShareMapsFromData(&catalogue, dataRoot);
  };
  LV_RETURN_IF_ERROR(
      lv::chart::registerChartRoutes(router, services.source(), lv::chart::ChartRoutesConfig{root, std::move(etfShares)}));
  LV_RETURN_IF_ERROR(lv::service::registerEtfNavRoute(router, root));
  LV_RETURN_IF_ERROR(lv::chart::registerReferenceRoutes(router, services.source(), displaySettings,
                                                        lv::chart::ReferenceRoutesConfig{root, {}, {}}));

  lv::importer::TqClientOptions tq;
  lv::importer::FileImportHooks importHooks;
  // The day-file import still limits itself to the terminal's latest trade
  // date when the terminal answers that much.
  importHooks.tdxLatestTradeDate = [client = lv::importer::TqClient(tq)] { return client.tdxLatestTradeDate(); };
  // Both importers end by starting the fund-data synchronisation.
  importHooks.startFundBgSync = lv::funddata::fundSyncStarter(fundSync);

  lv::jobs::JobContext jobs{
      .engine = services.engine(),
      .importStatus = services.importStatus(),
      .displaySettings = displaySettings,
      .dataRoot = root,
      .clock = clock,
      .guard =
          [&clock](std::string_view label, const std::function<void()>& body,
                   const std::function<void(const std::string&)>& onCrash) {
            return lv::shell::crashGuard(label, body, onCrash, clock);
          },
      .tq = tq,
      .importHooks = std::move(importHooks),
      .autoFindVipdoc = {},
      .pushWindows = [] { lv::shell::bottomAuxFor(std::chrono::seconds(6)); },
      .fundStatus = [&fundSync] { return fundSync.statusJson(); },
      .ensureSourceDirs = {},
  };
  LV_RETURN_IF_ERROR(lv::jobs::registerJobRoutes(router, std::move(jobs)));

  lv::service::LocalService& service = services.service();
  lv::update::UpdateRouteContext update{
      .client = updater.client,
      .download = updater.download,
      .computeRunning = [&engine = services.engine()] { return engine.Running(); },
      .importRunning = [&status = services.importStatus()] { return status.tdxStatus().running; },
      // An apply quits the program, which would cut a running fund
      // synchronisation short.
      .fundSyncRunning = [&fundSync] { return fundSync.fundBgIsRunning(); },
      .quitHook = [&service] { return service.updateQuit(); },
      .host = lv::update::systemApplyHost(),
      .lastApplyFailed = lv::update::takeApplyFailure(updater.client.updateDir()),
      .quitDelay = std::chrono::milliseconds(500),
  };
  return lv::update::registerUpdateRoutes(router, std::move(update));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s\n", LV_VERSION);
      return 0;
    }
    args.emplace_back(argv[i]);
  }
  auto options = lv::shell::parseStartupOptions(args);
  if (!options) {
    lv::logLine(options.error().message);
    return 2;
  }

  // The updater of the process: one client, whose six-hour check cache the
  // start-up check fills for the update routes, and one download state for
  // those routes. The client reads the client.ini that start-up reads, afresh
  // on every check. Like the services they live until the process ends (main
  // never returns past here), since the check and a download run on threads
  // of their own.
  const std::filesystem::path root = lv::shell::dataRootOf(*options);
  lv::update::UpdateClient updateClient(lv::update::builtInTrustAnchors(),
                                        lv::shell::updateSettingsFrom(root / lv::shell::kClientIniName));
  lv::update::UpdateDownloadState updateDownload;

  // The fund-data synchronisation of the process, started by every import.
  // It asks the real market-data services unless LANVUE_FUNDDATA_BASE names
  // others; a value that names none fails every run with the reason instead
  // of falling back to the real ones.
  lv::funddata::FundFetchEnv fundEnv;
  lv::funddata::FundSyncWork fundWork;
  if (auto env = lv::funddata::fundFetchEnvFromEnvironment()) {
    fundEnv = std::move(*env);
  } else {
    lv::logLine(env.error().message);
    fundWork = [error = env.error()](const std::filesystem::path&, const std::string&,
                                     const lv::funddata::FundFetchEnv&) -> lv::Status { return std::unexpected(error); };
  }
  lv::funddata::FundSync fundSync(lv::systemClock(), fundEnv, fundWork);

  lv::shell::StartupSeams seams;
  seams.applyStagedUpdateIfReady = [&updateClient] {
    return lv::update::applyStagedUpdateIfReady(updateClient, lv::update::systemApplyHost());
  };
  seams.installRoutes = [updater = Updater{updateClient, updateDownload}, &fundSync](lv::shell::Services& services) {
    return installRoutes(services, updater, fundSync);
  };
  seams.checkUpdateFromServer = [&updateClient] { (void)updateClient.checkUpdateFromServer(); };

  const int status = lv::shell::runProgram(*options, seams, argc, argv);
  // A fund synchronisation still running gets a moment to finish the table it
  // is writing, but no more: a first run can take minutes, and a program that
  // lingers without its window would keep the next start off its port. Every
  // table is replaced in one step, and a run cut short writes no done marker,
  // so the next import simply fetches those days again.
  (void)fundSync.waitIdleFor(std::chrono::seconds(3));
  // Job threads may still be running when the window closes; the process ends
  // with them instead of tearing down objects under their feet.
  std::fflush(nullptr);
  std::_Exit(status);
}
