// The common start of the fund-data commands.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/funddata/fund_env.h"
#include "lvtool/lvtool.h"

namespace lvtool {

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
