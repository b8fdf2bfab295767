// The common start of the fund-data commands.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/engine/import_steps.h"
#include "app/funddata/fund_env.h"
#include "app/funddata/fund_sync.h"
#include "lvtool/lvtool.h"

namespace lvtool {

// How the fund commands fetch: as the program does (fundFetchEnvFromEnvironment:
// the services LANVUE_FUNDDATA_BASE names, else the real ones), diagnostics
// to standard error. Prints the problem and gives no value when the variable
// names no service.
std::optional<lv::funddata::FundFetchEnv> fundFetchEnv();

// --fund-sync of the import commands: the import ends by starting the
// program's own fund synchronisation (with fundFetchEnv) instead of nothing.
// Null without the flag; exit code 2 in `exitCode` when the flag is there
// but the environment is not usable.
std::unique_ptr<lv::funddata::FundSync> attachFundSync(const Args& args, const lv::Clock& clock,
                                                       lv::engine::FileImportHooks& hooks, int& exitCode);
// Waits for the synchronisation the import started and prints its state as
// a JSON line; whether the last run succeeded (true without one).
bool finishFundSync(const lv::funddata::FundSync* sync);

struct FundSetup {
  std::filesystem::path root;    // the quote root, --root
  std::string end;               // --end as YYYYMMDD
  std::filesystem::path folder;  // <root>/funddata, created
  // Diagnostics go to standard error, a line each, as they happen.
  lv::funddata::FundFetchEnv env;
};

// --root and --end required (the usage line printed otherwise), --end a
// valid date, the fund-data folder created. Without a value, `exitCode` says
// how the command ends: 2 for bad arguments, 1 when the folder cannot be made.
std::optional<FundSetup> fundSetup(const Args& args, const char* usage, int& exitCode);

}  // namespace lvtool
