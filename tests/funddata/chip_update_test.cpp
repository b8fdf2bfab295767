// The chip step over a synthetic quote root with real sector pools: the
// tables it writes for a pool list, the progress it reports, how it treats a
// list that names a pool twice, and a full computation that runs it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "app/chart/reference_data.h"
#include "app/engine/compute_engine.h"
#include "app/engine/list_files.h"
#include "app/engine/served_config.h"
#include "app/funddata/chip_distribution.h"
#include "app/funddata/fund_progress.h"
#include "app/funddata/fund_store.h"
#include "common/file.h"
#include "common/log.h"
#include "common/strings.h"
#include "core/dataobfuscator/rfx1.h"
#include "core/factor/sector_category.h"
#include "mkmarket/market.h"
#include "support/scratch_dir.h"

namespace lv::funddata {
namespace {

class ChipUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    oldSink_ = setProgressSink(nullptr);
    mkmarket::Options o;
    o.out = root_;
    o.seed = 11;
    o.stocks = 300;
    o.years = 3;
    o.today = Date{2026, 12, 18};
    o.hqdata = true;
    auto st = mkmarket::writeMarket(o);
    ASSERT_TRUE(st) << st.error().message;
    hq_ = root_ / "hqdata";
    source_ = root_ / "source";
  }
  void TearDown() override {
    setFundProgressHook({});
    setProgressSink(oldSink_);
  }

  void refreshPools() {
    engine::ComputeEngine engine(clock_);
    auto st = engine.RefreshPools(hq_, source_);
    ASSERT_TRUE(st) << st.error().message;
  }

  // The rows of a pool's table, header first; empty when there is none.
  CsvTable table(const std::string& pool) const {
    auto path = namedTablePath(fundDataFolder(hq_), kChipSectorPrefix, pool);
    EXPECT_TRUE(path);
    auto records = readFundDataRecordsIfPresent(*path);
    EXPECT_TRUE(records) << records.error().message;
    return records && *records ? **records : CsvTable{};
  }

  // Every file of the fund-data folder, by name.
  std::map<std::string, std::string> fundDataFiles() const {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(fundDataFolder(hq_)))
      files[e.path().filename().string()] = *readFile(e.path());
    return files;
  }

  std::size_t tableCount() const {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fundDataFolder(hq_), ec))
      if (e.path().extension() == ".dat") ++n;
    return n;
  }

  FixedClock clock_{LocalTime{{2026, 12, 18}, 17, 0, 0}};
  ProgressSink oldSink_;
  // The engine turns the container switch on for its runs.
  obf::EncryptOutputScope plainOutput_{false};
  ScratchDir root_{"chipupd"};
  fs::path hq_, source_;
};

TEST_F(ChipUpdate, OneTableForEveryPoolOfTheListWithProgressThroughTheSlot) {
  refreshPools();
  const std::vector<json> list = chart::loadSectorPoolList(root_);
  ASSERT_GT(list.size(), 1u);

  std::mutex mu;
  std::vector<std::pair<int, std::string>> reports;
  setFundProgressHook([&](int percent, std::string_view text) {
    std::lock_guard lock(mu);
    reports.emplace_back(percent, std::string(text));
  });
  auto st = updateChipData(hq_, ChipSources{list, {}});
  ASSERT_TRUE(st) << st.error().message;

  const int total = static_cast<int>(list.size());
  ASSERT_EQ(tableCount(), list.size());
  bool sawMerged = false, sawSingle = false;
  for (const json& entry : list) {
    const std::string name = entry["name"], code = entry["code"];
    SCOPED_TRACE(name);
    CsvTable t = table(name);
    ASSERT_GT(t.size(), 200u);
    EXPECT_EQ(join(t[0], ","), kChipHeader);
    EXPECT_EQ(t[1][0], "20240102");  // the first trading day of the start year
    std::size_t withFloat = 0;
    for (std::size_t r = 1; r < t.size(); ++r) {
      ASSERT_EQ(t[r].size(), 13u);
      if (r > 1) {
        EXPECT_LT(t[r - 1][0], t[r][0]);
      }
      const double profit = *parseDouble(t[r][8]);
      EXPECT_GE(profit, 0);
      EXPECT_LE(profit, 1);
      if (*parseDouble(t[r][6]) > 0) ++withFloat;
    }
    // Members are suspended now and then, but not for long.
    EXPECT_GT(withFloat, (t.size() - 1) * 9 / 10);
    if (code.starts_with(kMergedPoolPrefix)) {
      sawMerged = true;
      EXPECT_EQ(t[1][1] + " " + t[1][4], "1000.00 1000.00");  // a composite starts at its base
    } else {
      sawSingle = true;
      EXPECT_NE(t[1][4], "1000.00");
    }
  }
  EXPECT_TRUE(sawMerged);
  EXPECT_TRUE(sawSingle);

  // One report per table written, each with its own count.
  ASSERT_EQ(reports.size(), list.size());
  std::sort(reports.begin(), reports.end(), [](const auto& a, const auto& b) {
    return a.second.size() != b.second.size() ? a.second.size() < b.second.size() : a.second < b.second;
  });
  for (int m = 0; m < total; ++m) {
    EXPECT_EQ(reports[m].second, strprintf("资金维度：行业筹码计算中（%d/%d 池）", m + 1, total));
    EXPECT_EQ(reports[m].first, chipProgressPercent(m, total));
  }
}

TEST_F(ChipUpdate, RunsAgainToTheSameBytesAndKeepsTablesOfSkippedPools) {
  refreshPools();
  std::vector<json> list = chart::loadSectorPoolList(root_);
  ASSERT_TRUE(updateChipData(hq_, ChipSources{list, {}}));
  const auto first = fundDataFiles();
  ASSERT_TRUE(updateChipData(hq_, ChipSources{list, {}}));
  EXPECT_EQ(fundDataFiles(), first);

  // Given a folder for them, the tables replaced are moved there whole
  // instead of being removed, and the folder is left as before.
  ChipSources aside{list, {}};
  aside.replacedAside = root_ / "aside";
  ASSERT_TRUE(updateChipData(hq_, aside));
  EXPECT_EQ(fundDataFiles(), first);
  std::size_t setAside = 0;
  for (const auto& e : fs::directory_iterator(root_ / "aside")) {
    const std::string bytes = *readFile(e.path());
    EXPECT_TRUE(std::any_of(first.begin(), first.end(), [&](const auto& f) { return f.second == bytes; }))
        << e.path();
    ++setAside;
  }
  EXPECT_EQ(setAside, tableCount());

  // A pool that cannot be computed now keeps the table it has.
  const std::string skipped = list[0]["name"];
  list[0]["code"] = "889999";
  ASSERT_TRUE(updateChipData(hq_, ChipSources{list, {}}));
  EXPECT_EQ(fundDataFiles(), first);
  EXPECT_GT(table(skipped).size(), 1u);
}

// With a go-ahead to wait for, the pools are computed (and the stock files
// let go) and their tables written aside, but nothing takes their place,
// nor the list files', until it comes; refused, the step leaves the folder
// as it found it.
TEST_F(ChipUpdate, TablesWaitForTheGoAheadAndARefusalLeavesEveryFileAsItWas) {
  refreshPools();
  const std::vector<json> list = chart::loadSectorPoolList(root_);
  ASSERT_TRUE(updateChipData(hq_, ChipSources{list, {}}));
  const fs::path folder = fundDataFolder(hq_);
  // A table written aside shows as a file that is not a container; waits
  // for one, for at most a minute of a busy machine.
  auto someTableAside = [&] {
    for (int i = 0; i < 6000; ++i) {
      for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() != ".dat") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  const auto tables = fundDataFiles();
  ASSERT_EQ(tables.size(), list.size());
  // An ETF list short of its last line, which the list check puts right.
  const fs::path etfList = hq_ / "etf" / "etflist.csv";
  const std::string etfs = *readFile(etfList);
  const std::string stale = etfs.substr(0, etfs.rfind('\n', etfs.size() - 2) + 1);
  ASSERT_LT(stale.size(), etfs.size());

  for (const bool go : {false, true}) {
    SCOPED_TRACE(go ? "given" : "refused");
    if (go) {
      // Taken away first, so that a table put in place too early shows.
      for (const auto& [name, bytes] : tables) fs::remove(folder / name);
    }
    ASSERT_TRUE(writeFileAtomic(etfList, stale));
    std::promise<bool> mayWrite;
    std::promise<void> readingDone;
    std::atomic<int> doneReadingCalls{0};
    ChipSources sources{list, {}};
    sources.mayWrite = mayWrite.get_future().share();
    // Once every pool is computed the stock files are let go, before the
    // tables can take their places.
    data::QuotesLease lease([&] {
      if (doneReadingCalls++ == 0) readingDone.set_value();
    });
    auto run = std::async(std::launch::async, [&] { return updateChipData(hq_, sources, std::move(lease)); });
    // No early way out from here on: the step waits for its answer.
    EXPECT_TRUE(someTableAside());
    EXPECT_EQ(readingDone.get_future().wait_for(std::chrono::minutes(1)), std::future_status::ready);
    EXPECT_EQ(tableCount(), go ? 0u : tables.size());
    EXPECT_TRUE(*readFile(etfList) == stale);
    mayWrite.set_value(go);
    const Status st = run.get();
    EXPECT_EQ(doneReadingCalls.load(), 1);
    if (go) {
      ASSERT_TRUE(st) << st.error().message;
      EXPECT_TRUE(fundDataFiles() == tables);  // the same bytes as without the wait
      EXPECT_TRUE(*readFile(etfList) == etfs);  // the list files were made sure of
    } else {
      EXPECT_FALSE(st);
      EXPECT_TRUE(fundDataFiles() == tables);  // nothing left aside either
      EXPECT_TRUE(*readFile(etfList) == stale);
    }
  }

  // Without its folder the step makes nothing before the go-ahead, not even
  // the folder.
  fs::remove_all(folder);
  std::promise<bool> refusal;
  ChipSources sources{list, {}};
  sources.mayWrite = refusal.get_future().share();
  refusal.set_value(false);
  EXPECT_FALSE(updateChipData(hq_, sources));
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(ChipUpdate, APoolNamedTwiceIsOnePoolOverTheIndexesOfBoth) {
  refreshPools();
  const std::vector<json> list = chart::loadSectorPoolList(root_);
  std::vector<json> singles;
  for (const json& e : list)
    if (!e["code"].get<std::string>().starts_with(kMergedPoolPrefix)) singles.push_back(e);
  ASSERT_GE(singles.size(), 2u);
  const std::string name = singles[0]["name"];

  ASSERT_TRUE(updateChipData(hq_, ChipSources{{singles[0]}, {}}));
  const CsvTable alone = table(name);
  ASSERT_GT(alone.size(), 1u);
  EXPECT_NE(alone[1][4], "1000.00");

  // The same name again with another sector's index: one table, over the
  // composite of both indexes.
  json again = singles[0];
  again["code"] = singles[1]["code"];
  ASSERT_TRUE(updateChipData(hq_, ChipSources{{singles[0], again, singles[0]}, {}}));
  const CsvTable both = table(name);
  EXPECT_EQ(tableCount(), 1u);
  ASSERT_EQ(both.size(), alone.size());
  EXPECT_EQ(both[1][4], "1000.00");
  EXPECT_EQ(both[1][6], alone[1][6]);  // the same members
  EXPECT_GT(*parseDouble(both[1][5]), *parseDouble(alone[1][5]));  // both indexes' amounts
}

TEST_F(ChipUpdate, AMergedPoolLeavesOutASectorTheSectorListDoesNotName) {
  refreshPools();
  const std::vector<json> list = chart::loadSectorPoolList(root_);
  auto mapping = factor::LoadSectorCategoryMapping();
  ASSERT_TRUE(mapping);
  const fs::path sectorList = hq_ / "sector" / "sectorlist.csv";
  const std::string listText = *readFile(sectorList);
  // A merged pool with two sectors or more in the sector list.
  std::string pool, dropped;
  for (const json& e : list) {
    if (!e["code"].get<std::string>().starts_with(kMergedPoolPrefix)) continue;
    std::vector<std::string> sectors;
    for (const auto& [sector, category] : *mapping)
      if (category == e["name"] && contains(listText, ",\"" + sector + "\",")) sectors.push_back(sector);
    if (sectors.size() >= 2) {
      pool = e["name"];
      dropped = sectors.front();
      break;
    }
  }
  ASSERT_FALSE(pool.empty());
  const json entry = {{"name", pool}, {"code", std::string(kMergedPoolPrefix) + pool}};
  ASSERT_TRUE(updateChipData(hq_, ChipSources{{entry}, {}}));
  const CsvTable all = table(pool);

  std::string without;
  for (const std::string& line : split(listText, '\n'))
    if (!line.empty() && !contains(line, ",\"" + dropped + "\",")) without += line + "\n";
  ASSERT_TRUE(writeFileAtomic(sectorList, without));
  ASSERT_TRUE(updateChipData(hq_, ChipSources{{entry}, {}}));
  const CsvTable fewer = table(pool);
  ASSERT_EQ(fewer.size(), all.size());
  EXPECT_EQ(fewer[1][4], "1000.00");
  EXPECT_LT(*parseDouble(fewer[1][5]), *parseDouble(all[1][5]));  // one index's amount less
  EXPECT_EQ(fewer[1][6], all[1][6]);                              // the same members
}

TEST_F(ChipUpdate, InputsThatCannotBeLoadedFailTheStep) {
  const json pool = {{"name", "半导体"}, {"code", "881319"}};
  // No pools built yet: the member tables are missing.
  auto noPools = updateChipData(hq_, ChipSources{{pool}, {}});
  ASSERT_FALSE(noPools);
  EXPECT_TRUE(noPools.error().message.starts_with("读取行业池清单失败")) << noPools.error().message;

  refreshPools();
  json unnamed = json::object();
  unnamed["name"] = "";
  auto empty = updateChipData(hq_, ChipSources{std::vector<json>{unnamed, json::array()}, {}});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "行业池清单为空");

  auto unknown = updateChipData(hq_, ChipSources{{json{{"name", "不存在的池"}, {"code", "881319"}}}, {}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "全部行业池筹码计算失败");
  EXPECT_EQ(tableCount(), 0u);

  // A stock list without a stock: nothing is written.
  const std::vector<json> list = chart::loadSectorPoolList(root_);
  const std::string stocks = *readFile(hq_ / "stock" / "stocklist.csv");
  ASSERT_TRUE(writeFileAtomic(hq_ / "stock" / "stocklist.csv", "代码,名称,细分行业,流通股(亿),总股本(亿),上市日期\n"));
  auto noStocks = updateChipData(hq_, ChipSources{list, {}});
  ASSERT_FALSE(noStocks);
  EXPECT_EQ(noStocks.error().message, "读取stocklist.csv失败或数据为空");
  EXPECT_EQ(tableCount(), 0u);
  ASSERT_TRUE(writeFileAtomic(hq_ / "stock" / "stocklist.csv", stocks));

  // The list files cannot be made sure of: nothing is written, though the
  // stock list itself could be read.
  fs::remove(hq_ / "index" / "indexlist.csv");
  fs::remove_all(hq_ / "index" / "daily");
  auto noLists = updateChipData(hq_, ChipSources{list, {}});
  ASSERT_FALSE(noLists);
  EXPECT_EQ(noLists.error().message, "指数清单缺失且无法自动生成（index/daily 无行情文件）");
  EXPECT_EQ(tableCount(), 0u);
}

TEST_F(ChipUpdate, AMissingSectorListIsWrittenBeforeTheCompositesNeedIt) {
  refreshPools();
  const std::vector<json> list = chart::loadSectorPoolList(root_);
  ASSERT_TRUE(fs::remove(hq_ / "sector" / "sectorlist.csv"));
  ASSERT_TRUE(updateChipData(hq_, ChipSources{list, {}}));
  EXPECT_TRUE(fs::exists(hq_ / "sector" / "sectorlist.csv"));
  EXPECT_EQ(tableCount(), list.size());  // the merged pools found their sectors' codes
}

TEST_F(ChipUpdate, AFullComputationThatBuildsItsOwnPoolsWritesTheChipTables) {
  // No pool refresh first: the run builds its pools into the served folder
  // only, and the chip step must read them there.
  std::vector<json> records;
  // An import starting meanwhile has its callback in the progress slot; the
  // computation's chip step reports on its own path, never into it.
  std::atomic<int> importerReports{0};
  setFundProgressHook([&](int, std::string_view) { ++importerReports; });
  engine::EngineHooks hooks;
  hooks.updateChipData = chipStep(chart::loadSectorPoolList);
  hooks.observer = [&](const json& r) { records.push_back(r); };
  engine::ComputeEngine engine(clock_, hooks);
  ASSERT_TRUE(engine::ensureSourceDirs(source_));
  (void)engine::syncDisplayToSource(source_);
  engine.RunFull(hq_, source_);
  const json done = engine.Status();
  ASSERT_EQ(done["step"], "done") << done.dump();
  EXPECT_TRUE(done["warnings"].is_null()) << done.dump();
  EXPECT_EQ(tableCount(), static_cast<std::size_t>(done["pools_count"].get<int>()));
  EXPECT_FALSE(fs::exists(hq_ / "sector" / "pool" / "sector_top_pools.dat"));
  EXPECT_EQ(importerReports.load(), 0);
}

TEST_F(ChipUpdate, TheEngineStepReportsToTheCallbackItIsGiven) {
  refreshPools();
  std::atomic<int> slotReports{0};
  setFundProgressHook([&](int, std::string_view) { ++slotReports; });
  std::mutex mu;
  std::vector<int> percents;
  const auto step = chipStep(chart::loadSectorPoolList);
  engine::ChipStepInputs run;
  run.quoteRoot = hq_;
  run.poolDir = hq_ / "sector" / "pool";
  run.progress = [&](int percent, std::string_view) {
    std::lock_guard lock(mu);
    percents.push_back(percent);
  };
  ASSERT_TRUE(step(std::move(run)));
  EXPECT_EQ(percents.size(), chart::loadSectorPoolList(root_).size());
  EXPECT_EQ(slotReports.load(), 0);
}

}  // namespace
}  // namespace lv::funddata
