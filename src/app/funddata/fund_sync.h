// The background fund synchronisation: after each quote import, one task
// brings the margin tables, then the ETF share table with its split events
// and per-industry tables up to the import's date, writes the done markers
// and keeps a small state record that the status route serves and that
// applying an update at once waits for. At most one runs at a time; a start
// while one runs is skipped. A failed run is appended to the failure log
// (fund_fail_log.h).
//
// The done markers are the only memory between runs: without .margin_done or
// .etf_done the side concerned fetches again from the start of its history,
// and a run whose sector margin tables hold only zeros throws those tables
// and the margin markers away first, so the sector tables are filled afresh.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/engine/import_steps.h"
#include "app/funddata/fund_env.h"
#include "app/funddata/fund_fail_log.h"
#include "common/csv.h"
#include "common/date.h"
#include "common/error.h"
#include "common/json.h"

namespace lv::funddata {

namespace fs = std::filesystem;

// Exactly "1" leaves every import's synchronisation unstarted, as for tests
// that import without the fakes of the market-data services.
inline constexpr std::string_view kDisableFundSyncEnv = "QUANT_TEST_DISABLE_FUNDSYNC";
// A run that has neither an allowed date nor local quotes to end at.
inline constexpr std::string_view kNoLocalDateError = "无本地最新交易日";
inline constexpr std::string_view kLastErrorPrefix = "后台抓取未完成：";

// ---- markers and the full flag ----

struct FundMarkers {
  bool margin = false;  // .margin_done
  bool etf = false;     // .etf_done
};
FundMarkers fundMarkerState(const fs::path& quoteRoot);

// Whether no record after the first has a financing balance (second field,
// trimmed) that reads as a number other than zero; fields that are not
// numbers are passed over, so a table of only its header is all zero.
bool allZeroInRecords(const CsvTable& records);

// The sector margin tables (plain paths, in pool order) that take part in the
// all-zero test, when every one of them holds only zero balances: those that
// can be read and have a record. None when the pools cannot be loaded, no
// table takes part or any holds a balance.
std::vector<fs::path> allZeroMarginSectorTables(const fs::path& quoteRoot);
bool marginSectorOutputsAllZero(const fs::path& quoteRoot);

// The next run fetches everything again: a done marker is missing, or the
// sector margin tables hold only zeros.
bool fundBgFullPending(const fs::path& quoteRoot);

// ---- one run ----

// Margin, then ETF shares, whatever the margin step gave; each step that
// succeeds writes its done marker with the end date (the allowed date, else
// the latest local quote date) and reports its progress through the progress
// slot (97, then 98). The errors of both steps make one error.
Status updateFundData(const fs::path& quoteRoot, const std::string& allowDate, const FundFetchEnv& env = {});

// ---- the process-wide state ----

struct FundSyncResult {
  bool success = false;  // the last finished run returned no error
  bool full = false;     // its full flag
};

// One run's work; updateFundData unless a test puts something else.
using FundSyncWork = std::function<Status(const fs::path& quoteRoot, const std::string& allowDate,
                                          const FundFetchEnv& env)>;

class FundSync {
 public:
  // `env` is what every run fetches with; its diagnostics go to this state's
  // list. `clock` stamps the failure records.
  explicit FundSync(const Clock& clock = systemClock(), FundFetchEnv env = {}, FundSyncWork work = {});
  // Waits for a running task.
  ~FundSync();
  FundSync(const FundSync&) = delete;
  FundSync& operator=(const FundSync&) = delete;

  // Starts a run on a task of its own unless one runs: (true, full flag), or
  // (false, false) when one runs or the task could not be started (the state
  // then records the failure). Never throws.
  engine::FundSyncStart startFundBgSync(const fs::path& quoteRoot, const std::string& allowDate);

  bool fundBgIsRunning() const;
  FundSyncResult fundBgLastResult() const;
  std::string fundBgLastError() const;
  // {running, last_success, last_full, last_error}, read at one moment.
  json statusJson() const;

  // Until no run is under way (a run's failure record is written by then).
  void waitIdle() const;
  // The same with a bound; false when a run still goes on.
  bool waitIdleFor(std::chrono::milliseconds limit) const;

 private:
  void runTask(const fs::path& quoteRoot, const std::string& allowDate, bool full) noexcept;
  // A run, or a start, ended by an exception: the crash record.
  void fundBgMarkPanic(const fs::path& quoteRoot, const std::string& allowDate, bool full,
                       const std::string& what) noexcept;
  // Records the end of a run (or of a start that found no task) and logs it.
  void finish(const fs::path& quoteRoot, const std::string& allowDate, bool full, bool success, std::string_view stage,
              std::string logError, std::string lastError) noexcept;

  const Clock& clock_;
  FundFetchEnv env_;
  FundSyncWork work_;
  FundDiagnostics diagnostics_;

  mutable std::mutex mu_;
  mutable std::condition_variable idle_;
  bool running_ = false;
  bool lastSuccess_ = false;
  bool lastFull_ = false;
  std::string lastError_;
  std::thread worker_;
};

// The importers' hand-over (FileImportHooks::startFundBgSync): the progress
// callback sits in the progress slot while the start runs, and nothing starts
// when QUANT_TEST_DISABLE_FUNDSYNC is "1".
std::function<engine::FundSyncStart(const fs::path& quoteRoot, const std::string& allowDate,
                                    const engine::FundProgress& progress)>
fundSyncStarter(FundSync& sync);

}  // namespace lv::funddata
