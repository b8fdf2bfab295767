/*
 * Runs one update download at a time on a worker thread while callers poll its progress. A start
 * resets the shared status, the worker updates it under mu_, and snapshot copies it out. taskMu_
 * guards the thread handle and is taken before mu_.
 */
#include "app/update/download_state.h"

#include <exception>
#include <utility>

namespace lv::update {

ordered_json toJson(const DownloadStatus& s) {
  ordered_json j;
  j["running"] = s.Running;
  j["state"] = s.State;
  j["percent"] = s.Percent;
  j["done"] = s.Done;
  j["total"] = s.Total;
  j["err"] = s.Err;
  j["version"] = s.Version;
  return j;
}

// run uses this object's members, so the thread must end before they are destroyed.
UpdateDownloadState::~UpdateDownloadState() { wait(); }

bool UpdateDownloadState::startBackgroundDownload(const UpdateClient& client, const UpdateInfo& info) {
  // client is captured by reference and used on the worker, so it must outlive the download.
  return startBackgroundDownload(info, [&client](const UpdateInfo& i, const DownloadProgress& p) {
    return client.downloadUpdate(i, p);
  });
}

bool UpdateDownloadState::startBackgroundDownload(const UpdateInfo& info, Downloader download) {
  std::lock_guard taskLock(taskMu_);
  {
    std::lock_guard lock(mu_);
    if (status_.Running) return false;
    status_ = DownloadStatus{true, "downloading", 0, 0, 0, "", info.Version};
  }
  // The previous task has already published its end; only its thread is left.
  if (task_.joinable()) task_.join();
  task_ = std::thread(&UpdateDownloadState::run, this, info, std::move(download));
  return true;
}

void UpdateDownloadState::run(UpdateInfo info, Downloader download) {
  auto progress = [this](std::int64_t done, std::int64_t total) {
    std::lock_guard lock(mu_);
    // Rounds down: 1 of 3 gives 33; a total of zero or less gives 0.
    status_.Percent = total > 0 ? static_cast<int>(done * 100 / total) : 0;
    status_.Done = done;
    status_.Total = total;
  };
  // Stays as the error if something other than a std::exception is thrown.
  Result<std::filesystem::path> result = fail("下载任务异常结束");
  try {
    result = download(info, progress);
  } catch (const std::exception& e) {
    result = fail(std::string("下载任务异常结束: ") + e.what());
  } catch (...) {
  }
  std::lock_guard lock(mu_);
  status_.Running = false;
  if (result) {
    status_.State = "downloaded";
    status_.Err.clear();
  } else {
    status_.State = "failed";
    status_.Err = result.error().message;
  }
}

DownloadStatus UpdateDownloadState::snapshot() const {
  std::lock_guard lock(mu_);
  return status_;
}

void UpdateDownloadState::wait() {
  std::lock_guard taskLock(taskMu_);
  // run locks only mu_ itself, so it can finish while taskMu_ is held here.
  if (task_.joinable()) task_.join();
}

}  // namespace lv::update
