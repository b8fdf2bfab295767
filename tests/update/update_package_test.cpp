// Unpacking of update packages: which entries are staged, which are skipped,
// and which names refuse the whole package.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "app/update/package.h"
#include "common/file.h"
#include "fakes/fake_update_server.h"
#include "support/scratch_dir.h"

namespace lv::update {
namespace {

namespace fs = std::filesystem;

// Tests write a small archive with writePackage(), unpack it into stage_ and compare stagedFiles()
// with the expected list.
class UpdatePackage : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the path is set. The folder is not created, so a test can tell a refused package by its
    // absence.
    stage_ = dir_ / stageFolderName("1.2.0");
  }

  // Each call overwrites the same pkg.zip, so an earlier returned path then names the new archive.
  // EXPECT is used because a gtest ASSERT cannot return from a function that has a result.
  fs::path writePackage(const std::vector<std::pair<std::string, std::string>>& entries) {
    const fs::path p = dir_ / "pkg.zip";
    EXPECT_TRUE(writeFileAtomic(p, fake::makeZip(entries)));
    return p;
  }

  // Every file below the stage folder, as relative generic paths.
  std::vector<std::string> stagedFiles() const {
    std::vector<std::string> out;
    // A recursive iterator throws on a missing folder, so an absent stage is reported as an empty
    // list.
    if (!fs::exists(stage_)) return out;
    for (const auto& e : fs::recursive_directory_iterator(stage_))
      if (e.is_regular_file()) out.push_back(fs::relative(e.path(), stage_).generic_string());
    // Directory iteration has no defined order, so the result is sorted and callers sort what they
    // expect.
    std::sort(out.begin(), out.end());
    return out;
  }

  ScratchDir dir_{"lv_update_package"};
  fs::path stage_;
};

const std::string kProgram = programFileName("1.2.0");

TEST_F(UpdatePackage, StagesTheProgramAndConfigFilesUnderOneLeadingFolder) {
  const std::string top = stageFolderName("1.2.0") + "/";
  // Skipped entries do not make the package fail. Config files are taken only directly below
  // config/, with or without the leading folder, and the "./" parts vanish from the staged path.
  auto pkg = writePackage({
      {top, ""},
      {top + kProgram, "new program"},
      {top + "config/", ""},
      {top + "config/display_settings.json", "{}"},
      {top + "readme.txt", "skipped: not a program file"},
      {top + "config/deep/x.json", "skipped: too deep"},
      {"notes.txt", "skipped"},
      {"/abs/" + kProgram, "skipped: starts with a slash"},
      {"./config/./sector_category_mapping.json", "dots are dropped"},
  });
  ASSERT_TRUE(extractUpdatePackage(pkg, stage_));
  std::vector<std::string> want = {"config/display_settings.json", "config/sector_category_mapping.json", kProgram};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(stagedFiles(), want);
  EXPECT_EQ(*readFile(stage_ / kProgram), "new program");
  // The ".partial" folder beside the stage must be gone once unpacking has succeeded.
  EXPECT_FALSE(fs::exists(fs::path(stage_.string() + ".partial")));
}

TEST_F(UpdatePackage, BackslashNamesAndCaseOfConfigAreAccepted) {
  auto pkg = writePackage({{"LANVUEDESK_pkg\\" + kProgram, "p"}, {"CONFIG\\a.json", "a"}});
  ASSERT_TRUE(extractUpdatePackage(pkg, stage_));
  std::vector<std::string> want = {"config/a.json", kProgram};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(stagedFiles(), want);
}

TEST_F(UpdatePackage, HostileNamesRefuseTheWholePackage) {
  // "a/b/../c" would stay inside the package and is refused all the same: a ".." part is enough,
  // wherever the path would end. A drive prefix is refused with or without a slash after it.
  const char* names[] = {
      "../evil",
      "config/../../evil",
      "LanvueDesk_1.2.0/../evil",
      "a/b/../c",
      "config\\..\\..\\evil",
      "C:/Windows/evil",
      "c:evil",
  };
  for (const char* name : names) {
    SCOPED_TRACE(name);
    // The hostile entry comes after a good one: nothing of it may stay staged.
    auto pkg = writePackage({{kProgram, "p"}, {name, "x"}});
    auto st = extractUpdatePackage(pkg, stage_);
    ASSERT_FALSE(st);
    // The message quotes the entry name as the archive has it, with backslashes unchanged.
    EXPECT_EQ(st.error().message, std::string("升级包路径非法: ") + name);
    EXPECT_FALSE(fs::exists(stage_));
    EXPECT_FALSE(fs::exists(fs::path(stage_.string() + ".partial")));
    EXPECT_FALSE(fs::exists(dir_ / "evil"));
  }
}

TEST_F(UpdatePackage, FailureKeepsAnOlderStageAndSuccessReplacesIt) {
  fs::create_directories(stage_);
  ASSERT_TRUE(writeFileAtomic(stage_ / "old.txt", "old"));

  auto bad = writePackage({{"config/a.json", "a"}});  // no program file
  auto st = extractUpdatePackage(bad, stage_);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "压缩包内未找到程序文件");
  // The older stage is untouched because the package failed before anything replaced it.
  EXPECT_EQ(stagedFiles(), std::vector<std::string>{"old.txt"});

  auto good = writePackage({{kProgram, "p"}});
  ASSERT_TRUE(extractUpdatePackage(good, stage_));
  // old.txt is gone, so a new stage takes the place of the old one and is not merged into it.
  EXPECT_EQ(stagedFiles(), std::vector<std::string>{kProgram});
}

TEST_F(UpdatePackage, ArchiveThatDoesNotOpenIsAnError) {
  const fs::path p = dir_ / "broken.zip";
  // The signature bytes get the file past a check of its start, so the error has to come from
  // opening it as an archive.
  ASSERT_TRUE(writeFileAtomic(p, "PK\x03\x04 this is no archive"));
  auto st = extractUpdatePackage(p, stage_);
  ASSERT_FALSE(st);
  // The rest of the text is the archive library's reason.
  EXPECT_TRUE(st.error().message.starts_with("打开压缩包失败: ")) << st.error().message;
  EXPECT_GT(st.error().message.size(), std::string_view("打开压缩包失败: ").size());
  EXPECT_FALSE(fs::exists(stage_));
}

TEST_F(UpdatePackage, ZipIsRecognisedByItsFirstTwoBytes) {
  struct Case {
    std::string bytes;
    bool zip;
  };
  // Length counts too: "PKx" with three bytes is no archive, while four bytes starting with "PK"
  // are enough. The bytes after the first two may be anything, as "PKxyz" shows.
  const Case cases[] = {
      {"PK\x03\x04", true}, {"PKxyz", true}, {"PKx", false}, {"PK", false}, {"MZ\x90\x00", false}, {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const fs::path p = dir_ / "f";
    ASSERT_TRUE(writeFileAtomic(p, c.bytes));
    EXPECT_EQ(isZipFile(p), c.zip);
  }
  EXPECT_FALSE(isZipFile(dir_ / "missing"));
  // A FIFO is no package, told at once instead of waiting for a writer.
  const fs::path fifo = dir_ / "fifo.zip";
  // Nobody opens the FIFO for writing, so an ordinary blocking open for reading would hang the
  // test here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  EXPECT_FALSE(isZipFile(fifo));
  auto st = extractUpdatePackage(fifo, stage_);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "打开压缩包失败: open " + fifo.string() + ": 不是普通文件");
  EXPECT_FALSE(fs::exists(stage_));
}

}  // namespace
}  // namespace lv::update
