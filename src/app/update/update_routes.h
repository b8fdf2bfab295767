// The update routes of the local service, through which the page checks,
// downloads, watches and applies updates:
//
//   GET  /api/v1/update/check             the check (answered from its six-hour cache)
//   POST /api/v1/update/download          starts the background download
//   POST /api/v1/update/download/start    the same
//   GET  /api/v1/update/download/status   the download state
//   POST /api/v1/update/apply             installs the staged release now
//
// Every answer is the envelope with HTTP status 200; no route reads a body or
// a query.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "app/service/router.h"
#include "app/update/apply.h"
#include "app/update/download_state.h"
#include "app/update/update_client.h"
#include "common/error.h"

namespace lv::update {

struct UpdateRouteContext {
  UpdateClient& client;
  UpdateDownloadState& download;
  // Applying at once is refused while one of these answers true, in this
  // order. Checking, downloading and applying at the next start are not.
  std::function<bool()> computeRunning;
  std::function<bool()> importRunning;
  std::function<bool()> fundSyncRunning;
  // The window's quit hook as it is when an apply succeeds; empty or
  // answering empty: nothing quits.
  std::function<std::function<void()>()> quitHook;
  ApplyHost host;
  // An apply script failed before this start; the check tells the page.
  bool lastApplyFailed = false;
  std::chrono::milliseconds quitDelay{500};
};

// The client and the download state must outlive the router.
Status registerUpdateRoutes(service::Router& router, UpdateRouteContext context);

inline constexpr std::string_view kAlreadyLatest = "当前已是最新版本";
inline constexpr std::string_view kApplyBusyCompute =
    "正在生成数据，完成后才能重启安装；也可选择「下次启动生效」";
inline constexpr std::string_view kApplyBusyImport =
    "正在同步行情数据，完成后才能重启安装；也可选择「下次启动生效」";
inline constexpr std::string_view kApplyBusyFund =
    "正在后台抓取资金/ETF 数据，完成后才能重启安装；也可选择「下次启动生效」";
inline constexpr std::string_view kApplyBusyDownload = "正在下载更新，下载完成后才能重启安装";
inline constexpr std::string_view kNothingToApply = "没有待应用的更新";
// The check's `apply_error` after a start that followed a failed install.
inline constexpr std::string_view kLastApplyFailed = "上次更新未能安装，已继续使用当前版本；请重新下载更新后再试";

}  // namespace lv::update
