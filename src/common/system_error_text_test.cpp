#include "common/system_error_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <future>

namespace lv {
namespace {

TEST(SystemErrorText, TellsTheCommonCausesInTheProgramsWordsAndTheRestInTheSystems) {
  const struct {
    int err;
    const char* text;
  } cases[] = {
      {ENOENT, "文件不存在"},   {EACCES, "权限不足"},       {EPERM, "权限不足"},
      {EISDIR, "是一个目录"},   {ENOSPC, "磁盘空间不足"},   {EMFILE, "打开的文件过多"},
      {ENFILE, "打开的文件过多"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    EXPECT_EQ(systemErrorText(c.err), c.text);
    EXPECT_EQ(systemErrorText(std::error_code(c.err, std::generic_category())), c.text);
    EXPECT_EQ(systemErrorText(std::error_code(c.err, std::system_category())), c.text);
  }
  EXPECT_EQ(systemErrorText(EXDEV), std::strerror(EXDEV));
}

TEST(SystemErrorText, AFileSystemErrorCodeOfAMissingFileReadsAsMissing) {
  std::error_code ec;
  (void)std::filesystem::file_size("/nonexistent-folder-of-this-test/file", ec);
  ASSERT_TRUE(ec);
  EXPECT_EQ(systemErrorText(ec), "文件不存在");
  const std::error_code other = std::make_error_code(std::future_errc::no_state);
  EXPECT_EQ(systemErrorText(other), other.message());
}

}  // namespace
}  // namespace lv
