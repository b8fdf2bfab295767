// Start-up of the program and the process-wide objects it creates once: the
// client settings, the data root, the access token, the compute engine, the
// import status, the local data source and the local service. Routes and jobs
// get these from the Services object that start-up hands to the route
// installers; nothing here is a global.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/chart/display_settings.h"
#include "app/engine/compute_engine.h"
#include "app/importer/import_status.h"
#include "app/service/local_service.h"
#include "app/service/local_source.h"
#include "app/shell/client_config.h"
#include "app/update/update_client.h"
#include "common/build_config.h"
#include "common/date.h"
#include "common/error.h"
#include "platform/root_lock.h"

namespace lv::shell {

namespace fs = std::filesystem;

inline constexpr std::string_view kProgramVersion = LV_VERSION;
inline constexpr std::string_view kWindowTitle = "岚澈工具软件";
inline constexpr int kWindowWidth = 1440;
inline constexpr int kWindowHeight = 900;

// The shell's own scheme and host for the embedded pages: lanvue://app/.
inline constexpr std::string_view kAppScheme = "lanvue";
inline constexpr std::string_view kAppHost = "app";

// Creates the data root and, in this order, the index, sector and stock daily
// folders and the index five-minute folder of its quote root. Fails with
// "创建数据目录失败: …" or "创建行情数据目录失败: …".
Status prepareDataRoot(const fs::path& root);

// The web view's zoom for a primary screen `widthPx` pixels wide at `dpi`:
// the width in 96-DPI units against the 1440-unit design width, enlarged by
// a tenth, rounded to two decimals; 1.0 at 96 DPI or less, for an unknown
// screen, or outside 1.02-2.5.
double calcZoomFactor(int widthPx, int dpi);

// True when folder/name exists and is not a folder.
bool fileExists(const fs::path& folder, std::string_view name);

// The hint for a data root without computed index tables or without a display
// configuration; nothing when both are there.
std::optional<std::string> dataReadyHint(const fs::path& root, const service::LocalSource& source);
// Logs dataReadyHint when there is one.
void checkDataReady(const fs::path& root, const service::LocalSource& source);

// True when another socket holds 127.0.0.1:port, found by binding it the way
// the service and the headless host do. Start-up asks this after a listen
// has failed rather than reading the failure's text, which names the cause
// in the system's words.
bool portTaken(std::uint16_t port);

// The second line of a start-up stopped on a port another program holds:
// where the service's port is set (the data root's client.ini), or how the
// headless host is given another. Nothing when the port is free, since then
// the listen failed for some other reason.
std::optional<std::string> servicePortHint(std::uint16_t port, const fs::path& clientIni);
std::optional<std::string> shellPortHint(std::uint16_t port);

// Pushes the web-view engine's helper windows to the back while a
// computation starts. The Linux web view draws inside our own window, so
// there is nothing to push: this returns at once.
void bottomAuxFor(std::chrono::milliseconds duration);

// What the window shell hands its start-up callback: the operations that act
// on the window. Both may be called from any thread.
struct ShellContext {
  std::function<void()> maximise;
  std::function<void()> quit;
};

// The object bound to the page. Its methods are called by name from the
// page's scripts and answer through promises.
class App {
 public:
  using Opener = std::function<void(const std::string& url)>;

  // `open` defaults to the system browser; its failures are not reported.
  explicit App(std::string officialURL, Opener open = {});

  void setContext(std::shared_ptr<const ShellContext> ctx);

  // Opens the official site. "应用尚未就绪" before the shell has started,
  // "官网地址未配置" without an address.
  Status X43e552d3() const;
  // The official site's address.
  std::string X6946a209() const;
  // A diagnostic line from the page; dropped.
  void Xcc40b836(std::string_view line) const;

 private:
  const std::string officialURL_;
  Opener open_;
  mutable std::mutex mu_;
  std::shared_ptr<const ShellContext> ctx_;
};

// The process-wide objects, created once by start-up. Routes and jobs take
// what they need from here; tests build their own instances of the parts.
class Services {
 public:
  Services(ClientConfig settings, fs::path dataRoot, std::string token, std::uint16_t port,
           std::vector<std::string> allowedOrigins, const Clock& clock);
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  const ClientConfig& settings() const { return settings_; }
  const fs::path& dataRoot() const { return dataRoot_; }
  // The access token. It goes to the page and the service only; never log it.
  const std::string& authToken() const { return token_; }
  std::uint16_t servicePort() const { return port_; }
  const Clock& clock() const { return clock_; }

  engine::ComputeEngine& engine() { return engine_; }
  importer::TdxImportStatus& importStatus() { return importStatus_; }
  service::LocalSource& source() { return source_; }
  service::LocalService& service() { return *service_; }
  // One store for the process: the settings panel and the import routes both
  // change the file through it.
  chart::DisplaySettingsStore& displaySettings() { return displaySettings_; }

  // The service's last error text (its listener failing later); kept, not shown.
  void setError(std::string text);
  std::string lastError() const;

 private:
  ClientConfig settings_;
  fs::path dataRoot_;
  std::string token_;
  std::uint16_t port_;
  const Clock& clock_;
  engine::ComputeEngine engine_;
  importer::TdxImportStatus importStatus_;
  service::LocalSource source_;
  chart::DisplaySettingsStore displaySettings_;
  mutable std::mutex errorMu_;
  std::string lastError_;
  std::unique_ptr<service::LocalService> service_;
};

// Work of other modules that start-up calls. Each does nothing when empty.
struct StartupSeams {
  // True when a staged newer version was handed to its apply script and the
  // process is to end at once.
  std::function<bool()> applyStagedUpdateIfReady;
  // The background update check; run on a thread of its own once the window
  // exists, its result unused here.
  std::function<void()> checkUpdateFromServer;
  // Registers the routes of the other modules on services.service().router()
  // before the service starts listening.
  std::function<Status(Services&)> installRoutes;
};

struct StartupOptions {
  fs::path dataRoot;  // empty: the program's folder
  bool headless = false;
  std::uint16_t shellPort = 0;  // headless host; 0: a free port
  bool selftest = false;
  // The window accepts a WebDriver session (the window tests drive it).
  bool automation = false;
  // Start-up does not look for a staged update: an apply script that failed
  // restarts the installed program this way, so the same stage is not
  // handed over again at once.
  bool skipStagedUpdate = false;
  const Clock* clock = nullptr;  // null: the system clock
};

// Parses the command line: --headless, --shell-port N, --data-root DIR,
// --selftest, --automation, --skip-staged-update. --version and --help need
// no data root and are the caller's, before this.
Result<StartupOptions> parseStartupOptions(const std::vector<std::string>& args);

// What --help and -h print: the command line, then one line for each option.
std::string usageText();
// The line after a command line that could not be parsed.
inline constexpr std::string_view kUsageHint = "提示：用 --help 查看可用的参数";

// The data root the options select: --data-root, else the program's folder.
// Its client.ini is the one settings file of the process.
fs::path dataRootOf(const StartupOptions& options);

// What an update starts the program with again: --data-root with the data
// root as an absolute path, then the options of this start as they were
// given. Never the skip flag, which only a failed install adds.
std::vector<std::string> restartArguments(const StartupOptions& options);

// The whole program after the command line: every start-up step, then the
// window (or the headless host) until it closes. Returns the exit status.
// The data root is made when it is missing and taken into `rootLock` before
// anything else is done with it; a root another process holds stops
// start-up there, before a window or a port is opened (a window start shows
// why in a message dialog too). The caller keeps `rootLock` until the process
// ends.
int runProgram(const StartupOptions& options, const StartupSeams& seams, int& argc, char**& argv,
               platform::RootLock& rootLock);

}  // namespace lv::shell
