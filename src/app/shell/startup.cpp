#include "app/shell/startup.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <expected>
#include <thread>
#include <utility>

#include "app/engine/publish.h"
#include "app/shell/asset_server.h"
#include "app/shell/crash_guard.h"
#include "app/shell/headless_host.h"
#include "app/shell/reverse_proxy.h"
#include "app/shell/webkit_window.h"
#include "app/update/stage.h"
#include "common/file.h"
#include "common/log.h"
#include "common/number.h"
#include "common/strings.h"
#include "core/data/quote_layout.h"
#include "core/layout/served_layout.h"
#include "platform/platform.h"

namespace lv::shell {

namespace {

// A hint is the line after the failure that says what to do about it.
int stop(const std::string& message, const std::optional<std::string>& hint = std::nullopt) {
  logLine(message);
  if (hint) logLine(*hint);
  return 1;
}

std::vector<fs::path> startQuoteFolders(const fs::path& root) {
  const fs::path quoteRoot = layout::quoteRootOf(root);
  return {data::dailyFolder(quoteRoot, "index"), data::dailyFolder(quoteRoot, "sector"),
          data::dailyFolder(quoteRoot, "stock"), data::fiveMinFolder(quoteRoot)};
}

}  // namespace

Status prepareDataRoot(const fs::path& root) {
  if (auto made = platform::makeDataRoot(root); !made) return std::unexpected(made.error());
  for (const fs::path& folder : startQuoteFolders(root))
    if (auto st = makeDirs(folder); !st) return std::unexpected(wrap("创建行情数据目录失败", st.error()));
  return ok();
}

double calcZoomFactor(int widthPx, int dpi) {
  if (widthPx == 0 || dpi <= 96) return 1.0;
  const double x = widthPx / (dpi / 96.0) / 1440.0 * 1.1;
  if (x < 1.02 || x > 2.5) return 1.0;
  return roundTo(x, 2);
}

bool fileExists(const fs::path& folder, std::string_view name) {
  std::error_code ec;
  const auto st = fs::status(folder / name, ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

std::optional<std::string> dataReadyHint(const fs::path& root, const service::LocalSource& source) {
  auto tables = source.listSourceDatFiles(layout::kindFolders(fs::path(), layout::Kind::index).served);
  const std::size_t count = tables ? tables->size() : 0;
  const fs::path config = layout::configDirFor(layout::outputRootOf(root));
  const bool display =
      fileExists(config, layout::kDisplayConfigFile) || fileExists(config, layout::kPlainDisplayConfigFile);
  if (tables && count > 0 && display) return std::nullopt;
  return strprintf(
      "提示：本地数据未就绪（%zu 个指数文件，显示配置%s）。请先将行情数据放置到 hqdata 目录，再点击主标题栏「计算最新报表数据」。",
      count, display ? "已有" : "缺失");
}

void checkDataReady(const fs::path& root, const service::LocalSource& source) {
  if (auto hint = dataReadyHint(root, source)) logLine(*hint);
}

bool portTaken(std::uint16_t port) {
  namespace ip = boost::asio::ip;
  if (port == 0) return false;
  boost::asio::io_context io;
  ip::tcp::acceptor probe(io);
  boost::system::error_code ec;
  probe.open(ip::tcp::v4(), ec);
  if (ec) return false;
  // As the servers bind: a port held only by connections closing is free to them.
  probe.set_option(boost::asio::socket_base::reuse_address(true), ec);
  probe.bind({ip::address_v4::loopback(), port}, ec);
  return ec == boost::asio::error::address_in_use;
}

std::optional<std::string> servicePortHint(std::uint16_t port, const fs::path& clientIni) {
  if (!portTaken(port)) return std::nullopt;
  return strprintf("提示：端口%u已被其他程序占用，可在 %s 的 [server] 中用 local_port 设另一个端口（1-65535）",
                   static_cast<unsigned>(port), clientIni.string().c_str());
}

std::optional<std::string> shellPortHint(std::uint16_t port) {
  if (!portTaken(port)) return std::nullopt;
  return strprintf("提示：端口%u已被其他程序占用，可用 --shell-port 指定另一个端口（0 为任一空闲端口）",
                   static_cast<unsigned>(port));
}

void bottomAuxFor(std::chrono::milliseconds) {}

App::App(std::string officialURL, Opener open) : officialURL_(std::move(officialURL)), open_(std::move(open)) {
  if (!open_) open_ = [](const std::string& url) { (void)platform::openUrl(url); };
}

void App::setContext(std::shared_ptr<const ShellContext> ctx) {
  std::lock_guard lock(mu_);
  ctx_ = std::move(ctx);
}

Status App::X43e552d3() const {
  {
    std::lock_guard lock(mu_);
    if (!ctx_) return fail("应用尚未就绪");
  }
  if (officialURL_.empty()) return fail("官网地址未配置");
  open_(officialURL_);
  return ok();
}

std::string App::X6946a209() const { return officialURL_; }

void App::Xcc40b836(std::string_view) const {}

Services::Services(ClientConfig settings, fs::path dataRoot, std::string token, std::uint16_t port,
                   std::vector<std::string> allowedOrigins, const Clock& clock)
    : settings_(std::move(settings)),
      dataRoot_(std::move(dataRoot)),
      token_(std::move(token)),
      port_(port),
      clock_(clock),
      engine_(clock),
      importStatus_(clock),
      source_(dataRoot_),
      displaySettings_(layout::configDirFor(layout::outputRootOf(dataRoot_))) {
  service::ServiceConfig cfg;
  cfg.serverUrl = settings_.URL;
  cfg.dataDir = dataRoot_;
  cfg.port = port_;
  cfg.authToken = token_;
  cfg.allowedOrigins = std::move(allowedOrigins);
  cfg.clock = &clock_;
  cfg.onListenerError = [this](const std::string& text) { setError(text); };
  service_ = std::make_unique<service::LocalService>(std::move(cfg), source_);
}

void Services::setError(std::string text) {
  std::lock_guard lock(errorMu_);
  lastError_ = std::move(text);
}

std::string Services::lastError() const {
  std::lock_guard lock(errorMu_);
  return lastError_;
}

Result<StartupOptions> parseStartupOptions(const std::vector<std::string>& args) {
  StartupOptions o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> Result<std::string> {
      if (i + 1 >= args.size()) return fail("参数缺少取值: " + a);
      return args[++i];
    };
    if (a == "--headless") {
      o.headless = true;
    } else if (a == "--selftest") {
      o.selftest = true;
    } else if (a == "--automation") {
      o.automation = true;
    } else if (a == update::kSkipStagedUpdateFlag) {
      o.skipStagedUpdate = true;
    } else if (a == "--shell-port") {
      LV_ASSIGN_OR_RETURN(std::string v, value());
      auto port = parseInt(v);
      if (!port || *port < 0 || *port > 65535) return fail("页面端口无效: " + v);
      o.shellPort = static_cast<std::uint16_t>(*port);
    } else if (a == "--data-root") {
      LV_ASSIGN_OR_RETURN(std::string v, value());
      if (v.empty()) return fail("数据目录不能为空");
      o.dataRoot = fs::absolute(v);
    } else {
      return fail("未知参数: " + a);
    }
  }
  if (o.selftest && o.headless) return fail("自检需要窗口，不能与 --headless 同用");
  if (o.automation && o.headless) return fail("自动化需要窗口，不能与 --headless 同用");
  return o;
}

std::string usageText() {
  return strprintf(
      "用法: LanvueDesk [参数]\n"
      "  --data-root DIR       数据目录，默认为程序所在的目录；不存在时新建\n"
      "  --headless            不开窗口，页面由 http://127.0.0.1:N/ 提供（没有图形显示时也是这样）\n"
      "  --shell-port N        无窗口模式的页面端口，0 为任一空闲端口（默认 0）\n"
      "  --selftest            打开窗口，检查窗口、令牌交接和代理后退出\n"
      "  --automation          窗口接受 WebKitWebDriver 的自动化会话\n"
      "  %-21s 这次启动不安装已下载的更新（更新脚本失败后重启时用）\n"
      "  --version             显示版本号\n"
      "  -h, --help            显示本说明\n",
      std::string(update::kSkipStagedUpdateFlag).c_str());
}

fs::path dataRootOf(const StartupOptions& options) { return options.dataRoot.empty() ? exeDir() : options.dataRoot; }

std::vector<std::string> restartArguments(const StartupOptions& options) {
  // UTF-8 like every other path of the apply script, which switches its
  // console to that code page before it starts the program.
  std::vector<std::string> args = {"--data-root", pathText(fs::absolute(dataRootOf(options)))};
  if (options.headless) args.emplace_back("--headless");
  if (options.shellPort != 0) args.insert(args.end(), {"--shell-port", std::to_string(options.shellPort)});
  if (options.selftest) args.emplace_back("--selftest");
  if (options.automation) args.emplace_back("--automation");
  return args;
}

namespace {

// Why start-up stopped, and the line after it that says what to do about it.
struct Stop {
  explicit Stop(std::string why, std::optional<std::string> then = std::nullopt)
      : message(std::move(why)), hint(std::move(then)) {}
  std::string message;
  std::optional<std::string> hint;
};
template <class T>
using Step = std::expected<T, Stop>;

int stop(const Stop& why) { return stop(why.message, why.hint); }

// Stopped before a window: a user who started the program from a desktop
// sees no standard error, so a window start that finds a display shows the
// reason in a dialog as well. A selftest or an automation session has nobody
// to close it.
int refuseStart(const StartupOptions& options, int& argc, char**& argv, const std::string& message) {
  logLine(message);
  if (!options.headless && !options.selftest && !options.automation && openDisplay(argc, argv)) showRefusal(message);
  return 1;
}

// What the steps before the page side make in the held root.
struct Prepared {
  ClientConfig settings;
  std::string token;
  std::uint16_t port = 0;
};

Step<Prepared> prepareRoot(const fs::path& root) {
  Prepared p;
  p.settings = loadClientConfigFrom(root / kClientIniName);
  if (!p.settings.ReadError.empty()) logLine(p.settings.ReadError);
  if (auto st = prepareDataRoot(root); !st) return std::unexpected(Stop{st.error().message});
  // A computation stopped while it put its tables in place may serve two
  // runs' tables side by side: made whole before the service reads them. A
  // failure is told and tried again by the next computation.
  if (auto st = engine::recoverServedSet(layout::outputRootOf(root)); !st) logLine(st.error().message);

  auto drawn = service::newAuthToken();
  if (!drawn || drawn->empty()) return std::unexpected(Stop{"本地服务访问令牌生成失败，拒绝以无鉴权模式启动"});
  p.token = *drawn;
  setCrashLogSecret(p.token);

  auto port = service::effectiveServicePort(p.settings.LocalPort);
  if (!port) return std::unexpected(Stop{port.error().message});
  p.port = *port;
  return p;
}

// True for the headless host: asked for, or no display to open a window on.
Step<bool> runsHeadless(const StartupOptions& options, int& argc, char**& argv) {
  if (options.headless || openDisplay(argc, argv)) return options.headless;
  if (options.selftest) return std::unexpected(Stop{"没有可用的图形显示，无法自检"});
  if (options.automation) return std::unexpected(Stop{"没有可用的图形显示，无法接受自动化"});
  logLine("没有可用的图形显示，改用无窗口模式");
  return true;
}

// The embedded pages and the proxy to the service, for the window or the
// headless host. Made before the service so that the headless host's port,
// and with it the origin the service accepts, is known in time. Like the
// services it lives until the process ends.
struct PageSide {
  AssetServer assets;
  ReverseProxy proxy;
};

// Listens, and adds the host's origins to those the service accepts: its
// pages stand in for the web view's.
Step<std::unique_ptr<HeadlessHost>> openHeadlessHost(const PageSide* page, std::uint16_t shellPort,
                                                     std::vector<std::string>& origins) {
  auto host = std::make_unique<HeadlessHost>([page](const service::Request& r) {
    return page->assets.serve(r, [page](const service::Request& q) { return page->proxy.forward(q); });
  });
  if (auto st = host->listen(shellPort); !st)
    return std::unexpected(Stop{"应用启动失败:" + st.error().message, shellPortHint(shellPort)});
  for (auto& o : host->origins()) origins.push_back(std::move(o));
  return host;
}

// The process-wide objects with the service listening and answering. They
// live until the process ends: job threads may still be using them when the
// window closes, so they are never destroyed.
Step<Services*> startServices(const Prepared& p, const fs::path& root, std::vector<std::string> origins,
                              const StartupOptions& options, const StartupSeams& seams, HeadlessHost* host) {
  auto* services =
      new Services(p.settings, root, p.token, p.port, std::move(origins), options.clock ? *options.clock : systemClock());
  if (seams.installRoutes) {
    if (auto st = seams.installRoutes(*services); !st)
      return std::unexpected(Stop{"本地服务启动失败: " + st.error().message});
  }
  if (auto st = services->service().start(); !st)
    return std::unexpected(
        Stop{"本地服务启动失败: " + st.error().message, servicePortHint(p.port, root / kClientIniName)});
  // The page side reads request bodies before the service does: it holds
  // the service's caps, so a route's own cap (the export's) is the cap on
  // every path a page request takes.
  if (host) host->limitBodies(services->service().bodyCaps());
  if (auto st = service::waitForService(p.port, kProgramVersion); !st)
    return std::unexpected(Stop{"本地服务启动失败: " + st.error().message});
  logLine(strprintf("岚澈·观潮台 v%s 已启动，数据服务 127.0.0.1:%u", LV_VERSION, static_cast<unsigned>(p.port)));
  return services;
}

using StartupCallback = std::function<void(std::shared_ptr<const ShellContext>)>;

// What runs once the window (or the headless host) is up.
StartupCallback onStartupOf(App& app, Services* services, const StartupSeams& seams, const fs::path& root) {
  return [&app, services, &seams, root](std::shared_ptr<const ShellContext> ctx) {
    app.setContext(ctx);
    ctx->maximise();
    services->service().setUpdateQuit(ctx->quit);
    if (seams.checkUpdateFromServer) {
      std::thread([check = seams.checkUpdateFromServer] {
        try {
          check();
        } catch (...) {
          // Its answer only fills the check's cache; the page asks again.
        }
      }).detach();
    }
    checkDataReady(root, services->source());
  };
}

// Until SIGINT, SIGTERM or the update route's quit.
int runHeadlessHost(std::unique_ptr<HeadlessHost> host, Services* services, const StartupCallback& onStartup) {
  // Shared with the quit hook, which the update route may still hold.
  auto loop = std::make_shared<boost::asio::io_context>(1);
  boost::asio::signal_set signals(*loop, SIGINT, SIGTERM);
  signals.async_wait([loop](const boost::system::error_code&, int) { loop->stop(); });
  auto ctx = std::make_shared<ShellContext>();
  ctx->maximise = [] {};
  ctx->quit = [loop] { boost::asio::post(*loop, [loop] { loop->stop(); }); };
  if (auto st = host->start(); !st) return stop("应用启动失败:" + st.error().message);
  logLine(strprintf("无窗口模式，页面地址 http://127.0.0.1:%u/", static_cast<unsigned>(host->port())));
  onStartup(ctx);
  auto work = boost::asio::make_work_guard(*loop);
  loop->run();
  services->service().setUpdateQuit({});
  // Like the services, the host ends with the process: a request still
  // waiting for the service must not hold the exit up.
  (void)host.release();
  return 0;
}

// Until the window closes.
int runShellWindow(const StartupOptions& options, const PageSide* page, Services* services, App& app,
                   const StartupCallback& onStartup) {
  WindowOptions window;
  const ScreenMetrics screen = primaryScreenMetrics();
  window.zoom = calcZoomFactor(screen.widthPx, screen.dpi);
  WindowParts parts;
  parts.assets = &page->assets;
  parts.proxy = &page->proxy;
  parts.bodyCaps = services->service().bodyCaps();
  parts.app = &app;
  parts.onStartup = onStartup;
  parts.selftest = options.selftest;
  parts.automation = options.automation;
  auto status = runWindow(window, parts);
  services->service().setUpdateQuit({});
  if (!status) return stop("应用启动失败:" + status.error().message);
  return *status;
}

}  // namespace

int runProgram(const StartupOptions& options, const StartupSeams& seams, int& argc, char**& argv,
               platform::RootLock& rootLock) {
  // The root is held before anything else is done with it (its recovery,
  // its folders, the ports): a second program or a tool on it would undo a
  // publish this one has cut short, or mix its tables with this one's.
  const fs::path root = dataRootOf(options);
  auto lock = platform::holdDataRoot(root, logLine);
  if (!lock) return refuseStart(options, argc, argv, lock.error().message);
  rootLock = std::move(*lock);

  // Next, so that nothing of this version touches the data root or the port
  // when a newer one is about to replace it; after the root is held, so that
  // a second program on a root in use never hands a stage over to a script
  // that would replace the program under the first.
  if (!options.skipStagedUpdate && seams.applyStagedUpdateIfReady && seams.applyStagedUpdateIfReady()) return 0;

  const auto prepared = prepareRoot(root);
  if (!prepared) return stop(prepared.error());
  const auto headless = runsHeadless(options, argc, argv);
  if (!headless) return stop(headless.error());

  const auto* page = new PageSide{AssetServer(embeddedWebFiles(), prepared->token), ReverseProxy(prepared->port)};
  std::vector<std::string> origins = service::allowedOriginsFor(kAppHost, kAppScheme, prepared->port);
  std::unique_ptr<HeadlessHost> host;
  if (*headless) {
    auto opened = openHeadlessHost(page, options.shellPort, origins);
    if (!opened) return stop(opened.error());
    host = std::move(*opened);
  }
  const auto services = startServices(*prepared, root, std::move(origins), options, seams, host.get());
  if (!services) return stop(services.error());

  App app(prepared->settings.OfficialURL);
  const StartupCallback onStartup = onStartupOf(app, *services, seams, root);
  if (host) return runHeadlessHost(std::move(host), *services, onStartup);
  return runShellWindow(options, page, *services, app, onStartup);
}

}  // namespace lv::shell
