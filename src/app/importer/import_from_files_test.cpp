#include "app/importer/import_from_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "core/catalog/catalog.h"
#include "app/importer/day_format.h"
#include "app/importer/day_import.h"
#include "app/importer/quote_file.h"
#include "common/file.h"
#include "common/log.h"
#include "support/scratch_dir.h"

namespace lv::importer {
namespace {

using importer::DayRecord;
using importer::ImportStatusRecord;
using importer::TdxImportStatus;

constexpr const char* kStockHeader = "代码,名称,细分行业,流通股(亿),总股本(亿),上市日期\n";

// Trading days of the fixture: 2 to 5 January 2024.
const int kDays[] = {20240102, 20240103, 20240104, 20240105};

class ImportFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hq_ = root_ / "hqdata";
    vipdoc_ = root_ / "vipdoc";
    ASSERT_TRUE(makeDirs(hq_));
    oldSink_ = setProgressSink({});
  }
  void TearDown() override {
    setProgressSink(oldSink_);
  }

  void putDay(std::string_view kind, std::string_view code, int priceBase) {
    std::string bytes;
    for (int i = 0; i < 4; ++i) {
      const int p = priceBase + i;
      importer::appendDayRecord(bytes, DayRecord{kDays[i], p, p + 10, p - 10, p + 5, 1.0e8f * static_cast<float>(i + 1),
                                                 1000 + i, 0});
    }
    const fs::path path = importer::fileDailyPath(vipdoc_, kind, code);
    ASSERT_TRUE(makeDirs(path.parent_path()));
    ASSERT_TRUE(appendFile(path, bytes));
  }
  // Day files for every built-in code and for the stocks given; the stock list
  // names them.
  void makeTerminal(const std::vector<std::string>& stocks) {
    for (const auto& code : catalog::builtinIndexCodes()) putDay("index", code, 300000);
    for (const auto& code : catalog::builtinSectorCodes()) putDay("sector", code, 100000);
    for (const auto& code : catalog::builtinEtfCodes()) putDay("etf", code, 1500);
    std::string list = kStockHeader;
    for (const auto& code : stocks) {
      putDay("stock", code, 1000);
      list += code + ",股票" + code + ",银行,10.00,12.00,20000101\n";
    }
    putStockList(list);
  }
  void putStockList(const std::string& text) {
    ASSERT_TRUE(makeDirs(hq_ / "stock"));
    ASSERT_TRUE(writeFileAtomic(hq_ / "stock" / "stocklist.csv", text));
  }

  // Runs the import at `hour` o'clock on 5 January 2024, with the pools taken
  // as ready unless `hooks` says otherwise; returns the records it published.
  std::vector<ImportStatusRecord> run(int hour, FileImportHooks hooks = {}) {
    clock_.set(LocalTime{{2024, 1, 5}, hour, 0, 0});
    std::vector<ImportStatusRecord> seen;
    hooks.onStatus = [&](const ImportStatusRecord& r) { seen.push_back(r); };
    if (!hooks.sectorPoolsReady) hooks.sectorPoolsReady = [](const fs::path&) { return true; };
    report_ = ImportFromFiles(engine_, status_, hq_, vipdoc_, clock_, hooks);
    return seen;
  }

  static std::string lastDate(const fs::path& p) { return importer::tdxFileLastDate(p); }

  ScratchDir root_{"lv_import_files"};
  fs::path hq_;
  fs::path vipdoc_;
  ProgressSink oldSink_;
  FixedClock clock_{LocalTime{{2024, 1, 5}, 17, 0, 0}};
  engine::ComputeEngine engine_{clock_};
  TdxImportStatus status_{clock_};
  importer::TdxImportReport report_;
};

std::vector<std::string> stepsOf(const std::vector<ImportStatusRecord>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.step + " " + std::to_string(r.percent));
  return out;
}

TEST_F(ImportFilesTest, ImportsEveryCategoryInStepsAndLeavesTodayUntil1600) {
  makeTerminal({"600000", "000001", "300750"});
  // One stock's day file is cut short; it is listed and the import goes on.
  ASSERT_TRUE(appendFile(importer::fileDailyPath(vipdoc_, "stock", "300750"), "x"));

  std::string fundAllow = "-";
  FileImportHooks hooks;
  hooks.startFundBgSync = [&](const fs::path& quoteRoot, const std::string& allow, const FundProgress& progress) {
    EXPECT_EQ(quoteRoot, hq_);
    fundAllow = allow;
    progress(98, "资金维度：两融更新完成");
    return FundSyncStart{true, true};
  };

  // 10:00: today's bar may be a half-day bar and is left for later.
  auto seen = run(10, hooks);
  EXPECT_EQ(stepsOf(seen), (std::vector<std::string>{"index 3", "sector 15", "stock 30", "stock 46", "stock 63",
                                                      "stock 80", "etf 82", "lists 96", "funddata 97", "funddata 98",
                                                      "done 100"}));
  for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
    SCOPED_TRACE(seen[i].step);
    EXPECT_TRUE(seen[i].running);
    EXPECT_FALSE(seen[i].report);
  }
  EXPECT_EQ(seen[9].message, "同步行情包6");
  EXPECT_EQ(fundAllow, "20240104");

  const auto& done = seen.back();
  EXPECT_FALSE(done.running);
  EXPECT_EQ(done.message, "同步完成，本地最新交易日 20240104");
  ASSERT_TRUE(done.report);
  const auto& r = *done.report;
  EXPECT_FALSE(r.TQAvailable);
  EXPECT_EQ(r.IndexNew, 25 * 3);
  EXPECT_EQ(r.IndexFiles, 25);
  EXPECT_EQ(r.SectorNew, 128 * 3);
  EXPECT_EQ(r.SectorFiles, 128);
  EXPECT_EQ(r.StockNew, 2 * 3);
  EXPECT_EQ(r.StockFiles, 2);
  EXPECT_EQ(r.EtfNew, 116 * 3);
  EXPECT_EQ(r.EtfFiles, 116);
  EXPECT_EQ(r.Failed, (std::vector<std::string>{"300750(读文件失败)"}));
  EXPECT_TRUE(r.FundBgPending);
  EXPECT_TRUE(r.FundBgFull);
  EXPECT_EQ(r.LocalDate, "20240104");
  EXPECT_EQ(r.Message, done.message);
  EXPECT_EQ(status_.tdxStatus().step, "done");

  // The list files were written, and ETF prices kept their three decimals.
  EXPECT_TRUE(fileExists(hq_ / "index" / "indexlist.csv"));
  EXPECT_TRUE(fileExists(hq_ / "sector" / "sectorlist.csv"));
  EXPECT_TRUE(fileExists(hq_ / "etf" / "etflist.csv"));
  auto etf = readFile(importer::tdxDailyPath(hq_, "etf", "512880"));
  ASSERT_TRUE(etf);
  EXPECT_NE(etf->find("\n2024/01/02,1.500,1.510,1.490,1.505,1000,100000000.00\n"), std::string::npos) << *etf;

  // 17:00: the rest of today arrives, one row per file.
  run(17);
  EXPECT_EQ(report_.IndexNew, 25);
  EXPECT_EQ(report_.StockNew, 2);
  EXPECT_EQ(report_.EtfFiles, 116);
  EXPECT_EQ(report_.LocalDate, "20240105");
  EXPECT_FALSE(report_.FundBgFull);  // nothing started: the default start
  EXPECT_TRUE(report_.FundBgPending);
  EXPECT_EQ(lastDate(importer::tdxDailyPath(hq_, "stock", "600000")), "20240105");

  // Run again: nothing new anywhere.
  run(17);
  EXPECT_EQ(report_.IndexNew + report_.SectorNew + report_.StockNew + report_.EtfNew, 0);
  EXPECT_EQ(report_.IndexFiles + report_.SectorFiles + report_.StockFiles + report_.EtfFiles, 0);
  EXPECT_EQ(report_.Failed, (std::vector<std::string>{"300750(读文件失败)"}));
}

TEST_F(ImportFilesTest, StockListWithoutRowsStopsAfterSectors) {
  makeTerminal({});  // header only
  auto seen = run(17);
  EXPECT_EQ(stepsOf(seen), (std::vector<std::string>{"index 3", "sector 15", "stock 30", "stock_failed 0"}));
  const auto& last = seen.back();
  EXPECT_FALSE(last.running);
  EXPECT_EQ(last.message, "个股导入跳过：读取stocklist.csv失败或数据为空");
  ASSERT_TRUE(last.report);
  EXPECT_EQ(last.report->Message, last.message);
  EXPECT_EQ(last.report->IndexFiles, 25);
  EXPECT_FALSE(last.report->FundBgPending);
  // What came before stays; the ETF step never ran.
  EXPECT_EQ(lastDate(importer::tdxDailyPath(hq_, "index", "000300")), "20240105");
  EXPECT_FALSE(fs::exists(hq_ / "etf" / "daily"));
}

TEST_F(ImportFilesTest, MissingPoolsAreRefreshedBeforeTheFundStep) {
  makeTerminal({"600000", "000001", "600036"});
  std::vector<std::string> engineSteps;
  engine::EngineHooks engineHooks;
  engineHooks.observer = [&](const json& j) { engineSteps.push_back(j.value("step", "")); };
  engine_.setHooks(engineHooks);
  auto refreshed = [&] { return std::find(engineSteps.begin(), engineSteps.end(), "pools") != engineSteps.end(); };

  // The default check on a root that has never had pools.
  clock_.set(LocalTime{{2024, 1, 5}, 17, 0, 0});
  report_ = ImportFromFiles(engine_, status_, hq_, vipdoc_, clock_);
  EXPECT_TRUE(refreshed());
  EXPECT_FALSE(engine_.Running());
  EXPECT_EQ(status_.tdxStatus().step, "done");
  EXPECT_TRUE(report_.FundBgPending);
  EXPECT_FALSE(report_.FundBgFull);

  // The check is asked about the quote root.
  engineSteps.clear();
  fs::path asked;
  FileImportHooks hooks;
  hooks.sectorPoolsReady = [&](const fs::path& quoteRoot) {
    asked = quoteRoot;
    return true;
  };
  run(17, hooks);
  EXPECT_EQ(asked, hq_);
  EXPECT_FALSE(refreshed());
}

TEST_F(ImportFilesTest, AProgressCallbackKeptPastTheStartReachesNothing) {
  // The background run may hold on to the callback and report long after the
  // import ended, from another thread: that must neither touch the import's
  // frame nor put its record back to running.
  makeTerminal({"600000"});
  FundProgress kept;
  FileImportHooks hooks;
  hooks.startFundBgSync = [&](const fs::path&, const std::string&, const FundProgress& progress) {
    kept = progress;
    progress(98, "资金维度：ETF份额更新完成，正在计算行业筹码…");
    return FundSyncStart{true, false};
  };
  auto seen = run(17, hooks);
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[seen.size() - 2].step + " " + std::to_string(seen[seen.size() - 2].percent), "funddata 98");
  ASSERT_EQ(seen.back().step, "done");
  const std::size_t published = seen.size();

  ASSERT_TRUE(kept);
  std::thread late([&] { kept(99, "资金维度：行业筹码计算中（1/1 池）"); });
  late.join();
  EXPECT_EQ(seen.size(), published);
  EXPECT_EQ(status_.tdxStatus().step, "done");
  EXPECT_FALSE(status_.tdxStatus().running);
}

}  // namespace
}  // namespace lv::importer
