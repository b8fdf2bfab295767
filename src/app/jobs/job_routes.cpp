#include "app/jobs/job_routes.h"

#include <time.h>

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "app/importer/import_from_files.h"
#include "app/importer/import_from_tdx.h"
#include "app/engine/list_files.h"
#include "app/engine/pool_sync.h"
#include "app/engine/publish.h"
#include "app/engine/served_config.h"
#include "app/importer/day_import.h"
#include "app/importer/quote_file.h"
#include "app/service/envelope.h"
#include "common/strings.h"
#include "core/dataobfuscator/pool_store.h"
#include "core/layout/served_layout.h"
#include "core/layout/tables.h"

namespace lv::jobs {

namespace {

using service::Reply;
using service::Request;
using service::successReply;

constexpr std::string_view kComputeBusy = "计算正在进行中";
constexpr std::string_view kImportBusy = "行情同步进行中，请稍候";
constexpr std::string_view kImportWhileComputing = "数据计算进行中，请稍候";

// The routes' shared state. Jobs hold it too, so it lives as long as the last
// of them.
struct State {
  explicit State(JobContext c) : ctx(std::move(c)) {}

  JobContext ctx;
  // Every start of an engine job or an import tests and claims under this
  // one lock, so a computation and an import can never both go ahead: an
  // import rewrites the quote files a computation is reading.
  std::mutex mu;

  fs::path quoteRoot() const { return layout::quoteRootOf(ctx.dataRoot); }
  fs::path reportRoot() const { return layout::outputRootOf(ctx.dataRoot); }
  fs::path autoVipdoc() const { return ctx.autoFindVipdoc ? ctx.autoFindVipdoc() : importer::fileAutoFindVipdoc(); }
};

ordered_json asOrdered(const json& j) { return ordered_json(j); }

ordered_json refused(std::string_view message, ordered_json status) {
  ordered_json d;
  d["started"] = false;
  d["message"] = message;
  d["status"] = std::move(status);
  return d;
}

ordered_json refusedWithError(std::string error) {
  ordered_json d;
  d["started"] = false;
  d["error"] = std::move(error);
  return d;
}

ordered_json startedReply(std::string_view message, ordered_json status) {
  ordered_json d;
  d["started"] = true;
  d["message"] = message;
  d["status"] = std::move(status);
  return d;
}

// The engine's claim for a job a start is about to launch. Whatever way the
// start leaves before its job's task has taken the claim over (a refusal, or
// an exception out of a folder step) hands it back, or the engine would stay
// claimed and refuse every later job until the program restarts.
class EngineClaim {
 public:
  EngineClaim(engine::ComputeEngine& engine, json started) : engine_(&engine), started_(std::move(started)) {}
  EngineClaim(EngineClaim&& other) noexcept
      : engine_(std::exchange(other.engine_, nullptr)), started_(std::move(other.started_)) {}
  EngineClaim(const EngineClaim&) = delete;
  EngineClaim& operator=(const EngineClaim&) = delete;
  EngineClaim& operator=(EngineClaim&&) = delete;
  ~EngineClaim() {
    if (engine_) engine_->ReleaseClaim();
  }

  // The job's task runs now and ends the claim itself.
  void handOver() { engine_ = nullptr; }

  // The engine's record from the claim on, which says the job runs: what the
  // start answers, whatever its task has reached (or ended with) by then.
  const json& started() const { return started_; }

 private:
  engine::ComputeEngine* engine_;
  json started_;
};

// Starts an engine job, on the engine claimed for it, on a task of its own.
// The job's end (or its crash) ends the claim; a task that cannot be started
// leaves the claim to be handed back.
void launchEngineJob(const std::shared_ptr<State>& s, EngineClaim& claim, std::string label, std::string crashMessage,
                     std::function<void()> body) {
  std::thread([s, label = std::move(label), crashMessage = std::move(crashMessage), body = std::move(body)] {
    s->ctx.guard(label, body, [&](const std::string&) { s->ctx.engine.resetAfterCrash(crashMessage); });
  }).detach();
  claim.handOver();
}

// Claims the engine for a job started here; the refusal when an import runs
// (it may itself rebuild the pools through the engine) or the engine is busy.
std::expected<EngineClaim, ordered_json> claimEngine(State& s, engine::ComputeEngine::Job job) {
  std::lock_guard lock(s.mu);
  if (auto imp = s.ctx.importStatus.tdxStatus(); imp.running)
    return std::unexpected(refused(kImportBusy, importer::toJson(imp)));
  auto claim = s.ctx.engine.TryClaim(job);
  if (!claim.claimed) return std::unexpected(refused(kComputeBusy, asOrdered(claim.status)));
  return EngineClaim(s.ctx.engine, std::move(claim.started));
}

// Marks an import as running; the refusal when the engine is busy with a job
// or another import runs. On success `replaced` is the record to put back
// when the start is abandoned.
std::optional<ordered_json> claimImport(State& s, importer::ImportStatusRecord& replaced) {
  std::lock_guard lock(s.mu);
  if (s.ctx.engine.Running()) return refused(kImportWhileComputing, asOrdered(s.ctx.engine.Status()));
  auto begin = s.ctx.importStatus.tdxTryBeginImport("index", 0, "同步行情包1");
  if (!begin.started) return refused("导入正在进行中", importer::toJson(begin.record));
  replaced = std::move(begin.record);
  return std::nullopt;
}

Reply computeStart(const std::shared_ptr<State>& s) {
  auto claim = claimEngine(*s, engine::ComputeEngine::Job::FullRun);
  if (!claim) return successReply(std::move(claim.error()));

  const fs::path quote = s->quoteRoot();
  const fs::path report = s->reportRoot();
  if (auto st = s->ctx.ensureSourceDirs(report); !st)
    return successReply(refusedWithError("报表数据目录重建失败：" + st.error().message));
  // Either may fail; the run's own pool step deals with the pools.
  (void)engine::syncPoolToSource(quote, report);
  (void)engine::syncDisplayToSource(report);

  launchEngineJob(s, *claim, "全量计算", std::string(kComputeCrashMessage),
                  [s, quote, report] { s->ctx.engine.RunFull(quote, report); });
  if (s->ctx.pushWindows) {
    try {
      std::thread(s->ctx.pushWindows).detach();
    } catch (const std::system_error&) {
      // Only cosmetic: the computation runs all the same.
    }
  }
  return successReply(startedReply("计算已启动", asOrdered(claim->started())));
}

Reply refreshPools(const std::shared_ptr<State>& s) {
  auto claim = claimEngine(*s, engine::ComputeEngine::Job::PoolRefresh);
  if (!claim) return successReply(std::move(claim.error()));

  const fs::path quote = s->quoteRoot();
  const fs::path report = s->reportRoot();
  if (auto st = engine::checkHQData(quote); !st) return successReply(refusedWithError(st.error().message));
  launchEngineJob(s, *claim, "刷新行业池", std::string(kPoolsCrashMessage),
                  [s, quote, report] {
                    // The refresh publishes its own outcome in the engine status.
                    (void)s->ctx.engine.RefreshPools(quote, report);
                  });
  return successReply(startedReply("行业池刷新已启动", asOrdered(claim->started())));
}

// Runs an import on a task of its own. A crash publishes a failed record, so
// the import never looks busy forever.
void launchImport(const std::shared_ptr<State>& s, std::function<void()> body) {
  std::thread([s, body = std::move(body)] {
    s->ctx.guard("行情导入", body, [&](const std::string&) {
      s->ctx.importStatus.tdxSetStatus(false, "failed", 0, kImportCrashMessage);
    });
  }).detach();
}

Reply importStart(const std::shared_ptr<State>& s) {
  importer::ImportStatusRecord replaced;
  if (auto busy = claimImport(*s, replaced)) return successReply(std::move(*busy));
  auto abandon = [&](std::string error) {
    s->ctx.importStatus.tdxRestoreStatus(replaced);
    return successReply(refusedWithError(std::move(error)));
  };

  const fs::path quote = s->quoteRoot();
  if (auto st = engine::ensureHQDataDirs(quote); !st) return abandon("行情数据目录重建失败：" + st.error().message);
  // Only a fallback for the list the import rewrites; the import reports a list it cannot read.
  (void)engine::ensureStockListFile(quote);

  try {
    const importer::TqClient tq(s->ctx.tq);
    if (tq.tdxDetect().available) {
      launchImport(s, [s, quote, tq] {
        // The outcome is published in the import status record.
        (void)importer::ImportFromTdx(s->ctx.engine, s->ctx.importStatus, quote, tq, s->ctx.clock, s->ctx.importHooks);
      });
      return successReply(startedReply("导入已启动", importer::toJson(s->ctx.importStatus.tdxStatus())));
    }

    fs::path vipdoc = s->autoVipdoc();
    if (vipdoc.empty()) {
      const std::string manual = s->ctx.displaySettings.vipdocDir();
      if (!manual.empty()) vipdoc = importer::fileResolveManual(manual);
    }
    if (vipdoc.empty())
      return abandon(
          "未检测到通达信行情数据（TQ 与本地数据文件均不可用），请先打开通达信金融终端下载数据，或点击 系统设置 → "
          "手工指定行情数据源目录");
    launchImport(s, [s, quote, vipdoc] {
      // The outcome is published in the import status record.
      (void)importer::ImportFromFiles(s->ctx.engine, s->ctx.importStatus, quote, vipdoc, s->ctx.clock,
                                    s->ctx.importHooks);
    });
    return successReply(startedReply("导入已启动（本地数据文件）", importer::toJson(s->ctx.importStatus.tdxStatus())));
  } catch (...) {
    // Nothing was started: the import must not stay marked as running.
    s->ctx.importStatus.tdxRestoreStatus(replaced);
    throw;
  }
}

Reply importDetect(const State& s) {
  const auto r = importer::TqClient(s.ctx.tq).tdxDetect();
  ordered_json d;
  d["available"] = r.available;
  d["message"] = r.message;
  return successReply(std::move(d));
}

Reply hqDataStatus(const State& s) {
  const fs::path quote = s.quoteRoot();
  const auto st = engine::checkHQData(quote);
  ordered_json d;
  d["hqdata_dir"] = fs::absolute(quote).string();
  d["ready"] = st.has_value();
  if (!st) d["error"] = st.error().message;
  return successReply(std::move(d));
}

Reply hqDataFresh(const State& s) {
  const fs::path quote = s.quoteRoot();
  const std::string date = importer::tdxLocalLatestDate(quote, s.ctx.clock);
  const auto st = engine::checkHQData(quote);
  std::string message;
  if (!date.empty())
    message = "本地行情数据截止日期（" + displayDate(date) + "）";
  else if (!st)
    message = "本地行情数据目录为空，请先点击「同步本地行情数据」";
  else
    message = "本地行情数据截止日期（暂无数据）";
  ordered_json d;
  d["hqdata_dir"] = fs::absolute(quote).string();
  d["available"] = st.has_value();
  d["ready"] = st.has_value();
  d["fresh"] = st.has_value();
  d["local_date"] = date;
  d["message"] = message;
  if (!st) d["hq_error"] = st.error().message;
  return successReply(std::move(d));
}

Reply hqDataLocal(const State& s) {
  const fs::path quote = s.quoteRoot();
  const std::string date = importer::tdxLocalLatestDate(quote, s.ctx.clock);
  ordered_json d;
  d["hqdata_dir"] = fs::absolute(quote).string();
  d["local_date"] = date;
  d["message"] = date.empty() ? std::string("本地暂无行情数据（请通过「同步本地行情数据」导入）")
                              : "本地行情最后交易日：" + displayDate(date);
  return successReply(std::move(d));
}

std::string localModTime(const fs::path& path) {
  std::error_code ec;
  const auto ft = fs::last_write_time(path, ec);
  if (ec) return "";
  const auto sys = std::chrono::file_clock::to_sys(ft);
  const time_t t = std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(sys));
  struct tm tm {};
  if (!localtime_r(&t, &tm)) return "";
  return formatDateTime(LocalTime{Date{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday}, tm.tm_hour, tm.tm_min, tm.tm_sec});
}

Reply poolsStatus(const State& s) {
  fs::path folder = layout::poolHomeFolder(s.quoteRoot());
  std::error_code ec;
  if (const auto st = fs::status(folder, ec); ec || !fs::exists(st)) folder = layout::poolMirrorFolder(s.reportRoot());

  bool built = false;
  int count = 0;
  std::string updatedAt;
  const std::string_view list = layout::kSectorTopPools.name;
  for (const fs::path& file : {obf::poolTableFile(folder, list), obf::plainPoolTableFile(folder, list)}) {
    std::error_code fec;
    if (!fs::exists(file, fec)) continue;
    built = true;
    updatedAt = localModTime(file);
    if (auto table = obf::ReadPoolTable(folder, list); table && table->size() >= 2) {
      for (std::size_t i = 1; i < table->size(); ++i) {
        const auto& row = (*table)[i];
        if (row.size() > 2 && !trimSpace(row[2]).empty()) ++count;
      }
    }
    break;
  }
  ordered_json d;
  d["built"] = built;
  d["pools_count"] = count;
  d["updated_at"] = updatedAt;
  return successReply(std::move(d));
}

int countDatFiles(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  int n = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name.size() > 3 && name.ends_with(".dat")) ++n;
  }
  return n;
}

Reply reportStatus(const State& s) {
  const fs::path report = s.reportRoot();
  auto served = [&](layout::Kind kind) { return countDatFiles(layout::kindFolders(report, kind).served); };
  const int index = served(layout::Kind::index);
  const int sector = served(layout::Kind::sector);
  const int market = served(layout::Kind::market);
  const int total = index + sector + market;
  ordered_json d;
  d["exists"] = total > 0;
  d["file_count"] = total;
  d["latest_date"] = total > 0 ? engine::latestEncryptedDate(report) : std::string();
  auto names = engine::readPoolNames(report);
  d["pools_built"] = names.has_value();
  d["pools_count"] = names ? static_cast<int>(names->size()) : 0;
  d["index_count"] = index;
  d["sector_count"] = sector;
  d["market_count"] = market;
  return successReply(std::move(d));
}

Reply vipdocStatus(const State& s) {
  const fs::path found = s.autoVipdoc();
  const std::string manual = s.ctx.displaySettings.vipdocDir();
  ordered_json d;
  d["auto_found"] = !found.empty();
  d["auto_dir"] = found.string();
  d["manual_dir"] = manual;
  d["manual_valid"] = !manual.empty() && !importer::fileResolveManual(manual).empty();
  return successReply(std::move(d));
}

Reply vipdocSet(const State& s, const Request& req) {
  const std::string dir = req.queryValue("dir");
  ordered_json d;
  auto answer = [&](bool saved, bool valid, std::string error) {
    d["saved"] = saved;
    d["valid"] = valid;
    d["error"] = std::move(error);
    return successReply(std::move(d));
  };
  if (dir.empty()) return answer(false, false, "未收到目录");
  if (importer::fileResolveManual(dir).empty())
    return answer(false, false, "您指定的目录无行情数据（未找到通达信 vipdoc 目录）");
  // Stored as the user typed it; the day-file folder is resolved again at
  // every use.
  if (auto st = s.ctx.displaySettings.setVipdocDir(dir); !st)
    return answer(false, true, "保存失败：" + st.error().message);
  return answer(true, true, "");
}

Reply vipdocClear(const State& s) {
  ordered_json d;
  if (auto st = s.ctx.displaySettings.clearVipdocDir(); !st) {
    d["cleared"] = false;
    d["error"] = "保存失败：" + st.error().message;
  } else {
    d["cleared"] = true;
    d["error"] = "";
  }
  return successReply(std::move(d));
}

bool plainGuard(std::string_view, const std::function<void()>& body,
                const std::function<void(const std::string&)>& onCrash) {
  std::string failure;
  try {
    body();
    return true;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown exception";
  }
  try {
    if (onCrash) onCrash(failure);
  } catch (...) {
  }
  return false;
}

}  // namespace

json idleFundStatus() { return json{{"running", false}, {"last_success", false}, {"last_full", false}, {"last_error", ""}}; }

std::string displayDate(std::string_view date) {
  if (date.size() != 8) return std::string(date);
  return std::string(date.substr(0, 4)) + "-" + std::string(date.substr(4, 2)) + "-" + std::string(date.substr(6, 2));
}

Status registerJobRoutes(service::Router& router, JobContext context) {
  if (!context.guard) context.guard = plainGuard;
  if (!context.ensureSourceDirs) context.ensureSourceDirs = engine::ensureSourceDirs;
  auto s = std::make_shared<State>(std::move(context));
  auto get = [&](std::string_view path, service::Handler h) { return router.add("GET", path, std::move(h)); };
  auto post = [&](std::string_view path, service::Handler h) { return router.add("POST", path, std::move(h)); };
  auto both = [&](std::string_view path, const service::Handler& h) -> Status {
    LV_RETURN_IF_ERROR(router.add("GET", path, h));
    return router.add("POST", path, h);
  };

  LV_RETURN_IF_ERROR(post("/api/v1/compute/start", [s](const Request&) { return computeStart(s); }));
  LV_RETURN_IF_ERROR(get("/api/v1/compute/status", [s](const Request&) { return successReply(s->ctx.engine.Status()); }));
  LV_RETURN_IF_ERROR(get("/api/v1/compute/hqdata_status", [s](const Request&) { return hqDataStatus(*s); }));
  LV_RETURN_IF_ERROR(get("/api/v1/compute/hqdata_fresh", [s](const Request&) { return hqDataFresh(*s); }));
  LV_RETURN_IF_ERROR(get("/api/v1/compute/hqdata_local", [s](const Request&) { return hqDataLocal(*s); }));
  LV_RETURN_IF_ERROR(post("/api/v1/compute/refresh_pools", [s](const Request&) { return refreshPools(s); }));
  LV_RETURN_IF_ERROR(get("/api/v1/compute/pools_status", [s](const Request&) { return poolsStatus(*s); }));
  LV_RETURN_IF_ERROR(get("/api/v1/compute/report_status", [s](const Request&) { return reportStatus(*s); }));
  LV_RETURN_IF_ERROR(post("/api/v1/tqimport/start", [s](const Request&) { return importStart(s); }));
  LV_RETURN_IF_ERROR(get("/api/v1/tqimport/status", [s](const Request&) {
    return successReply(importer::toJson(s->ctx.importStatus.tdxStatus()));
  }));
  LV_RETURN_IF_ERROR(get("/api/v1/tqimport/detect", [s](const Request&) { return importDetect(*s); }));
  LV_RETURN_IF_ERROR(get("/api/v1/funddata/status", [s](const Request&) {
    return successReply(s->ctx.fundStatus ? s->ctx.fundStatus() : idleFundStatus());
  }));
  LV_RETURN_IF_ERROR(get("/api/v1/tqimport/vipdoc_status", [s](const Request&) { return vipdocStatus(*s); }));
  LV_RETURN_IF_ERROR(both("/api/v1/tqimport/vipdoc_set", [s](const Request& r) { return vipdocSet(*s, r); }));
  LV_RETURN_IF_ERROR(both("/api/v1/tqimport/vipdoc_clear", [s](const Request&) { return vipdocClear(*s); }));
  return ok();
}

}  // namespace lv::jobs
