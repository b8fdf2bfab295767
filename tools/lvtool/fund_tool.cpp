/*
 * Prepares fund-data fetching for the tool's commands and ties a background synchronisation to an
 * import. Both setup paths get their fetch environment from one function, so their diagnostics
 * come out alike. An import attaches the synchronisation first, runs with the filled hooks, then
 * finishes by waiting and reporting.
 */
#include "lvtool/fund_tool.h"

#include <cstdio>
#include <memory>
#include <mutex>

#include "app/funddata/fund_dates.h"
#include "app/funddata/fund_store.h"
#include "common/file.h"

namespace lvtool {

std::optional<lv::funddata::FundFetchEnv> fundFetchEnv() {
  namespace fd = lv::funddata;
  auto fetched = fd::fundFetchEnvFromEnvironment();
  if (!fetched) {
    printErrLine(fetched.error().message);
    return std::nullopt;
  }
  fd::FundFetchEnv env = std::move(*fetched);
  // The day workers report at the same time.
  auto diagMu = std::make_shared<std::mutex>();
  // The lambda shares ownership of the mutex, so it outlives this call and copies of the callback
  // still lock the same one.
  env.diag = [diagMu](const std::string& line) {
    std::lock_guard lock(*diagMu);
    printErrLine(line);
  };
  return env;
}

std::unique_ptr<lv::funddata::FundSync> attachFundSync(const Args& args, const lv::Clock& clock,
                                                       lv::engine::FileImportHooks& hooks, int& exitCode) {
  // Null with 0 means the flag is absent; null with 2 means the command must stop.
  exitCode = 0;
  if (!hasFlag(args, "--fund-sync")) return nullptr;
  auto env = fundFetchEnv();
  if (!env) {
    exitCode = 2;
    return nullptr;
  }
  auto sync = std::make_unique<lv::funddata::FundSync>(clock, std::move(*env));
  hooks.startFundBgSync = lv::funddata::fundSyncStarter(*sync);
  return sync;
}

bool finishFundSync(const lv::funddata::FundSync* sync) {
  if (sync == nullptr) return true;
  // Waiting comes first, so the state and result read below are not those of a run still going.
  sync->waitIdle();
  printJsonLine(sync->statusJson());
  return sync->fundBgLastResult().success;
}

std::optional<FundSetup> fundSetup(const Args& args, const char* usage, int& exitCode) {
  namespace fd = lv::funddata;
  // Preset for the early returns below; only a folder failure changes it to 1, and success clears
  // it.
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
  auto env = fundFetchEnv();
  if (!env) return std::nullopt;
  s.env = std::move(*env);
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
