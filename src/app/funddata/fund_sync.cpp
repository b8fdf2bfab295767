#include "app/funddata/fund_sync.h"

#include <cstdlib>
#include <exception>
#include <memory>
#include <system_error>
#include <utility>

#include "app/funddata/etf_share.h"
#include "app/funddata/etf_splits.h"
#include "app/funddata/fund_dates.h"
#include "app/funddata/fund_progress.h"
#include "app/funddata/fund_store.h"
#include "app/funddata/margin.h"
#include "app/importer/quote_file.h"
#include "common/file.h"
#include "common/strings.h"

namespace lv::funddata {

// ---- markers and the full flag ----

FundMarkers fundMarkerState(const fs::path& quoteRoot) {
  const fs::path folder = fundDataFolder(quoteRoot);
  return FundMarkers{doneMarkerExists(folder, kMarginDoneMarker), doneMarkerExists(folder, kEtfDoneMarker)};
}

bool allZeroInRecords(const CsvTable& records) {
  for (std::size_t i = 1; i < records.size(); ++i) {
    if (records[i].size() < 2) continue;
    auto value = parseFiniteDouble(trimSpace(records[i][1]));
    if (value && *value != 0) return false;
  }
  return true;
}

std::vector<fs::path> allZeroMarginSectorTables(const fs::path& quoteRoot) {
  auto pools = loadMarginSectorPools(quoteRoot);
  if (!pools || pools->empty()) return {};
  const fs::path folder = fundDataFolder(quoteRoot);
  std::vector<fs::path> counted;
  for (const auto& pool : *pools) {
    auto path = namedTablePath(folder, kMarginSectorPrefix, pool.Name);
    if (!path) continue;
    auto records = readFundDataRecords(*path);
    if (!records || records->empty()) continue;
    if (!allZeroInRecords(*records)) return {};
    counted.push_back(std::move(*path));
  }
  return counted;
}

bool marginSectorOutputsAllZero(const fs::path& quoteRoot) { return !allZeroMarginSectorTables(quoteRoot).empty(); }

bool fundBgFullPending(const fs::path& quoteRoot) {
  const FundMarkers m = fundMarkerState(quoteRoot);
  if (!m.margin || !m.etf) return true;
  return marginSectorOutputsAllZero(quoteRoot);
}

// ---- one run ----

namespace {

void reportProgress(int percent, std::string_view text) {
  const std::shared_ptr<const engine::FundProgress> hook = fundProgressHook();
  if (hook && *hook) (*hook)(percent, text);
}

// Sector tables of only zeros were most likely written while the pools'
// members matched nothing. Refetching from the history start does not mend
// them, since a table only takes the days after its last stored one; without
// the table its pool is back-filled from the start like a new pool.
void dropAllZeroMarginOutputs(const fs::path& quoteRoot) {
  const std::vector<fs::path> tables = allZeroMarginSectorTables(quoteRoot);
  if (tables.empty()) return;
  const fs::path folder = fundDataFolder(quoteRoot);
  std::error_code ec;
  fs::remove(folder / kMarginDoneMarker, ec);
  fs::remove(folder / kMarginSectorDoneMarker, ec);
  for (const auto& plain : tables) {
    fs::remove(fundDataDatPath(plain), ec);
    fs::remove(plain, ec);
  }
}

}  // namespace

Status updateFundData(const fs::path& quoteRoot, const std::string& allowDate, const FundFetchEnv& env) {
  const fs::path folder = fundDataFolder(quoteRoot);
  if (auto st = makeDirs(folder); !st) return std::unexpected(wrap("funddata 目录创建失败", st.error()));
  std::string end = normalizeDate8(allowDate);
  if (end.empty()) end = importer::tdxLocalLatestDate(quoteRoot);
  // Without an end nothing would be fetched, and markers written for "no
  // day" would make the next run skip the history it never fetched.
  if (end.empty()) return fail(std::string(kNoLocalDateError));

  std::vector<std::string> errors;
  const MarginUpdateResult margin = updateMarginData(folder, end, env);
  if (!margin.status) {
    errors.push_back("两融:" + margin.status.error().message);
  } else {
    // A missing done marker only means these days are fetched again next time.
    (void)writeDoneMarker(folder, kMarginDoneMarker, end);
    if (margin.poolsLoaded) (void)writeDoneMarker(folder, kMarginSectorDoneMarker, end);
    reportProgress(97, "资金维度：两融更新完成，正在更新ETF份额…");
  }

  if (auto st = updateEtfShare(folder, end, env); !st) {
    errors.push_back("ETF份额:" + st.error().message);
  } else {
    // As above; and the sector files are rebuilt from the share tables on the next run.
    (void)writeDoneMarker(folder, kEtfDoneMarker, end);
    (void)buildEtfShareSectorFiles(folder);
    reportProgress(98, "资金维度：ETF份额更新完成，正在计算行业筹码…");
  }

  if (errors.empty()) return ok();
  return fail("资金数据更新失败（" + join(errors, "; ") + "）");
}

// ---- the process-wide state ----

FundSync::FundSync(const Clock& clock, FundFetchEnv env, FundSyncWork work)
    : clock_(clock), env_(std::move(env)), work_(std::move(work)) {
  if (!work_) work_ = updateFundData;
  env_.diag = [this](const std::string& line) { diagnostics_.add(line); };
}

FundSync::~FundSync() {
  waitIdle();
  std::lock_guard lock(mu_);
  if (worker_.joinable()) worker_.join();
}

importer::FundSyncStart FundSync::startFundBgSync(const fs::path& quoteRoot, const std::string& allowDate) {
  std::thread previous;
  {
    std::lock_guard lock(mu_);
    if (running_) return {false, false};
    running_ = true;
    previous = std::move(worker_);
  }
  bool full = false;
  try {
    // The task before has written its record and reset the state; only its
    // return is left.
    if (previous.joinable()) previous.join();
    diagnostics_.reset();
    dropAllZeroMarginOutputs(quoteRoot);
    full = fundBgFullPending(quoteRoot);
    // Started under the lock, so that the task cannot end, and a next start
    // take the slot, before it holds this task.
    std::lock_guard lock(mu_);
    worker_ = std::thread([this, quoteRoot, allowDate, full] { runTask(quoteRoot, allowDate, full); });
    return {true, full};
  } catch (const std::exception& e) {
    // No task runs, so nothing else would ever clear `running`.
    fundBgMarkPanic(quoteRoot, allowDate, full, e.what());
  } catch (...) {
    fundBgMarkPanic(quoteRoot, allowDate, full, "未知异常");
  }
  return {false, false};
}

void FundSync::runTask(const fs::path& quoteRoot, const std::string& allowDate, bool full) noexcept {
  try {
    Status st = work_(quoteRoot, allowDate, env_);
    if (st) return finish(quoteRoot, allowDate, full, true, {}, {}, {});
    const std::string& error = st.error().message;
    return finish(quoteRoot, allowDate, full, false, kStageFetchFailed, error, std::string(kLastErrorPrefix) + error);
  } catch (const std::exception& e) {
    fundBgMarkPanic(quoteRoot, allowDate, full, e.what());
  } catch (...) {
    fundBgMarkPanic(quoteRoot, allowDate, full, "未知异常");
  }
}

void FundSync::fundBgMarkPanic(const fs::path& quoteRoot, const std::string& allowDate, bool full,
                               const std::string& what) noexcept {
  finish(quoteRoot, allowDate, full, false, kStagePanic, "panic: " + what,
         std::string(kLastErrorPrefix) + "后台协程异常退出（" + what + "）");
}

void FundSync::finish(const fs::path& quoteRoot, const std::string& allowDate, bool full, bool success,
                      std::string_view stage, std::string logError, std::string lastError) noexcept {
  // The record goes out before the state turns idle: whoever sees the run
  // ended (the status route, a test waiting for idle) finds it in the log,
  // and a next run cannot empty the diagnostics before they are written.
  if (!success) {
    try {
      const FundMarkers markers = fundMarkerState(quoteRoot);
      FundFailRecord record{clock_.now(), stage,          allowDate,    full, std::move(logError),
                            markers.margin, markers.etf, diagnostics_.text()};
      const fs::path folder = fundDataFolder(quoteRoot);
      auto margin = readMarginCSV(folder / kMarginMarketTable);
      auto shares = readShareCSV(folder / kEtfShareTable);
      record.marginRows = margin && !margin->empty();
      record.etfRows = shares && !shares->empty();
      fundFailLogf(quoteRoot, fundSyncFailDetail(record));
    } catch (const std::exception&) {
      // The log never reports its own failures.
    }
  }
  {
    std::lock_guard lock(mu_);
    lastSuccess_ = success;
    lastFull_ = full;
    lastError_.swap(lastError);
    running_ = false;
  }
  idle_.notify_all();
}

bool FundSync::fundBgIsRunning() const {
  std::lock_guard lock(mu_);
  return running_;
}

FundSyncResult FundSync::fundBgLastResult() const {
  std::lock_guard lock(mu_);
  return {lastSuccess_, lastFull_};
}

std::string FundSync::fundBgLastError() const {
  std::lock_guard lock(mu_);
  return lastError_;
}

json FundSync::statusJson() const {
  std::lock_guard lock(mu_);
  return json{{"running", running_}, {"last_success", lastSuccess_}, {"last_full", lastFull_}, {"last_error", lastError_}};
}

void FundSync::waitIdle() const {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [this] { return !running_; });
}

bool FundSync::waitIdleFor(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return idle_.wait_for(lock, limit, [this] { return !running_; });
}

// ---- the importers' hand-over ----

std::function<importer::FundSyncStart(const fs::path&, const std::string&, const engine::FundProgress&)>
fundSyncStarter(FundSync& sync) {
  return [&sync](const fs::path& quoteRoot, const std::string& allowDate, const engine::FundProgress& progress) {
    const char* off = std::getenv(std::string(kDisableFundSyncEnv).c_str());
    if (off != nullptr && std::string_view(off) == "1") return importer::FundSyncStart{false, false};
    setFundProgressHook(progress);
    struct Empty {
      ~Empty() { setFundProgressHook({}); }
    } empty;
    return sync.startFundBgSync(quoteRoot, allowDate);
  };
}

}  // namespace lv::funddata
