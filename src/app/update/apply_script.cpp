#include "app/update/apply_script.h"

#include <optional>
#include <utility>

#include "app/update/stage.h"
#include "common/strings.h"

namespace lv::update {

namespace {

// The last part of a path spelled with `sep`.
std::string lastPart(std::string_view path, char sep) {
  const auto at = path.find_last_of(sep);
  return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

bool isUserSettings(std::string_view name) { return toLower(name) == kUserSettingsFileName; }

// Lines of a batch file, CRLF after each. A path that cannot be quoted
// spoils the whole text.
class BatchText {
 public:
  std::string q(std::string_view text) { return kept(batchQuoted(text)); }
  std::string arg(std::string_view text) { return kept(batchArgQuoted(text)); }
  void add(std::string line) { text_ += line + "\r\n"; }
  Result<std::string> text() const {
    if (error_) return std::unexpected(*error_);
    return text_;
  }

 private:
  // The quoted text, or nothing with the first failure kept for text().
  std::string kept(Result<std::string> quoted) {
    if (quoted) return std::move(*quoted);
    if (!error_) error_ = quoted.error();
    return {};
  }

  std::string text_;
  std::optional<Error> error_;
};

// Beside the installed program, the old program kept until every step of
// the install has succeeded. It is kept by a name, not by a copy, wherever
// the file system allows: a disk that holds the program and its stage may
// have room for one more program only, the new one.
std::string keptProgram(const ApplyScriptInput& in) { return in.program + ".old"; }
// Beside the installed program, the new one copied whole before it takes the
// program's name in one rename.
std::string replacementProgram(const ApplyScriptInput& in) { return in.program + ".update"; }
// Beside a configuration file, its new text copied whole before the rename.
std::string replacementOf(const std::string& target) { return target + ".update"; }

// The line that starts the program, after `flag` when there is one, with
// the arguments it was started with.
std::string batchStart(BatchText& b, const ApplyScriptInput& in, std::string_view flag = {}) {
  std::string line = "start \"\" " + b.q(in.program);
  if (!flag.empty()) line += " " + std::string(flag);
  for (const auto& a : in.programArgs) line += " " + b.arg(a);
  return line;
}
std::string shellStart(const ApplyScriptInput& in, std::string_view flag = {}) {
  std::string line = shQuoted(in.program);
  if (!flag.empty()) line += " " + std::string(flag);
  for (const auto& a : in.programArgs) line += " " + shQuoted(a);
  return line + " </dev/null >/dev/null 2>&1 &";
}

// Takes away what stands at a name the install copies to, as the shell
// form's rm -f: copy writes through a link there, to wherever it points. A
// folder, or a link to one, goes by rmdir, which takes a link itself and
// never empties a folder, where del would delete the files in it.
std::string batchRemove(BatchText& b, const std::string& path) {
  return "if exist " + b.q(path + "\\") + " (rmdir " + b.q(path) + " >nul 2>&1) else del /f /q " + b.q(path) +
         " >nul 2>&1";
}

void batchInstall(BatchText& b, const ApplyScriptInput& in) {
  const std::string& s = in.stage;
  const std::string& d = in.programDir;
  b.add("set \"lv_replaced=\"");
  b.add(batchRemove(b, replacementProgram(in)));
  b.add("copy /y " + b.q(in.newProgram) + " " + b.q(replacementProgram(in)) + " >nul 2>&1");
  b.add("if errorlevel 1 goto :fail");
  // As in the shell form: a kept program left by an install cut short is not
  // this one's, and the old program gets a second name (a copy where FAT or
  // exFAT has no hard links), never moved aside, so that a kill at any line
  // leaves a whole program at its path to start.
  b.add("del /q " + b.q(keptProgram(in)) + " >nul 2>&1");
  // The chain goes by each command's own outcome: a copy that succeeds after
  // a failed mklink need not clear the error level.
  b.add("mklink /h " + b.q(keptProgram(in)) + " " + b.q(in.program) + " >nul 2>&1 || copy /y " +
        b.q(in.program) + " " + b.q(keptProgram(in)) + " >nul 2>&1 || goto :fail");
  b.add("set lv_replaced=1");
  b.add("move /y " + b.q(replacementProgram(in)) + " " + b.q(in.program) + " >nul 2>&1");
  b.add("if errorlevel 1 goto :fail");
  if (!in.configFiles.empty()) {
    b.add("if not exist " + b.q(d + "\\config\\") + " mkdir " + b.q(d + "\\config") + " >nul 2>&1");
    for (const auto& f : in.configFiles) {
      const std::string target = d + "\\config\\" + f;
      const std::string to = b.q(target);
      const std::string fresh = b.q(replacementOf(target));
      const std::string copy = "copy /y " + b.q(s + "\\config\\" + f) + " " + fresh + " >nul 2>&1";
      const std::string move = "move /y " + fresh + " " + to + " >nul 2>&1";
      if (isUserSettings(f)) {
        b.add("if not exist " + to + " (");
        b.add("  " + batchRemove(b, replacementOf(target)));
        b.add("  " + copy + " || goto :fail");
        b.add("  " + move + " || goto :fail");
        b.add(")");
      } else {
        b.add(batchRemove(b, replacementOf(target)));
        b.add(copy);
        b.add("if errorlevel 1 goto :fail");
        b.add(move);
        b.add("if errorlevel 1 goto :fail");
      }
    }
  }
  b.add("del /q " + b.q(keptProgram(in)) + " >nul 2>&1");
  b.add("rmdir /s /q " + b.q(s) + " >nul 2>&1");
  b.add(batchStart(b, in));
}

void batchFailBlock(BatchText& b, const ApplyScriptInput& in, std::string_view del) {
  b.add(":fail");
  b.add("if defined lv_replaced move /y " + b.q(keptProgram(in)) + " " + b.q(in.program) + " >nul 2>&1");
  b.add("if not defined lv_replaced del /q " + b.q(keptProgram(in)) + " >nul 2>&1");
  b.add("del /q " + b.q(replacementProgram(in)) + " >nul 2>&1");
  b.add("echo apply_failed > " + b.q(in.updateDir + "\\" + std::string(kApplyFailedLogName)));
  b.add("rmdir /s /q " + b.q(in.stage + std::string(kSetAsideSuffix)) + " >nul 2>&1");
  b.add("ren " + b.q(in.stage) + " " + b.q(lastPart(in.stage, '\\') + std::string(kSetAsideSuffix)) + " >nul 2>&1");
  b.add(batchStart(b, in, kSkipStagedUpdateFlag));
  b.add(std::string(del));
  b.add("exit /b 1");
}

// Lines of a shell script, LF after each.
class ShellText {
 public:
  void add(std::string line) { text_ += line + "\n"; }
  std::string text() const { return text_; }

 private:
  std::string text_;
};

void shellPrologue(ShellText& t, const ApplyScriptInput& in) {
  const std::string replacement = replacementProgram(in);
  const std::string failedLog = shQuoted(in.updateDir + "/" + std::string(kApplyFailedLogName));
  t.add("#!/bin/sh");
  t.add("fail() {");
  t.add("  [ -z \"$replaced\" ] || mv -f " + shQuoted(keptProgram(in)) + " " + shQuoted(in.program));
  t.add("  [ -n \"$replaced\" ] || rm -f " + shQuoted(keptProgram(in)));
  // Only into a regular file or none: writing into a FIFO waits for a reader,
  // and the old program would never be started again. -f follows a link, so
  // a link is passed over whatever it points at.
  t.add("  if [ ! -L " + failedLog + " ] && { [ ! -e " + failedLog + " ] || [ -f " + failedLog + " ]; }; then");
  t.add("    echo apply_failed > " + failedLog);
  t.add("  fi");
  t.add("  rm -f " + shQuoted(replacement));
  t.add("  rm -rf " + shQuoted(in.stage + std::string(kSetAsideSuffix)));
  t.add("  mv -f " + shQuoted(in.stage) + " " + shQuoted(in.stage + std::string(kSetAsideSuffix)));
  t.add("  " + shellStart(in, kSkipStagedUpdateFlag));
  t.add("  rm -f \"$0\"");
  t.add("  exit 1");
  t.add("}");
}

void shellInstall(ShellText& t, const ApplyScriptInput& in) {
  const std::string& s = in.stage;
  const std::string& d = in.programDir;
  const std::string replacement = replacementProgram(in);
  t.add("replaced=");
  // Whatever stands at the new program's name is no part of this install:
  // cp would write into it (waiting for good on a FIFO, or through a link to
  // wherever it points), and the rename below would put that thing in the
  // program's place.
  t.add("rm -f " + shQuoted(replacement) + " || fail");
  t.add("cp -p " + shQuoted(in.newProgram) + " " + shQuoted(replacement) + " || fail");
  // A kept program left by an install cut short must not be put back for
  // this one.
  t.add("rm -f " + shQuoted(keptProgram(in)));
  // A second name for the old program, so the program's own name never goes
  // missing. Where the file system has no hard links (FAT, exFAT) the old
  // program is copied instead, never moved: moved aside, a kill before the
  // rename below would leave nothing at the program's path to start. A copy
  // cut short is no program to put back, so only a whole one counts as kept.
  t.add("ln -f " + shQuoted(in.program) + " " + shQuoted(keptProgram(in)) + " 2>/dev/null || cp -p " +
        shQuoted(in.program) + " " + shQuoted(keptProgram(in)) + " || fail");
  t.add("replaced=1");
  // One rename over the old program: at every moment a whole program is there.
  t.add("mv -f " + shQuoted(replacement) + " " + shQuoted(in.program) + " || fail");
  if (!in.configFiles.empty()) {
    t.add("mkdir -p " + shQuoted(d + "/config") + " || fail");
    // Each file as the program: cp into the target would wait for good on a
    // FIFO there and write through a link to wherever it points, and the new
    // program would never be started.
    for (const auto& f : in.configFiles) {
      const std::string target = d + "/config/" + f;
      const std::string to = shQuoted(target);
      const std::string fresh = shQuoted(replacementOf(target));
      const std::string put = "{ rm -f " + fresh + " && cp " + shQuoted(s + "/config/" + f) + " " + fresh +
                              " && mv -f " + fresh + " " + to + "; } || fail";
      // A user's settings are never replaced, whatever stands there.
      t.add(isUserSettings(f) ? "[ -e " + to + " ] || [ -L " + to + " ] || " + put : put);
    }
  }
  t.add("rm -f " + shQuoted(keptProgram(in)));
  t.add("rm -rf " + shQuoted(s));
  t.add(shellStart(in));
  t.add("rm -f \"$0\"");
  t.add("exit 0");
}

}  // namespace

Result<std::string> batchQuoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\r' || c == '\n') return fail("路径无法写入更新脚本: " + std::string(text));
    out += c;
    if (c == '%') out += '%';
  }
  return out + "\"";
}

Result<std::string> batchArgQuoted(std::string_view text) {
  auto quoted = batchQuoted(text);
  if (!quoted) return fail("启动参数无法写入更新脚本: " + std::string(text));
  std::size_t trailing = 0;
  while (trailing < text.size() && text[text.size() - 1 - trailing] == '\\') ++trailing;
  quoted->insert(quoted->size() - 1, std::string(trailing, '\\'));
  return quoted;
}

std::string shQuoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

Result<std::string> applyUpdateBat(const ApplyScriptInput& in, long processId, int waitSeconds) {
  const std::string pid = std::to_string(processId);
  BatchText b;
  b.add("@echo off");
  b.add("chcp 65001 >nul");
  b.add("set /a lv_wait=0");
  b.add(":wait_old");
  b.add("tasklist /fi \"PID eq " + pid + "\" /nh 2>nul | find \" " + pid + " \" >nul");
  b.add("if errorlevel 1 goto :install");
  b.add("if %lv_wait% geq " + std::to_string(waitSeconds) + " goto :busy");
  b.add("set /a lv_wait+=1");
  b.add("timeout /t 1 /nobreak >nul");
  b.add("goto :wait_old");
  b.add(":install");
  batchInstall(b, in);
  b.add("del /q \"%~f0\"");
  b.add("exit /b 0");
  b.add(":busy");
  b.add("del /q \"%~f0\"");
  b.add("exit /b 1");
  batchFailBlock(b, in, "del /q \"%~f0\"");
  return b.text();
}

Result<std::string> applyStagedBat(const ApplyScriptInput& in) {
  BatchText b;
  b.add("@echo off");
  b.add("chcp 65001 >nul");
  b.add("timeout /t 3 /nobreak >nul");
  batchInstall(b, in);
  b.add("del /q \"%~f0\" >nul 2>&1");
  b.add("exit /b 0");
  batchFailBlock(b, in, "del /q \"%~f0\" >nul 2>&1");
  return b.text();
}

std::string applyUpdateSh(const ApplyScriptInput& in, long processId, int waitSeconds) {
  // Five looks a second. A process that has ended but not yet been reaped by
  // its parent still answers kill -0; its state letter says it is done.
  const std::string pid = std::to_string(processId);
  ShellText t;
  shellPrologue(t, in);
  t.add("waited=0");
  t.add("while kill -0 " + pid + " 2>/dev/null; do");
  t.add("  case \"$(cat /proc/" + pid + "/stat 2>/dev/null)\" in *\") Z \"*) break ;; esac");
  t.add("  if [ \"$waited\" -ge " + std::to_string(waitSeconds * 5) + " ]; then");
  t.add("    rm -f \"$0\"");
  t.add("    exit 1");
  t.add("  fi");
  t.add("  waited=$((waited + 1))");
  t.add("  sleep 0.2");
  t.add("done");
  shellInstall(t, in);
  return t.text();
}

std::string applyStagedSh(const ApplyScriptInput& in) {
  ShellText t;
  shellPrologue(t, in);
  t.add("sleep 3");
  shellInstall(t, in);
  return t.text();
}

}  // namespace lv::update
