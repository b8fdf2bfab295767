/*
 * Checks the folder's name, freshness and removal in this process, and the keep-or-remove rule in
 * child processes, since a test that must fail would fail this run too. runChild starts the child
 * program through a shell, reads its merged output line by line and collects the folders it names
 * and those it says it kept. The second test then compares these with the exit code and the disk.
 */
#include "support/scratch_dir.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lv {
namespace {

namespace fs = std::filesystem;

bool isEmptyDir(const fs::path& p) { return fs::is_directory(p) && fs::is_empty(p); }

TEST(ScratchDir, IsFreshAndNamedAfterTheProcessTheSuiteAndTheTest) {
  // Blanks, quotes, $ and % must come through in the folder name unchanged.
  const std::string name = "lv scratch 'q' $x %y";
  const fs::path want = fs::path(::testing::TempDir()) /
                        (name + "_" + std::to_string(::getpid()) +
                         "_ScratchDir_IsFreshAndNamedAfterTheProcessTheSuiteAndTheTest");
  // What an earlier run of this process id left there goes.
  fs::create_directories(want / "old");
  std::ofstream(want / "old" / "f") << "stale";
  {
    ScratchDir dir(name);
    EXPECT_EQ(dir.path(), want);
    EXPECT_TRUE(isEmptyDir(want));
    EXPECT_EQ(dir / "a", want / "a");
    EXPECT_EQ(dir.string(), want.string());
    const fs::path& asPath = dir;
    EXPECT_EQ(asPath, want);

    // Moved, it is removed once, by its last owner.
    std::optional<ScratchDir> moved(std::move(dir));
    std::ofstream(*moved / "f") << "x";
    EXPECT_TRUE(dir.path().empty());
    moved.reset();
    EXPECT_FALSE(fs::exists(want));
    // Made again while the moved-from dir is still in scope: its destructor runs at the closing
    // brace and would delete this folder if dir still held the path.
    fs::create_directories(want);
  }
  EXPECT_TRUE(fs::exists(want)) << "a moved-from folder removes nothing";
  fs::remove_all(want);

  const fs::path suite = fs::path(::testing::TempDir()) / ("lv_suite_" + std::to_string(::getpid()) + "_ScratchDir");
  {
    const ScratchDir dir = ScratchDir::forSuite("lv_suite");
    EXPECT_EQ(dir.path(), suite);
    EXPECT_TRUE(isEmptyDir(suite));
  }
  EXPECT_FALSE(fs::exists(suite)) << "a passing test's suite folder goes as well";
}

struct ChildRun {
  // Stays -1 when popen fails, which WIFEXITED on Linux does not take for a normal exit.
  int status = -1;
  std::map<std::string, std::string> folders;  // "test folder" or "suite folder" to its path
  std::vector<std::string> kept;               // what the child said it kept
};

// The child tests of scratch_dir_child whose names match `filter`.
ChildRun runChild(const std::string& filter) {
  ChildRun run;
  // The single quotes keep the shell from expanding the * in a filter, so a filter must hold no
  // single quote. Standard error is merged in because the kept line is written there.
  const std::string cmd = std::string(LV_SCRATCH_CHILD) + " --gtest_filter='" + filter + "' 2>&1";
  FILE* out = ::popen(cmd.c_str(), "r");
  if (out == nullptr) return run;
  char line[4096];
  while (std::fgets(line, sizeof line, out) != nullptr) {
    std::string s(line);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    for (const char* what : {"test folder", "suite folder"}) {
      const std::string tag = std::string(what) + ": ";
      if (s.starts_with(tag)) run.folders[what] = s.substr(tag.size());
    }
    const std::string keptTag = "scratch folder kept: ";
    if (s.starts_with(keptTag)) run.kept.push_back(s.substr(keptTag.size()));
  }
  // pclose waits for the child to end and returns a wait status, not an exit code, hence WIFEXITED
  // and WEXITSTATUS in the caller.
  run.status = ::pclose(out);
  return run;
}

TEST(ScratchDir, GoesWithAPassingTestAndStaysWithAFailingOneSayingWhere) {
  struct Case {
    const char* filter;
    const char* folder;  // the one the child names
    bool passes;
  };
  // In a googletest filter the part after '-' is left out, so the third case runs the suite
  // without its failing test.
  const Case cases[] = {
      {"Child.Passes", "test folder", true},
      {"Child.Fails", "test folder", false},
      {"ChildSuite.*:-ChildSuite.Fails", "suite folder", true},
      {"ChildSuite.*", "suite folder", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    const ChildRun run = runChild(c.filter);
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), c.passes ? 0 : 1);
    ASSERT_EQ(run.folders.size(), 1u);
    const fs::path folder = run.folders.at(c.folder);
    const std::string stem = c.folder == std::string("test folder") ? "child_" : "child_suite_";
    EXPECT_TRUE(folder.filename().string().starts_with(stem)) << folder;
    if (c.passes) {
      EXPECT_FALSE(fs::exists(folder));
      EXPECT_TRUE(run.kept.empty());
    } else {
      EXPECT_TRUE(fs::exists(folder / "note.txt")) << "kept whole";
      EXPECT_EQ(run.kept, std::vector<std::string>{folder.string()});
      fs::remove_all(folder);
    }
  }
}

}  // namespace
}  // namespace lv
