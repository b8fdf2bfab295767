#include "app/engine/compute_engine.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <functional>
#include <expected>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "app/engine/compute_progress.h"
#include "app/engine/leftovers.h"
#include "app/engine/list_files.h"
#include "app/engine/pool_sync.h"
#include "app/engine/publish.h"
#include "app/engine/served_config.h"
#include "common/call_once.h"
#include "common/file.h"
#include "common/log.h"
#include "common/strings.h"
#include "core/data/list_format.h"
#include "core/data/quote_layout.h"
#include "core/dataobfuscator/pool_store.h"
#include "core/dataobfuscator/rfx1.h"
#include "core/factor/index_factor.h"
#include "core/factor/market_factor.h"
#include "core/factor/sector_factor.h"
#include "core/layout/served_layout.h"
#include "core/layout/tables.h"
#include "platform/platform.h"

namespace lv::engine {

namespace {

// A job step that failed: where, and the text after "计算失败: ".
struct StepFailure {
  std::string step;
  std::string message;
};

// The first table below `dir` that could not be stored, with how many there
// were; empty when every table was written.
std::string writeFailureText(const obf::WriteFailureLog& log, const fs::path& dir) {
  const auto failures = log.below(dir);
  if (failures.empty()) return {};
  std::string text = failures.front().message;
  if (failures.size() > 1) text += strprintf("（共 %zu 张报表写入失败）", failures.size());
  return text;
}

// The tables a step produced: its records that tell of a table written.
int tablesProduced(const std::vector<models::FactorFileResult>& records) {
  return static_cast<int>(std::count_if(records.begin(), records.end(),
                                        [](const models::FactorFileResult& r) { return r.Status == "success"; }));
}

// A warning for the done record, and whether it is told once per input
// (inputOf) or once per text: a text that names its own subject (a pool, a
// list file) is never merged with another's, unless it says which input it
// tells (a list without rows, whose want the steps' failures tell again).
struct Warning {
  Warning(std::string text, bool perInput = true, std::string input = {})
      : text(std::move(text)), perInput(perInput), input(std::move(input)) {}
  std::string text;
  bool perInput;
  std::string input;  // the input it is about, where the text does not say
};

// The inputs of the steps' failures for want of the list's rows: the list's
// own warning tells them, with its path.
constexpr std::string_view kIndexListInput = "list index";
constexpr std::string_view kSectorListInput = "list sector";

// The texts of the failed records: the inputs that cost the step tables.
void addFailed(std::vector<Warning>& warnings, const std::vector<models::FactorFileResult>& records) {
  for (const auto& r : records)
    if (r.Status != "success") warnings.push_back({r.ErrorMsg.empty() ? r.FileName : r.ErrorMsg});
}

// The input a warning is about: its cause, the text after its first ": ".
// One input fails several tables and steps, each telling it in words of its
// own ("读取北证50数据失败: open …: 文件不存在", "读取指数数据失败: open …:
// 文件不存在"); an index quote file is named by its path where the reader
// opened it and by its code where a step searched the folder for it
// ("未找到指数文件: 899050"), and both are the same input.
std::string inputOf(std::string_view text) {
  if (text.starts_with("指数清单为空")) return std::string(kIndexListInput);
  if (text.starts_with("板块清单为空")) return std::string(kSectorListInput);
  const std::size_t colon = text.find(": ");
  std::string_view cause = colon == std::string_view::npos ? text : text.substr(colon + 2);
  constexpr std::string_view kNotFound = "未找到指数文件: ";
  if (cause.starts_with(kNotFound)) return "index " + std::string(cause.substr(kNotFound.size()));
  constexpr std::string_view kOpen = "open ";
  if (const std::size_t end = cause.rfind(": "); cause.starts_with(kOpen) && end != std::string_view::npos) {
    const fs::path file(std::string(cause.substr(kOpen.size(), end - kOpen.size())));
    const std::string name = file.filename().string();
    const std::string_view code = data::codeOfName(name);
    if (file.parent_path() == data::dailyFolder(file.parent_path().parent_path().parent_path(), "index") &&
        !code.empty() && name.ends_with(".txt"))
      return "index " + std::string(code);
  }
  return std::string(cause);
}

// The done record's warnings: each input once, by the first text told of it.
class WarningList {
 public:
  void add(const std::vector<Warning>& warnings) {
    for (const auto& w : warnings)
      if (inputs_.insert(!w.input.empty() ? w.input : w.perInput ? inputOf(w.text) : "\n" + w.text).second)
        texts_.push_back(w.text);
  }
  const std::vector<std::string>& texts() const { return texts_; }

 private:
  std::set<std::string> inputs_;
  std::vector<std::string> texts_;
};

}  // namespace

ComputeEngine::ComputeEngine(const Clock& clock, EngineHooks hooks) : clock_(clock), hooks_(std::move(hooks)) {}
ComputeEngine::~ComputeEngine() = default;

void ComputeEngine::setHooks(EngineHooks hooks) {
  std::lock_guard lock(mu_);
  hooks_ = std::move(hooks);
}

std::string ComputeEngine::nowText() const { return formatDateTime(clock_.now()); }

json ComputeEngine::Status() const {
  std::lock_guard lock(mu_);
  return statusLocked();
}

json ComputeEngine::statusLocked() const {
  if (status_.is_null() || status_.empty()) {
    json idle;
    idle["running"] = false;
    idle["step"] = "idle";
    idle["percent"] = 0;
    idle["message"] = "";
    return idle;
  }
  return status_;
}

bool ComputeEngine::Running() const {
  std::lock_guard lock(mu_);
  return state_ != JobState::Idle;
}

// The claim and the record change together under the lock: the flag that a
// job runs and the record that says so are one state, so no reader sees the
// one without the other. Neither the claim nor its release is shown to the
// observer: it sees the records the jobs publish, the first of which the job
// publishes itself once it gets there.
ComputeEngine::ClaimResult ComputeEngine::TryClaim(Job job) {
  std::lock_guard lock(mu_);
  ClaimResult result{state_ == JobState::Idle, statusLocked(), {}};
  if (!result.claimed) return result;
  state_ = JobState::Claimed;
  claimedFor_ = job;
  beforeClaim_ = status_;
  startRecordLocked(job);
  result.started = status_;
  return result;
}

void ComputeEngine::ReleaseClaim() {
  std::lock_guard lock(mu_);
  if (state_ != JobState::Claimed) return;
  state_ = JobState::Idle;
  // No job ran: the last one's record stands, as if nothing was claimed.
  status_ = std::exchange(beforeClaim_, json());
}

void ComputeEngine::resetAfterCrash(const std::string& message) {
  update([&](json& record) {
    state_ = JobState::Idle;
    beforeClaim_ = json();
    record = json{{"running", false}, {"success", false}, {"message", message}};
  });
}

bool ComputeEngine::beginJob(Job job) {
  std::lock_guard lock(mu_);
  if (state_ == JobState::Claimed && claimedFor_ == job) {
    // The claim's record is this job's start.
    state_ = JobState::Running;
    beforeClaim_ = json();
    return true;
  }
  if (state_ != JobState::Idle) return false;
  state_ = JobState::Running;
  startRecordLocked(job);
  return true;
}

void ComputeEngine::startRecordLocked(Job job) {
  const ProgressPoint& first = job == Job::FullRun ? kFullRunProgress.precheck : kPoolRefreshProgress.lists;
  status_ = json();  // a new start time, not the last job's
  setProgress(std::string(first.step), first.percent, std::string(first.message));
}

void ComputeEngine::endJob() {
  update([this](json& record) {
    state_ = JobState::Idle;
    record["running"] = false;
    record["end_at"] = nowText();
  });
}

void ComputeEngine::update(const std::function<void(json&)>& change) {
  std::function<void(const json&)> observer;
  json copy;
  {
    std::lock_guard lock(mu_);
    change(status_);
    observer = hooks_.observer;
    copy = status_;
  }
  // Outside the lock: an observer may ask for Status().
  if (observer) observer(copy);
}

json ComputeEngine::endedRecord(std::string_view step, int percent, std::string_view message, bool success) const {
  json record;
  record["running"] = false;
  record["step"] = step;
  record["percent"] = percent;
  record["message"] = message;
  record["success"] = success;
  record["start_at"] = status_.value("start_at", std::string());
  record["end_at"] = nowText();
  return record;
}

// Caller holds mu_.
void ComputeEngine::setProgress(const std::string& step, int percent, const std::string& message) {
  std::string startAt;
  if (auto it = status_.find("start_at"); it != status_.end() && it->is_string()) startAt = it->get<std::string>();
  if (startAt.empty()) startAt = nowText();
  json record;
  record["running"] = state_ != JobState::Idle;
  record["step"] = step;
  record["percent"] = percent;
  record["message"] = message;
  record["start_at"] = startAt;
  record["end_at"] = "";
  status_ = std::move(record);
}

void ComputeEngine::publish(const ProgressPoint& point) {
  update([&](json&) { setProgress(std::string(point.step), point.percent, std::string(point.message)); });
}

void ComputeEngine::failJob(std::string_view step, const std::string& message) {
  update([&](json& record) { record = endedRecord(step, 0, "计算失败: " + message, false); });
}

namespace {

config::Config engineConfig(const fs::path& quoteRoot, const fs::path& outputRoot) {
  config::Config cfg = config::DefaultConfig();
  cfg.MarketData.RootDir = quoteRoot.string();
  cfg.FactorData.RootDir = outputRoot.string();
  cfg.Normalize();
  return cfg;
}

}  // namespace

void ComputeEngine::initEngine(const fs::path& quoteRoot, const fs::path& outputRoot, const config::Config& cfg) {
  const bool reuse = indexGen_ && sectorGen_ && marketGen_ && hqDataRoot_.string() == quoteRoot.string() &&
                     outputRoot_.string() == outputRoot.string() && cfg_.DataYears == cfg.DataYears &&
                     cfg_.TrendQualityWeight == cfg.TrendQualityWeight &&
                     cfg_.TrendQualityThreshold == cfg.TrendQualityThreshold &&
                     cfg_.DistortionTrendWindowDays == cfg.DistortionTrendWindowDays &&
                     cfg_.WaveBandConfirmDays == cfg.WaveBandConfirmDays && cfg_.SectorConfig == cfg.SectorConfig &&
                     cfg_.LeaderEffectConfig.MinFunding == cfg.LeaderEffectConfig.MinFunding;
  if (reuse) {
    // The list files may have been rewritten by an import since the last job.
    reloadLists();
    return;
  }
  dataReader_ = std::make_unique<data::Reader>(quoteRoot.string());
  indexGen_ = std::make_unique<factor::IndexFactorGenerator>(*dataReader_, outputRoot, cfg.DataYears, clock_);
  indexGen_->SetWaveBandConfirmDays(cfg.WaveBandConfirmDays);
  sectorGen_ = std::make_unique<factor::SectorFactorGenerator>(*dataReader_, outputRoot, cfg.DataYears,
                                                               cfg.SectorConfig.TopSectorsCount, clock_);
  sectorGen_->SetTrendQualityWeight(cfg.TrendQualityWeight);
  sectorGen_->SetTrendQualityThreshold(cfg.TrendQualityThreshold);
  marketGen_ = std::make_unique<factor::MarketFactorGenerator>(*dataReader_, outputRoot, cfg.DataYears,
                                                               cfg.LeaderEffectConfig.MinFunding, clock_);
  marketGen_->SetDistortionTrendWindowDays(cfg.DistortionTrendWindowDays);
  cfg_ = cfg;
  hqDataRoot_ = quoteRoot;
  outputRoot_ = outputRoot;
}

void ComputeEngine::reloadLists() {
  dataReader_->ReloadLists();
  indexGen_->ReloadIndexList();
  sectorGen_->ReloadLists();
}

void ComputeEngine::RunFull(const fs::path& quoteRoot, const fs::path& outputRoot) {
  if (!beginJob(Job::FullRun)) return;
  try {
    auto sweep = removeStaleTemporariesAside(quoteRoot, outputRoot);
    runFullSteps(quoteRoot, outputRoot);
  } catch (const std::exception& e) {
    failJob(currentStep(), std::string("内部错误: ") + e.what());
  } catch (...) {
    failJob(currentStep(), "内部错误");
  }
  endJob();
}

std::string ComputeEngine::currentStep() const {
  std::lock_guard lock(mu_);
  auto it = status_.find("step");
  return it != status_.end() && it->is_string() ? it->get<std::string>() : std::string(kFullRunProgress.precheck.step);
}

std::int32_t ComputeEngine::quotesFrom(int dataYears) const {
  // The steps look back DataYears (below 1: 2) from today, and the chip step
  // from its start date; a month more covers each index's trading day before
  // the first it counts.
  const Date lookBack = addYears(clock_.today(), -(dataYears < 1 ? 2 : dataYears));
  const Date chipStart = *parseCompactDate(config::kChipStartDate);
  return static_cast<std::int32_t>(daysFromCivil(std::min(lookBack, chipStart)) - 31);
}

namespace {

// The chip step: started with the run, it computes beside the sector and
// market steps but writes only once the run has reached it. A run that ends
// before tells it to write nothing, and waits for it.
struct ChipRun {
  std::promise<bool> go;
  const std::shared_future<bool> mayWrite = go.get_future().share();
  bool told = false;
  // The step's lease on the stock quotes, taken with the other steps' when
  // the step is started, until the step has it.
  data::QuotesLease lease;
  // The step on a thread of its own; not valid when none could be had, and
  // the step then runs at its own place in the run.
  KeptTask<lv::Status> done;

  void tell(bool write) {
    if (told) return;
    told = true;
    go.set_value(write);
  }
  ~ChipRun() { tell(false); }  // `done` then waits for the step
};

}  // namespace

// One full computation: what its steps share, and the steps. The members are
// declared in the order they must live: a task comes after all it refers to
// and waits for its work when it goes, so every member outlives the tasks
// that use it. The stock quotes outlive their reading, every step that reads
// them, the leases on them and their release; the reading is told to stop
// before it is waited for; the write log outlives every step that writes.
class ComputeEngine::FullRun {
 public:
  FullRun(ComputeEngine& engine, const fs::path& quoteRoot, const fs::path& outputRoot);
  FullRun(const FullRun&) = delete;
  FullRun& operator=(const FullRun&) = delete;

  // The steps in their order, until one fails, which fails the job.
  void run();

 private:
  using StepResult = std::expected<void, StepFailure>;
  static StepResult failedIn(std::string_view step, std::string message) {
    return std::unexpected(StepFailure{std::string(step), std::move(message)});
  }

  StepResult steps();
  // Runs a step that reads the stock quotes on a task of its own, with a
  // lease on them taken now; the step's call holds it from then on.
  template <class Step>
  auto startReading(Step step);
  // The index and sector lists that the steps read, made from the quote files
  // when they are not usable.
  void listsStep();
  StepResult poolsStep();
  StepResult displayStep();
  void startBesideIndex();
  void startChip();
  lv::Status runChip(data::QuotesLease lease);
  StepResult indexStep();
  StepResult sectorStep();
  StepResult marketStep();
  void chipStep();
  StepResult postStep();
  void publishDone();
  // The last lease on the stock quotes is gone.
  void letQuotesGo() noexcept;

  ComputeEngine& engine_;
  const fs::path& quoteRoot_;
  const fs::path& outputRoot_;
  const config::Config cfg_;
  // What the steps passed over, as they told it in their warnings, for the
  // done record: open before the first step and till after the last.
  WarningLog warned_;

  // What the run before replaced goes beside this run's first steps; it is
  // gone before this run sets aside what it replaces itself.
  KeptTask<void> replacedGone_;

  // The sector, market and chip steps all read the stock files: they are
  // read and parsed once, for all three, from the start of the run, beside
  // the engine's set-up and the checks of the pools, which the read needs
  // nothing of. They go as soon as no step reads them any more (each step
  // gives back its lease once it is done with them, or when it ends), on a
  // thread of their own: giving their memory back takes a while, better
  // spent beside the last work of the run than before it.
  data::StockQuotes quotes_;
  KeptTask<void> quotesGone_;
  std::promise<const data::StockQuotes*> quotesRead_;
  const std::shared_future<const data::StockQuotes*> quotesReady_;
  // The run's own lease, which every step that reads the quotes takes its
  // own from when it is started; given back once they are all started (or
  // when the run goes, after the reading), so the quotes go with the last
  // step's, and with none, with the run.
  data::QuotesLease quotesLease_;
  std::atomic<bool> stopReading_{false};
  KeptTask<void> readTask_;
  // A run that fails before its steps need the files does not wait for all
  // of them to be read: this stops the reading before it is waited for, and
  // goes only after every step that waits for them (their tasks are below).
  CallOnce noMoreReading_;

  // A table that could not be written fails its step, so that the served set
  // is replaced only by a run that wrote all of its tables. Opened once the
  // pools and the display configuration are there.
  std::optional<obf::WriteFailureLog> writes_;
  fs::path sectorPoolDir_;
  std::string endDate_;
  ChipStep chip_;
  KeptTask<std::vector<models::FactorFileResult>> marketTask_;
  KeptTask<Result<factor::PoolFactorRunResult>> sectorTask_;
  ChipRun chipRun_;
  std::vector<fs::path> indexTables_;
  KeptTask<std::string> indexDate_;
  KeptTask<lv::Status> post_;

  // The done record.
  int poolsCount_ = 0;
  int indexCount_ = 0;
  int sectorCount_ = 0;
  int marketCount_ = 0;
  std::vector<Warning> listWarnings_;  // the list files made, before all else
  std::vector<Warning> dropped_;  // the inputs that cost tables, next
  std::vector<Warning> warnings_;  // the run's own, after the steps' (warned_)
};

void ComputeEngine::runFullSteps(const fs::path& quoteRoot, const fs::path& outputRoot) {
  FullRun run(*this, quoteRoot, outputRoot);
  run.run();
}

ComputeEngine::FullRun::FullRun(ComputeEngine& engine, const fs::path& quoteRoot, const fs::path& outputRoot)
    : engine_(engine),
      quoteRoot_(quoteRoot),
      outputRoot_(outputRoot),
      cfg_(engineConfig(quoteRoot, outputRoot)),
      replacedGone_(removeReplacedFilesAside(quoteRoot, outputRoot)),
      quotesReady_(quotesRead_.get_future().share()),
      quotesLease_([this] { letQuotesGo(); }),
      readTask_(runKeptTask([this, keepFrom = engine.quotesFrom(cfg_.DataYears)] {
        try {
          quotes_ = data::StockQuotes::Load(data::dailyFolder(quoteRoot_, "stock"), keepFrom,
                                            data::StockQuotes::kMaxBytes, &stopReading_);
        } catch (...) {
          quotesRead_.set_exception(std::current_exception());  // the steps waiting on them throw it
          return;
        }
        quotesRead_.set_value(&quotes_);
      })),
      noMoreReading_([this] { stopReading_ = true; }) {}

void ComputeEngine::FullRun::run() {
  engine_.initEngine(quoteRoot_, outputRoot_, cfg_);
  engine_.publish(kFullRunProgress.precheck);
  listsStep();
  engine_.publish(kFullRunProgress.pools);
  if (auto done = steps(); !done) engine_.failJob(done.error().step, done.error().message);
}

ComputeEngine::FullRun::StepResult ComputeEngine::FullRun::steps() {
  LV_RETURN_IF_ERROR(poolsStep());
  LV_RETURN_IF_ERROR(displayStep());
  obf::SetEncryptOutput(true);
  writes_.emplace();
  engine_.publish(kFullRunProgress.index);
  startBesideIndex();
  LV_RETURN_IF_ERROR(indexStep());
  LV_RETURN_IF_ERROR(sectorStep());
  LV_RETURN_IF_ERROR(marketStep());
  chipStep();
  LV_RETURN_IF_ERROR(postStep());
  publishDone();
  return {};
}

// Without its index list the index steps would compute the four built-in
// indexes only, and without its sector list the market steps would find no
// sector: a run would quietly serve a fraction of its tables. The chip step
// writes both lists anyway, later in the run; they are made here instead,
// before any step reads them, as a pool refresh makes them. A list that is
// there is never touched: one the steps cannot read as a list costs the
// same tables, which the done record then tells.
void ComputeEngine::FullRun::listsStep() {
  const struct {
    const char* what;
    fs::path path;
    lv::Status (*make)(const fs::path&);
    lv::Result<std::vector<data::ListEntry>> (*read)(const fs::path&);
    const char* lost;  // what the steps do without the list's rows
    std::string_view input;
  } lists[] = {
      {"指数清单", data::indexListPath(quoteRoot_), ensureIndexListFile, data::ReadIndexList, "仅计算内置指数",
       kIndexListInput},
      {"行业清单", data::sectorListPath(quoteRoot_), ensureSectorListFile, data::ReadSectorList,
       "依赖行业清单的报表未计算", kSectorListInput},
  };
  bool made = false;
  for (const auto& list : lists) {
    const std::string cause = listUnusableCause(list.path);
    if (cause.empty()) {
      if (auto rows = list.read(quoteRoot_); !rows) {
        const std::string& message = rows.error().message;
        const bool named = message.find(list.path.string()) != std::string::npos;
        listWarnings_.push_back({std::string(list.what) + "无法读取（" +
                                     (named ? message : list.path.string() + ": " + message) + "），" + list.lost,
                                 false, std::string(list.input)});
      } else if (rows->empty()) {
        listWarnings_.push_back({std::string(list.what) + "无法读取（" + list.path.string() +
                                     ": 没有可用的清单行），" + list.lost,
                                 false, std::string(list.input)});
      }
      continue;
    }
    const std::string unusable = std::string(list.what) + "不可用（" + list.path.string() + ": " + cause + "）";
    if (auto st = list.make(quoteRoot_); !st) {
      listWarnings_.push_back({unusable + "，自动生成失败: " + st.error().message, false, std::string(list.input)});
      continue;
    }
    listWarnings_.push_back({unusable + "，已按行情文件重新生成", false});
    made = true;
  }
  if (made) engine_.reloadLists();
}

// The served pools, built into the mirror when there are none.
ComputeEngine::FullRun::StepResult ComputeEngine::FullRun::poolsStep() {
  const fs::path mirror = layout::poolMirrorFolder(outputRoot_);
  auto names = readPoolNames(outputRoot_);
  const std::string_view step = kFullRunProgress.pools.step;
  if (!names) {
    engine_.publish(kFullRunProgress.poolsRebuilt);
    obf::SetEncryptOutput(false);
    engine_.sectorGen_->SetPoolDir(mirror);
    auto pools = engine_.sectorGen_->RefreshSectorPools(config::PoolCount());
    if (!pools) return failedIn(step, "行业池自动刷新失败：" + pools.error().message);
    finishPoolFolder(mirror);
    if (auto st = writeDisplayConfigForPools(outputRoot_, *pools); !st)
      return failedIn(step, "行业池自动刷新失败：" + st.error().message);
    names = readPoolNames(outputRoot_);
    if (!names) return failedIn(step, "行业池未就绪：" + names.error().message);
  }
  poolsCount_ = static_cast<int>(names->size());
  return {};
}

ComputeEngine::FullRun::StepResult ComputeEngine::FullRun::displayStep() {
  const fs::path display = layout::displayCopyFolder(outputRoot_) / layout::kDisplayConfigFile;
  if (!fileExists(display))
    return failedIn(kFullRunProgress.display, "显示配置未生成：stat " + display.string() + ": " +
                                                  errnoText(ENOENT) + "（请先在「设置」中点击「刷新行业池和样本股」）");
  return {};
}

template <class Step>
auto ComputeEngine::FullRun::startReading(Step step) {
  // The lease is handed to the step's call, not kept in the task: what a
  // task holds lives as long as its outcome.
  return runKeptTask(
      [step = std::move(step), lease = quotesLease_.another()]() mutable { return step(std::move(lease)); });
}

// The index and sector tables share nothing but the quote files they read,
// so the sector step runs beside the index step; the records still tell them
// in this order. The market tables need nothing of the sector step but the
// stock files, so they are made beside the index and pool tables from the
// start, the one of them that reads stock files waiting for them (a later
// step's tables wait unserved in its plain folder until the run is done, like
// the sector step's beside the index step); their records are told in step
// order.
void ComputeEngine::FullRun::startBesideIndex() {
  sectorPoolDir_ = sectorPoolDirFor(quoteRoot_, outputRoot_);
  engine_.sectorGen_->SetPoolDir(sectorPoolDir_);
  endDate_ = formatIso(engine_.clock_.today());
  {
    std::lock_guard lock(engine_.mu_);
    chip_ = engine_.hooks_.updateChipData;
  }
  marketTask_ = startReading([this](data::QuotesLease lease) {
    return engine_.marketGen_->GenerateAllMarketFactors(endDate_, quotesReady_, std::move(lease));
  });
  sectorTask_ = startReading([this](data::QuotesLease lease) {
    return engine_.sectorGen_->GenerateFactorsFromExistingPools(quotesReady_.get(), std::move(lease));
  });
  startChip();
  // Every step that reads the quotes has its lease: they go with the last.
  quotesLease_.release();
}

// The chip step reads the stock files and the pools, which the sector and
// market steps do not change: it is started at once (it reads its other
// inputs while the stock files are read) and computes beside those steps, but
// writes only once the run reaches it (a run that fails before, and every way
// out of the run, tells it to write nothing and waits for it).
void ComputeEngine::FullRun::startChip() {
  if (!chip_) return;
  chipRun_.lease = quotesLease_.another();
  try {
    chipRun_.done = runKeptTask([this] { return runChip(std::move(chipRun_.lease)); });
  } catch (const std::system_error&) {
    // No thread to be had: the step runs at its own place in the run, and
    // the quotes wait for it there.
  }
}

lv::Status ComputeEngine::FullRun::runChip(data::QuotesLease lease) {
  try {
    ChipStepInputs inputs;
    inputs.quoteRoot = quoteRoot_;
    inputs.poolDir = sectorPoolDir_;
    // The record keeps the step's one message, so the pools counted go
    // nowhere. The callback must still be there: without one the step would
    // report into the fund synchronisation's progress instead.
    inputs.progress = [](int, std::string_view) {};
    inputs.quotes = quotesReady_;
    inputs.mayWrite = chipRun_.mayWrite;
    inputs.lease = std::move(lease);
    inputs.replacedAside = replacedFolderFor(quoteRoot_);
    return chip_(std::move(inputs));
  } catch (const std::exception& e) {
    return fail(std::string("内部错误: ") + e.what());
  }
}

void ComputeEngine::FullRun::letQuotesGo() noexcept {
  try {
    quotesGone_ = runKeptTask([this] { quotes_.release(); });
  } catch (...) {  // no thread to be had: here, then
    quotes_ = {};
  }
}

ComputeEngine::FullRun::StepResult ComputeEngine::FullRun::indexStep() {
  auto indexResults = engine_.indexGen_->GenerateAll();
  if (!indexResults) {
    sectorTask_.wait();
    return failedIn(kFullRunProgress.index.step, "指数类数据生成失败: " + indexResults.error().message);
  }
  if (auto failed = writeFailureText(*writes_, layout::kindFolders(outputRoot_, layout::Kind::index).folder);
      !failed.empty()) {
    sectorTask_.wait();
    return failedIn(kFullRunProgress.index.step, "指数类数据生成失败: " + failed);
  }
  indexCount_ = tablesProduced(*indexResults);
  addFailed(dropped_, *indexResults);
  // The done record tells the latest date of the served index tables (of the
  // sector or market tables only when there are none). The index tables are
  // final here, and publishing moves them as they are: their date is read
  // now, beside the steps still running, rather than once they are served.
  indexTables_ = containersIn(layout::kindFolders(outputRoot_, layout::Kind::index).plain);
  if (!indexTables_.empty()) {
    try {
      indexDate_ = runKeptTask([this] { return latestDateOf(indexTables_); });
    } catch (const std::system_error&) {
      // No thread to be had: read at the end, from the served tables.
    }
  }
  engine_.publish(kFullRunProgress.indexDone);
  return {};
}

ComputeEngine::FullRun::StepResult ComputeEngine::FullRun::sectorStep() {
  engine_.publish(kFullRunProgress.sector);
  auto sectorResult = sectorTask_.get();
  if (!sectorResult)
    return failedIn(kFullRunProgress.sector.step, "行业类数据生成失败: " + sectorResult.error().message);
  if (auto failed = writeFailureText(*writes_, layout::kindFolders(outputRoot_, layout::Kind::sector).folder);
      !failed.empty())
    return failedIn(kFullRunProgress.sector.step, "行业类数据生成失败: " + failed);
  sectorCount_ = sectorResult->SuccessCount;
  for (const auto& pool : sectorResult->Failed) dropped_.push_back({pool.PoolName + ": " + pool.ErrorMsg, false});
  if (sectorResult->SectorDeviationError)
    dropped_.push_back({"板块成交偏离度统计生成失败: " + *sectorResult->SectorDeviationError, false});
  engine_.publish(kFullRunProgress.sectorDone);
  return {};
}

ComputeEngine::FullRun::StepResult ComputeEngine::FullRun::marketStep() {
  engine_.publish(kFullRunProgress.market);
  auto marketResults = marketTask_.get();
  // The tables of the index, sector and market steps are gone: the memory
  // they held goes back to the system beside the last steps, instead of
  // staying with the process after the run (or, for a tool that ends with
  // the run, being taken back at its end, page by page on one core). The run
  // does not wait for it.
  try {
    runOnKeptThread([] { platform::returnFreeMemory(); });
  } catch (const std::system_error&) {
    // No thread to be had: the memory stays with the process.
  }
  marketCount_ = tablesProduced(marketResults);
  addFailed(dropped_, marketResults);
  if (auto failed = writeFailureText(*writes_, layout::kindFolders(outputRoot_, layout::Kind::market).folder);
      !failed.empty())
    return failedIn(kFullRunProgress.market.step, "市场类数据生成失败: " + failed);
  engine_.publish(kFullRunProgress.marketDone);
  return {};
}

void ComputeEngine::FullRun::chipStep() {
  engine_.publish(kFullRunProgress.chip);
  if (replacedGone_.valid()) replacedGone_.get();
  // The post step's work touches only the served folders of the output root
  // and the chip step only the fund-data folder of the quote root: it is done
  // beside the chip step, and its outcome is told in its own step after it.
  post_ = runKeptTask([this] { return postProcessOutputs(outputRoot_); });
  // The chip tables already on disk stay in use when the step fails; the user
  // learns of it from the done record instead of from tables that quietly
  // stopped moving.
  if (chip_) {
    chipRun_.tell(true);
    const lv::Status st = chipRun_.done.valid() ? chipRun_.done.get() : runChip(std::move(chipRun_.lease));
    if (!st) warnings_.push_back({"行业筹码分布未更新: " + st.error().message, false});
  }
  engine_.publish(kFullRunProgress.chipDone);
  // Every step that read the stock files has ended.
  if (quotesGone_.valid()) quotesGone_.wait();
}

ComputeEngine::FullRun::StepResult ComputeEngine::FullRun::postStep() {
  engine_.publish(kFullRunProgress.post);
  if (auto st = post_.get(); !st) return failedIn(kFullRunProgress.post.step, st.error().message);
  setReplacedSetsAside(quoteRoot_, outputRoot_);
  return {};
}

void ComputeEngine::FullRun::publishDone() {
  const std::string latestDate = indexDate_.valid() ? indexDate_.get() : latestEncryptedDate(outputRoot_);
  // The list files made first, then the inputs that cost tables (with their
  // paths), what else the steps passed over, and what the run itself passed
  // over; each input once.
  WarningList told;
  told.add(listWarnings_);
  told.add(dropped_);
  std::vector<Warning> stepsTold;
  for (auto& text : warned_.warnings()) stepsTold.push_back({std::move(text)});
  told.add(stepsTold);
  told.add(warnings_);
  const std::vector<std::string>& warnings = told.texts();
  engine_.update([&](json& record) {
    const ProgressPoint& done = kFullRunProgress.done;
    record = engine_.endedRecord(done.step, done.percent, done.message, true);
    record["pools_count"] = poolsCount_;
    record["index_count"] = indexCount_;
    record["sector_count"] = sectorCount_;
    record["market_count"] = marketCount_;
    record["latest_date"] = latestDate;
    // The pages read a run without warnings as null, as it always was.
    if (warnings.empty())
      record["warnings"] = nullptr;
    else
      record["warnings"] = warnings;
  });
}

fs::path sectorPoolDirFor(const fs::path& quoteRoot, const fs::path& outputRoot) {
  const fs::path home = layout::poolHomeFolder(quoteRoot);
  if (fileExists(obf::poolTableFile(home, layout::kSectorTopPools.name))) return home;
  return layout::poolMirrorFolder(outputRoot);
}

lv::Status ComputeEngine::RefreshPools(const fs::path& quoteRoot, const fs::path& outputRoot) {
  if (!beginJob(Job::PoolRefresh)) return fail("计算正在进行中，请稍后再试");
  lv::Status result;
  // Whatever a step throws, the job ends: a job left running would keep
  // every later start refused.
  std::optional<std::string> fault;
  try {
    auto sweep = removeStaleTemporariesAside(quoteRoot, outputRoot);
    result = refreshPoolsSteps(quoteRoot, outputRoot);
  } catch (const std::exception& e) {
    fault = std::string("内部错误: ") + e.what();
  } catch (...) {
    fault = "内部错误";
  }
  if (fault) {
    update([&](json& record) {
      record["message"] = "刷新行业池失败: " + *fault;
      record["success"] = false;
    });
    result = fail("刷新行业概念池失败: " + *fault);
  }
  endJob();
  return result;
}

lv::Status ComputeEngine::refreshPoolsSteps(const fs::path& quoteRoot, const fs::path& outputRoot) {
  auto markFailed = [&](const std::string& message) {
    update([&](json& record) {
      record["message"] = message;
      record["success"] = false;
    });
  };
  initEngine(quoteRoot, outputRoot, engineConfig(quoteRoot, outputRoot));
  publish(kPoolRefreshProgress.lists);
  if (auto st = ensureListFiles(quoteRoot); !st) {
    markFailed("清单文件检查失败: " + st.error().message);
    return std::unexpected(wrap("清单文件检查失败", st.error()));
  }
  std::function<lv::Status(const fs::path&)> refreshList;
  {
    std::lock_guard lock(mu_);
    refreshList = hooks_.refreshStockList;
  }
  // Best effort: the list already on disk serves when the terminal cannot refresh it.
  if (refreshList) (void)refreshList(quoteRoot);
  // The two steps above may just have written the sector and stock lists the
  // pools are built from.
  reloadLists();

  obf::SetEncryptOutput(false);
  publish(kPoolRefreshProgress.pools);
  fs::path home = layout::poolHomeFolder(quoteRoot);
  sectorGen_->SetPoolDir(home);
  auto pools = sectorGen_->RefreshSectorPools(config::PoolCount());
  sectorGen_->SetPoolDir(layout::poolMirrorFolder(outputRoot));
  if (!pools) {
    markFailed("刷新行业池失败: " + pools.error().message);
    return std::unexpected(wrap("刷新行业概念池失败", pools.error()));
  }

  publish(kPoolRefreshProgress.display);
  if (auto st = writeDisplayConfigForPools(outputRoot, *pools); !st) {
    markFailed("同步显示配置失败: " + st.error().message);
    return st;
  }
  finishPoolFolder(home, static_cast<int>(pools->size()));
  if (auto st = writeSectorPoolList(layout::configDirFor(outputRoot), *pools); !st) {
    // A pool list that could not be written must not be reported as done.
    markFailed("写入行业池清单失败: " + st.error().message);
    return std::unexpected(wrap("写入行业池清单失败", st.error()));
  }

  update([&](json& record) {
    const ProgressPoint& done = kPoolRefreshProgress.done;
    record = endedRecord(done.step, done.percent, "", true);
    record["message"] = replaceAll(std::string(done.message), "%s", record["end_at"].get<std::string>());
    record["pools_count"] = static_cast<int>(pools->size());
  });
  return ok();
}

}  // namespace lv::engine
