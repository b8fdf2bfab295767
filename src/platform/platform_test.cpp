#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace lv::platform {

TEST(Platform, ProgramDirOverrideAndUserDataFallbacks) {
  EXPECT_TRUE(fs::exists(programDir() / "platform_test"));
  setProgramDirOverride("/tmp/lv-root");
  EXPECT_EQ(programDir(), fs::path("/tmp/lv-root"));
  setProgramDirOverride({});

  ::setenv("APPDATA", "/tmp/appdata", 1);
  EXPECT_EQ(userDataDir(), fs::path("/tmp/appdata"));
  ::unsetenv("APPDATA");
  ::setenv("XDG_DATA_HOME", "/tmp/xdg", 1);
  EXPECT_EQ(userDataDir(), fs::path("/tmp/xdg"));
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("HOME", "/home/u", 1);
  EXPECT_EQ(userDataDir(), fs::path("/home/u/.local/share"));
}

TEST(Platform, DriveRootsAreEmptyUnlessConfigured) {
  ::unsetenv("LANVUE_DRIVE_ROOTS");
  EXPECT_TRUE(driveRoots().empty());
  ::setenv("LANVUE_DRIVE_ROOTS", "/mnt/c::/mnt/d", 1);
  EXPECT_EQ(driveRoots(), (std::vector<fs::path>{"/mnt/c", "/mnt/d"}));
  setDriveRoots({"/x"});
  EXPECT_EQ(driveRoots(), (std::vector<fs::path>{"/x"}));
}

TEST(Platform, OpenUrlRefusesAnythingButHttp) {
  EXPECT_FALSE(openUrl("file:///etc/passwd"));
  EXPECT_FALSE(openUrl("javascript:alert(1)"));
}

TEST(Platform, DetachedScriptRunsWithoutAShell) {
  fs::path dir = fs::temp_directory_path() / ("lv_plat_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path script = dir / "s.sh";
  {
    std::FILE* f = std::fopen(script.c_str(), "w");
    std::fputs("echo \"$1\" > \"$2\"\n", f);
    std::fclose(f);
  }
  fs::path out = dir / "out.txt";
  ASSERT_TRUE(startDetachedScript(script, {"a; rm -rf /tmp/nothing", out.string()}));
  for (int i = 0; i < 100 && !fs::exists(out); ++i) ::usleep(20000);
  ::usleep(50000);
  std::FILE* f = std::fopen(out.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char buf[64] = {};
  std::fgets(buf, sizeof buf, f);
  std::fclose(f);
  EXPECT_STREQ(buf, "a; rm -rf /tmp/nothing\n");
  fs::remove_all(dir);
}

}  // namespace lv::platform
