// Small pieces the fund-data tests share.
#pragma once

#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/file.h"
#include "common/json.h"
#include "common/strings.h"
#include "mkmarket/market.h"

namespace lv::funddata {

// Keeps the diagnostics of a run; the day workers report at the same time.
class DiagLog {
 public:
  std::function<void(const std::string&)> sink() {
    return [this](const std::string& line) {
      std::lock_guard lock(mu_);
      lines_.push_back(line);
    };
  }
  void clear() {
    std::lock_guard lock(mu_);
    lines_.clear();
  }
  // In byte order, as the workers finish in no fixed order.
  std::vector<std::string> sorted() const {
    std::lock_guard lock(mu_);
    auto out = lines_;
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// The names in a folder, in byte order.
inline std::vector<std::string> folderFiles(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The small synthetic market the fund-data tools are tried on: 50 stocks and
// one year of quotes up to 2024-12-18, with its quote folder and ETF list.
inline mkmarket::Options smallFundMarket(const std::filesystem::path& out, std::uint64_t seed) {
  mkmarket::Options o;
  o.out = out;
  o.seed = seed;
  o.stocks = 50;
  o.years = 1;
  o.today = Date{2024, 12, 18};
  o.hqdata = true;
  return o;
}

// A market with sector pools to build, for the runs of the fund-data
// synchronisation: 150 stocks and two years of quotes up to `today` (a pool
// member needs a year of bars).
inline mkmarket::Options poolFundMarket(const std::filesystem::path& out, std::uint64_t seed, Date today) {
  mkmarket::Options o;
  o.out = out;
  o.seed = seed;
  o.stocks = 150;
  o.years = 2;
  o.today = today;
  return o;
}

// One run of a developer tool: its exit code, its standard output as JSON
// (null when it is not JSON) and its standard error.
struct ToolRun {
  int exitCode = -1;
  json out;
  std::string err;
};

// Runs `exe args` (args already quoted for the shell), its output kept in
// files of `scratch`.
inline ToolRun runTool(const std::string& exe, const std::string& args, const std::filesystem::path& scratch) {
  const std::filesystem::path out = scratch / "out.json";
  const std::filesystem::path err = scratch / "err.txt";
  const std::string cmd = strprintf("'%s' %s >'%s' 2>'%s'", exe.c_str(), args.c_str(), out.c_str(), err.c_str());
  ToolRun r;
  const int status = std::system(cmd.c_str());
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = json::parse(readFile(out).value_or("null"), nullptr, false);
  r.err = readFile(err).value_or("");
  return r;
}

}  // namespace lv::funddata
