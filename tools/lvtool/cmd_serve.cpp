// Runs the local data service alone over a data root, for trying routes with
// curl or a browser without the window.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/service/local_service.h"
#include "common/strings.h"
#include "lvtool/lvtool.h"

namespace {

constexpr const char* kServeUsage = "serve --root ROOT [--port P]   (token from LV_TOKEN, else a fresh one; P 0: any free port)";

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

  LocalSource source(config.dataDir);
  LocalService service(config, source);
  if (auto st = service.start(); !st) {
    std::fprintf(stderr, "本地服务启动失败: %s\n", st.error().message.c_str());
    return 1;
  }
  std::printf("listening on http://127.0.0.1:%u\n", static_cast<unsigned>(service.port()));
  std::fflush(stdout);

  int sig = 0;
  sigwait(&signals, &sig);
  service.stop();
  return 0;
});

}  // namespace
