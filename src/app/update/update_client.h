// Asking the update server for a newer release and downloading it.
//
// One UpdateClient lives for the whole process (created by main); tests make
// their own with test trust anchors, a test clock and a temporary update
// folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/update/manifest.h"
#include "app/update/pinned_http.h"
#include "common/error.h"

namespace lv::update {

namespace fs = std::filesystem;

// What the program trusts, fixed when it is built and never read from a
// settings file: the last server base, the SHA-256 of the server's leaf
// certificate and the key that signs manifests. The program's own anchors
// come from app/update/trust_anchors.h.
struct TrustAnchors {
  std::string defaultServer;    // https:// base address
  std::string pinSha256Hex;     // 64 hex characters
  std::string publicKeyBase64;  // Ed25519 SubjectPublicKeyInfo DER, standard Base64
};

// The update-server keys of the client settings file, read afresh on every
// use so that an edited file takes effect without a restart. The source is
// called from whichever task checks or downloads, so it must be safe to call
// from several at once.
struct UpdateServerSettings {
  std::string serverUrl;
  std::string serverDomain;
  // false: no check and no download sends a request, not even to the
  // default server.
  bool checkEnabled = true;
  // Why the check is off when that is not the file's own switch (a settings
  // file that could not be read); the check's error text then. Empty: the
  // switch.
  std::string offReason{};
};
using UpdateSettingsSource = std::function<UpdateServerSettings()>;

// ServerURL, ServerDomain, then the default base: trimmed, trailing '/'
// removed, dropped when empty, repeated, or not https://.
std::vector<std::string> serverCandidates(const UpdateServerSettings& settings, std::string_view defaultServer);

// The age of the check cache is measured on a clock that never jumps, so
// setting the wall clock neither hides a release nor hammers the server.
class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  virtual std::chrono::steady_clock::time_point now() const = 0;
};
const MonotonicClock& steadyClock();

// A clock that moves only when told; for tests and tools.
class ManualMonotonicClock final : public MonotonicClock {
 public:
  std::chrono::steady_clock::time_point now() const override {
    std::lock_guard lock(mu_);
    return t_;
  }
  void advance(std::chrono::steady_clock::duration d) {
    std::lock_guard lock(mu_);
    t_ += d;
  }

 private:
  mutable std::mutex mu_;
  std::chrono::steady_clock::time_point t_{};
};

struct UpdateCheckResult {
  std::optional<UpdateInfo> info;  // the offered release, when the server named one
  bool newer = false;              // info is newer than the running version
};

// Progress of a download: bytes so far and the announced total (0 or less
// while unknown).
using DownloadProgress = std::function<void(std::int64_t done, std::int64_t total)>;

struct UpdateClientOptions {
  fs::path updateDir;                  // empty: defaultUpdateDir()
  std::string runningVersion;          // empty: the program's own version
  const MonotonicClock* clock = nullptr;  // null: steadyClock()
  std::chrono::milliseconds checkTimeout{10'000};
  std::chrono::milliseconds downloadTimeout{1'800'000};
};

inline constexpr std::chrono::seconds kCheckCacheAge{21'600};  // six hours

class UpdateClient {
 public:
  UpdateClient(TrustAnchors anchors, UpdateSettingsSource settings, UpdateClientOptions options = {});

  std::vector<std::string> serverCandidates() const;
  // True unless the settings switch the check off; read afresh.
  bool checkEnabled() const;

  // Asks the servers in order, or answers from the cache when a signed record
  // was fetched less than six hours ago. Checks run one at a time; a second
  // one waits for the first and then usually hits its cache. With the check
  // switched off in the settings it asks nobody and answers no update.
  UpdateCheckResult checkUpdateFromServer();

  // The text of what went wrong in the last check, empty when nothing did.
  std::string checkError() const;
  // The candidate that answered the last fetch, empty before any.
  std::string lastAnsweringBase() const;

  // Downloads, verifies and stages the package of `info`; returns the path
  // of the staged program file. The stage folder also gets the record the
  // apply step trusts (see stage.h). Refused while the check is switched off.
  Result<fs::path> downloadUpdate(const std::optional<UpdateInfo>& info, const DownloadProgress& progress) const;

  const fs::path& updateDir() const { return updateDir_; }
  const std::string& runningVersion() const { return runningVersion_; }
  const TrustAnchors& anchors() const { return anchors_; }

 private:
  // The settings as they are now: read once for each check or download, so
  // that its switch and its candidates come from the same reading.
  UpdateServerSettings settingsNow() const;
  // The package's address: a path beginning with '/' joined to the server
  // that answered last (or the first candidate); https:// only.
  Result<std::string> packageAddress(const std::string& url, const UpdateServerSettings& settings) const;

  TrustAnchors anchors_;
  UpdateSettingsSource settings_;
  fs::path updateDir_;
  std::string runningVersion_;
  const MonotonicClock* clock_;
  std::chrono::milliseconds downloadTimeout_;
  PinnedHttpClient checkClient_;  // shared by every check

  // Held for a whole check so checks do not overlap; never taken by readers.
  std::mutex checkRun_;
  // Guards the fields below; held only for short reads and writes.
  mutable std::mutex mu_;
  std::optional<UpdateInfo> cache_;
  std::optional<std::chrono::steady_clock::time_point> lastFetch_;
  std::string checkError_;
  std::string lastBase_;
};

// Texts of the check and the download.
inline constexpr std::string_view kSignatureRejected =
    "更新信息签名校验失败：服务端未提供有效签名或内容被篡改，已拒绝该版本";
inline constexpr std::string_view kServerAbnormal = "检查更新失败（服务端返回异常）";
inline constexpr std::string_view kCheckSwitchedOff = "更新检查已关闭（client.ini 中 [update] check = off）";
inline constexpr std::string_view kServerUnreachable = "无法连接更新服务器，请检查网络连接后稍后重试";
inline constexpr std::string_view kVersionRejected = "更新信息中的版本号非法，已拒绝该版本";
inline constexpr std::string_view kInfoMissing = "更新信息缺失";
inline constexpr std::string_view kNoServerConfigured = "未配置更新服务器地址";
inline constexpr std::string_view kDownloadEmpty = "下载内容为空";
inline constexpr std::string_view kHashMismatch = "校验失败：文件哈希不匹配（下载内容可能被篡改）";
inline constexpr std::string_view kProgramMissing = "更新包内未找到程序文件";

}  // namespace lv::update
