// The compute engine: runs the full computation and the pool refresh, one at a
// time, and publishes their progress as a status record that the pages poll.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/date.h"
#include "common/error.h"
#include "common/json.h"
#include "core/config/config.h"
#include "core/data/reader.h"
#include "core/data/stock_quotes.h"

namespace lv::factor {
class IndexFactorGenerator;
class SectorFactorGenerator;
class MarketFactorGenerator;
}  // namespace lv::factor

namespace lv::engine {

namespace fs = std::filesystem;

// What a job publishes (compute_progress.h): only the engine and what reads
// the tables need their texts.
struct ProgressPoint;

// (percent, text): progress of the fund-data side, from the synchronisation
// that ends an import and from the chip step.
using FundProgress = std::function<void(int percent, std::string_view text)>;

// What the run's chip step (sector chip distribution) is given.
struct ChipStepInputs {
  fs::path quoteRoot;
  // The pool folder the same run's sector step read.
  fs::path poolDir;
  // The engine's own progress callback, never the importers' progress slot:
  // an import starting meanwhile must not see the computation's pools
  // counted in its own record.
  FundProgress progress;
  // The stock files of the run (none when not valid or null), held for the
  // step by `lease`. The step is called while they are still being read: it
  // may read its other inputs meanwhile.
  std::shared_future<const data::StockQuotes*> quotes;
  // The step is called at the start of the run, beside the sector and
  // market steps, so that it may compute while they do; it writes
  // nothing and changes no file until this holds a value: true once the run
  // has reached the chip step, false when it failed before it, and then the
  // step ends without writing anything. A step that only writes may simply
  // wait for it first.
  std::shared_future<bool> mayWrite;
  // The step's hold on `quotes`: given back (release) as soon as it reads
  // them no more, so that they can go before its last writes; at the latest
  // it goes with the inputs, when the step returns.
  data::QuotesLease lease;
  // Where the step may move the tables it replaces instead of taking them
  // off the disk (the folder is made by whoever first needs it); the next run
  // removes them beside its first steps.
  fs::path replacedAside;
};
using ChipStep = std::function<lv::Status(ChipStepInputs inputs)>;

// Work that other parts of the program plug into the engine. Until they are
// plugged in, each does nothing and succeeds.
struct EngineHooks {
  // The chip step. A failure does not fail the run: the tables already on
  // disk stay in use and the done record carries a warning.
  ChipStep updateChipData;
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

  // Full computation; the outcome is in the status record, whose done record
  // lists under "warnings" the inputs its steps passed over with a warning
  // (null for none). Ignored while a job runs or the engine is claimed for
  // the other job; an engine claimed for it runs it as that job.
  void RunFull(const fs::path& quoteRoot, const fs::path& outputRoot);
  // Rebuilds the sector pools and the display configuration. Refused with
  // "计算正在进行中，请稍后再试" while a job runs or the engine is claimed for
  // the other job; an engine claimed for it runs it.
  lv::Status RefreshPools(const fs::path& quoteRoot, const fs::path& outputRoot);

  // The jobs a caller may claim the engine for.
  enum class Job { FullRun, PoolRefresh };
  struct ClaimResult {
    bool claimed = false;
    // The status record as it stood before, for the reply to a refusal.
    json status;
    // Once claimed, the record from then on: the job's first progress point,
    // running, started now. What a start that claimed tells its caller.
    json started;
  };
  // Reserves the engine for a job that a caller is about to start on a task of
  // its own, in one step under the lock, so two quick starts can never both be
  // told "started" with only one of them run. The claimed engine counts as
  // running, and its status record says so, until its job ends: a status read
  // between the claim and the job's first step must not show the last job's
  // end as this one's. Only the job claimed for takes the claim over; a caller
  // that gives up before starting the job hands the claim back with
  // ReleaseClaim, which puts the last job's record back.
  ClaimResult TryClaim(Job job);
  void ReleaseClaim();

  // A copy of the status record, or the idle record before the first job.
  json Status() const;
  // A job runs or the engine is claimed for one.
  bool Running() const;

  void setHooks(EngineHooks hooks);

  // For the crash guard of a job task: ends the job (or the claim) and
  // replaces the record by a failure with this message.
  void resetAfterCrash(const std::string& message);

 private:
  // The generators and the reader for a job under `cfg` (the configuration
  // of these roots), made anew unless the last job's still fit.
  void initEngine(const fs::path& quoteRoot, const fs::path& outputRoot, const config::Config& cfg);
  // Every generator and the reader read their list files again.
  void reloadLists();
  void setProgress(const std::string& step, int percent, const std::string& message);
  void publish(const ProgressPoint& point);
  void failJob(std::string_view step, const std::string& message);
  void endJob();
  // Changes the status record under the lock, then shows the observer a copy.
  void update(const std::function<void(json&)>& change);
  // The record of a job that ended; the caller holds mu_.
  json endedRecord(std::string_view step, int percent, std::string_view message, bool success) const;
  // Makes the job running, on a claim for it or on an idle engine; false
  // while another job runs or the engine is claimed for another one.
  bool beginJob(Job job);
  // The record a job starts with, now; the caller holds mu_.
  void startRecordLocked(Job job);
  std::string nowText() const;
  std::string currentStep() const;
  // The state and the steps of one full computation.
  class FullRun;
  void runFullSteps(const fs::path& quoteRoot, const fs::path& outputRoot);
  // The first day the run's stock quotes keep: what its steps look back to.
  std::int32_t quotesFrom(int dataYears) const;
  lv::Status refreshPoolsSteps(const fs::path& quoteRoot, const fs::path& outputRoot);

  enum class JobState { Idle, Claimed, Running };

  json statusLocked() const;

  const Clock& clock_;
  mutable std::mutex mu_;  // guards state_, the claim, status_ and hooks_
  JobState state_ = JobState::Idle;
  // While Claimed: the job claimed for, and the record the claim replaced.
  Job claimedFor_ = Job::FullRun;
  json beforeClaim_;
  json status_;  // empty until the first job
  EngineHooks hooks_;

  // Touched only by the job that runs.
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

}  // namespace lv::engine
