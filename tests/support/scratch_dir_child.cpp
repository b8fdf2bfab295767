// Tests for scratch_dir_test to run in a process of their own, where a
// failure is meant: each names its folder on standard output.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include "support/scratch_dir.h"

namespace lv {
namespace {

void tell(const char* what, const ScratchDir& dir) {
  std::printf("%s: %s\n", what, dir.path().c_str());
  std::fflush(stdout);
  std::ofstream(dir / "note.txt") << "written by the test\n";
}

TEST(Child, Passes) {
  const ScratchDir dir("child");
  tell("test folder", dir);
}

TEST(Child, Fails) {
  const ScratchDir dir("child");
  tell("test folder", dir);
  ADD_FAILURE() << "meant to fail";
}

class ChildSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = ScratchDir::forSuite("child_suite");
    tell("suite folder", *dir_);
  }
  static void TearDownTestSuite() { dir_.reset(); }

  static inline std::optional<ScratchDir> dir_;
};

TEST_F(ChildSuite, SeesTheFolderOfTheSuite) { EXPECT_TRUE(std::filesystem::exists(*dir_ / "note.txt")); }

TEST_F(ChildSuite, Fails) { ADD_FAILURE() << "meant to fail"; }

}  // namespace
}  // namespace lv
