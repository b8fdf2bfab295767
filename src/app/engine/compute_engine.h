// The compute engine: runs the full computation and the pool refresh, one at a
// time, and publishes their progress as a status record that the pages poll.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/date.h"
#include "common/error.h"
#include "common/json.h"
#include "core/config/config.h"
#include "core/data/reader.h"

namespace lv::factor {
class IndexFactorGenerator;
class SectorFactorGenerator;
class MarketFactorGenerator;
}  // namespace lv::factor

namespace lv::engine {

namespace fs = std::filesystem;

// (percent, text): progress of the fund-data side, from the synchronisation
// that ends an import and from the chip step.
using FundProgress = std::function<void(int percent, std::string_view text)>;

// Work that other parts of the program plug into the engine. Until they are
// plugged in, each does nothing and succeeds.
struct EngineHooks {
  // Sector chip distribution, the run's chip step, with the pool folder the
  // same run's sector step read and the engine's own progress callback (never
  // the importers' progress slot: an import starting meanwhile must not see
  // the computation's pools counted in its own record). A failure does not
  // fail the run: the tables already on disk stay in use and the done record
  // carries a warning.
  std::function<lv::Status(const fs::path& quoteRoot, const fs::path& poolDir, const FundProgress& progress)>
      updateChipData;
  // Rebuilds stock/stocklist.csv from the terminal; a failure keeps the old list.
  std::function<lv::Status(const fs::path& quoteRoot)> refreshStockList;
  // Sees a copy of every status record the engine publishes (tests).
  std::function<void(const json&)> observer;
};

class ComputeEngine {
 public:
  explicit ComputeEngine(const Clock& clock = systemClock(), EngineHooks hooks = {});
  ~ComputeEngine();
  ComputeEngine(const ComputeEngine&) = delete;
  ComputeEngine& operator=(const ComputeEngine&) = delete;

  // Full computation; the outcome is in the status record. Ignored while a
  // job runs.
  void RunFull(const fs::path& quoteRoot, const fs::path& outputRoot);
  // Rebuilds the sector pools and the display configuration. Refused with
  // "计算正在进行中，请稍后再试" while a job runs.
  lv::Status RefreshPools(const fs::path& quoteRoot, const fs::path& outputRoot);

  // A copy of the status record, or the idle record before the first job.
  json Status() const;
  bool Running() const;

  void setHooks(EngineHooks hooks);

  // For the crash guard of a job task: clears the running flag and replaces
  // the record by a failure with this message.
  void resetAfterCrash(const std::string& message);

 private:
  void initEngine(const fs::path& quoteRoot, const fs::path& outputRoot);
  // Every generator and the reader read their list files again.
  void reloadLists();
  void setProgress(const std::string& step, int percent, const std::string& message);
  void publish(const std::string& step, int percent, const std::string& message);
  void failJob(const std::string& step, const std::string& message);
  void endJob();
  // Changes the status record under the lock, then shows the observer a copy.
  void update(const std::function<void(json&)>& change);
  // The record of a job that ended; the caller holds mu_.
  json endedRecord(const std::string& step, int percent, const std::string& message, bool success) const;
  bool beginJob();
  std::string nowText() const;
  std::string currentStep() const;
  void runFullSteps(const fs::path& quoteRoot, const fs::path& outputRoot);
  lv::Status refreshPoolsSteps(const fs::path& quoteRoot, const fs::path& outputRoot);

  const Clock& clock_;
  mutable std::mutex mu_;  // guards running_, status_ and hooks_
  bool running_ = false;
  json status_;  // empty until the first job
  EngineHooks hooks_;

  // Touched only by the job that holds the running flag.
  fs::path hqDataRoot_;
  fs::path outputRoot_;
  config::Config cfg_;
  std::unique_ptr<data::Reader> dataReader_;
  std::unique_ptr<factor::IndexFactorGenerator> indexGen_;
  std::unique_ptr<factor::SectorFactorGenerator> sectorGen_;
  std::unique_ptr<factor::MarketFactorGenerator> marketGen_;
};

// The pool folder a full computation's sector step reads: the quote root's
// own when it holds a top-pool table (what a pool refresh writes), else the
// served mirror <outputRoot>/sector/pool.
fs::path sectorPoolDirFor(const fs::path& quoteRoot, const fs::path& outputRoot);

// The compute log: formats its line and keeps it nowhere.
void computeLogf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace lv::engine
