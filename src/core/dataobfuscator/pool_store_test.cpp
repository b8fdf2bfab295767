/*
 * Exercises the pool table store on real scratch folders: tables are written as containers, read
 * back, listed with their digests and verified. Checksum tests follow the order the store needs,
 * pool files first, then SavePoolChecksums, then VerifyPoolChecksums, because the list records the
 * bytes found at saving time. Expected digests and list contents are obtained by separate helpers,
 * so a fault in the store's own digest code cannot confirm itself. Error texts are compared
 * literally, so rewording a message in the store breaks these tests.
 */
#include "core/dataobfuscator/pool_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>

#include <string>

#include "common/build_config.h"
#include "common/file.h"
#include "common/strings.h"
#include "core/dataobfuscator/rfx1.h"
#include "support/scratch_dir.h"

namespace lv::obf {
namespace {

using ::testing::StartsWith;

const CsvTable kPools = {{"rank", "code", "name", "file"}, {"1", "881001", "银行", "pool_1"}};
const CsvTable kMembers = {{"code", "name"}, {"600000", "浦发银行"}, {"601398", "工商银行"}};

// Computed here from the build setting, not through the store.
std::string expectedDigest(const fs::path& file) {
  const std::string key = hexDecode(LV_POOL_HMAC_KEY_HEX).value();
  const std::string bytes = readFile(file).value();
  unsigned char mac[32];
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(bytes.data()),
       bytes.size(), mac, &n);
  return hexLower(std::string_view(reinterpret_cast<const char*>(mac), n));
}

// EXPECT is used because gtest's ASSERT macros only work in functions returning void. On failure
// the empty table comes back, so the caller's comparison fails as well instead of reading a
// missing value.
CsvTable checksumList(const fs::path& dir) {
  auto list = SimpleDecryptDAT(dir / "pool_checksum.dat");
  EXPECT_TRUE(list) << list.error().message;
  if (!list) return {};
  EXPECT_EQ(list->sourceName, "pool_checksum");
  return list->records;
}

TEST(PoolTable, WritesAContainerAndReadsItBack) {
  const ScratchDir scratch("pool");
  const fs::path dir = scratch / "hqdata" / "sector" / "pool";  // created by the writer
  auto path = writeEncryptedPoolFile(dir, "sector_top_pools", kPools);
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_EQ(*path, dir / "sector_top_pools.dat");
  EXPECT_EQ(poolTableFile(dir, "sector_top_pools"), *path);
  auto decoded = SimpleDecryptDAT(*path);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->sourceName, "sector_top_pools");

  // Different rows from the first write, so the read below can only match if the old container was
  // really replaced.
  ASSERT_TRUE(writeEncryptedPoolFile(dir, "sector_top_pools", kMembers));  // replaces
  auto table = ReadPoolTable(dir, "sector_top_pools");
  ASSERT_TRUE(table) << table.error().message;
  EXPECT_EQ(*table, kMembers);

  // A table without even a header is refused while the container is being built, before the file
  // write, which is why no pool_2.dat may appear.
  auto refused = writeEncryptedPoolFile(dir, "pool_2", CsvTable{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "CSV数据不足");
  EXPECT_FALSE(fs::exists(dir / "pool_2.dat"));
}

TEST(PoolTable, FallsBackToPlainCsvAndNamesWhatIsMissing) {
  const ScratchDir dir("pool");
  // The plain table is read as it is, byte-order mark included.
  ASSERT_TRUE(writeFileAtomic(dir / "pool_1.csv", "\xEF\xBB\xBF" "code,name\n600000,x\n"));
  EXPECT_EQ(plainPoolTableFile(dir.path(), "pool_1"), dir / "pool_1.csv");
  auto plain = ReadPoolTable(dir, "pool_1");
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_EQ(*plain, (CsvTable{{"\xEF\xBB\xBF" "code", "name"}, {"600000", "x"}}));

  // The container wins when both exist.
  ASSERT_TRUE(writeEncryptedPoolFile(dir, "pool_1", kMembers));
  EXPECT_EQ(ReadPoolTable(dir, "pool_1").value(), kMembers);

  // The header has two fields and the row one; the strict parse turns that into an error rather
  // than a short row.
  ASSERT_TRUE(writeFileAtomic(dir / "ragged.csv", "a,b\n1\n"));
  EXPECT_FALSE(ReadPoolTable(dir, "ragged"));

  auto missing = ReadPoolTable(dir, "pool_9");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "池文件不存在（pool_9.dat / pool_9.csv）");

  // An existing .dat is decoded or fails; its damage never leads on to the .csv fallback. The
  // first four bytes are the magic quoted in the message.
  ASSERT_TRUE(writeFileAtomic(dir / "pool_3.dat", "XXXXgarbage"));
  auto damaged = ReadPoolTable(dir, "pool_3");
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().message, "解密池文件失败 " + (dir / "pool_3.dat").string() + ": 无效的文件魔数: XXXX");
}

TEST(PoolChecksums, ListsLowerCaseDatFilesInNameOrderAndVerifies) {
  const ScratchDir dir("pool");
  ASSERT_TRUE(writeEncryptedPoolFile(dir, "pool_index", kPools));
  ASSERT_TRUE(writeEncryptedPoolFile(dir, "pool_1", kMembers));
  // Three entries the list must pass over: an upper-case ending, another extension, and a folder
  // whose name ends in .dat.
  ASSERT_TRUE(writeFileAtomic(dir / "OLD.DAT", "not listed"));
  ASSERT_TRUE(writeFileAtomic(dir / "pool_2.csv", "a\n1\n"));
  fs::create_directory(dir / "folder.dat");

  ASSERT_TRUE(SavePoolChecksums(dir));
  // The rows are sorted by name, not by time of writing: pool_index was written first, but '1'
  // sorts before 'i'.
  EXPECT_EQ(checksumList(dir), (CsvTable{{"file", "hmac"},
                                         {"pool_1.dat", expectedDigest(dir / "pool_1.dat")},
                                         {"pool_index.dat", expectedDigest(dir / "pool_index.dat")}}));
  EXPECT_TRUE(VerifyPoolChecksums(dir));

  // Saving again does not list the list itself.
  ASSERT_TRUE(SavePoolChecksums(dir));
  EXPECT_EQ(checksumList(dir).size(), 3u);

  // A pool file added after the list was saved is not the list's business.
  ASSERT_TRUE(writeEncryptedPoolFile(dir, "pool_5", kMembers));
  EXPECT_TRUE(VerifyPoolChecksums(dir));
}

TEST(PoolChecksums, NamesTheFileThatChangedOrWentMissing) {
  const ScratchDir dir("pool");
  ASSERT_TRUE(writeEncryptedPoolFile(dir, "pool_1", kMembers));
  ASSERT_TRUE(writeEncryptedPoolFile(dir, "pool_2", kMembers));
  ASSERT_TRUE(SavePoolChecksums(dir));

  std::string bytes = readFile(dir / "pool_2.dat").value();
  // Flipping one bit keeps the length the same, so only the digest can reveal the change.
  bytes[bytes.size() / 2] ^= 0x01;
  ASSERT_TRUE(writeFileAtomic(dir / "pool_2.dat", bytes));
  auto changed = VerifyPoolChecksums(dir);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message, "行业池文件校验失败 pool_2.dat（数据被篡改，请重新刷新行业池和样本股）");

  // Saving hashes raw bytes without decoding them, so the altered pool_2.dat is accepted as the
  // new reference state.
  ASSERT_TRUE(SavePoolChecksums(dir));
  EXPECT_TRUE(VerifyPoolChecksums(dir));
  fs::remove(dir / "pool_1.dat");
  auto missing = VerifyPoolChecksums(dir);
  ASSERT_FALSE(missing);
  // Only the start is compared, since the read error's own text follows it.
  EXPECT_THAT(missing.error().message, StartsWith("行业池文件缺失 pool_1.dat（请重新刷新行业池和样本股）: "));
}

TEST(PoolChecksums, EmptyFolderGetsTheEmptyRowAndVerifies) {
  const ScratchDir dir("pool");
  ASSERT_TRUE(SavePoolChecksums(dir));
  // The placeholder row gives the list a data row when there is nothing to list; verification
  // skips it instead of looking for a file of that name.
  const CsvTable emptyList = {{"file", "hmac"}, {"(empty)", "(empty)"}};
  EXPECT_EQ(checksumList(dir), emptyList);
  EXPECT_TRUE(VerifyPoolChecksums(dir));
  ASSERT_TRUE(SavePoolChecksums(dir));  // only the list itself in the folder now
  EXPECT_EQ(checksumList(dir), emptyList);
}

TEST(PoolChecksums, RefusesAMissingOrMalformedList) {
  const ScratchDir dir("pool");
  auto none = VerifyPoolChecksums(dir);
  ASSERT_FALSE(none);
  EXPECT_THAT(none.error().message, StartsWith("行业池校验清单不可用（请重新刷新行业池和样本股）: 读取DAT文件失败: "));

  // This list decodes properly, so the refusal comes from its first header cell, which must be
  // "file".
  ASSERT_TRUE(writeEncryptedPoolFile(dir, "pool_checksum", CsvTable{{"name", "hmac"}, {"(empty)", "(empty)"}}));
  auto malformed = VerifyPoolChecksums(dir);
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().message, "行业池校验清单格式错误（请重新刷新行业池和样本股）");
}

TEST(PoolChecksums, KeepsTheOldListWhenAFileCannotBeRead) {
  const ScratchDir dir("pool");
  ASSERT_TRUE(writeEncryptedPoolFile(dir, "pool_1", kMembers));
  ASSERT_TRUE(SavePoolChecksums(dir));
  const std::string before = readFile(dir / "pool_checksum.dat").value();

  // A dangling link is not a directory, so it gets listed, and reading it then fails before the
  // new list is written.
  fs::create_symlink(dir / "nowhere", dir / "pool_2.dat");  // listed, but unreadable
  EXPECT_FALSE(SavePoolChecksums(dir));
  EXPECT_EQ(readFile(dir / "pool_checksum.dat").value(), before);

  // Listing the folder fails first, so the writer, which would create missing folders, is not
  // reached.
  EXPECT_FALSE(SavePoolChecksums(dir / "no_such_folder"));
}

TEST(PoolFolder, HidingKeepsTheFolderUsable) {
  const ScratchDir dir("pool");
  ASSERT_TRUE(writeEncryptedPoolFile(dir, "pool_1", kMembers));
  HidePoolDir(dir);
  HidePoolDir(dir / "missing");  // never reports anything
  // Reads through the same path as before, so hiding must not rename or move the folder.
  EXPECT_EQ(ReadPoolTable(dir, "pool_1").value(), kMembers);
}

}  // namespace
}  // namespace lv::obf
