/*
 * Turns a staged release into a script on disk and starts it detached, because the installed
 * program is replaced only after its process has ended. Both ways in gather the paths and
 * arguments into one ApplyScriptInput, have the platform's script text built from it, write that
 * into the update folder and start it through ApplyHost. Apply-now reports each failure to its
 * caller, while the start-up path answers false so that the program starts as usual.
 */
#include "app/update/apply.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app/update/package.h"
#include "app/update/stage.h"
#include "common/file.h"
#include "common/log.h"
#include "common/strings.h"

namespace lv::update {

namespace {

// The regular files directly in <stage>/config, by name; none when the folder
// is missing or cannot be listed.
std::vector<std::string> stagedConfigFiles(const fs::path& stage) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(stage / "config", ec);
  if (ec) return names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code typeEc;
    // A link to a regular file counts too, as the check follows links; an entry whose type cannot
    // be read is left out.
    if (it->is_regular_file(typeEc)) names.push_back(pathText(it->path().filename()));
  }
  // Directory order is unspecified; sorting gives the same stage the same script text.
  std::sort(names.begin(), names.end());
  return names;
}

// The values are positional and the first five are all strings, so a swapped pair would still
// compile: keep them in the field order of ApplyScriptInput.
ApplyScriptInput scriptInput(const fs::path& updateDir, const fs::path& stage, const fs::path& newProgram,
                             const fs::path& program, const ApplyHost& host) {
  // Paths go into the scripts as UTF-8, the code page the batch files switch to.
  return ApplyScriptInput{pathText(updateDir),
                          pathText(stage),
                          pathText(newProgram),
                          pathText(program),
                          pathText(program.parent_path()),
                          stagedConfigFiles(stage),
                          host.programArgs};
}

Result<std::string> applyNowText(const ApplyScriptInput& in, const ApplyHost& host) {
#ifdef _WIN32
  return applyUpdateBat(in, host.processId, host.waitSeconds);
#else
  // The shell builder returns a plain string and refuses nothing, so an error can come only from
  // the batch form.
  return applyUpdateSh(in, host.processId, host.waitSeconds);
#endif
}

Result<std::string> applyStagedText(const ApplyScriptInput& in) {
#ifdef _WIN32
  return applyStagedBat(in);
#else
  return applyStagedSh(in);
#endif
}

}  // namespace

ApplyHost systemApplyHost(std::vector<std::string> programArgs) {
  ApplyHost host;
  host.programArgs = std::move(programArgs);
  host.programPath = [] { return platform::programPath(); };
  // Taken now, while programPath is asked at each use; waitSeconds keeps its default of 30.
  host.processId = platform::currentProcessId();
  host.startScript = [](const fs::path& script, platform::ScriptWindow window) {
    return platform::startDetachedScript(script, {}, window);
  };
  return host;
}

#ifdef _WIN32
fs::path applyUpdateScriptName() { return "apply_update.bat"; }
fs::path applyStagedScriptName() { return "apply_staged.bat"; }
#else
fs::path applyUpdateScriptName() { return "apply_update.sh"; }
fs::path applyStagedScriptName() { return "apply_staged.sh"; }
#endif

// After success the caller must end the process within host.waitSeconds, or the script gives up
// and leaves the stage in place.
Status applyUpdate(const fs::path& updateDir, const fs::path& stage, std::string_view name, const ApplyHost& host) {
  auto program = host.programPath();
  if (!program) return fail("无法定位当前程序: " + program.error().message);
  LV_RETURN_IF_ERROR(makeDirs(updateDir));

  const fs::path newProgram = stage / std::string(name);
  std::error_code ec;
  const auto st = fs::status(newProgram, ec);
  // A folder at that name sets no error code, hence the message's own wording for it.
  if (ec || !fs::is_regular_file(st))
    return fail(std::string(kStagedFileMissing) + ": " + (ec ? ec.message() : std::string("不是文件")));

  LV_ASSIGN_OR_RETURN(std::string text, applyNowText(scriptInput(updateDir, stage, newProgram, *program, host), host));
  const fs::path script = updateDir / applyUpdateScriptName();
  LV_RETURN_IF_ERROR(writeFileAtomic(script, text));
  if (auto started = host.startScript(script, platform::ScriptWindow::Visible); !started)
    return fail("启动更新脚本失败: " + started.error().message);
  return ok();
}

bool applyStagedUpdateIfReady(const UpdateClient& client, const ApplyHost& host) {
  const fs::path& updateDir = client.updateDir();
  const auto item = stagedUpdateReady(updateDir, client.runningVersion());
  if (!item) return false;
  auto program = host.programPath();
  // The script would install over this very path, so a program file whose name lacks the suffix,
  // compared without case, is left alone.
  if (!program || !endsWith(toLower(pathText(program->filename())), toLower(kProgramSuffix))) return false;
  // A bare program file carries no record, so nothing vouches for it: it
  // waits in the folder, and only a download stages a release that applies.
  if (!item->isFolder) return false;
  auto newProgram = trustedStagedProgram(item->path, item->version, client.anchors().publicKeyBase64);
  if (!newProgram) return false;

  auto text = applyStagedText(scriptInput(updateDir, item->path, *newProgram, *program, host));
  if (!text) {
    logLine("已下载的更新这次不安装: " + text.error().message);
    return false;
  }
  const fs::path script = updateDir / applyStagedScriptName();
  if (!writeFileAtomic(script, *text)) return false;
  // This script waits a fixed three seconds and watches no process id, so on true the caller has
  // to end promptly.
  return static_cast<bool>(host.startScript(script, platform::ScriptWindow::Hidden));
}

}  // namespace lv::update
