#include "lvtool/fund_tool.h"

#include <cstdio>
#include <memory>
#include <mutex>

#include "app/funddata/fund_dates.h"
#include "app/funddata/fund_store.h"
#include "common/file.h"

namespace lvtool {

std::optional<FundSetup> fundSetup(const Args& args, const char* usage, int& exitCode) {
  namespace fd = lv::funddata;
  exitCode = 2;
  auto root = flagValue(args, "--root");
  auto endArg = flagValue(args, "--end");
  if (!root || !endArg) {
    std::fprintf(stderr, "usage: lvtool %s\n", usage);
    return std::nullopt;
  }
  FundSetup s;
  s.root = *root;
  s.end = fd::normalizeDate8(*endArg);
  if (fd::weekdayOf(s.end) < 0) {
    std::fprintf(stderr, "--end: not a YYYYMMDD date: %s\n", endArg->c_str());
    return std::nullopt;
  }
  // The day workers report at the same time.
  auto diagMu = std::make_shared<std::mutex>();
  s.env.diag = [diagMu](const std::string& line) {
    std::lock_guard lock(*diagMu);
    printErrLine(line);
  };
  s.folder = fd::fundDataFolder(s.root);
  if (auto st = lv::makeDirs(s.folder); !st) {
    printErrLine(st.error().message);
    exitCode = 1;
    return std::nullopt;
  }
  exitCode = 0;
  return s;
}

}  // namespace lvtool
