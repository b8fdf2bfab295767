// The crash guard of the long job tasks. A job body that throws must not take
// the process down or leave the job looking busy forever: the guard catches
// whatever escapes, appends one record to crash.log in the per-user folder
// and lets the job mark itself failed.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/date.h"

namespace lv::shell {

namespace fs = std::filesystem;

inline constexpr std::size_t kStackDumpLimit = 1 << 20;

// Called with the failure's text once the record is written (or lost).
using CrashHandler = std::function<void(const std::string& failure)>;

// Runs `body`. When it throws, the failure is caught, recorded and handed to
// `onCrash`; nothing escapes, not even from `onCrash`. Returns true when the
// body ended normally. The labels in use: "全量计算" and "刷新行业池".
bool crashGuard(std::string_view label, const std::function<void()>& body, const CrashHandler& onCrash = {},
                const Clock& clock = systemClock());

// <per-user folder>/LanvueDesk/crash.log.
fs::path crashLogPath();

// Appends `text` to crash.log in one write, creating the folder (0755) and
// the file (0644) when missing. Fails silently.
void writeCrashLog(std::string_view text);

// "===== [label] panic @ YYYY-MM-DD HH:MM:SS =====\npanic: failure\ndump\n".
std::string formatCrashRecord(std::string_view label, const LocalTime& at, std::string_view failure,
                              std::string_view dump);

// The threads of the process and the calling thread's stack, cut at
// kStackDumpLimit bytes.
std::string stackDump();

// The first `limit` bytes of `dump`, so a record stays bounded however many
// threads and frames there were.
std::string cutStackDump(std::string dump, std::size_t limit = kStackDumpLimit);

// A text that must never reach the crash log (the access token): writeCrashLog
// masks it wherever it appears. Set once at start-up.
void setCrashLogSecret(std::string secret);

}  // namespace lv::shell
