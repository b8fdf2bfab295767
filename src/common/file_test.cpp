#include "common/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/log.h"

namespace lv {

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("lv_file_test_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(FileTest, AtomicWriteThatFailsHalfWayLeavesTheOldFileIntact) {
  ASSERT_TRUE(makeDirs(dir_ / "a" / "b"));
  fs::path p = dir_ / "a" / "b" / "table.dat";
  ASSERT_TRUE(writeFileAtomic(p, "old contents"));
  setAtomicWriteFaultForTests(3);
  auto st = writeFileAtomic(p, "new contents that never land");
  ASSERT_FALSE(st);
  EXPECT_EQ(*readFile(p), "old contents");
  // No temporary file is left behind.
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(p.parent_path())) ++entries;
  EXPECT_EQ(entries, 1);
  ASSERT_TRUE(writeFileAtomic(p, "new"));
  EXPECT_EQ(*readFile(p), "new");
}

TEST_F(FileTest, ModesAreFixedWhateverTheUmask) {
  mode_t old = ::umask(077);
  ASSERT_TRUE(makeDirs(dir_ / "x"));
  ASSERT_TRUE(writeFileAtomic(dir_ / "x" / "f", "1"));
  ASSERT_TRUE(appendFile(dir_ / "x" / "g", "1"));
  ::umask(old);
  struct stat st{};
  ::stat((dir_ / "x" / "f").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_TRUE(appendFile(dir_ / "x" / "g", "2"));
  EXPECT_EQ(*readFile(dir_ / "x" / "g"), "12");
}

TEST_F(FileTest, MissingFileIsAnErrorNamingThePath) {
  auto r = readFile(dir_ / "nope.txt");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("nope.txt"), std::string::npos);
}

TEST(Progress, SinkCanBeSilencedAndRestored) {
  std::vector<std::string> lines;
  auto old = setProgressSink([&](std::string_view l) { lines.emplace_back(l); });
  progress("步骤1");
  setProgressSink(nullptr);
  progress("silent");
  setProgressSink(old);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "步骤1");
}

}  // namespace lv
