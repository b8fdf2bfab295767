// The desktop window on Linux: GTK 3 with a WebKitGTK web view. The embedded
// pages are served under the shell's own scheme (lanvue://app/); GETs of
// embedded files are answered on the GTK thread, everything else goes through
// the reverse proxy on a worker thread and is answered back on the GTK thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/service/local_service.h"
#include "app/shell/asset_server.h"
#include "app/shell/reverse_proxy.h"
#include "app/shell/startup.h"
#include "common/error.h"

namespace lv::shell {

struct WindowOptions {
  std::string title = std::string(kWindowTitle);
  int width = kWindowWidth;
  int height = kWindowHeight;
  // Red 13, green 17, blue 23; alpha 1 of 255.
  unsigned char red = 13, green = 17, blue = 23, alpha = 1;
  bool gpu = false;
  double zoom = 1.0;
};

struct WindowParts {
  const AssetServer* assets = nullptr;
  const ReverseProxy* proxy = nullptr;
  // The service's body caps, held while a request body is read; without
  // them a body may have any size.
  service::BodyCaps bodyCaps;
  App* app = nullptr;
  // Called once on the GTK thread when the window exists.
  std::function<void(std::shared_ptr<const ShellContext>)> onStartup;
  // Instead of waiting for the user: check the page, print one JSON line,
  // close. The exit status tells the outcome.
  bool selftest = false;
  // Lets a WebDriver session (WebKitWebDriver) drive this window's web view.
  bool automation = false;
};

// Opens the display; false when there is none (no DISPLAY, or it refuses).
bool openDisplay(int& argc, char**& argv);

// Shows `text` in an error message dialog of its own (no window is needed)
// and returns when the user has closed it. The display must be open.
void showRefusal(const std::string& text);
// Exactly "1": a message dialog closes itself as soon as it is on the screen
// and logs "已显示提示窗口: " with the text it held, so that a test under
// Xvfb sees it shown without a user to close it.
inline constexpr std::string_view kCloseDialogsEnv = "QUANT_TEST_CLOSE_DIALOGS";

// Width in pixels and DPI of the primary screen; zeros when unknown.
struct ScreenMetrics {
  int widthPx = 0;
  int dpi = 0;
};
ScreenMetrics primaryScreenMetrics();

// Runs the window until it closes. Returns the exit status (0, or the
// selftest's outcome), or an error when the window or web view cannot start.
Result<int> runWindow(const WindowOptions& options, const WindowParts& parts);

}  // namespace lv::shell
