// Runs the local data service alone over a data root, for trying routes with
// curl or a browser without the window: the program's own route table, so
// every route answers as the program's does. The window's updater is not
// there; its paths answer as unknown routes.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/chart/display_settings.h"
#include "app/engine/compute_engine.h"
#include "app/funddata/fund_sync.h"
#include "app/importer/import_status.h"
#include "app/routes/service_routes.h"
#include "app/service/local_service.h"
#include "common/strings.h"
#include "core/layout/served_layout.h"
#include "lvtool/fund_tool.h"
#include "lvtool/lvtool.h"

namespace {

constexpr const char* kServeUsage =
    "serve --root ROOT [--port P] [--today YYYY-MM-DD]   (token from LV_TOKEN, else a fresh one; P 0: any free port)";

LV_TOOL_COMMAND("serve", kServeUsage, [](const lvtool::Args& args) {
  using namespace lv::service;
  auto root = lvtool::flagValue(args, "--root");
  if (!root) {
    std::fprintf(stderr, "usage: lvtool %s\n", kServeUsage);
    return 2;
  }
  std::int64_t port = kDefaultServicePort;
  if (auto p = lvtool::flagValue(args, "--port")) {
    auto parsed = lv::parseInt(*p);
    if (!parsed || *parsed < 0 || *parsed > 65535) {
      std::fprintf(stderr, "端口无效: %s（应为0-65535）\n", p->c_str());
      return 2;
    }
    port = *parsed;
  }

  auto clock = lvtool::clockFromArgs(args);
  if (!clock) return 2;
  // The imports it starts end in the fund-data synchronisation, as the
  // program's do, against the services LANVUE_FUNDDATA_BASE names.
  auto fundEnv = lvtool::fundFetchEnv();
  if (!fundEnv) return 2;

  std::string token;
  if (const char* env = std::getenv("LV_TOKEN"); env && *env) {
    token = env;
  } else {
    auto fresh = newAuthToken();
    if (!fresh) {
      std::fprintf(stderr, "%s\n", fresh.error().message.c_str());
      return 1;
    }
    token = *fresh;
    std::printf("token: %s\n", token.c_str());
  }

  // Blocked before any service thread exists, so every thread inherits the
  // mask and the signals reach the sigwait below.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  ServiceConfig config;
  config.dataDir = *root;
  config.port = static_cast<std::uint16_t>(port);
  config.authToken = token;
  // No window shell here: only the loopback origins of the port served.
  const unsigned served = static_cast<unsigned>(port);
  config.allowedOrigins = {lv::strprintf("http://127.0.0.1:%u", served), lv::strprintf("http://localhost:%u", served)};
  config.onListenerError = [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); };
  config.clock = clock.get();

  LocalSource source(config.dataDir);
  LocalService service(config, source);
  lv::engine::ComputeEngine engine(*clock);
  lv::importer::TdxImportStatus importStatus(*clock);
  lv::chart::DisplaySettingsStore displaySettings(lv::layout::configDirFor(lv::layout::outputRootOf(config.dataDir)));
  lv::funddata::FundSync fundSync(*clock, std::move(*fundEnv));
  if (auto st = lv::routes::installServiceRoutes(lv::routes::ServiceParts{
          .service = service,
          .dataRoot = config.dataDir,
          .clock = *clock,
          .engine = engine,
          .importStatus = importStatus,
          .displaySettings = displaySettings,
          .fundSync = fundSync,
          .guard = {},
          .pushWindows = {},
      });
      !st) {
    std::fprintf(stderr, "本地服务启动失败: %s\n", st.error().message.c_str());
    return 1;
  }
  if (auto st = service.start(); !st) {
    std::fprintf(stderr, "本地服务启动失败: %s\n", st.error().message.c_str());
    return 1;
  }
  std::printf("listening on http://127.0.0.1:%u\n", static_cast<unsigned>(service.port()));
  std::fflush(stdout);

  int sig = 0;
  sigwait(&signals, &sig);
  service.stop();
  // A job the routes started may still run on its own thread, over the
  // objects above: the process ends with it, as the program's does, instead
  // of tearing them down under its feet.
  std::fflush(nullptr);
  std::_Exit(0);
});

}  // namespace
