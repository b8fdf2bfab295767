// The background download and the state the status route serves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "app/update/manifest.h"
#include "app/update/update_client.h"
#include "common/error.h"
#include "common/json.h"

namespace lv::update {

// One copy of the state. JSON keys in declaration order.
struct DownloadStatus {
  bool Running = false;
  std::string State;  // "", "downloading", "downloaded", "failed"
  int Percent = 0;    // whole percent, rounded down; 0 while the total is unknown
  std::int64_t Done = 0;
  std::int64_t Total = 0;
  std::string Err;  // the failure text when State is "failed"
  std::string Version;
};

// {"running":…,"state":…,"percent":…,"done":…,"total":…,"err":…,"version":…}
ordered_json toJson(const DownloadStatus& s);

// The state of the one download task of the process. Created once by main
// and handed to the routes; tests make their own.
class UpdateDownloadState {
 public:
  using Downloader = std::function<Result<std::filesystem::path>(const UpdateInfo&, const DownloadProgress&)>;

  UpdateDownloadState() = default;
  UpdateDownloadState(const UpdateDownloadState&) = delete;
  UpdateDownloadState& operator=(const UpdateDownloadState&) = delete;
  // Waits for a running download.
  ~UpdateDownloadState();

  // Starts downloading `info` through `client` unless a download is already
  // running, in which case the request is ignored. True when it started.
  // The client must outlive the task.
  bool startBackgroundDownload(const UpdateClient& client, const UpdateInfo& info);
  // The same with any download routine.
  bool startBackgroundDownload(const UpdateInfo& info, Downloader download);

  DownloadStatus snapshot() const;
  // Blocks until no download runs.
  void wait();

 private:
  void run(UpdateInfo info, Downloader download);

  mutable std::mutex mu_;
  DownloadStatus status_;
  std::thread task_;
  std::mutex taskMu_;  // guards task_ between start and wait
};

}  // namespace lv::update
