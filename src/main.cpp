#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/funddata/fund_env.h"
#include "app/funddata/fund_sync.h"
#include "app/routes/service_routes.h"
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
#include "platform/platform.h"
#include "platform/root_lock.h"

namespace {

// The process's updater, made by main before start-up runs.
struct Updater {
  lv::update::UpdateClient& client;
  lv::update::UpdateDownloadState& download;
  // What an apply starts the program with again.
  std::vector<std::string> restartArgs;
};

// The service's route table, then the routes of the window's own updater.
lv::Status installRoutes(lv::shell::Services& services, const Updater& updater, lv::funddata::FundSync& fundSync) {
  const lv::Clock& clock = services.clock();
  LV_RETURN_IF_ERROR(lv::routes::installServiceRoutes(lv::routes::ServiceParts{
      .service = services.service(),
      .dataRoot = services.dataRoot(),
      .clock = clock,
      .engine = services.engine(),
      .importStatus = services.importStatus(),
      .displaySettings = services.displaySettings(),
      .fundSync = fundSync,
      .guard =
          [&clock](std::string_view label, const std::function<void()>& body,
                   const std::function<void(const std::string&)>& onCrash) {
            return lv::shell::crashGuard(label, body, onCrash, clock);
          },
      .pushWindows = [] { lv::shell::bottomAuxFor(std::chrono::seconds(6)); },
  }));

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
      .host = lv::update::systemApplyHost(updater.restartArgs),
      .lastApplyFailed = lv::update::takeApplyFailure(updater.client.updateDir()),
      .quitDelay = std::chrono::milliseconds(500),
  };
  return lv::update::registerUpdateRoutes(service.router(), std::move(update));
}

}  // namespace

int main(int argc, char** argv) {
  lv::platform::growHeapsInLargeSteps();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s\n", LV_VERSION);
      return 0;
    }
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(lv::shell::usageText().c_str(), stdout);
      return 0;
    }
    args.emplace_back(argv[i]);
  }
  auto options = lv::shell::parseStartupOptions(args);
  if (!options) {
    lv::logLine(options.error().message);
    lv::logLine(lv::shell::kUsageHint);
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
  const std::vector<std::string> restartArgs = lv::shell::restartArguments(*options);
  seams.applyStagedUpdateIfReady = [&updateClient, &restartArgs] {
    return lv::update::applyStagedUpdateIfReady(updateClient, lv::update::systemApplyHost(restartArgs));
  };
  seams.installRoutes = [updater = Updater{updateClient, updateDownload, restartArgs},
                         &fundSync](lv::shell::Services& services) {
    return installRoutes(services, updater, fundSync);
  };
  seams.checkUpdateFromServer = [&updateClient] { (void)updateClient.checkUpdateFromServer(); };

  // The data root stays held until the process ends, past the wait below: a
  // fund synchronisation may still be writing under it.
  lv::platform::RootLock rootLock;
  const int status = lv::shell::runProgram(*options, seams, argc, argv, rootLock);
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
