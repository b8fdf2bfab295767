// The job routes: starting the full computation, the pool refresh and the
// quote import on background tasks, their status records, the checks of the
// quote folder and the served report, and the hand-chosen TDX data folder.
//
//   POST      /api/v1/compute/start
//   GET       /api/v1/compute/status
//   GET       /api/v1/compute/hqdata_status
//   GET       /api/v1/compute/hqdata_fresh
//   GET       /api/v1/compute/hqdata_local
//   POST      /api/v1/compute/refresh_pools
//   GET       /api/v1/compute/pools_status
//   GET       /api/v1/compute/report_status
//   POST      /api/v1/tqimport/start
//   GET       /api/v1/tqimport/status
//   GET       /api/v1/tqimport/detect
//   GET       /api/v1/funddata/status
//   GET       /api/v1/tqimport/vipdoc_status
//   GET, POST /api/v1/tqimport/vipdoc_set
//   GET, POST /api/v1/tqimport/vipdoc_clear
//
// Refusals (a busy job, a missing folder) are answered inside `data` with
// `started` false; they are never HTTP errors. A computation or pool refresh
// and an import never run at the same time: each start refuses while the
// other kind of job runs, and the test and the claim are one step.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "app/chart/display_settings.h"
#include "app/engine/compute_engine.h"
#include "app/importer/import_steps.h"
#include "app/importer/import_status.h"
#include "app/importer/tq_client.h"
#include "app/service/router.h"
#include "common/date.h"
#include "common/error.h"
#include "common/json.h"

namespace lv::jobs {

namespace fs = std::filesystem;

inline constexpr std::string_view kComputeCrashMessage = "计算异常，崩溃日志已记录";
inline constexpr std::string_view kPoolsCrashMessage = "行业池刷新异常，崩溃日志已记录";
inline constexpr std::string_view kImportCrashMessage = "导入异常，崩溃日志已记录";

// Runs a job body; when it throws, records the failure and calls `onCrash`
// with its text. Returns true when the body ended normally. The program
// passes the shell's crash guard; nothing may escape it.
using JobGuard = std::function<bool(std::string_view label, const std::function<void()>& body,
                                    const std::function<void(const std::string&)>& onCrash)>;

struct JobContext {
  engine::ComputeEngine& engine;
  importer::TdxImportStatus& importStatus;
  chart::DisplaySettingsStore& displaySettings;
  fs::path dataRoot;  // hqdata/ and source/ lie here
  const Clock& clock;
  JobGuard guard;
  // The terminal's TQ interface, for the probe and the import through it.
  importer::TqClientOptions tq;
  // The seams handed to both importers.
  importer::FileImportHooks importHooks;
  // The terminal's data folder found on the drives; fileAutoFindVipdoc when empty.
  std::function<fs::path()> autoFindVipdoc;
  // Runs on its own task while a computation starts (the shell pushes the
  // web view's helper windows back); nothing when empty.
  std::function<void()> pushWindows;
  // The fund-data synchronisation's state as {running, last_success,
  // last_full, last_error}; the idle state when empty.
  std::function<json()> fundStatus;
  // Makes the report folder tree before a computation starts;
  // engine::ensureSourceDirs when empty (tests make it throw).
  std::function<Status(const fs::path& reportRoot)> ensureSourceDirs;
};

// The idle fund-data state.
json idleFundStatus();

// "YYYYMMDD" as "YYYY-MM-DD"; any other text as it is.
std::string displayDate(std::string_view date);

// Fails only when a route is already taken. The objects of `context` must
// outlive every job the routes start.
Status registerJobRoutes(service::Router& router, JobContext context);

}  // namespace lv::jobs
