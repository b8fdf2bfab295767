/*
 * Checks that hashing a FIFO returns an error instead of waiting on the pipe for a writer, and
 * that comparing a regular file with one gives false.
 */
#include "app/engine/file_md5.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/file.h"
#include "support/scratch_dir.h"

namespace lv::engine {

TEST(FileMD5, AFifoIsNoFileToHashAndNeverTheSameAsOne) {
  const ScratchDir root("file_md5");
  ASSERT_TRUE(writeFileAtomic(root / "a.dat", "1"));
  ASSERT_EQ(::mkfifo((root / "fifo.dat").c_str(), 0644), 0);
  auto md5 = fileMD5(root / "fifo.dat");
  ASSERT_FALSE(md5);
  EXPECT_EQ(md5.error().message, "读取文件失败 " + (root / "fifo.dat").string() + ": 不是普通文件");
  EXPECT_FALSE(sameFileMD5(root / "a.dat", root / "fifo.dat"));
}

}  // namespace lv::engine
