/*
 * Runs the pool folder functions on real files in a scratch directory. The tests cover which
 * numbered tables survive a cleaning, what the mirror copies and deletes, how it meets a FIFO on
 * either side, and that names are read only once a checksum list exists. Each test builds its own
 * folders and checks both the returned result and the files left on disk.
 */
#include "app/engine/pool_sync.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/file.h"
#include "core/dataobfuscator/pool_store.h"
#include "support/scratch_dir.h"

namespace lv::engine {

class PoolSyncTest : public ::testing::Test {
 protected:
  ScratchDir root_{"pool_sync"};
};

TEST_F(PoolSyncTest, StalePoolTablesAboveTheKeptCountGo) {
  fs::path dir = root_ / "pool";
  fs::create_directories(dir);
  // Tables 1 to 45 against a kept count of 42 put the boundary between 42 and 43, so 43, 44 and 45
  // go.
  for (int i = 1; i <= 45; ++i) ASSERT_TRUE(writeFileAtomic(dir / ("pool_" + std::to_string(i) + ".dat"), "x"));
  // None of these has a positive whole number between the prefix and the extension, so the count
  // must not touch them.
  for (const char* keep : {"pool_index.dat", "pool_checksum.dat", "pool_0.dat", "pool_x1.dat", "sector_top_pools.dat"})
    ASSERT_TRUE(writeFileAtomic(dir / keep, "x"));
  ASSERT_TRUE(writeFileAtomic(dir / "old.CSV", "x"));
  cleanStalePoolDats(dir, 42);
  cleanPoolPlainFiles(dir);
  EXPECT_TRUE(fileExists(dir / "pool_42.dat"));
  EXPECT_FALSE(fileExists(dir / "pool_43.dat"));
  EXPECT_FALSE(fileExists(dir / "pool_45.dat"));
  EXPECT_TRUE(fileExists(dir / "pool_index.dat"));
  EXPECT_TRUE(fileExists(dir / "pool_checksum.dat"));
  EXPECT_TRUE(fileExists(dir / "pool_0.dat"));
  EXPECT_FALSE(fileExists(dir / "old.CSV"));
}

TEST_F(PoolSyncTest, MirrorDeletesExtrasAndCopiesOnlyWhatChanged) {
  fs::path hq = root_ / "hqdata", src = root_ / "source";
  fs::path from = hq / "sector" / "pool", to = src / "sector" / "pool";
  fs::create_directories(from);
  fs::create_directories(to);
  // One file of each sort: a.dat is missing from the mirror, b.dat is equal on both sides and
  // stale.dat has no source. That gives one copy and one removal.
  ASSERT_TRUE(writeFileAtomic(from / "a.dat", "1"));
  ASSERT_TRUE(writeFileAtomic(from / "b.dat", "2"));
  ASSERT_TRUE(writeFileAtomic(to / "b.dat", "2"));
  ASSERT_TRUE(writeFileAtomic(to / "stale.dat", "old"));
  auto counts = syncPoolToSource(hq, src);
  ASSERT_TRUE(counts) << counts.error().message;
  EXPECT_EQ(counts->copied, 1);
  EXPECT_EQ(counts->removed, 1);
  EXPECT_FALSE(fs::exists(to / "stale.dat"));
  EXPECT_EQ(*readFile(to / "a.dat"), "1");
  auto again = syncPoolToSource(hq, src);
  EXPECT_EQ(again->copied, 0);
  EXPECT_EQ(again->removed, 0);
  // No source folder: nothing to do, no error.
  auto none = syncPoolToSource(root_ / "missing", src);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->copied, 0);
}

TEST_F(PoolSyncTest, AFifoInThePoolFolderStopsTheMirrorNamingItAndOneInTheMirrorIsReplaced) {
  fs::path hq = root_ / "hqdata", src = root_ / "source";
  fs::path from = hq / "sector" / "pool", to = src / "sector" / "pool";
  ASSERT_TRUE(makeDirs(from) && makeDirs(to));
  ASSERT_TRUE(writeFileAtomic(from / "a.dat", "1"));
  // Opening a FIFO for reading normally blocks until a writer comes, so the call returning at all
  // is part of what is tested.
  ASSERT_EQ(::mkfifo((from / "b.dat").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((to / "a.dat").c_str(), 0644), 0);
  auto counts = syncPoolToSource(hq, src);
  ASSERT_FALSE(counts);
  EXPECT_EQ(counts.error().message, "拷贝 b.dat 失败: open " + (from / "b.dat").string() + ": 不是普通文件");
  // a.dat was copied before b.dat failed, and its FIFO in the mirror became a regular file.
  EXPECT_EQ(readFile(to / "a.dat").value_or(""), "1");
}

TEST_F(PoolSyncTest, PoolNamesNeedAValidChecksumList) {
  fs::path dir = root_ / "source" / "sector" / "pool";
  ASSERT_TRUE(obf::writeEncryptedPoolFile(dir, "sector_top_pools",
                                          {{"rank", "code", "name"}, {"1", "881001", " 电力 "}, {"2", "881002", ""}}));
  ASSERT_TRUE(obf::writeEncryptedPoolFile(dir, "pool_index", {{"rank", "pool_file"}, {"1", "pool_1"}}));
  auto missing = readPoolNames(root_ / "source");
  ASSERT_FALSE(missing);
  // rfind from position 0 matches only at the start, so this checks the message's prefix and
  // leaves the detail after it open.
  EXPECT_EQ(missing.error().message.rfind("行业池校验清单不可用（请重新刷新行业池和样本股）: ", 0), 0u);
  ASSERT_TRUE(obf::SavePoolChecksums(dir));
  auto names = readPoolNames(root_ / "source");
  ASSERT_TRUE(names) << names.error().message;
  // The first name loses its surrounding spaces; the second row is dropped because its name is
  // empty.
  EXPECT_EQ(*names, std::vector<std::string>{"电力"});
}

}  // namespace lv::engine
