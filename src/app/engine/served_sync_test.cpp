/*
 * Runs the served-side functions against real files in a scratch folder and checks what they leave
 * on disk: encrypted configuration, mirrored pool tables and the swapped served sets. The base
 * fixture supplies pool records and a reader that undoes the encryption. A second fixture, built
 * on it, lays out an old served set and a new waiting one for the index, sector and market kinds,
 * so that a publish can be stopped after a given swap. Stops are made through a hook that the
 * publish calls with the name of a kind: returning an error plays a failed step, ending a forked
 * child plays a killed process. Several tests run their steps in sequence on one folder, so the
 * order of calls inside a test matters.
 */
#include "app/engine/served_sync.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "app/engine/display_config.h"
#include "common/file.h"
#include "common/json.h"
#include "common/strings.h"
#include "core/dataobfuscator/pool_store.h"
#include "core/dataobfuscator/rfx1.h"
#include "support/scratch_dir.h"

namespace lv::engine {

class ServedSyncTest : public ::testing::Test {
 protected:
  // The code is built from the rank, "881" followed by 100 + rank, so rank 1 gives 881101. The
  // pool list test expects exactly that text.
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

  // Decrypts before parsing, and parses into ordered_json so that the keys keep the order they
  // have in the file.
  ordered_json readDisplay(const fs::path& path) {
    auto bytes = readFile(path);
    EXPECT_TRUE(bytes);
    auto text = obf::SimpleDecryptJSONConfig(*bytes);
    EXPECT_TRUE(text) << text.error().message;
    auto j = parseOrderedJson(*text);
    EXPECT_TRUE(j);
    return *j;
  }

  ScratchDir root_{"served_sync"};
};

TEST_F(ServedSyncTest, DisplayConfigTakesDistinctPoolNamesInByteOrderAndNeverDataReady) {
  fs::path source = root_ / "source";
  // The served copy under source/ is written only when this folder already exists, so it has to be
  // made before the call.
  fs::create_directories(source);
  // Four records become two targets: the second 半导体 is a duplicate and AI_概念 is left out. In
  // UTF-8, 半 starts with byte E5 and 电 with E7, which puts 半导体 first.
  std::vector<models::SectorPoolInfo> pools = {pool(1, "半导体"), pool(2, "AI_概念"), pool(3, "半导体"), pool(4, "电力")};
  ASSERT_TRUE(writeDisplayConfigForPools(source, pools));

  fs::path written = root_ / "config" / "factor_display_config.json.dat";
  fs::path copy = source / "factor_config" / "factor_display_config.json.dat";
  ASSERT_TRUE(fileExists(written));
  ASSERT_TRUE(fileExists(copy));
  // Compared as stored, still encrypted, so the served copy must match the configuration byte for
  // byte and not just in meaning.
  EXPECT_EQ(*readFile(written), *readFile(copy));

  ordered_json j = readDisplay(written);
  EXPECT_EQ(j["version"], "2.0.0");
  const auto& sector = j["groups"][0];
  ASSERT_EQ(sector["id"], "sector_analysis");
  ASSERT_EQ(sector["targets"].size(), 2u);
  EXPECT_EQ(sector["targets"][0]["id"], "半导体");
  EXPECT_EQ(sector["targets"][1]["name"], "电力");
  const auto& position = sector["factors"][0];
  // The data1 or data2 ending belongs to the factor, not to the pool: factors 0 and 5 use data1
  // and factor 1 uses data2, for whichever pool is named. Rewriting the targets must keep it.
  EXPECT_EQ(position["target_data_files"],
            (json{{"半导体", "pool_半导体_data1.csv"}, {"电力", "pool_电力_data1.csv"}}));
  EXPECT_EQ(sector["factors"][1]["target_data_files"]["电力"], "pool_电力_data2.csv");
  EXPECT_EQ(sector["factors"][5]["target_data_files"]["半导体"], "pool_半导体_data1.csv");
  // The margin factor has a plain data file and no per-target map to rewrite.
  EXPECT_FALSE(sector["factors"][2].contains("target_data_files"));

  // Searches the decrypted text instead of the parsed tree, so a key or name left at any depth is
  // found.
  auto text = *obf::SimpleDecryptJSONConfig(*readFile(written));
  EXPECT_EQ(text.find("data_ready"), std::string::npos);
  EXPECT_EQ(text.find("AI_概念"), std::string::npos);
  // Indented by two blanks, keys in declared order.
  EXPECT_EQ(text.rfind("{\n  \"version\": \"2.0.0\",\n  \"updated_at\": \"2026-09-17\",\n  \"groups\": [", 0), 0u);
}

TEST_F(ServedSyncTest, PoolTargetsNameTheFilesThePoolTablesAreWrittenTo) {
  // The pool tables of "../a/b" and "煤炭 开采" are pool_.._a_b_data1.csv and
  // pool_煤炭_开采_data1.csv (the file-name rule turns / and blanks into _).
  ASSERT_TRUE(writeDisplayConfigForPools(root_ / "source", {pool(1, "../a/b"), pool(2, "煤炭 开采")}));
  const ordered_json display = readDisplay(root_ / "config" / "factor_display_config.json.dat");
  const auto& sector = display["groups"][0];
  // The map's keys keep the raw pool name; only the file name in the value goes through the
  // file-name rule.
  EXPECT_EQ(sector["factors"][0]["target_data_files"],
            (json{{"../a/b", "pool_.._a_b_data1.csv"}, {"煤炭 开采", "pool_煤炭_开采_data1.csv"}}));
  EXPECT_EQ(sector["factors"][1]["target_data_files"]["煤炭 开采"], "pool_煤炭_开采_data2.csv");

  // The next sync finds its pattern in those entries, and in entries of the
  // raw name as older configurations wrote them.
  for (const std::string old : {"pool_煤炭_开采_data2.csv", "pool_煤炭 开采_data2.csv"}) {
    SCOPED_TRACE(old);
    displayConfig config;
    displayGroup group;
    group.id = "sector_analysis";
    displayItem item;
    item.id = "sector_heat";
    // The one entry names a pool that is absent from the new list, so its pattern has to be taken
    // before the entry is dropped. Without its pool name, the old value leaves "pool_" and
    // "_data2.csv", and 钢铁 冶炼 goes in between as 钢铁_冶炼. Both spellings of the old value must give
    // this result.
    item.target_data_files = {{"煤炭 开采", old}};
    group.factors.push_back(item);
    config.groups.push_back(group);
    ASSERT_TRUE(syncDisplaySectorTargets(&config, {"钢铁 冶炼"}));
    EXPECT_EQ(config.groups[0].factors[0].target_data_files,
              (std::map<std::string, std::string>{{"钢铁 冶炼", "pool_钢铁_冶炼_data2.csv"}}));
  }
}

TEST_F(ServedSyncTest, DisplayItemsKeepDeclaredKeyOrderAndOmitEmptyKeys) {
  auto parsed = parseOrderedJson(builtinDisplayTemplate());
  ASSERT_TRUE(parsed);
  auto config = displayConfigFromJson(*parsed);
  ASSERT_TRUE(config) << config.error().message;
  ASSERT_EQ(config->groups.size(), 3u);
  const auto& market = config->groups[1];
  ASSERT_EQ(market.factors.size(), 8u);
  const displayItem* etf = nullptr;
  for (const auto& f : market.factors)
    if (f.id == "market_etf_close") etf = &f;
  ASSERT_NE(etf, nullptr);
  // Works on a copy, so the parsed configuration keeps its description.
  displayItem bare = *etf;
  bare.description.clear();
  // Omission goes key by key. The group's empty third field, its empty target list and the cleared
  // description vanish from the text, while display_mode is still written as "" and
  // overlay_max_targets as 0.
  auto text = encodeJson(toJson(displayConfig{"v", "u", {displayGroup{"g", "n", "", "single", {}, {bare}}}}));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\"version\":\"v\",\"updated_at\":\"u\",\"groups\":[{\"id\":\"g\",\"name\":\"n\",\"layout\":\"single\","
            "\"factors\":[{\"id\":\"market_etf_close\",\"name\":\"行业ETF净值数据表\",\"chart_type\":\"etf_table\","
            "\"sort\":5,\"x_axis_field\":\"code\",\"y_axis_fields\":[\"close\"],\"y_axis_labels\":[\"收盘\"],"
            "\"data_file\":\"market_etf_close.csv\",\"display_mode\":\"\",\"overlay_max_targets\":0}]}]}");

  // The targets and the first factor's fields both number 25 but begin with different codes,
  // 999999 and 000016, so an entry of one list can't be found by its position in the other.
  const auto& index = config->groups[2];
  EXPECT_EQ(index.targets.size(), 25u);
  EXPECT_EQ(index.targets.front().id, "999999");
  EXPECT_EQ(index.targets.front().name, "上证综指");
  EXPECT_EQ(index.factors[0].y_axis_fields.size(), 25u);
  EXPECT_EQ(index.factors[0].y_axis_fields.front(), "t_000016_cp");
  for (const auto& f : index.factors) {
    if (!f.target_data_files.empty()) {
      EXPECT_EQ(f.target_data_files.size(), 25u) << f.id;
    }
  }
  // The wave-band factor has an empty field list, written as [].
  EXPECT_NE(builtinDisplayTemplate().find("\"y_axis_fields\": []"), std::string::npos);
  EXPECT_EQ(config->groups[0].factors[3].etf_share_map.size(), 27u);
}

TEST_F(ServedSyncTest, WithoutTheOutputRootOnlyTheConfigFolderIsWritten) {
  // The source folder is deliberately not created here. The call still succeeds, and it must not
  // create the folder itself.
  ASSERT_TRUE(writeDisplayConfigForPools(root_ / "source", {pool(1, "电力")}));
  EXPECT_TRUE(fileExists(root_ / "config" / "factor_display_config.json.dat"));
  EXPECT_FALSE(fs::exists(root_ / "source"));
}

TEST_F(ServedSyncTest, AFailedDisplayWriteFailsTheCall) {
  // With source/ present, the served copy isn't skipped for want of its folder, so the blocked
  // path in config/ is the only obstacle laid.
  fs::create_directories(root_ / "source");
  // A folder where the file should go makes the rename fail.
  fs::create_directories(root_ / "config" / "factor_display_config.json.dat");
  EXPECT_FALSE(writeDisplayConfigForPools(root_ / "source", {pool(1, "电力")}));
}

TEST_F(ServedSyncTest, PoolListHoldsCountPoolsAndVersionInThatOrder) {
  ASSERT_TRUE(writeSectorPoolList(root_ / "config", {pool(1, "电力"), pool(2, "证券")}));
  auto text = obf::SimpleDecryptJSONConfig(*readFile(root_ / "config" / "sector_pool_list.json.dat"));
  ASSERT_TRUE(text);
  // Searching backwards from position 0 can match only at the start, so a result of 0 means that
  // the text begins with this prefix.
  EXPECT_EQ(text->rfind("{\n  \"count\": 2,\n  \"pools\": [\n    {\n      \"rank\": 1,\n      \"code\": \"881101\",", 0), 0u);
  EXPECT_NE(text->find("\"type\": \"merged\"\n    }"), std::string::npos);
  // Checking the end as well as the start pins down version as the last key, after the whole pool
  // array.
  EXPECT_TRUE(endsWith(*text, "],\n  \"version\": \"1.0.0\"\n}"));
}

TEST_F(ServedSyncTest, StalePoolTablesAboveTheKeptCountGo) {
  fs::path dir = root_ / "pool";
  fs::create_directories(dir);
  // With 42 tables kept out of 45, numbers 43, 44 and 45 are the stale ones.
  for (int i = 1; i <= 45; ++i) ASSERT_TRUE(writeFileAtomic(dir / ("pool_" + std::to_string(i) + ".dat"), "x"));
  // These share the folder, and some share the prefix, but none is a table numbered from 1 up.
  // Zero is the edge case: pool_0.dat stays although it looks like a numbered table.
  for (const char* keep : {"pool_index.dat", "pool_checksum.dat", "pool_0.dat", "pool_x1.dat", "sector_top_pools.dat"})
    ASSERT_TRUE(writeFileAtomic(dir / keep, "x"));
  // The upper-case ending checks that plain files are matched whatever the case of their
  // extension.
  ASSERT_TRUE(writeFileAtomic(dir / "old.CSV", "x"));
  // Both cleaners run before the checks, so each file expected to stay has to survive the two of
  // them.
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

TEST_F(ServedSyncTest, MirrorDeletesExtrasAndCopiesOnlyWhatChanged) {
  fs::path hq = root_ / "hqdata", src = root_ / "source";
  fs::path from = hq / "sector" / "pool", to = src / "sector" / "pool";
  fs::create_directories(from);
  fs::create_directories(to);
  // One file for each outcome: a.dat is missing from the mirror and is copied, b.dat is equal on
  // both sides and is left alone, stale.dat exists only in the mirror and is removed. Hence one
  // copy and one removal.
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
  // The second pass finds both sides equal and must do no work, which shows that the first left
  // the mirror complete.
  auto again = syncPoolToSource(hq, src);
  EXPECT_EQ(again->copied, 0);
  EXPECT_EQ(again->removed, 0);
  // No source folder: nothing to do, no error.
  auto none = syncPoolToSource(root_ / "missing", src);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->copied, 0);
}

TEST_F(ServedSyncTest, AFifoInThePoolFolderOrTheServedCopiesIsAnErrorNamingItAtOnce) {
  fs::path hq = root_ / "hqdata", src = root_ / "source";
  fs::path from = hq / "sector" / "pool", to = src / "sector" / "pool";
  ASSERT_TRUE(makeDirs(from) && makeDirs(to) && makeDirs(configDirFor(src)) && makeDirs(src / "factor_config"));
  ASSERT_TRUE(writeFileAtomic(from / "a.dat", "1"));
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
  // Code that opened it like a plain file would hang instead of failing.
  ASSERT_EQ(::mkfifo((from / "b.dat").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((to / "a.dat").c_str(), 0644), 0);

  auto md5 = fileMD5(to / "a.dat");
  ASSERT_FALSE(md5);
  EXPECT_EQ(md5.error().message, "读取文件失败 " + (to / "a.dat").string() + ": 不是普通文件");
  // A side that can't be read makes the files count as different; the comparison has no error of
  // its own to report.
  EXPECT_FALSE(sameFileMD5(from / "a.dat", to / "a.dat"));
  // The FIFO in the mirror is replaced by the copy; the one in the pool folder
  // stops the mirror with its name.
  auto counts = syncPoolToSource(hq, src);
  ASSERT_FALSE(counts);
  EXPECT_EQ(counts.error().message, "拷贝 b.dat 失败: open " + (from / "b.dat").string() + ": 不是普通文件");
  // The call failed on b.dat, yet a.dat already holds the new content: copies made before the
  // error stay in place and are not rolled back.
  EXPECT_EQ(readFile(to / "a.dat").value_or(""), "1");

  // A FIFO as the served display configuration is replaced; as the source of
  // it, it counts as none.
  ASSERT_TRUE(writeFileAtomic(configDirFor(src) / "factor_display_config.json.dat", "display"));
  ASSERT_EQ(::mkfifo((src / "factor_config" / "factor_display_config.json.dat").c_str(), 0644), 0);
  ASSERT_TRUE(syncDisplayToSource(src));
  EXPECT_EQ(readFile(src / "factor_config" / "factor_display_config.json.dat").value_or(""), "display");
  // mkfifo fails on a path that already exists, so the regular file has to go first.
  fs::remove(configDirFor(src) / "factor_display_config.json.dat");
  ASSERT_EQ(::mkfifo((configDirFor(src) / "factor_display_config.json.dat").c_str(), 0644), 0);
  EXPECT_TRUE(syncDisplayToSource(src));
}

TEST_F(ServedSyncTest, PoolNamesNeedAValidChecksumList) {
  fs::path dir = root_ / "source" / "sector" / "pool";
  // Of the two rows, one has blanks around its name and one has no name. The result is the single
  // trimmed name 电力.
  ASSERT_TRUE(obf::writeEncryptedPoolFile(dir, "sector_top_pools",
                                          {{"rank", "code", "name"}, {"1", "881001", " 电力 "}, {"2", "881002", ""}}));
  ASSERT_TRUE(obf::writeEncryptedPoolFile(dir, "pool_index", {{"rank", "pool_file"}, {"1", "pool_1"}}));
  auto missing = readPoolNames(root_ / "source");
  ASSERT_FALSE(missing);
  // Only the start is compared, because the underlying cause follows the colon.
  EXPECT_EQ(missing.error().message.rfind("行业池校验清单不可用（请重新刷新行业池和样本股）: ", 0), 0u);
  // Takes nothing but the folder and works from the files in it, so it has to run after the tables
  // are written.
  ASSERT_TRUE(obf::SavePoolChecksums(dir));
  auto names = readPoolNames(root_ / "source");
  ASSERT_TRUE(names) << names.error().message;
  EXPECT_EQ(*names, std::vector<std::string>{"电力"});
}

TEST_F(ServedSyncTest, PostProcessingSwapsInExactlyThisRunsContainers) {
  fs::path src = root_ / "source";
  // All three kinds get a plain folder, but only index gets an encrypted one. The publish has to
  // create the others, even for a kind with no new tables.
  for (const char* kind : {"index", "sector", "market"}) fs::create_directories(src / kind / "plain");
  fs::create_directories(src / "index" / "encrypted");
  ASSERT_TRUE(writeFileAtomic(src / "index" / "encrypted" / "old.dat", "old"));
  ASSERT_TRUE(writeFileAtomic(src / "index" / "plain" / "new.dat", "new"));
  ASSERT_TRUE(writeFileAtomic(src / "index" / "plain" / "keep.csv", "csv"));
  ASSERT_TRUE(postProcessOutputs(src));
  // The .dat files move out of plain as a set that replaces the served folder whole, so old.dat
  // doesn't survive beside new.dat. Other files, such as keep.csv, stay in plain.
  EXPECT_EQ(*readFile(src / "index" / "encrypted" / "new.dat"), "new");
  EXPECT_FALSE(fs::exists(src / "index" / "encrypted" / "old.dat"));
  EXPECT_TRUE(fs::exists(src / "index" / "plain" / "keep.csv"));
  EXPECT_FALSE(fs::exists(src / "index" / "plain" / "new.dat"));
  EXPECT_TRUE(fs::is_directory(src / "market" / "encrypted"));
  // The set replaced waits aside, with what a run set aside in the quote
  // root, until the next computation removes them.
  EXPECT_EQ(*readFile(src / "index" / "encrypted.new" / "old.dat"), "old");
  const fs::path hq = root_ / "hqdata";
  ASSERT_TRUE(makeDirs(replacedFolderFor(hq)) && makeDirs(src / "sector" / "encrypted.old"));
  ASSERT_TRUE(writeFileAtomic(replacedFolderFor(hq) / "table.dat.tmp1", "aside"));
  ASSERT_TRUE(writeFileAtomic(src / "sector" / "encrypted.old" / "x.dat", "older"));
  removeReplacedFiles(hq, src);
  for (const fs::path& gone : {src / "index" / "encrypted.new", src / "sector" / "encrypted.old", replacedFolderFor(hq)})
    EXPECT_FALSE(fs::exists(gone)) << gone;
  EXPECT_EQ(*readFile(src / "index" / "encrypted" / "new.dat"), "new");
  // Nothing new: the served folders end up empty.
  ASSERT_TRUE(postProcessOutputs(src));
  // An empty plain folder is published like any other set: the tables served before are replaced
  // by nothing, not kept. Calling this without fresh output therefore empties the served side.
  EXPECT_TRUE(fs::is_empty(src / "index" / "encrypted"));
  // A missing plain folder is an error naming it.
  fs::remove_all(src / "sector" / "plain");
  auto st = postProcessOutputs(src);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message.find("读取 "), std::string::npos);
}

// Served sets of two runs: "old" served, "new" waiting in plain.
class PublishTest : public ServedSyncTest {
 protected:
  // Each kind has a table of its own name in both sets, with the run as its content, while
  // only_new.dat exists only in the new set. The pair lets servedRuns tell a whole set from a
  // mixture.
  void SetUp() override {
    for (const char* kind : {"index", "sector", "market"}) {
      ASSERT_TRUE(makeDirs(src_ / kind / "plain") && makeDirs(src_ / kind / "encrypted"));
      ASSERT_TRUE(writeFileAtomic(src_ / kind / "encrypted" / (std::string(kind) + ".dat"), "old"));
      ASSERT_TRUE(writeFileAtomic(src_ / kind / "plain" / (std::string(kind) + ".dat"), "new"));
      ASSERT_TRUE(writeFileAtomic(src_ / kind / "plain" / "only_new.dat", "new"));
    }
  }
  // The hook is set through a free function and outlives the fixture. Left in place, it would stop
  // publishes in later tests and could refer to locals that are gone.
  void TearDown() override { setPublishHookForTests({}); }

  // Which run each kind serves: "old", "new", or what else it holds.
  std::vector<std::string> servedRuns() const {
    std::vector<std::string> out;
    for (const char* kind : {"index", "sector", "market"}) {
      const fs::path served = src_ / kind / "encrypted";
      auto table = readFile(served / (std::string(kind) + ".dat"));
      std::string run = table ? *table : "missing";
      const bool onlyNew = fs::exists(served / "only_new.dat");
      // A set is torn when its two signs disagree: an old table beside only_new.dat, or a new
      // table without it. Replacing files one by one could leave such a state; swapping whole
      // folders can't.
      if ((run == "old" && onlyNew) || (run == "new" && !onlyNew)) run = "torn";
      out.push_back(run);
    }
    return out;
  }

  fs::path src_ = root_ / "source";
  const std::vector<std::string> allOld_{"old", "old", "old"};
  const std::vector<std::string> allNew_{"new", "new", "new"};
};

TEST_F(PublishTest, AFailureAfterAnySwapServesTheOldSetsAgainAndKeepsTheNewTablesForTheNextRun) {
  // From first to last the failure leaves one, two or three swaps to undo. No pass sets the files
  // up again, so each depends on the one before having restored both the old sets and the waiting
  // tables.
  for (const std::string failAfter : {"index", "sector", "market"}) {
    SCOPED_TRACE(failAfter);
    // The error returned here comes back unchanged as the result of the publish. The captured
    // reference stays valid because the hook is replaced before the loop variable it names is
    // gone.
    setPublishHookForTests([&](const std::string& kind) -> Status {
      if (kind == failAfter) return fail("rename: No space left on device");
      return ok();
    });
    auto st = postProcessOutputs(src_);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, "rename: No space left on device");
    EXPECT_EQ(servedRuns(), allOld_);
    EXPECT_FALSE(fs::exists(publishJournalFor(src_)));
    for (const char* kind : {"index", "sector", "market"})
      EXPECT_EQ(readFile(src_ / kind / "plain" / (std::string(kind) + ".dat")).value_or(""), "new") << kind;
  }
  setPublishHookForTests({});
  // Succeeds without writing any table again, because the failed publishes put the new ones back
  // into plain.
  ASSERT_TRUE(postProcessOutputs(src_));
  EXPECT_EQ(servedRuns(), allNew_);
  EXPECT_FALSE(fs::exists(publishJournalFor(src_)));
}

TEST_F(PublishTest, APublishKilledBetweenItsSwapsIsUndoneBeforeTheServedSetIsRead) {
  struct Case {
    const char* killedAfter;
    std::vector<std::string> left;  // what the kill leaves served
    bool byRemoval;                 // undone by the next run's removal of what was replaced
  };
  const Case cases[] = {
      {"index", {"new", "old", "old"}, false},
      {"sector", {"new", "new", "old"}, true},
      {"market", {"new", "new", "new"}, false},  // all swapped, the journal not yet removed
  };
  const fs::path hq = root_ / "hqdata";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.killedAfter);
    // The publish runs in a child that ends on the spot after the swap, as a
    // killed process would: nothing of it runs after that.
    std::fflush(nullptr);
    // The child shares the files with the parent but not its memory. The hook set in the child
    // therefore doesn't exist in the parent, whose later publishes run through.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      setPublishHookForTests([stop = std::string(c.killedAfter)](const std::string& kind) -> Status {
        // _exit runs no destructors and no cleanup, the fixture's included, so the files stay
        // exactly as they were at the swap.
        if (kind == stop) ::_exit(0);
        return ok();
      });
      (void)postProcessOutputs(src_);
      ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Status 0 can come only from the hook. A publish that returns without reaching the chosen
    // swap ends the child with 1.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the publish did not reach the swap";
    EXPECT_EQ(servedRuns(), c.left);
    // The journal that remains is the mark of an unfinished publish. Even with all three kinds
    // swapped, as in the market case, its presence means undo: the publish counts as done only
    // once the journal is gone.
    EXPECT_TRUE(fs::exists(publishJournalFor(src_)));

    // The removal has to recover first. The old sets are lying aside among the replaced files at
    // this point, and deleting them straight away would destroy what recovery puts back.
    if (c.byRemoval)
      removeReplacedFiles(hq, src_);
    else
      ASSERT_TRUE(recoverServedSet(src_));
    EXPECT_EQ(servedRuns(), allOld_);
    EXPECT_FALSE(fs::exists(publishJournalFor(src_)));
    ASSERT_TRUE(recoverServedSet(src_)) << "a second recovery has nothing to do";
    EXPECT_EQ(servedRuns(), allOld_);

    // The killed run's tables are gone with it; the next run's go in whole.
    for (const char* kind : {"index", "sector", "market"}) {
      // Unlike a publish that failed and returned, a killed one doesn't give its tables back to
      // plain, so they are written again here.
      ASSERT_TRUE(writeFileAtomic(src_ / kind / "plain" / (std::string(kind) + ".dat"), "new"));
      ASSERT_TRUE(writeFileAtomic(src_ / kind / "plain" / "only_new.dat", "new"));
    }
    ASSERT_TRUE(postProcessOutputs(src_));
    EXPECT_EQ(servedRuns(), allNew_);
    // Back to the old set served, for the next case.
    for (const char* kind : {"index", "sector", "market"}) {
      // The whole folder goes, not just the table: an only_new.dat left beside an old table would
      // read as torn in the next case.
      fs::remove_all(src_ / kind / "encrypted");
      ASSERT_TRUE(makeDirs(src_ / kind / "encrypted"));
      ASSERT_TRUE(writeFileAtomic(src_ / kind / "encrypted" / (std::string(kind) + ".dat"), "old"));
      ASSERT_TRUE(writeFileAtomic(src_ / kind / "plain" / (std::string(kind) + ".dat"), "new"));
      ASSERT_TRUE(writeFileAtomic(src_ / kind / "plain" / "only_new.dat", "new"));
    }
  }
}

TEST_F(PublishTest, AJournalThatIsNoFileIsAnErrorNamingItAndChangesNothing) {
  ASSERT_EQ(::mkfifo(publishJournalFor(src_).c_str(), 0644), 0);
  auto st = recoverServedSet(src_);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message.find(publishJournalFor(src_).string() + ": 不是普通文件"), std::string::npos)
      << st.error().message;
  auto post = postProcessOutputs(src_);
  ASSERT_FALSE(post);
  // The same message from both calls shows that a publish begins with recovery and stops when that
  // fails, before any kind is swapped.
  EXPECT_EQ(post.error().message, st.error().message);
  EXPECT_EQ(servedRuns(), allOld_);
}

TEST_F(ServedSyncTest, LatestDateSkipsTablesWhoseLastDateIsTooShort) {
  fs::path src = root_ / "source";
  fs::path enc = src / "index" / "encrypted";
  fs::create_directories(enc);
  // An ASSERT that fails in here leaves only the lambda; the test itself goes on.
  auto put = [&](const std::string& name, const std::string& csv) {
    auto bytes = obf::SimpleEncryptCSVData(csv, "t");
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(writeFileAtomic(enc / name, *bytes));
  };
  put("a.dat", "tradeDate,v\n12,1\n");
  put("b.dat", "tradeDate,v\n2024-01-05,1\n");
  put("c.dat", "tradeDate,v\n2024-02-01,1\n");
  // The answer is b.dat's date although c.dat has a later one. The tables are not searched for the
  // greatest date: a.dat is passed over because "12" is too short, and the next usable table
  // decides.
  EXPECT_EQ(latestEncryptedDate(src), "2024-01-05");
  // The table passed over for its date is still listed, so the file list and the date follow
  // different rules.
  EXPECT_EQ(latestEncryptedFiles(src).size(), 3u);
  EXPECT_EQ(latestEncryptedDate(root_ / "nothing"), "");
}

}  // namespace lv::engine
