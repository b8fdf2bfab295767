#include "app/update/update_client.h"

#include <cstdio>
#include <memory>
#include <utility>

#include "app/update/file_hash.h"
#include "app/update/out_file.h"
#include "app/update/package.h"
#include "app/update/signature.h"
#include "app/update/stage.h"
#include "app/update/version.h"
#include "common/build_config.h"
#include "common/file.h"
#include "common/strings.h"

namespace lv::update {

namespace {

class SteadyClock final : public MonotonicClock {
 public:
  std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
};

void removeQuietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

void removeTreeQuietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

}  // namespace

const MonotonicClock& steadyClock() {
  static const SteadyClock clock;
  return clock;
}

std::vector<std::string> serverCandidates(const UpdateServerSettings& settings, std::string_view defaultServer) {
  std::vector<std::string> out;
  for (std::string_view raw : {std::string_view(settings.serverUrl), std::string_view(settings.serverDomain), defaultServer}) {
    std::string_view s = trimSpace(raw);
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    if (s.empty() || !startsWith(s, "https://")) continue;
    bool seen = false;
    for (const auto& c : out) seen |= c == s;
    if (!seen) out.emplace_back(s);
  }
  return out;
}

UpdateClient::UpdateClient(TrustAnchors anchors, UpdateSettingsSource settings, UpdateClientOptions options)
    : anchors_(std::move(anchors)),
      settings_(std::move(settings)),
      updateDir_(options.updateDir.empty() ? defaultUpdateDir() : std::move(options.updateDir)),
      runningVersion_(options.runningVersion.empty() ? std::string(LV_VERSION) : std::move(options.runningVersion)),
      clock_(options.clock ? options.clock : &steadyClock()),
      downloadTimeout_(options.downloadTimeout),
      checkClient_(anchors_.pinSha256Hex, options.checkTimeout) {}

UpdateServerSettings UpdateClient::settingsNow() const { return settings_ ? settings_() : UpdateServerSettings{}; }

std::vector<std::string> UpdateClient::serverCandidates() const {
  return lv::update::serverCandidates(settingsNow(), anchors_.defaultServer);
}

bool UpdateClient::checkEnabled() const { return settingsNow().checkEnabled; }

namespace {

std::string switchedOffText(const UpdateServerSettings& s) {
  return s.offReason.empty() ? std::string(kCheckSwitchedOff) : s.offReason;
}

}  // namespace

std::string UpdateClient::checkError() const {
  std::lock_guard lock(mu_);
  return checkError_;
}

std::string UpdateClient::lastAnsweringBase() const {
  std::lock_guard lock(mu_);
  return lastBase_;
}

UpdateCheckResult UpdateClient::checkUpdateFromServer() {
  std::lock_guard run(checkRun_);
  auto newerThanRunning = [&](const UpdateInfo& info) {
    return !info.Version.empty() && compareVersions(info.Version, runningVersion_) > 0;
  };
  const UpdateServerSettings settings = settingsNow();
  if (!settings.checkEnabled) {
    std::lock_guard lock(mu_);
    checkError_ = switchedOffText(settings);
    return {};
  }
  {
    std::lock_guard lock(mu_);
    const auto now = clock_->now();
    if (cache_ && lastFetch_ && now - *lastFetch_ < kCheckCacheAge) {
      checkError_.clear();
      return UpdateCheckResult{cache_, newerThanRunning(*cache_)};
    }
    // Stamped before asking, so a failed fetch also waits its turn.
    lastFetch_ = now;
  }

  for (const std::string& base : lv::update::serverCandidates(settings, anchors_.defaultServer)) {
    auto body = httpGetJSON(checkClient_, base + "/api/v1/update/check");
    if (!body) continue;
    auto reply = decodeCheckReply(*body);
    if (!reply) continue;

    std::lock_guard lock(mu_);
    lastBase_ = base;
    if (reply->Code == 0 && reply->Data && !reply->Data->Version.empty()) {
      const UpdateInfo& info = *reply->Data;
      if (!verifyUpdateSignature(anchors_.publicKeyBase64, info.Version, info.URL, info.SHA256, info.Sig)) {
        checkError_ = kSignatureRejected;
        cache_.reset();
        return {};
      }
      // Signed or not, a version that is not plain digits never reaches a
      // folder name or a script.
      if (!isValidVersion(info.Version)) {
        checkError_ = kVersionRejected;
        cache_.reset();
        return {};
      }
      checkError_.clear();
      cache_ = info;
      return UpdateCheckResult{info, newerThanRunning(info)};
    }
    cache_.reset();
    if (reply->Code == 1) {
      checkError_.clear();
    } else {
      checkError_ = reply->Message.empty() ? std::string(kServerAbnormal) : reply->Message;
    }
    return {};
  }

  // Nobody answered: the last good record stays, only the error is new.
  std::lock_guard lock(mu_);
  checkError_ = kServerUnreachable;
  return {};
}

// The steps of a download. Each takes away what its own failure would leave
// behind: the temporary file, a stage worth nothing.
namespace {

// The reply body into `tmp`, which is created (or emptied) only once a body
// of a good reply arrives. Progress after every piece when the length was
// announced, once at the end otherwise.
Status fetchPackage(const PinnedHttpClient& client, const std::string& address, const fs::path& tmp,
                    const DownloadProgress& progress) {
  std::optional<OutFile> out;
  std::optional<Error> createError;
  std::int64_t count = 0;
  auto got = client.get(address, [&](std::string_view chunk, const HttpReplyHead& head) -> Status {
    if (head.status != 200) return fail("unexpected status");  // reported from the head below
    if (!out) {
      auto created = OutFile::create(tmp);
      if (!created) {
        createError = created.error();
        return std::unexpected(created.error());
      }
      out.emplace(std::move(*created));
    }
    LV_RETURN_IF_ERROR(out->write(chunk));
    count += static_cast<std::int64_t>(chunk.size());
    if (head.contentLength > 0 && progress) progress(count, head.contentLength);
    return ok();
  });

  auto dropTmp = [&] {
    if (out) (void)out->close();  // the file is removed next; the download's error is the one to report
    removeQuietly(tmp);
  };
  if (!got) {
    const HttpFailure& f = got.error();
    dropTmp();
    if (createError) return std::unexpected(*createError);
    if (f.status != 0 && f.status != 200) return fail(strprintf("下载失败: HTTP %ld", f.status));
    // Once the reply head is in, a failure cuts the body short.
    if (f.status == 200) return fail("下载中断: " + f.message);
    return fail("下载失败: " + f.message);
  }
  if (got->status != 200) {
    dropTmp();
    return fail(strprintf("下载失败: HTTP %ld", got->status));
  }
  if (out) {
    if (auto st = out->close(); !st) {
      dropTmp();
      return fail("下载中断: " + st.error().message);
    }
  }
  if (got->contentLength < 1 && count > 0 && progress) progress(count, count);
  if (count == 0) {
    dropTmp();
    return fail(std::string(kDownloadEmpty));
  }
  return ok();
}

// The SHA-256 of the downloaded package, when it is the one the record names.
Result<std::string> verifiedPackageHash(const fs::path& tmp, const std::string& expected) {
  auto hash = sha256File(tmp);
  if (!hash) {
    removeQuietly(tmp);
    return std::unexpected(hash.error());
  }
  if (expected.empty() || *hash != toLower(expected)) {
    removeQuietly(tmp);
    return fail(std::string(kHashMismatch));
  }
  return *hash;
}

// The package into the stage: a ZIP unpacked, a bare program file renamed
// to `target`. The temporary file goes either way.
Status stagePackage(const fs::path& tmp, const fs::path& stage, const fs::path& target, bool zipped) {
  if (zipped) {
    auto st = extractUpdatePackage(tmp, stage);
    removeQuietly(tmp);
    if (!st) {
      removeTreeQuietly(stage);
      return std::unexpected(wrap("解压更新包失败", st.error()));
    }
    return ok();
  }
  std::error_code ec;
  const bool stageWasThere = fs::exists(stage, ec);
  if (auto st = makeDirs(stage); !st) {
    removeQuietly(tmp);
    return std::unexpected(st.error());
  }
  fs::rename(tmp, target, ec);
  if (ec) {
    removeQuietly(tmp);
    if (!stageWasThere) removeTreeQuietly(stage);
    return fail("移动更新文件失败: " + ec.message());
  }
  return ok();
}

// The staged program is there, and runnable.
Status checkStagedProgram(const fs::path& stage, const fs::path& target) {
  if (!fileExists(target)) {
    removeTreeQuietly(stage);
    return fail(std::string(kProgramMissing));
  }
#ifndef _WIN32
  // The staged file replaces the program itself, so it must be runnable.
  std::error_code ec;
  fs::permissions(target, fs::perms(0755), fs::perm_options::replace, ec);
  if (ec) {
    removeTreeQuietly(stage);
    return fail("设置程序文件权限失败: " + ec.message());
  }
#endif
  return ok();
}

// Applying trusts a stage only through this record, so a stage without it
// is worth nothing: drop the whole stage rather than leave one behind.
Status recordStage(const UpdateInfo& info, const fs::path& stage, const fs::path& target, bool zipped,
                   const std::string& packageHash) {
  std::string programHash = packageHash;
  if (zipped) {
    auto h = sha256File(target);
    if (!h) {
      removeTreeQuietly(stage);
      return std::unexpected(h.error());
    }
    programHash = *h;
  }
  if (auto st = writeStageRecord(stage, StageRecord{info.Version, info.URL, info.SHA256, info.Sig, programHash});
      !st) {
    removeTreeQuietly(stage);
    return fail("保存更新记录失败: " + st.error().message);
  }
  return ok();
}

}  // namespace

Result<std::string> UpdateClient::packageAddress(const std::string& url, const UpdateServerSettings& settings) const {
  std::string address = url;
  if (startsWith(address, "/")) {
    std::string base = lastAnsweringBase();
    if (base.empty()) {
      const auto candidates = lv::update::serverCandidates(settings, anchors_.defaultServer);
      if (candidates.empty()) return fail(std::string(kNoServerConfigured));
      base = candidates.front();
    }
    address = base + address;
  }
  // The pin would refuse any other host anyway; a plain-text address is
  // refused outright so the package never travels unprotected.
  if (!startsWith(address, "https://")) return fail("下载失败: 更新包地址必须以 https:// 开头");
  return address;
}

Result<fs::path> UpdateClient::downloadUpdate(const std::optional<UpdateInfo>& record,
                                              const DownloadProgress& progress) const {
  const UpdateServerSettings settings = settingsNow();
  if (!settings.checkEnabled) return fail(switchedOffText(settings));
  if (!record || record->URL.empty()) return fail(std::string(kInfoMissing));
  const UpdateInfo& info = *record;
  const std::string& v = info.Version;
  if (!isValidVersion(v)) return fail(std::string(kVersionRejected));

  // The stage folder is made only once a verified package is there to go in
  // it: a stage folder is what start-up takes for an update ready to apply.
  const fs::path stage = updateDir_ / stageFolderName(v);
  LV_RETURN_IF_ERROR(makeDirs(updateDir_));
  LV_ASSIGN_OR_RETURN(const std::string address, packageAddress(info.URL, settings));

  const fs::path tmp = updateDir_ / downloadFileName(v);
  const PinnedHttpClient client(anchors_.pinSha256Hex, downloadTimeout_);
  LV_RETURN_IF_ERROR(fetchPackage(client, address, tmp, progress));
  LV_ASSIGN_OR_RETURN(const std::string hash, verifiedPackageHash(tmp, info.SHA256));

  const fs::path target = stage / programFileName(v);
  const bool zipped = isZipFile(tmp);
  LV_RETURN_IF_ERROR(stagePackage(tmp, stage, target, zipped));
  LV_RETURN_IF_ERROR(checkStagedProgram(stage, target));
  LV_RETURN_IF_ERROR(recordStage(info, stage, target, zipped, hash));
  return target;
}

}  // namespace lv::update
