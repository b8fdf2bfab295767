/*
 * Runs the display and pool list writers against a scratch folder, then decodes the files and
 * checks their content, key order and location. The output root is the scratch folder's "source",
 * and the configuration lands in its sibling "config". Other cases cover a missing output root, a
 * write that must fail, and FIFOs standing where the sync expects regular files.
 */
#include "app/engine/served_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/engine/display_config.h"
#include "common/file.h"
#include "common/json.h"
#include "common/strings.h"
#include "core/dataobfuscator/rfx1.h"
#include "core/layout/served_layout.h"
#include "support/scratch_dir.h"

namespace lv::engine {

class ServedConfigTest : public ::testing::Test {
 protected:
  // Only rank and name vary between pools; the code follows from the rank, so rank 1 gives
  // "881101", which the pool list test looks for.
  static models::SectorPoolInfo pool(int rank, const std::string& name) {
    models::SectorPoolInfo p;
    p.Rank = rank;
    p.Code = "881" + std::to_string(100 + rank);
    p.Name = name;
    p.TotalTurnover = 12.5;
    p.AvgTurnover = 0.25;
    p.StockCount = 50;
    p.Type = "merged";
    return p;
  }

  // Reverses the writer's steps: read, decode, then parse with key order kept.
  ordered_json readDisplay(const fs::path& path) {
    auto bytes = readFile(path);
    EXPECT_TRUE(bytes);
    auto text = obf::SimpleDecryptJSONConfig(*bytes);
    EXPECT_TRUE(text) << text.error().message;
    auto j = parseOrderedJson(*text);
    EXPECT_TRUE(j);
    return *j;
  }

  // GoogleTest builds a new fixture for each test, so every test has its own ScratchDir object.
  ScratchDir root_{"served_config"};
};

TEST_F(ServedConfigTest, DisplayConfigTakesDistinctPoolNamesInByteOrderAndNeverDataReady) {
  fs::path source = root_ / "source";
  // The served copy is written only when the output root already exists.
  fs::create_directories(source);
  std::vector<models::SectorPoolInfo> pools = {pool(1, "半导体"), pool(2, "AI_概念"), pool(3, "半导体"), pool(4, "电力")};
  ASSERT_TRUE(writeDisplayConfigForPools(source, pools));

  fs::path written = root_ / "config" / "factor_display_config.json.dat";
  fs::path copy = source / "factor_config" / "factor_display_config.json.dat";
  ASSERT_TRUE(fileExists(written));
  ASSERT_TRUE(fileExists(copy));
  EXPECT_EQ(*readFile(written), *readFile(copy));

  ordered_json j = readDisplay(written);
  EXPECT_EQ(j["version"], "2.0.0");
  const auto& sector = j["groups"][0];
  ASSERT_EQ(sector["id"], "sector_analysis");
  // Four pools go in: the repeated 半导体 collapses to one and AI_概念 is left out, which leaves two.
  // 半导体 sorts first because its UTF-8 bytes start with E5 and those of 电力 with E7.
  ASSERT_EQ(sector["targets"].size(), 2u);
  EXPECT_EQ(sector["targets"][0]["id"], "半导体");
  EXPECT_EQ(sector["targets"][1]["name"], "电力");
  const auto& position = sector["factors"][0];
  EXPECT_EQ(position["target_data_files"],
            (json{{"半导体", "pool_半导体_data1.csv"}, {"电力", "pool_电力_data1.csv"}}));
  // The data number belongs to the factor, not the pool: factor 1 reads data2 while factors 0 and
  // 5 read data1.
  EXPECT_EQ(sector["factors"][1]["target_data_files"]["电力"], "pool_电力_data2.csv");
  EXPECT_EQ(sector["factors"][5]["target_data_files"]["半导体"], "pool_半导体_data1.csv");
  // The margin factor has a plain data file and no per-target map to rewrite.
  EXPECT_FALSE(sector["factors"][2].contains("target_data_files"));

  // Searching the whole decoded text catches a leftover key or name in any group, not just in the
  // sector group checked above.
  auto text = *obf::SimpleDecryptJSONConfig(*readFile(written));
  EXPECT_EQ(text.find("data_ready"), std::string::npos);
  EXPECT_EQ(text.find("AI_概念"), std::string::npos);
  // Indented by two blanks, keys in declared order.
  EXPECT_EQ(text.rfind("{\n  \"version\": \"2.0.0\",\n  \"updated_at\": \"2026-09-17\",\n  \"groups\": [", 0), 0u);
}

TEST_F(ServedConfigTest, PoolTargetsNameTheFilesThePoolTablesAreWrittenTo) {
  // The pool tables of "../a/b" and "煤炭 开采" are pool_.._a_b_data1.csv and
  // pool_煤炭_开采_data1.csv (the file-name rule turns / and blanks into _).
  ASSERT_TRUE(writeDisplayConfigForPools(root_ / "source", {pool(1, "../a/b"), pool(2, "煤炭 开采")}));
  const ordered_json display = readDisplay(root_ / "config" / "factor_display_config.json.dat");
  const auto& sector = display["groups"][0];
  // The map keys keep the raw pool names; only the file names are rewritten.
  EXPECT_EQ(sector["factors"][0]["target_data_files"],
            (json{{"../a/b", "pool_.._a_b_data1.csv"}, {"煤炭 开采", "pool_煤炭_开采_data1.csv"}}));
  EXPECT_EQ(sector["factors"][1]["target_data_files"]["煤炭 开采"], "pool_煤炭_开采_data2.csv");

  // The next sync finds its pattern in those entries, and in entries of the
  // raw name as older configurations wrote them.
  for (const std::string old : {"pool_煤炭_开采_data2.csv", "pool_煤炭 开采_data2.csv"}) {
    SCOPED_TRACE(old);
    // A hand-built configuration with a single factor lets the old entry's spelling be the only
    // thing that varies.
    displayConfig config;
    displayGroup group;
    group.id = "sector_analysis";
    displayItem item;
    item.id = "sector_heat";
    item.target_data_files = {{"煤炭 开采", old}};
    group.factors.push_back(item);
    config.groups.push_back(group);
    // The old pool is not among the new names, so its entry must go, while its data2 ending
    // carries over to the new pool's file.
    ASSERT_TRUE(syncDisplaySectorTargets(&config, {"钢铁 冶炼"}));
    EXPECT_EQ(config.groups[0].factors[0].target_data_files,
              (std::map<std::string, std::string>{{"钢铁 冶炼", "pool_钢铁_冶炼_data2.csv"}}));
  }
}

TEST_F(ServedConfigTest, WithoutTheOutputRootOnlyTheConfigFolderIsWritten) {
  ASSERT_TRUE(writeDisplayConfigForPools(root_ / "source", {pool(1, "电力")}));
  EXPECT_TRUE(fileExists(root_ / "config" / "factor_display_config.json.dat"));
  // The call must not create the output root as a side effect.
  EXPECT_FALSE(fs::exists(root_ / "source"));
}

TEST_F(ServedConfigTest, AFailedDisplayWriteFailsTheCall) {
  fs::create_directories(root_ / "source");
  // A folder where the file should go makes the rename fail.
  fs::create_directories(root_ / "config" / "factor_display_config.json.dat");
  // The config file is written before the served copy, so this error returns before the copy is
  // attempted.
  EXPECT_FALSE(writeDisplayConfigForPools(root_ / "source", {pool(1, "电力")}));
}

TEST_F(ServedConfigTest, PoolListHoldsCountPoolsAndVersionInThatOrder) {
  ASSERT_TRUE(writeSectorPoolList(root_ / "config", {pool(1, "电力"), pool(2, "证券")}));
  auto text = obf::SimpleDecryptJSONConfig(*readFile(root_ / "config" / "sector_pool_list.json.dat"));
  ASSERT_TRUE(text);
  // Searching backwards from position 0 can match only at the start of the text, so this pins the
  // opening keys and their order.
  EXPECT_EQ(text->rfind("{\n  \"count\": 2,\n  \"pools\": [\n    {\n      \"rank\": 1,\n      \"code\": \"881101\",", 0), 0u);
  // The closing brace right after the type shows that it is the last key of a pool.
  EXPECT_NE(text->find("\"type\": \"merged\"\n    }"), std::string::npos);
  // The text ends at the final brace, with no newline after it.
  EXPECT_TRUE(endsWith(*text, "],\n  \"version\": \"1.0.0\"\n}"));
}

TEST_F(ServedConfigTest, AFifoAsTheServedDisplayCopyIsReplacedAndAsItsSourceCountsAsNone) {
  const fs::path src = root_ / "source";
  ASSERT_TRUE(makeDirs(layout::configDirFor(src)) && makeDirs(src / "factor_config"));
  // Plain text is enough here, since the sync copies bytes without decoding them.
  ASSERT_TRUE(writeFileAtomic(layout::configDirFor(src) / "factor_display_config.json.dat", "display"));
  // Nothing ever writes to this FIFO, so an ordinary blocking open for reading would hang the
  // test.
  ASSERT_EQ(::mkfifo((src / "factor_config" / "factor_display_config.json.dat").c_str(), 0644), 0);
  ASSERT_TRUE(syncDisplayToSource(src));
  EXPECT_EQ(readFile(src / "factor_config" / "factor_display_config.json.dat").value_or(""), "display");
  // The regular file has to go first, because mkfifo fails on a path that exists.
  fs::remove(layout::configDirFor(src) / "factor_display_config.json.dat");
  ASSERT_EQ(::mkfifo((layout::configDirFor(src) / "factor_display_config.json.dat").c_str(), 0644), 0);
  EXPECT_TRUE(syncDisplayToSource(src));
}

}  // namespace lv::engine
