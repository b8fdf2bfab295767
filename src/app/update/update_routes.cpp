/*
 * Turns the page's update requests into calls on the shared client, the download state and the
 * stage folder, and wraps each outcome in the service envelope. Check and download start both go
 * through the client's check, so they usually share one cached answer. Apply works from what is
 * staged on disk instead, and only after the download task has ended. The handlers keep no state
 * of their own; all of them read one constant context.
 */
#include "app/update/update_routes.h"

#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "app/service/envelope.h"
#include "app/update/stage.h"
#include "app/update/version.h"
#include "common/json.h"

namespace lv::update {

namespace {

using service::Reply;
using service::Request;

Reply refusal(std::string_view message) { return service::envelopeReply(200, 1, message, json(nullptr)); }

Reply handleUpdateCheck(const UpdateRouteContext& ctx) {
  const UpdateCheckResult r = ctx.client.checkUpdateFromServer();
  json data = json::object();
  data["has_update"] = r.newer;
  // A verified release is described even when it is not newer: running 1.4.0 with 1.4.0 offered
  // gives has_update false and version "1.4.0".
  if (r.info) {
    data["version"] = r.info->Version;
    data["note"] = r.info->Note;
    data["force"] = r.info->Force;
  }
  if (!r.newer) {
    if (std::string error = ctx.client.checkError(); !error.empty()) data["check_error"] = std::move(error);
  }
  // The flag is fixed when the routes are registered, so every check answer repeats it until the
  // process ends.
  if (ctx.lastApplyFailed) data["apply_error"] = std::string(kLastApplyFailed);
  return service::successReply(std::move(data));
}

// The record handed to the download comes from the client's own check, never from the request.
Reply handleUpdateDownloadStart(const UpdateRouteContext& ctx) {
  const UpdateCheckResult r = ctx.client.checkUpdateFromServer();
  if (!r.info || !r.newer) return refusal(kAlreadyLatest);
  // A download already on its way is left alone; the answer is the same.
  (void)ctx.download.startBackgroundDownload(ctx.client, *r.info);
  json data = json::object();
  data["status"] = "downloading";
  data["version"] = r.info->Version;
  return service::successReply(std::move(data));
}

Reply handleUpdateDownloadStatus(const UpdateRouteContext& ctx) {
  return service::successReply(toJson(ctx.download.snapshot()));
}

// An unset callback counts as not running; calling an empty std::function would throw.
bool asked(const std::function<bool()>& running) { return running && running(); }

Reply handleUpdateApply(const UpdateRouteContext& ctx) {
  if (asked(ctx.computeRunning)) return refusal(kApplyBusyCompute);
  if (asked(ctx.importRunning)) return refusal(kApplyBusyImport);
  if (asked(ctx.fundSyncRunning)) return refusal(kApplyBusyFund);
  // The stage is only complete once the download task (which also unpacks)
  // has ended.
  const DownloadStatus download = ctx.download.snapshot();
  if (download.Running) return refusal(kApplyBusyDownload);

  // What is installed is decided by the stage and its signed record alone;
  // the check's answer may have moved on since the download.
  const UpdateClient& client = ctx.client;
  // This scan also deletes staged entries that are not newer than the running version, so it comes
  // after the busy refusals.
  const auto item = stagedUpdateReady(client.updateDir(), client.runningVersion());
  if (!item) {
    // With 1.3.0 running, a finished download of 1.4.0 but no stage means the file is gone; with
    // 1.4.0 already running there is simply nothing to apply.
    const bool downloaded =
        download.State == "downloaded" && compareVersions(download.Version, client.runningVersion()) > 0;
    return refusal(downloaded ? kStagedFileMissing : kNothingToApply);
  }
  if (!item->isFolder) return refusal(kStagedFileUntrusted);
  auto program = trustedStagedProgram(item->path, item->version, client.anchors().publicKeyBase64);
  if (!program) return refusal(program.error().message);
  if (auto st = applyUpdate(client.updateDir(), item->path, program->filename().string(), ctx.host); !st)
    return refusal(st.error().message);

  // The reply goes out first; the window closes while the script waits for
  // this process to end.
  if (auto quit = ctx.quitHook ? ctx.quitHook() : std::function<void()>{}) {
    try {
      // The detached thread outlives this call, so it owns the hook and a copy of the delay rather
      // than referring to the context.
      std::thread([quit = std::move(quit), delay = ctx.quitDelay] {
        std::this_thread::sleep_for(delay);
        quit();
      }).detach();
    } catch (const std::system_error&) {
      quit();
    }
  }
  json data = json::object();
  data["status"] = "applying";
  return service::successReply(std::move(data));
}

}  // namespace

Status registerUpdateRoutes(service::Router& router, UpdateRouteContext context) {
  // Each route's closure holds a share of this one context, which therefore lives as long as any
  // of them.
  auto ctx = std::make_shared<const UpdateRouteContext>(std::move(context));
  auto route = [ctx](Reply (*handler)(const UpdateRouteContext&)) {
    return [ctx, handler](const Request&) { return handler(*ctx); };
  };
  LV_RETURN_IF_ERROR(router.add("GET", "/api/v1/update/check", route(handleUpdateCheck)));
  LV_RETURN_IF_ERROR(router.add("POST", "/api/v1/update/download", route(handleUpdateDownloadStart)));
  LV_RETURN_IF_ERROR(router.add("POST", "/api/v1/update/download/start", route(handleUpdateDownloadStart)));
  LV_RETURN_IF_ERROR(router.add("GET", "/api/v1/update/download/status", route(handleUpdateDownloadStatus)));
  LV_RETURN_IF_ERROR(router.add("POST", "/api/v1/update/apply", route(handleUpdateApply)));
  return ok();
}

}  // namespace lv::update
