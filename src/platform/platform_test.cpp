/*
 * Exercises the platform functions on a POSIX system against real environment variables, files and
 * child processes. The folder tests change process-wide state, the environment and the overrides
 * held by the platform code, and read back which source wins. The script tests hand a child a
 * scratch path to write to, then poll the file system, because a start returns before the child
 * has done its work.
 */
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "support/scratch_dir.h"

namespace lv::platform {

TEST(Platform, ProgramDirOverrideAndUserDataFallbacks) {
  EXPECT_TRUE(fs::exists(programDir() / "platform_test"));
  setProgramDirOverride("/tmp/lv-root");
  EXPECT_EQ(programDir(), fs::path("/tmp/lv-root"));
  // An empty path counts as no override, so programDir() resolves the executable again.
  setProgramDirOverride({});

  ::setenv("APPDATA", "/tmp/appdata", 1);
  EXPECT_EQ(userDataDir(), fs::path("/tmp/appdata"));
  ::unsetenv("APPDATA");
  ::setenv("XDG_DATA_HOME", "/tmp/xdg", 1);
  EXPECT_EQ(userDataDir(), fs::path("/tmp/xdg"));
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("HOME", "/home/u", 1);
  // HOME is reached only because both variables ahead of it are unset by now.
  EXPECT_EQ(userDataDir(), fs::path("/home/u/.local/share"));
}

TEST(Platform, DriveRootsAreEmptyUnlessConfigured) {
  ::unsetenv("LANVUE_DRIVE_ROOTS");
  EXPECT_TRUE(driveRoots().empty());
  ::setenv("LANVUE_DRIVE_ROOTS", "/mnt/c::/mnt/d", 1);
  // The doubled colon yields an empty part between the two folders, which is dropped instead of
  // becoming a root.
  EXPECT_EQ(driveRoots(), (std::vector<fs::path>{"/mnt/c", "/mnt/d"}));
  setDriveRoots({"/x"});
  // The variable is still set here, so this also shows that roots set by call win over it.
  EXPECT_EQ(driveRoots(), (std::vector<fs::path>{"/x"}));
}

TEST(Platform, OpenUrlRefusesAnythingButHttp) {
  EXPECT_FALSE(openUrl("file:///etc/passwd"));
  EXPECT_FALSE(openUrl("javascript:alert(1)"));
}

TEST(Platform, DetachedScriptRunsWithoutAShell) {
  const ScratchDir dir("lv_plat");
  fs::path script = dir / "s.sh";
  {
    std::FILE* f = std::fopen(script.c_str(), "w");
    std::fputs("echo \"$1\" > \"$2\"\n", f);
    std::fclose(f);
  }
  fs::path out = dir / "out.txt";
  // The semicolon must arrive as plain text inside $1: each argument is its own argv element,
  // never part of a command line.
  ASSERT_TRUE(startDetachedScript(script, {"a; rm -rf /tmp/nothing", out.string()}));
  // Waits at most 100 × 20 ms = 2 s. The redirection creates the file before echo fills it, hence
  // the further pause.
  for (int i = 0; i < 100 && !fs::exists(out); ++i) ::usleep(20000);
  ::usleep(50000);
  std::FILE* f = std::fopen(out.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char buf[64] = {};
  std::fgets(buf, sizeof buf, f);
  std::fclose(f);
  EXPECT_STREQ(buf, "a; rm -rf /tmp/nothing\n");
}

namespace {

void writeExecutable(const fs::path& path, const std::string& text) {
  // The temporary stream closes at the end of this statement, so the text is complete before the
  // file is made executable and run.
  std::ofstream(path) << text;
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// Waits for the helper to write its pid, then for the pid to be gone: an
// unreaped child stays in /proc as a zombie.
::testing::AssertionResult reapedAfterWritingItsPid(const fs::path& pidFile) {
  for (int i = 0; i < 250 && !fs::exists(pidFile); ++i) ::usleep(20000);
  std::string pid;
  std::ifstream(pidFile) >> pid;
  if (pid.empty()) return ::testing::AssertionFailure() << "the helper never ran";
  const fs::path proc = fs::path("/proc") / pid;
  for (int i = 0; i < 250 && fs::exists(proc); ++i) ::usleep(20000);
  if (fs::exists(proc)) return ::testing::AssertionFailure() << "process " << pid << " was not reaped";
  return ::testing::AssertionSuccess();
}

}  // namespace

TEST(Platform, SpawnedHelpersAreReaped) {
  const ScratchDir dir("lv_plat_reap");
  // A stand-in browser opener first on PATH: the real one is never started.
  writeExecutable(dir / "xdg-open", "#!/bin/sh\necho $$ > '" + (dir / "open.pid").string() + "'\n");
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (dir.string() + ":" + oldPath).c_str(), 1);
  // The program is looked up on this process's PATH, so the changed value must be in place before
  // the call.
  ASSERT_TRUE(openUrl("https://site.example/"));
  EXPECT_TRUE(reapedAfterWritingItsPid(dir / "open.pid"));
  ::setenv("PATH", oldPath.c_str(), 1);

  // Needs no interpreter line, as /bin/sh is started with the script as its argument; $$ is then
  // the spawned child's own pid.
  writeExecutable(dir / "s.sh", "echo $$ > \"$1\"\n");
  ASSERT_TRUE(startDetachedScript(dir / "s.sh", {(dir / "script.pid").string()}));
  EXPECT_TRUE(reapedAfterWritingItsPid(dir / "script.pid"));
}

}  // namespace lv::platform
