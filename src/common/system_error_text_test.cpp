/*
 * Checks both overloads of systemErrorText: plain errno values, and error codes from the generic,
 * system, future and a made-up category. The cases separate codes translated through a portable
 * condition from those that keep their category's own message.
 */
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
      {ENFILE, "打开的文件过多"},  {ENOTDIR, "路径中有一段不是目录"}, {EDQUOT, "磁盘配额已用完"},
      {EROFS, "文件系统只读"},   {EIO, "读写出错"},           {ENAMETOOLONG, "文件名过长"},
      {ELOOP, "符号链接层数过多"}, {EBUSY, "文件正被占用"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    EXPECT_EQ(systemErrorText(c.err), c.text);
    // The same number goes through both standard categories, so the error_code overload must reach
    // the same table as the int overload.
    EXPECT_EQ(systemErrorText(std::error_code(c.err, std::generic_category())), c.text);
    EXPECT_EQ(systemErrorText(std::error_code(c.err, std::system_category())), c.text);
  }
  // EXDEV has no case of its own in the table, so it shows the fallback to strerror.
  EXPECT_EQ(systemErrorText(EXDEV), std::strerror(EXDEV));
}

// An error code is read by its portable condition, not by its number: the
// number of another category means something else.
TEST(SystemErrorText, ACodeIsReadByItsConditionNotByItsNumber) {
  class Foreign : public std::error_category {
   public:
    const char* name() const noexcept override { return "foreign"; }
    std::string message(int) const override { return "foreign cause"; }
    // Only 5 maps to a generic condition. Any other value stays in this category, so 7 matches
    // neither generic nor system and ends at message().
    std::error_condition default_error_condition(int v) const noexcept override {
      // Its 5 is a denied access, as a platform's own numbering may have it.
      return v == 5 ? std::error_condition(EACCES, std::generic_category()) : std::error_condition(v, *this);
    }
  };
  // An error_code refers to its category by address, so the category object must outlive the codes
  // made from it.
  static const Foreign foreign;
  EXPECT_EQ(systemErrorText(std::error_code(5, foreign)), "权限不足");
  EXPECT_EQ(systemErrorText(std::error_code(7, foreign)), "foreign cause");
}

TEST(SystemErrorText, AFileSystemErrorCodeOfAMissingFileReadsAsMissing) {
  std::error_code ec;
  (void)std::filesystem::file_size("/nonexistent-folder-of-this-test/file", ec);
  // Without an error in ec the comparison below would test the text of success.
  ASSERT_TRUE(ec);
  EXPECT_EQ(systemErrorText(ec), "文件不存在");
  const std::error_code other = std::make_error_code(std::future_errc::no_state);
  EXPECT_EQ(systemErrorText(other), other.message());
}

}  // namespace
}  // namespace lv
