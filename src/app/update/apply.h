// Handing a staged release to its apply script: at once from the apply
// route, or as the very first step of start-up.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/update/apply_script.h"
#include "app/update/update_client.h"
#include "common/error.h"
#include "platform/platform.h"

namespace lv::update {

namespace fs = std::filesystem;

// The running process as the scripts see it. Tests put a fake installed
// program and a recording starter in here.
struct ApplyHost {
  std::function<Result<fs::path>()> programPath;  // P
  long processId = 0;                             // the process apply-now waits for
  std::function<Status(const fs::path& script, platform::ScriptWindow window)> startScript;
  int waitSeconds = kApplyWaitSeconds;
  // What the script starts the program with, the new one or the old one
  // again: the data root and the options this process was started with, so
  // that an update brings the program back as it was started.
  std::vector<std::string> programArgs;
};
// This process, its own program file, the platform's detached start and
// `programArgs`.
ApplyHost systemApplyHost(std::vector<std::string> programArgs);

// "apply_update.bat" on Windows, "apply_update.sh" elsewhere; likewise staged.
fs::path applyUpdateScriptName();
fs::path applyStagedScriptName();

// Writes <updateDir>/apply_update.* for <stage>/<name> and starts it (in a
// console on Windows). Does not end the process. Errors: "无法定位当前程序:
// …", the folder or write error as it is, "更新文件不存在，请重新下载: …",
// "启动更新脚本失败: …".
Status applyUpdate(const fs::path& updateDir, const fs::path& stage, std::string_view name, const ApplyHost& host);

// The first step of start-up: when the update folder holds a trusted stage
// newer than the running version, writes apply_staged.* and starts it
// hidden. True when it was started and the process is to end now; every
// failure on the way is false, and start-up goes on. A script that cannot
// carry a path or an argument safely is not written, and says so in the log:
// the stage waits rather than bring the program back on another root.
bool applyStagedUpdateIfReady(const UpdateClient& client, const ApplyHost& host);

}  // namespace lv::update
