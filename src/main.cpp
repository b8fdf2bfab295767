#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/shell/startup.h"
#include "common/build_config.h"
#include "common/log.h"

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

  // The staged-update hand-off, the update check and the routes of the other
  // modules plug in here as they arrive.
  lv::shell::StartupSeams seams;

  const int status = lv::shell::runProgram(*options, seams, argc, argv);
  // Job threads may still be running when the window closes; the process ends
  // with them instead of tearing down objects under their feet.
  std::fflush(nullptr);
  std::_Exit(status);
}
