// The apply scripts: the batch files line by line for a Windows install, and
// the shell twins run for real in a temporary install tree.
#include "app/update/apply_script.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/file.h"
#include "common/strings.h"
#include "support/fifo.h"
#include "support/scratch_dir.h"

extern char** environ;

namespace lv::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string crlf(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

// A Windows install whose paths need the escaping: a '%' in the program
// folder, Chinese in the user's folder, and a data root with both, cmd's
// own signs and a final backslash.
ApplyScriptInput windowsInput(std::vector<std::string> configFiles) {
  const std::string u = "C:\\Users\\张三\\AppData\\Roaming\\LanvueDesk\\update";
  return ApplyScriptInput{u,
                          u + "\\LanvueDesk_1.2.0",
                          u + "\\LanvueDesk_1.2.0\\LanvueDesk_1.2.0.exe",
                          "D:\\Tools\\50%off\\LanvueDesk.exe",
                          "D:\\Tools\\50%off",
                          std::move(configFiles),
                          {"--data-root", "E:\\行情 100% & ^up\\", "--headless", "--shell-port", "8123"}};
}

// The arguments as the start lines carry them.
constexpr const char* kArgs =
    " \"--data-root\" \"E:\\行情 100%% & ^up\\\\\" \"--headless\" \"--shell-port\" \"8123\"";

constexpr const char* kS = "\"C:\\Users\\张三\\AppData\\Roaming\\LanvueDesk\\update\\LanvueDesk_1.2.0";
constexpr const char* kU = "\"C:\\Users\\张三\\AppData\\Roaming\\LanvueDesk\\update";
constexpr const char* kP = "\"D:\\Tools\\50%%off\\LanvueDesk.exe\"";
constexpr const char* kD = "\"D:\\Tools\\50%%off";
constexpr const char* kKept = "\"D:\\Tools\\50%%off\\LanvueDesk.exe.old\"";
constexpr const char* kNew = "\"D:\\Tools\\50%%off\\LanvueDesk.exe.update\"";

std::vector<std::string> installLines(bool withConfig) {
  const std::string s = kS, d = kD, p = kP, kept = kKept, fresh = kNew;
  // What stands at a name copied to goes first: a folder or a link to one
  // by rmdir, anything else by del.
  const auto remove = [](const std::string& quoted) {
    const std::string bare = quoted.substr(0, quoted.size() - 1);
    return "if exist " + bare + "\\\" (rmdir " + quoted + " >nul 2>&1) else del /f /q " + quoted + " >nul 2>&1";
  };
  std::vector<std::string> lines = {
      "set \"lv_replaced=\"",
      remove(fresh),
      "copy /y " + s + "\\LanvueDesk_1.2.0.exe\" " + fresh + " >nul 2>&1",
      "if errorlevel 1 goto :fail",
      "del /q " + kept + " >nul 2>&1",
      "mklink /h " + kept + " " + p + " >nul 2>&1 || copy /y " + p + " " + kept + " >nul 2>&1 || goto :fail",
      "set lv_replaced=1",
      "move /y " + fresh + " " + p + " >nul 2>&1",
      "if errorlevel 1 goto :fail",
  };
  if (withConfig) {
    const std::string user = d + "\\config\\display_settings.json\"";
    const std::string factor = d + "\\config\\factor_display_config.json\"";
    const std::string userNew = d + "\\config\\display_settings.json.update\"";
    const std::string factorNew = d + "\\config\\factor_display_config.json.update\"";
    lines.insert(lines.end(), {
        "if not exist " + d + "\\config\\\" mkdir " + d + "\\config\" >nul 2>&1",
        "if not exist " + user + " (",
        "  " + remove(userNew),
        "  copy /y " + s + "\\config\\display_settings.json\" " + userNew + " >nul 2>&1 || goto :fail",
        "  move /y " + userNew + " " + user + " >nul 2>&1 || goto :fail",
        ")",
        remove(factorNew),
        "copy /y " + s + "\\config\\factor_display_config.json\" " + factorNew + " >nul 2>&1",
        "if errorlevel 1 goto :fail",
        "move /y " + factorNew + " " + factor + " >nul 2>&1",
        "if errorlevel 1 goto :fail",
    });
  }
  lines.insert(lines.end(), {
      "del /q " + kept + " >nul 2>&1",
      "rmdir /s /q " + s + "\" >nul 2>&1",
      "start \"\" " + p + kArgs,
  });
  return lines;
}

std::vector<std::string> failLines(const std::string& del) {
  const std::string s = kS, u = kU, p = kP, kept = kKept;
  return {
      ":fail",
      "if defined lv_replaced move /y " + kept + " " + p + " >nul 2>&1",
      "if not defined lv_replaced del /q " + kept + " >nul 2>&1",
      "del /q " + std::string(kNew) + " >nul 2>&1",
      "echo apply_failed > " + u + "\\apply_failed.log\"",
      "rmdir /s /q " + s + ".failed\" >nul 2>&1",
      "ren " + s + "\" \"LanvueDesk_1.2.0.failed\" >nul 2>&1",
      "start \"\" " + p + " --skip-staged-update" + kArgs,
      del,
      "exit /b 1",
  };
}

std::string expectedApplyUpdateBat(bool withConfig) {
  std::vector<std::string> lines = {
      "@echo off",
      "chcp 65001 >nul",
      "set /a lv_wait=0",
      ":wait_old",
      "tasklist /fi \"PID eq 4242\" /nh 2>nul | find \" 4242 \" >nul",
      "if errorlevel 1 goto :install",
      "if %lv_wait% geq 30 goto :busy",
      "set /a lv_wait+=1",
      "timeout /t 1 /nobreak >nul",
      "goto :wait_old",
      ":install",
  };
  for (auto& l : installLines(withConfig)) lines.push_back(l);
  lines.insert(lines.end(), {"del /q \"%~f0\"", "exit /b 0", ":busy", "del /q \"%~f0\"", "exit /b 1"});
  for (auto& l : failLines("del /q \"%~f0\"")) lines.push_back(l);
  return crlf(lines);
}

std::string expectedApplyStagedBat(bool withConfig) {
  std::vector<std::string> lines = {"@echo off", "chcp 65001 >nul", "timeout /t 3 /nobreak >nul"};
  for (auto& l : installLines(withConfig)) lines.push_back(l);
  lines.insert(lines.end(), {"del /q \"%~f0\" >nul 2>&1", "exit /b 0"});
  for (auto& l : failLines("del /q \"%~f0\" >nul 2>&1")) lines.push_back(l);
  return crlf(lines);
}

TEST(ApplyScriptBatch, BothScriptsByteForByteWithAndWithoutConfiguration) {
  for (bool withConfig : {true, false}) {
    SCOPED_TRACE(withConfig ? "with config" : "without config");
    const auto in = windowsInput(withConfig ? std::vector<std::string>{"display_settings.json",
                                                                       "factor_display_config.json"}
                                            : std::vector<std::string>{});
    auto now = applyUpdateBat(in, 4242);
    ASSERT_TRUE(now) << now.error().message;
    EXPECT_EQ(*now, expectedApplyUpdateBat(withConfig));
    auto staged = applyStagedBat(in);
    ASSERT_TRUE(staged) << staged.error().message;
    EXPECT_EQ(*staged, expectedApplyStagedBat(withConfig));
  }
}

TEST(ApplyScriptBatch, PathsCmdCannotQuoteAreRefused) {
  struct Case {
    const char* text;
    const char* quoted;  // null: refused
  };
  const Case cases[] = {
      {"C:\\a b\\c", "\"C:\\a b\\c\""},
      {"C:\\100%\\%PATH%", "\"C:\\100%%\\%%PATH%%\""},
      {"C:\\a&b^c|d<e>f", "\"C:\\a&b^c|d<e>f\""},
      {"C:\\a\"b", nullptr},
      {"C:\\a\r\nb", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto q = batchQuoted(c.text);
    if (c.quoted) {
      ASSERT_TRUE(q);
      EXPECT_EQ(*q, c.quoted);
    } else {
      EXPECT_FALSE(q);
    }
  }
  auto in = windowsInput({});
  in.program = "D:\\x\"y\\LanvueDesk.exe";
  EXPECT_FALSE(applyUpdateBat(in, 1));
  EXPECT_FALSE(applyStagedBat(in));
}

// An argument reaches the started program whole: backslashes before the
// closing quote are doubled, as the program reads them; what cmd cannot
// quote spoils the whole script, and no script is better than one that
// starts the program on another data root.
TEST(ApplyScriptBatch, ArgumentsReachTheProgramWholeOrTheScriptIsRefused) {
  struct Case {
    const char* text;
    const char* quoted;  // null: refused
  };
  const Case cases[] = {
      {"--headless", "\"--headless\""},
      {"E:\\", "\"E:\\\\\""},
      {"E:\\a b\\\\", "\"E:\\a b\\\\\\\\\""},
      {"E:\\a\\b", "\"E:\\a\\b\""},
      {"E:\\100%", "\"E:\\100%%\""},
      {"E:\\a\"b", nullptr},
      {"E:\\a\nb", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto q = batchArgQuoted(c.text);
    if (c.quoted) {
      ASSERT_TRUE(q) << q.error().message;
      EXPECT_EQ(*q, c.quoted);
    } else {
      ASSERT_FALSE(q);
      EXPECT_EQ(q.error().message, std::string("启动参数无法写入更新脚本: ") + c.text);
    }
  }
  for (const char* bad : {"E:\\a\"b", "E:\\a\r\nb"}) {
    SCOPED_TRACE(bad);
    auto in = windowsInput({});
    in.programArgs = {"--data-root", bad};
    auto now = applyUpdateBat(in, 1);
    ASSERT_FALSE(now);
    EXPECT_EQ(now.error().message, std::string("启动参数无法写入更新脚本: ") + bad);
    EXPECT_FALSE(applyStagedBat(in));
  }
}

TEST(ApplyScriptShell, QuotingKeepsEveryByte) {
  EXPECT_EQ(shQuoted("/a b/c"), "'/a b/c'");
  EXPECT_EQ(shQuoted("/it's/$HOME/`x`"), "'/it'\\''s/$HOME/`x`'");
}

// ---------------------------------------------------------------------------
// The shell twins, run in a temporary install tree.

int runAndWait(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool isExecutable(const fs::path& p) {
  return (fs::status(p).permissions() & fs::perms::owner_exec) != fs::perms::none;
}

class ApplyScriptRun : public ::testing::Test {
 protected:
  void SetUp() override {
    install_ = base_ / "install dir";
    update_ = base_ / "update";
    stage_ = update_ / "LanvueDesk_1.2.0";
    markers_ = base_ / "markers";
    for (const auto& d : {install_ / "config", stage_ / "config", markers_}) ASSERT_TRUE(makeDirs(d));
    program_ = install_ / "LanvueDesk";
    std::error_code ec;
    fs::remove("pwned", ec);
    oldText_ = fakeProgram("old");
    newText_ = fakeProgram("new");
    plantReleases();
  }
  // The installed program, and the stage with the new one and its settings.
  void plantReleases() {
    writeExecutable(program_, oldText_);
    writeExecutable(stage_ / "LanvueDesk_1.2.0", newText_);
    ASSERT_TRUE(writeFileAtomic(stage_ / "config" / "display_settings.json", "{\"from\":\"package\"}"));
    ASSERT_TRUE(writeFileAtomic(stage_ / "config" / "factor_display_config.json", "{\"groups\":[]}"));
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(install_, fs::perms::owner_all, fs::perm_options::add, ec);
  }

  // A stand-in program that notes how it was started: who, its path, then
  // each argument in brackets, so that one split or joined shows.
  std::string fakeProgram(const std::string& who) const {
    return "#!/bin/sh\n{ printf '%s %s' " + who + " \"$0\"; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; echo; } >> " +
           shQuoted((markers_ / "started").string()) + "\n";
  }
  // The arguments the started program gets, as fakeProgram notes them.
  std::string notedArgs() const {
    std::string out;
    for (const auto& a : programArgs_) out += " [" + a + "]";
    return out;
  }
  static void writeExecutable(const fs::path& p, const std::string& text) {
    ASSERT_TRUE(writeFileAtomic(p, text));
    fs::permissions(p, fs::perms(0755), fs::perm_options::replace);
  }

  ApplyScriptInput input() const {
    return ApplyScriptInput{update_.string(),
                            stage_.string(),
                            (stage_ / "LanvueDesk_1.2.0").string(),
                            program_.string(),
                            install_.string(),
                            {"display_settings.json", "factor_display_config.json"},
                            programArgs_};
  }

  fs::path writeScript(const std::string& name, const std::string& text) const {
    const fs::path script = update_ / name;
    EXPECT_TRUE(writeFileAtomic(script, text));
    return script;
  }

  // The started program runs in the background; wait for its note.
  std::string startedNote() const {
    for (int i = 0; i < 250; ++i) {
      auto t = readFile(markers_ / "started");
      if (t && endsWith(*t, "\n")) return *t;
      std::this_thread::sleep_for(20ms);
    }
    return {};
  }

  void expectInstalled(const fs::path& script) {
    EXPECT_EQ(startedNote(), "new " + program_.string() + notedArgs() + "\n");
    EXPECT_FALSE(fs::exists("pwned")) << "an argument ran as shell code";
    EXPECT_EQ(*readFile(program_), newText_);
    EXPECT_TRUE(isExecutable(program_));
    EXPECT_EQ(*readFile(install_ / "config" / "factor_display_config.json"), "{\"groups\":[]}");
    EXPECT_FALSE(fs::exists(stage_));
    EXPECT_FALSE(fs::exists(script));
    EXPECT_FALSE(fs::exists(update_ / "apply_failed.log"));
    EXPECT_FALSE(fs::exists(program_.string() + ".update"));
    EXPECT_FALSE(fs::exists(program_.string() + ".old"));
  }

  // Runs the script as a user who cannot write the install folder (root
  // writes anywhere, so as root the script runs as nobody).
  int runWithReadOnlyInstall(const fs::path& script) {
    std::vector<std::string> argv = {"/bin/sh", script.string()};
    if (::geteuid() == 0) {
      for (const auto& e : fs::recursive_directory_iterator(base_))
        EXPECT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0) << e.path();
      EXPECT_EQ(::chown(base_.path().c_str(), 65534, 65534), 0);
      argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    fs::permissions(install_, fs::perms(0555), fs::perm_options::replace);
    return runAndWait(argv);
  }

  // `marked`: apply_failed.log says so (false: something that is no regular
  // file stands there and stays).
  void expectFailedAndRestartedOld(const fs::path& script, bool marked = true) {
    EXPECT_EQ(startedNote(), "old " + program_.string() + " [--skip-staged-update]" + notedArgs() + "\n");
    EXPECT_FALSE(fs::exists("pwned")) << "an argument ran as shell code";
    EXPECT_EQ(*readFile(program_), oldText_);
    if (marked) {
      EXPECT_EQ(*readFile(update_ / "apply_failed.log"), "apply_failed\n");
    }
    EXPECT_FALSE(fs::exists(stage_));
    EXPECT_TRUE(fs::exists(update_ / "LanvueDesk_1.2.0.failed" / "LanvueDesk_1.2.0"));
    EXPECT_FALSE(fs::exists(script));
    EXPECT_EQ(*readFile(install_ / "config" / "display_settings.json"), "{\"from\":\"user\"}");
    EXPECT_FALSE(fs::exists(program_.string() + ".update"));
    EXPECT_FALSE(fs::exists(program_.string() + ".old"));
  }

  struct Way {
    const char* name;
    std::string text;
  };
  // Apply now (for a process long gone) and at the next start.
  std::vector<Way> bothWays() const {
    return {{"apply_update.sh", applyUpdateSh(input(), 999999)}, {"apply_staged.sh", applyStagedSh(input())}};
  }

  // Puts the tree back as SetUp left it after a failed run.
  void undoFailedRun() {
    fs::permissions(install_, fs::perms(0755), fs::perm_options::replace);
    fs::rename(update_ / "LanvueDesk_1.2.0.failed", stage_);
    fs::remove(update_ / "apply_failed.log");
    fs::remove(markers_ / "started");
  }

  // Blanks, quotes, '$' and '%' in every path the script names.
  ScratchDir base_{"lv apply 'q' $x %y"};
  fs::path install_, update_, stage_, markers_, program_;
  // A data root that would run code if the shell read it: each piece leaves
  // a file "pwned" in the working folder the script and the program share.
  std::vector<std::string> programArgs_ = {
      "--data-root",
      (base_ / "root $(touch pwned) `touch pwned` ;touch pwned; \"d\" 'q' $HOME\nline two").string(),
      "--headless", "--shell-port", "8123"};
  std::string oldText_, newText_;
};

TEST_F(ApplyScriptRun, ApplyNowWaitsForTheOldProcessThenInstallsAndKeepsTheUsersSettings) {
  ASSERT_TRUE(writeFileAtomic(install_ / "config" / "display_settings.json", "{\"from\":\"user\"}"));
  pid_t old = 0;
  char sleepArg[] = "sleep", thirty[] = "30";
  char* args[] = {sleepArg, thirty, nullptr};
  ASSERT_EQ(posix_spawnp(&old, "sleep", nullptr, nullptr, args, environ), 0);

  const fs::path script = writeScript("apply_update.sh", applyUpdateSh(input(), old));
  int rc = -1;
  std::thread run([&] { rc = runAndWait({"/bin/sh", script.string()}); });
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(*readFile(program_), oldText_) << "installed while the old process still ran";
  // Ended, but its parent reaps it only later, as a busy launcher might.
  ::kill(old, SIGKILL);
  run.join();
  ::waitpid(old, nullptr, 0);
  EXPECT_EQ(rc, 0);
  expectInstalled(script);
  EXPECT_EQ(*readFile(install_ / "config" / "display_settings.json"), "{\"from\":\"user\"}");
}

TEST_F(ApplyScriptRun, ApplyNowGivesUpUntouchedWhenTheOldProcessOutlivesTheBound) {
  const fs::path script = writeScript("apply_update.sh", applyUpdateSh(input(), ::getpid(), 1));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(runAndWait({"/bin/sh", script.string()}), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  EXPECT_EQ(*readFile(program_), oldText_);
  EXPECT_TRUE(fs::exists(stage_ / "LanvueDesk_1.2.0"));
  EXPECT_FALSE(fs::exists(update_ / "apply_failed.log"));
  EXPECT_FALSE(fs::exists(script));
  EXPECT_FALSE(fs::exists(markers_ / "started"));
}

TEST_F(ApplyScriptRun, StagedInstallAddsThePackagesSettingsWhereTheUserHasNone) {
  const fs::path script = writeScript("apply_staged.sh", applyStagedSh(input()));
  EXPECT_EQ(runAndWait({"/bin/sh", script.string()}), 0);
  expectInstalled(script);
  EXPECT_EQ(*readFile(install_ / "config" / "display_settings.json"), "{\"from\":\"package\"}");
}

TEST_F(ApplyScriptRun, FailedCopyRestartsTheOldProgramAndSetsTheStageAside) {
  ASSERT_TRUE(writeFileAtomic(install_ / "config" / "display_settings.json", "{\"from\":\"user\"}"));
  for (const auto& w : bothWays()) {
    SCOPED_TRACE(w.name);
    const fs::path script = writeScript(w.name, w.text);
    EXPECT_EQ(runWithReadOnlyInstall(script), 1);
    expectFailedAndRestartedOld(script);
    undoFailedRun();
  }
}

TEST_F(ApplyScriptRun, ConfigurationCopyFailingAfterTheProgramWasReplacedPutsTheOldProgramBack) {
  ASSERT_TRUE(writeFileAtomic(install_ / "config" / "display_settings.json", "{\"from\":\"user\"}"));
  // Listed when the script was written, gone when it runs: the program copy
  // succeeds and the configuration copy after it fails.
  const auto ways = bothWays();
  ASSERT_TRUE(fs::remove(stage_ / "config" / "factor_display_config.json"));
  for (const auto& w : ways) {
    SCOPED_TRACE(w.name);
    const fs::path script = writeScript(w.name, w.text);
    EXPECT_EQ(runAndWait({"/bin/sh", script.string()}), 1);
    expectFailedAndRestartedOld(script);
    EXPECT_TRUE(isExecutable(program_));
    EXPECT_FALSE(fs::exists(install_ / "config" / "factor_display_config.json"));
    undoFailedRun();
  }
}

// A FIFO where the failure marker goes, or a link to one: the failing script
// writes no marker, and still puts the old program back, starts it and sets
// the stage aside, instead of waiting for a reader for good.
TEST_F(ApplyScriptRun, AFifoInPlaceOfTheFailureMarkerHoldsNoFailedInstall) {
  ASSERT_TRUE(writeFileAtomic(install_ / "config" / "display_settings.json", "{\"from\":\"user\"}"));
  const fs::path marker = update_ / "apply_failed.log";
  const fs::path fifo = base_ / "fifo";
  ASSERT_TRUE(makeFifo(fifo));
  // The configuration copy after the program's fails (see above).
  const auto ways = bothWays();
  ASSERT_TRUE(fs::remove(stage_ / "config" / "factor_display_config.json"));
  for (const bool linked : {false, true}) {
    for (const auto& w : ways) {
      SCOPED_TRACE(std::string(w.name) + (linked ? ", a link to a FIFO" : ", a FIFO"));
      std::error_code ec;
      fs::remove(marker, ec);
      if (linked) {
        fs::create_symlink(fifo, marker);
      } else {
        ASSERT_TRUE(makeFifo(marker));
      }
      const fs::path script = writeScript(w.name, w.text);
      int rc = -1;
      EXPECT_TRUE(endsWithoutWaitingOn({marker}, [&] { rc = runAndWait({"/bin/sh", script.string()}); }));
      EXPECT_EQ(rc, 1);
      expectFailedAndRestartedOld(script, false);
      EXPECT_EQ(fs::status(marker).type(), fs::file_type::fifo);
      EXPECT_EQ(fs::is_symlink(marker), linked);
      fs::remove(marker);
      undoFailedRun();
    }
  }
}

// Whatever stands at the new program's name beside the installed one (left
// by an install cut short, or by anyone) is replaced, not written into: a
// FIFO there held the copy for good, and the copy went through a link to
// wherever it pointed, the program's path then becoming that link. Both
// script forms share these install lines.
TEST_F(ApplyScriptRun, WhatStandsAtTheNewProgramsNameIsReplacedNeverWrittenThrough) {
  const fs::path replacement = program_.string() + ".update";
  const fs::path fifo = base_ / "fifo";
  const fs::path elsewhere = base_ / "elsewhere";
  ASSERT_TRUE(makeFifo(fifo));
  ASSERT_TRUE(writeFileAtomic(elsewhere, "someone's file"));
  enum class Left { Cut, Fifo, LinkToFifo, LinkToFile };
  const std::pair<const char*, Left> cases[] = {{"a cut copy", Left::Cut},
                                                {"a FIFO", Left::Fifo},
                                                {"a link to a FIFO", Left::LinkToFifo},
                                                {"a link to a file", Left::LinkToFile}};
  for (const auto& [name, left] : cases) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(makeDirs(stage_ / "config"));
    plantReleases();
    switch (left) {
      case Left::Cut: ASSERT_TRUE(writeFileAtomic(replacement, "#!/bin/sh\necho cu")); break;
      case Left::Fifo: ASSERT_TRUE(makeFifo(replacement)); break;
      case Left::LinkToFifo: fs::create_symlink(fifo, replacement); break;
      case Left::LinkToFile: fs::create_symlink(elsewhere, replacement); break;
    }
    const fs::path script = writeScript("apply_update.sh", applyUpdateSh(input(), 999999));
    int rc = -1;
    EXPECT_TRUE(endsWithoutWaitingOn({replacement, fifo}, [&] { rc = runAndWait({"/bin/sh", script.string()}); }));
    EXPECT_EQ(rc, 0);
    expectInstalled(script);
    EXPECT_FALSE(fs::is_symlink(program_));
    fs::remove(markers_ / "started");
  }
  EXPECT_EQ(readFile(elsewhere).value_or(""), "someone's file");
  EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
}

// So with what stands at a configuration file's place beside the program,
// or at the name its new text is copied to first: replaced, never written
// into or through. A FIFO there held the copy for good, after the program
// was already replaced, and the new program was never started. A user's
// settings stay whatever stands there, a FIFO too.
TEST_F(ApplyScriptRun, WhatStandsAtAConfigurationFilesNameIsReplacedNeverWrittenThrough) {
  const fs::path target = install_ / "config" / "factor_display_config.json";
  const fs::path fresh = target.string() + ".update";
  const fs::path user = install_ / "config" / "display_settings.json";
  const fs::path fifo = base_ / "fifo";
  const fs::path elsewhere = base_ / "elsewhere";
  ASSERT_TRUE(makeFifo(fifo));
  ASSERT_TRUE(makeFifo(user));
  ASSERT_TRUE(writeFileAtomic(elsewhere, "someone's file"));
  enum class Left { Fifo, LinkToFifo, LinkToFile, FifoAtTheCopysName };
  const std::pair<const char*, Left> cases[] = {{"a FIFO", Left::Fifo},
                                                {"a link to a FIFO", Left::LinkToFifo},
                                                {"a link to a file", Left::LinkToFile},
                                                {"a FIFO at the copy's name", Left::FifoAtTheCopysName}};
  for (const auto& [name, left] : cases) {
    for (const bool staged : {false, true}) {
      SCOPED_TRACE(std::string(name) + (staged ? ", at the next start" : ", apply now"));
      ASSERT_TRUE(makeDirs(stage_ / "config"));
      plantReleases();
      std::error_code ec;
      fs::remove(target, ec);
      switch (left) {
        case Left::Fifo: ASSERT_TRUE(makeFifo(target)); break;
        case Left::LinkToFifo: fs::create_symlink(fifo, target); break;
        case Left::LinkToFile: fs::create_symlink(elsewhere, target); break;
        case Left::FifoAtTheCopysName: ASSERT_TRUE(makeFifo(fresh)); break;
      }
      const fs::path script = staged ? writeScript("apply_staged.sh", applyStagedSh(input()))
                                     : writeScript("apply_update.sh", applyUpdateSh(input(), 999999));
      int rc = -1;
      EXPECT_TRUE(endsWithoutWaitingOn({target, fresh, fifo, user},
                                       [&] { rc = runAndWait({"/bin/sh", script.string()}); }));
      EXPECT_EQ(rc, 0);
      expectInstalled(script);
      EXPECT_EQ(fs::symlink_status(target).type(), fs::file_type::regular);
      EXPECT_FALSE(fs::exists(fresh));
      EXPECT_EQ(fs::symlink_status(user).type(), fs::file_type::fifo);
      fs::remove(markers_ / "started");
    }
  }
  EXPECT_EQ(readFile(elsewhere).value_or(""), "someone's file");
  EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
}

// Stand-ins for commands the scripts call, first on PATH: `ln` always fails,
// as on a file system without hard links, and each of the others notes its
// call and, at the call numbered `killAt` (from 1; 0 for none), kills the
// script that called it before doing anything, as a power cut or a kill
// would stop it between two steps.
class CommandStandIns {
 public:
  CommandStandIns(const fs::path& bin, const fs::path& markers)
      : bin_(bin), calls_(markers / "calls"), killAt_(markers / "kill_at") {
    EXPECT_TRUE(makeDirs(bin));
    const char* path = std::getenv("PATH");
    path_ = path ? path : "/usr/bin:/bin";
    write("ln", "echo \"ln $*\" >> " + shQuoted((markers / "ln").string()) + "\nexit 1\n");
    const std::string calls = shQuoted(calls_.string());
    const std::string killAt = "\"$(cat " + shQuoted(killAt_.string()) + ")\"";
    for (const std::string command : {"cp", "mv", "rm", "mkdir"}) {
      write(command.c_str(), "echo \"" + command + " $*\" >> " + calls + "\n" +
                                 "if [ \"$(wc -l < " + calls + ")\" -eq " + killAt + " ]; then\n" +
                                 "  kill -KILL $PPID\n  exit 1\nfi\n" +
                                 "PATH=" + shQuoted(path_) + " exec " + command + " \"$@\"\n");
    }
    setKillAt(0);
  }
  void setKillAt(int call) {
    EXPECT_TRUE(writeFileAtomic(killAt_, std::to_string(call) + "\n"));
    std::error_code ec;
    fs::remove(calls_, ec);
  }
  // The commands called so far, one a line.
  std::string calls() const { return readFile(calls_).value_or(""); }
  int run(const fs::path& script) const {
    return runAndWait({"env", "PATH=" + bin_.string() + ":" + path_, "/bin/sh", script.string()});
  }

 private:
  void write(const char* name, const std::string& body) const {
    const fs::path p = bin_ / name;
    EXPECT_TRUE(writeFileAtomic(p, "#!/bin/sh\n" + body));
    fs::permissions(p, fs::perms(0755), fs::perm_options::replace);
  }

  fs::path bin_, calls_, killAt_;
  std::string path_;
};

// Where the file system has no hard links (ln fails here), the old program
// is copied aside instead: the install goes through, and a failure after the
// copy still puts the old program back.
TEST_F(ApplyScriptRun, WithoutHardLinksTheOldProgramIsCopiedAsideAndPutBackOnFailure) {
  const CommandStandIns commands(base_ / "bin", markers_);
  auto runWithoutLinks = [&](const fs::path& script) { return commands.run(script); };
  ASSERT_TRUE(writeFileAtomic(install_ / "config" / "display_settings.json", "{\"from\":\"user\"}"));

  // A kept program left by an earlier install cut short is not what comes back.
  ASSERT_TRUE(writeFileAtomic(program_.string() + ".old", "stale"));
  const auto ways = bothWays();
  ASSERT_TRUE(fs::remove(stage_ / "config" / "factor_display_config.json"));
  for (const auto& w : ways) {
    SCOPED_TRACE(w.name);
    const fs::path script = writeScript(w.name, w.text);
    EXPECT_EQ(runWithoutLinks(script), 1);
    expectFailedAndRestartedOld(script);
    EXPECT_TRUE(isExecutable(program_));
    undoFailedRun();
  }
  ASSERT_TRUE(writeFileAtomic(stage_ / "config" / "factor_display_config.json", "{\"groups\":[]}"));
  const fs::path script = writeScript("apply_staged.sh", applyStagedSh(input()));
  EXPECT_EQ(runWithoutLinks(script), 0);
  expectInstalled(script);
  // ln was asked each time, and refused.
  const std::string asked = readFile(markers_ / "ln").value_or("");
  EXPECT_EQ(std::count(asked.begin(), asked.end(), '\n'), 3);
}

// Killed between any two steps of an install without hard links, the
// script leaves a whole program at the program's path, the old one or the
// new one, never nothing: moving the old program aside and renaming the new
// one in were two steps with an empty path between them. A start of the old
// program then applies the stage again, which goes through.
TEST_F(ApplyScriptRun, WithoutHardLinksAKillBetweenAnyTwoStepsLeavesAProgramToStart) {
  CommandStandIns commands(base_ / "bin", markers_);
  const fs::path script = update_ / "apply_update.sh";
  const std::string text = applyUpdateSh(input(), 999999);
  const std::string kept = program_.string() + ".old";

  // A whole run first, for the number of steps to cut it at.
  ASSERT_TRUE(writeFileAtomic(script, text));
  ASSERT_EQ(commands.run(script), 0);
  expectInstalled(script);
  const std::string steps = commands.calls();
  const auto count = std::count(steps.begin(), steps.end(), '\n');
  ASSERT_GE(count, 8) << steps;

  for (int killAt = 1; killAt <= count; ++killAt) {
    // The tree as SetUp left it.
    std::error_code ec;
    fs::remove_all(stage_, ec);
    fs::remove(kept, ec);
    fs::remove(program_.string() + ".update", ec);
    fs::remove(markers_ / "started", ec);
    fs::remove_all(install_ / "config", ec);
    ASSERT_TRUE(makeDirs(install_ / "config") && makeDirs(stage_ / "config"));
    plantReleases();

    commands.setKillAt(killAt);
    ASSERT_TRUE(writeFileAtomic(script, text));
    commands.run(script);
    const std::string done = commands.calls();
    SCOPED_TRACE("killed before: " + split(steps, '\n')[static_cast<std::size_t>(killAt - 1)]);
    ASSERT_EQ(std::count(done.begin(), done.end(), '\n'), killAt) << done;

    auto now = readFile(program_);
    ASSERT_TRUE(now) << "nothing to start at the program's path: " << now.error().message;
    ASSERT_TRUE(*now == oldText_ || *now == newText_) << *now;
    EXPECT_TRUE(isExecutable(program_));
    if (*now == newText_) continue;  // its next start drops the stage, no longer newer
    // The old program's next start applies the stage again.
    ASSERT_TRUE(fs::exists(stage_ / "LanvueDesk_1.2.0"));
    fs::remove(markers_ / "started", ec);
    commands.setKillAt(0);
    ASSERT_TRUE(writeFileAtomic(script, text));
    EXPECT_EQ(commands.run(script), 0);
    expectInstalled(script);
  }
}

}  // namespace
}  // namespace lv::update
