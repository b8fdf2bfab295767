// Staged releases in the update folder: the record the downloader leaves in a
// stage folder, the trust check that both ways of applying run on it, the
// scan that finds the release to apply, and the note an apply script leaves
// when it could not install.
//
// Update folder U:
//   LanvueDesk_<v>/                    stage folder of version v
//     LanvueDesk_<v>[.exe]             the program file
//     config/<file>                    optional configuration files
//     update_record.json               the signed record, written at download
//   LanvueDesk_<v>[.exe]               a bare program file (never trusted: no record)
//   LanvueDesk_<v>.pkg.tmp             a download in progress
//   LanvueDesk_<v>.partial/            an unpacking in progress
//   LanvueDesk_<v>.failed/             a stage set aside by a failed apply script
//   apply_update.*, apply_staged.*     the scripts, deleted by themselves
//   apply_failed.log                   written by a script whose copy failed
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/update/manifest.h"
#include "common/error.h"

namespace lv::update {

namespace fs = std::filesystem;

inline constexpr std::string_view kStageRecordName = "update_record.json";
inline constexpr std::string_view kApplyFailedLogName = "apply_failed.log";
inline constexpr std::string_view kSetAsideSuffix = ".failed";
// The program restarted by a failed apply script gets this flag, so that its
// start does not try the same stage again.
inline constexpr std::string_view kSkipStagedUpdateFlag = "--skip-staged-update";
// A user's own display settings: a package may bring one for a new install,
// but never replaces the user's.
inline constexpr std::string_view kUserSettingsFileName = "display_settings.json";

// What the downloader keeps beside a staged program: the manifest fields the
// signature covers, exactly as received, and the SHA-256 of the program file
// as it was staged (for a ZIP package that file is one entry of the signed
// package, so its own hash is recorded once the package hash has held).
struct StageRecord {
  std::string version;
  std::string url;
  std::string sha256;
  std::string sig;
  std::string programSha256;
};

// Writes <stage>/update_record.json.
Status writeStageRecord(const fs::path& stage, const StageRecord& record);

// The program file of the stage for version `version`, once the stage's
// record is signed with `publicKeyBase64`, names that version, and the
// program file hashes to what the record says. Fails with kStagedFileMissing
// when there is no program file, kStagedFileUntrusted otherwise.
Result<fs::path> trustedStagedProgram(const fs::path& stage, std::string_view version,
                                      std::string_view publicKeyBase64);

inline constexpr std::string_view kStagedFileMissing = "更新文件不存在，请重新下载";
inline constexpr std::string_view kStagedFileUntrusted = "更新文件未通过校验，请重新下载";

struct StagedItem {
  fs::path path;
  bool isFolder = false;
  std::string version;
};

// Scans the update folder for the release to apply. Entries named
// "LanvueDesk_<v>" (stage folders) or "LanvueDesk_<v>" plus the program
// suffix (bare files), with <v> a valid version, count; everything else
// (downloads in progress, unpackings, set-aside stages, scripts) is left
// alone. Counted entries not newer than `runningVersion` are removed. The
// newest folder wins over any file; among equals the first in name order.
// Nothing when the folder cannot be listed or holds nothing newer.
std::optional<StagedItem> stagedUpdateReady(const fs::path& updateDir, std::string_view runningVersion);

// True when an apply script failed since this was last asked: it left
// apply_failed.log or a set-aside stage. Both are removed, so the failure is
// told once.
bool takeApplyFailure(const fs::path& updateDir);

}  // namespace lv::update
