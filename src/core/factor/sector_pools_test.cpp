/*
 * Builds small markets on disk, runs SectorFactorGenerator over them and checks both the returned
 * pools and the tables it leaves behind. The fixture collects stocks and sectors in memory;
 * makeGenerator writes them out and opens a reader, so a test must add its data before that call.
 * The tests cover merging, ranking, the pool count, size limits, failures before and during
 * writing, and lookup through older file names. The last test needs no market and checks how the
 * category mapping is found and parsed.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "common/file.h"
#include "common/json.h"
#include "common/log.h"
#include "core/config/config.h"
#include "core/data/reader.h"
#include "core/dataobfuscator/pool_store.h"
#include "core/factor/sector_category.h"
#include "core/factor/sector_factor.h"
#include "core/factor/sector_test_fixture.h"
#include "platform/platform.h"
#include "support/scratch_dir.h"

namespace lv::factor {
namespace {

using namespace testing;

const Date kFirstDay{2020, 1, 1};

// The quote root lies in <root>/hqdata, the output root in <root>/app/source
// and the program in <root>/app/bin, so every place the category mapping is
// looked for lies inside the test's own folder.
class SectorPoolsTest : public ::testing::Test {
 protected:
  // The progress sink, the program folder and the parameters are process-wide, so each is set here
  // and put back in TearDown; otherwise one test's settings would reach the next.
  void SetUp() override {
    old_ = setProgressSink([](std::string_view) {});
    hq_ = root_ / "hqdata";
    out_ = root_ / "app" / "source";
    fs::create_directories(hq_);
    platform::setProgramDirOverride(root_ / "app" / "bin");
    config::ResetParameters();
  }
  void TearDown() override {
    platform::setProgramDirOverride({});
    config::ResetParameters();
    setProgressSink(old_);
  }

  // A stock with `bars` daily bars; the last 20 have turnover `lastTurnover`
  // and the ones before 9, so a wrong window shows at once.
  void addStock(const std::string& code, const std::string& business, int bars, double lastTurnover,
                double wholeCapital = 1) {
    // Amounts are written in units of 1e8, so 9e8 reads back as turnover 9. With lastTurnover 3
    // the right 20-bar average is 3, while a window of 21 bars would give (60 + 9) / 21, about
    // 3.29.
    auto series = flatBars(kFirstDay, bars, 10, 9e8);
    // The lower bound of 0 covers stocks with fewer than 20 bars, for which each bar gets
    // lastTurnover.
    for (int i = std::max(0, bars - 20); i < bars; ++i) series[static_cast<std::size_t>(i)].amount = lastTurnover * 1e8;
    writeStockFile(hq_, code, series);
    // Only remembered here; the stock list file is written by makeGenerator.
    stocks_.push_back(ListedStock{code, "股票" + code, business, wholeCapital});
  }

  void writeMapping(const std::string& json) {
    // This folder lies two levels above the program folder set in SetUp, one of the places the
    // mapping is looked for. Without the file the built-in mapping applies.
    fs::create_directories(root_ / "config");
    ASSERT_TRUE(writeFileAtomic(root_ / "config" / "sector_category_mapping.json", json));
  }

  // Rewrites both lists from the current fixture data, so calling it again after addStock gives a
  // generator that knows the new stock. It also replaces reader_, so a generator from an earlier
  // call must not be used afterwards.
  std::unique_ptr<SectorFactorGenerator> makeGenerator(int topSectorsCount = 20) {
    writeStockList(hq_, stocks_);
    writeSectorList(hq_, sectors_);
    reader_ = std::make_unique<data::Reader>(hq_.string());
    return std::make_unique<SectorFactorGenerator>(*reader_, out_, 5, topSectorsCount);
  }

  CsvTable table(const std::string& name) {
    auto t = obf::ReadPoolTable(out_ / "sector" / "pool", name);
    // Reports a failed read but does not stop; the empty table returned then makes the caller's
    // comparison fail too.
    EXPECT_TRUE(t) << (t ? "" : t.error().message);
    return t ? *t : CsvTable{};
  }

  // Compares folders by file name and raw content, so an extra, missing or rewritten file shows up
  // as a difference. Every entry must be a readable file.
  std::map<std::string, std::string> folderBytes(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir)) files[e.path().filename().string()] = *readFile(e.path());
    return files;
  }

  // The built-in mapping: 金融 has two sectors (merged), 电力 one, the
  // unmapped sector forms its own category, and 钢铁's sectors list no stocks.
  void builtInMarket() {
    sectors_ = {{"881001", "全国性银行"}, {"881002", "证券"},   {"881003", "电力"},
                {"881004", "未知行业"},   {"881005", "普钢"},   {"881006", "特钢"}};
    // Expected averages: 金融 (3 + 1) / 2 = 2 from its two usable stocks, 电力 2.5 and 未知行业 0.5. The
    // capital 12.34567 has more digits than the table keeps, so it shows the rounding.
    addStock("600001", "全国性银行", 250, 3);
    addStock("600002", "全国性银行", 249, 50);  // one bar short: never a member
    addStock("600003", "证券", 300, 1, 2.5);
    addStock("600004", "电力", 260, 2.5, 12.34567);
    addStock("600005", "未知行业", 250, 0.5);
  }

  // Declared first and therefore destroyed last, so the folder outlives the reader that works on
  // files inside it.
  ScratchDir root_{"sector_pools"};
  fs::path hq_, out_;
  std::vector<ListedStock> stocks_;
  std::vector<ListedSector> sectors_;
  std::unique_ptr<data::Reader> reader_;
  ProgressSink old_;
};

// The built-in threshold is far above any count here, so each category with two sectors merges,
// and a single usable stock is enough for a pool.
TEST_F(SectorPoolsTest, BuiltInMappingMergesCategoriesAndRanksByAverageTurnover) {
  builtInMarket();
  auto gen = makeGenerator();
  auto pools = gen->RefreshSectorPools(0);
  ASSERT_TRUE(pools) << pools.error().message;
  // Asked after the refresh, because the value comes from the mapping loaded during it.
  EXPECT_EQ(gen->MergeThreshold(), 100000);

  ASSERT_EQ(pools->size(), 3u);
  // 电力 leads with average 2.5 although 金融 has the larger total of 4, which shows that the average
  // decides the rank.
  EXPECT_EQ((*pools)[0].Code, "881003");
  EXPECT_EQ((*pools)[0].Name, "电力");
  EXPECT_EQ((*pools)[0].Type, "original");
  EXPECT_EQ((*pools)[1].Code, "MERGED_金融");
  EXPECT_EQ((*pools)[1].Type, "merged");
  // Two, not three: 600002 has 249 bars and is left out despite its turnover of 50.
  EXPECT_EQ((*pools)[1].StockCount, 2);
  EXPECT_DOUBLE_EQ((*pools)[1].TotalTurnover, 4);
  EXPECT_DOUBLE_EQ((*pools)[1].AvgTurnover, 2);
  EXPECT_EQ((*pools)[2].Code, "881004");
  EXPECT_EQ((*pools)[2].Name, "其他_未知行业");
  for (std::size_t i = 0; i < pools->size(); ++i) {
    EXPECT_EQ((*pools)[i].Rank, static_cast<int>(i + 1));
    // The returned pools carry no file name; the list read back from disk further down does.
    EXPECT_EQ((*pools)[i].PoolFile, "");
  }

  EXPECT_EQ(table("sector_top_pools"),
            (CsvTable{{"rank", "code", "name", "total_turnover", "avg_turnover", "stock_count", "type", "file"},
                      {"1", "881003", "电力", "2.50", "2.50", "1", "original", "pool_1"},
                      {"2", "MERGED_金融", "金融", "4.00", "2.00", "2", "merged", "pool_2"},
                      {"3", "881004", "其他_未知行业", "0.50", "0.50", "1", "original", "pool_3"}}));
  EXPECT_EQ(table("pool_index"), (CsvTable{{"index", "code", "name", "type"},
                                           {"1", "881003", "电力", "original"},
                                           {"2", "MERGED_金融", "金融", "merged"},
                                           {"3", "881004", "其他_未知行业", "original"}}));
  EXPECT_EQ(table("pool_1"), (CsvTable{{"code", "name", "filename", "turnover", "whole_capital"},
                                       {"600004", "股票600004", "SH#600004.txt", "2.50", "12.3457"}}));
  // Members from both sectors share one table and are ordered by turnover across them, not sector
  // by sector.
  EXPECT_EQ(table("pool_2"), (CsvTable{{"code", "name", "filename", "turnover", "whole_capital"},
                                       {"600001", "股票600001", "SH#600001.txt", "3.00", "1.0000"},
                                       {"600003", "股票600003", "SH#600003.txt", "1.00", "2.5000"}}));

  // Read back through the generator's own readers.
  auto list = gen->GetSectorPoolList();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[1].PoolFile, "pool_2");
  EXPECT_DOUBLE_EQ((*list)[1].AvgTurnover, 2);
  auto members = gen->GetSectorPoolStocks("MERGED_金融", "金融");
  ASSERT_TRUE(members);
  ASSERT_EQ(members->size(), 2u);
  EXPECT_EQ((*members)[1].Code, "600003");
  EXPECT_DOUBLE_EQ((*members)[1].WholeCapital, 2.5);
  // With an empty code the pool is searched by name.
  auto byName = gen->GetSectorPoolStocks("", "电力");
  ASSERT_TRUE(byName);
  EXPECT_EQ(byName->front().Code, "600004");
}

TEST_F(SectorPoolsTest, PoolCountCut) {
  builtInMarket();
  // Each row gives the generator's own count, the count passed to the refresh and the number of
  // pools expected. The market yields three pools, so {0, 0, 3} shows that the fallback to 20 cuts
  // nothing.
  struct Case {
    int topSectorsCount;
    int count;
    std::size_t kept;
  };
  // count <= 0 falls back to the generator's count, and that to 20.
  const Case cases[] = {{20, 2, 2}, {2, 0, 2}, {0, 0, 3}, {20, 1, 1}};
  // The cases share one output folder and their order matters: going from three pools to one
  // proves that pool_2 and pool_3 disappear.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.topSectorsCount << "/" << c.count);
    auto gen = makeGenerator(c.topSectorsCount);
    auto pools = gen->RefreshSectorPools(c.count);
    ASSERT_TRUE(pools) << pools.error().message;
    EXPECT_EQ(pools->size(), c.kept);
    // The cut takes pools from the end of the ranking, so the best one is the same in each case.
    EXPECT_EQ(pools->front().Code, "881003");
    // The folder holds exactly this build's tables: numbers above the new
    // count from an earlier build are gone with the old folder.
    std::set<std::string> files;
    for (const auto& e : fs::directory_iterator(out_ / "sector" / "pool")) files.insert(e.path().filename().string());
    std::set<std::string> expected{"sector_top_pools.dat", "pool_index.dat"};
    for (std::size_t i = 1; i <= c.kept; ++i) expected.insert("pool_" + std::to_string(i) + ".dat");
    EXPECT_EQ(files, expected);
  }
}

TEST_F(SectorPoolsTest, MappingFileWithoutThresholdSplitsCategoriesAndCutsSmallPools) {
  // Threshold 25 and minN 25. 化工甲 has two sectors with at least 25 stocks
  // each: one pool per sector, both named after the category; the second
  // keeps only 24 stocks with 250 bars and is dropped. c2 merges (one sector
  // under 25) to 50 listed stocks, so it may keep PoolStocks members; 单一
  // lists 49, so it keeps at most 25.
  writeMapping(R"({"categories": [
      {"category": "化工甲", "sectors": ["A", "B"]},
      {"category": "c2", "sectors": ["C", "D"]},
      {"category": "单一", "sectors": ["E"]},
      {"category": "旧类", "sectors": ["E"]}]})");
  // Lies between 25 and the 50 stocks of c2, so the two possible member limits give different pool
  // sizes.
  ASSERT_TRUE(config::SetPoolStocks(30));
  sectors_ = {{"881101", "A"}, {"881102", "B"}, {"881103", "C"}, {"881104", "D"}, {"881105", "E"}};
  // The code runs on across all sectors and sets the turnover through its last two digits. E gets
  // 600201 to 600249, that is 1.01 to 1.49 without repeats, so its 25 members are those from 1.25
  // up.
  int code = 600100;
  auto add = [&](const std::string& business, int count, int shortOnes) {
    for (int i = 0; i < count; ++i, ++code)
      addStock(std::to_string(code), business, i < shortOnes ? 100 : 250, 1 + (code % 100) * 0.01);
  };
  add("A", 25, 0);
  // Two of the 26 stocks have only 100 bars. 24 usable ones remain, one below the minimum of 25.
  add("B", 26, 2);
  add("C", 10, 0);
  add("D", 40, 0);
  add("E", 49, 0);
  auto gen = makeGenerator();
  auto pools = gen->RefreshSectorPools(10);
  ASSERT_TRUE(pools) << pools.error().message;
  // The file names no threshold, so the generator reports 0 while the refresh works with 25.
  EXPECT_EQ(gen->MergeThreshold(), 0);

  // Keyed by code because this test is about which pools exist and how large they are, not about
  // their rank. Presence is asserted before each lookup, since operator[] would insert an empty
  // entry.
  std::map<std::string, models::SectorPoolInfo> byCode;
  for (const auto& p : *pools) byCode[p.Code] = p;
  ASSERT_EQ(byCode.size(), 3u);
  ASSERT_TRUE(byCode.count("881101"));
  EXPECT_EQ(byCode["881101"].Name, "化工甲");
  EXPECT_EQ(byCode["881101"].StockCount, 25);
  EXPECT_FALSE(byCode.count("881102"));
  ASSERT_TRUE(byCode.count("MERGED_C2"));
  EXPECT_EQ(byCode["MERGED_C2"].Name, "c2");
  // All 50 stocks are usable, and 50 listed stocks are just enough for the configured limit of 30
  // to apply instead of 25.
  EXPECT_EQ(byCode["MERGED_C2"].StockCount, 30);
  // E is listed under two categories; the later one wins.
  ASSERT_TRUE(byCode.count("881105"));
  EXPECT_EQ(byCode["881105"].Name, "旧类");
  EXPECT_EQ(byCode["881105"].StockCount, 25);

  // Members are the largest turnovers, in descending order.
  auto members = gen->GetSectorPoolStocks("881105", "旧类");
  ASSERT_TRUE(members);
  ASSERT_EQ(members->size(), 25u);
  for (std::size_t i = 1; i < members->size(); ++i) EXPECT_GE((*members)[i - 1].Turnover, (*members)[i].Turnover);
}

// The blocks share the fixture, so stocks and sectors added in one are still there in the next.
// Each block fails at a different stage of the refresh.
TEST_F(SectorPoolsTest, FailuresBeforeAnyTableIsWritten) {
  {
    auto gen = makeGenerator();  // no sectors, no stocks
    auto r = gen->RefreshSectorPools(5);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "没有可用的板块");
  }
  {
    // Here a candidate exists, since the sector lists one stock, but its 100 bars make it unusable
    // and no pool is left.
    sectors_ = {{"881005", "普钢"}};
    addStock("600001", "普钢", 100, 1);
    auto gen = makeGenerator();
    auto r = gen->RefreshSectorPools(5);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "没有生成有效的个股池子");
  }
  {
    // A mapping file that cannot be parsed stops the refresh; the built-in mapping does not step
    // in.
    writeMapping("{not json");
    auto gen = makeGenerator();
    auto r = gen->RefreshSectorPools(5);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("加载行业分类映射失败: 解析分类映射表失败: ")) << r.error().message;
  }
  // Checks for the table and not the folder, because the refresh creates the pool folder before
  // these failures occur.
  EXPECT_FALSE(fs::exists(out_ / "sector" / "pool" / "sector_top_pools.dat"));
}

TEST_F(SectorPoolsTest, MemberTableWriteFailureKeepsThePreviousPools) {
  builtInMarket();
  auto gen = makeGenerator();
  ASSERT_TRUE(gen->RefreshSectorPools(0));
  fs::path poolDir = out_ / "sector" / "pool";
  // Taken after a good build, so the later comparisons prove that a failed refresh leaves each old
  // table as it was, byte for byte.
  auto before = folderBytes(poolDir);

  // The next build would rank 金融 first and write it as pool_1.
  addStock("600006", "证券", 300, 40);
  // A new generator is needed to pick up the added stock. 金融 now averages (3 + 1 + 40) / 3, about
  // 14.67, and overtakes 电力 at 2.5.
  gen = makeGenerator();
  gen->SetPoolTableWriter([](const fs::path& dir, std::string_view name, const CsvTable& rows) -> Result<fs::path> {
    // Only this one table fails; the others are really written, so the refresh has a partly filled
    // staging folder to clean up.
    if (name == "pool_1") return fail("磁盘已满");
    return obf::writeEncryptedPoolFile(dir, name, rows);
  });
  auto r = gen->RefreshSectorPools(0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "保存池子 金融 个股清单失败: 磁盘已满");
  EXPECT_EQ(folderBytes(poolDir), before);
  // Neither the staging folder nor a backup may remain beside the pool folder.
  for (const auto& e : fs::directory_iterator(poolDir.parent_path()))
    EXPECT_EQ(e.path().filename(), "pool") << "left behind: " << e.path();

  // A failing list write is reported with its own words, also leaving the pools.
  gen->SetPoolTableWriter([](const fs::path& dir, std::string_view name, const CsvTable& rows) -> Result<fs::path> {
    // The index is written after the pool list and before the member tables, so this covers the
    // earlier error path with its additional message part.
    if (name == "pool_index") return fail("只读");
    return obf::writeEncryptedPoolFile(dir, name, rows);
  });
  r = gen->RefreshSectorPools(0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "保存池子名单失败: 写入池子索引失败: 只读");
  EXPECT_EQ(folderBytes(poolDir), before);

  // With a working writer the new pools replace the old ones.
  gen->SetPoolTableWriter(obf::writeEncryptedPoolFile);
  auto ok = gen->RefreshSectorPools(0);
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->front().Code, "MERGED_金融");
  // Row 0 is the header, so this is the first member: the added stock with turnover 40.
  EXPECT_EQ(table("pool_1")[1][0], "600006");
}

TEST_F(SectorPoolsTest, MemberLookupFallsBackToOlderFileNames) {
  stocks_ = {{"600001", "浦发银行", "全国性银行", 293.52}};
  auto gen = makeGenerator();
  fs::path dir = out_ / "sector" / "pool";
  // Each row leads the lookup down a different path: pool_1 exists but cannot be read, pool_2 and
  // pool_4 do not exist, one entry has no file name, one code contains a path, and one file name
  // points outside the folder.
  ASSERT_TRUE(obf::writeEncryptedPoolFile(
      dir, "sector_top_pools",
      {{"rank", "code", "name", "total_turnover", "avg_turnover", "stock_count", "type", "file"},
       {"1", "MERGED_X", "X", "1", "1", "1", "merged", "pool_1"},
       {"2", "881001", "金融 A", "1", "1", "1", "original", "pool_2"},
       {"3", "881002", "电力", "1", "1", "1", "original", ""},
       {"4", "881009", "无", "x", "1", "1", "original", "pool_4"},
       {"5", "../evil", "坏", "1", "1", "1", "original", ""},
       {"6", "881010", "绕行", "1", "1", "1", "original", "../pool_1"}}));
  ASSERT_TRUE(writeFileAtomic(dir / "pool_1.dat", "XXXXnot a container"));
  // The older two-column form, with one code from the stock list and one that is not in it.
  const std::string plain = "code,name\n600001,浦发银行\n999999,不在清单\n";
  ASSERT_TRUE(writeFileAtomic(dir / "MERGED_X_stocks.csv", plain));
  ASSERT_TRUE(writeFileAtomic(dir / "881001_金融_A_stocks.csv", plain));
  ASSERT_TRUE(writeFileAtomic(dir / "881002_stocks.csv", plain));
  ASSERT_TRUE(writeFileAtomic(dir / "881010_stocks.csv", plain));
  // A readable table outside the folder that a followed "../pool_1" would find.
  ASSERT_TRUE(obf::writeEncryptedPoolFile(dir.parent_path(), "pool_1",
                                          {{"code", "name"}, {"600001", "a"}, {"600002", "b"}, {"600003", "c"}}));

  // Each code has to end at its CSV file. MERGED_X and 881001 get there by the first name tried,
  // 881002 and 881010 by the second, because no file carries the name "?".
  for (const char* code : {"MERGED_X", "881001", "881002", "881010"}) {
    SCOPED_TRACE(code);
    auto members = gen->GetSectorPoolStocks(code, code == std::string("881001") ? "金融 A" : "?");
    ASSERT_TRUE(members) << members.error().message;
    // Two members come from the CSV; three would mean that the table outside the folder had been
    // read.
    ASSERT_EQ(members->size(), 2u);
    // Code-and-name tables take file name and capital from the stock list.
    EXPECT_EQ((*members)[0].Filename, "SH#600001.txt");
    EXPECT_DOUBLE_EQ((*members)[0].WholeCapital, 293.52);
    // Neither the older table nor the stock list has a turnover, so it stays 0.
    EXPECT_EQ((*members)[0].Turnover, 0);
    EXPECT_EQ((*members)[1].Filename, "");
    EXPECT_EQ((*members)[1].WholeCapital, 0);
  }

  auto missing = gen->GetSectorPoolStocks("881009", "无");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "个股清单文件不存在，尝试过: [881009_无_stocks.csv 881009_stocks.csv]");
  // The list entry matches but names no file, so the code itself goes into the older file name and
  // is refused there with an error.
  auto evil = gen->GetSectorPoolStocks("../evil", "坏");
  ASSERT_FALSE(evil);
  EXPECT_TRUE(evil.error().message.starts_with("文件名含有路径字符")) << evil.error().message;

  auto list = gen->GetSectorPoolList();
  ASSERT_TRUE(list);
  // The row is kept with a 0 in that field; one bad number does not drop the pool from the list.
  EXPECT_EQ((*list)[3].TotalTurnover, 0);  // "x" is not a number
}

TEST(SectorCategoryMapping, PlacesBuiltInCopyAndParseRules) {
  auto builtin = parseSectorCategoryMapping(builtinSectorCategoryMappingJson());
  ASSERT_TRUE(builtin);
  EXPECT_EQ(builtin->mergeThreshold, 100000);
  // Pins the size of the built-in mapping, so an entry lost or added by accident is noticed. The
  // set below collects the distinct categories.
  EXPECT_EQ(builtin->categoryOf.size(), 128u);
  std::set<std::string> categories;
  for (const auto& [sector, category] : builtin->categoryOf) categories.insert(category);
  EXPECT_EQ(categories.size(), 42u);
  EXPECT_EQ(builtin->categoryOf.at("电子化学品"), "化工");
  EXPECT_EQ(builtin->categoryOf.at("其他电子"), "元器件");

  const ScratchDir dir("sector_mapping");
  fs::path missing = dir / "missing.json";
  fs::path bad = dir / "bad.json";
  fs::path good = dir / "good.json";
  fs::path empty = dir / "empty.json";
  ASSERT_TRUE(writeFileAtomic(bad, "[1,"));
  ASSERT_TRUE(writeFileAtomic(good, R"({"merge_threshold": 7, "extra": true,
      "categories": [{"category": "甲", "sectors": ["x", "y"]}, {"category": "乙", "sectors": ["y"]}]})"));
  ASSERT_TRUE(writeFileAtomic(empty, ""));

  // The missing file is skipped and the first readable one decides, so the broken file after it
  // does no harm. The unknown key "extra" is ignored, and y, listed twice, takes the later
  // category.
  auto fromGood = loadSectorCategoryMappingFrom({missing, good, bad});
  ASSERT_TRUE(fromGood);
  EXPECT_EQ(fromGood->mergeThreshold, 7);
  EXPECT_EQ(fromGood->categoryOf, (std::map<std::string, std::string>{{"x", "甲"}, {"y", "乙"}}));

  // A file that was read decides, even when it does not parse.
  auto fromBad = loadSectorCategoryMappingFrom({missing, bad, good});
  ASSERT_FALSE(fromBad);
  EXPECT_TRUE(fromBad.error().message.starts_with("解析分类映射表失败: ")) << fromBad.error().message;
  // An empty file counts as read too: the result is an error, and the good file after it is not
  // tried.
  auto fromEmpty = loadSectorCategoryMappingFrom({empty, good});
  ASSERT_FALSE(fromEmpty);
  EXPECT_EQ(fromEmpty.error().message, "加载分类映射表失败: 内置数据为空");

  // The built-in copy is used only when none of the given files can be read.
  auto fallback = loadSectorCategoryMappingFrom({missing});
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->categoryOf, builtin->categoryOf);

  // The public lookup reads config/ beside the program first.
  fs::create_directories(dir / "bin" / "config");
  ASSERT_TRUE(writeFileAtomic(dir / "bin" / "config" / "sector_category_mapping.json",
                              R"({"categories": [{"category": "丙", "sectors": ["z"]}]})"));
  platform::setProgramDirOverride(dir / "bin");
  auto pub = LoadSectorCategoryMapping();
  // Reset before the assertions, because this test has no fixture to do it and a failed ASSERT
  // would leave the override in place for later tests.
  platform::setProgramDirOverride({});
  ASSERT_TRUE(pub);
  EXPECT_EQ(*pub, (std::map<std::string, std::string>{{"z", "丙"}}));
}

}  // namespace
}  // namespace lv::factor
