/*
 * Checks the background run as a caller sees it: when a start is taken or refused, what the state
 * reports afterwards, which markers and tables are gone, and the exact text of the failure log.
 * Most tests put a small lambda in place of the real work, so nothing is fetched and the test
 * decides when a run ends and how. The work runs on a thread of its own, so a test waits for idle
 * before it reads files or the log. Each fixture has its own scratch folder and a fixed clock,
 * which lets whole log records be compared as text.
 */
#include "app/funddata/fund_sync.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/funddata/fund_progress.h"
#include "app/funddata/fund_store.h"
#include "common/file.h"
#include "common/strings.h"
#include "core/dataobfuscator/pool_store.h"
#include "support/scratch_dir.h"

namespace lv::funddata {
namespace {

// Holds the runs that wait on it until it is opened.
class Latch {
 public:
  // The predicate covers both orders: a run that arrives after open() passes straight through, and
  // a spurious wake-up goes back to sleep.
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return open_; });
  }
  // The flag is set under the lock and stays set, so a waiter can't miss the change between
  // testing it and going to sleep. There is no way to close the latch again.
  void open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Gives every test an empty fund folder below a scratch quote root. The paths are built in SetUp,
// not in the member initialisers, because folder_ depends on hq_.
class FundSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hq_ = base_ / "hqdata";
    folder_ = fundDataFolder(hq_);
    ASSERT_TRUE(makeDirs(folder_));
  }
  // The progress slot is shared by the whole process, so a callback left behind by a failed test
  // would reach the next one.
  void TearDown() override {
    setFundProgressHook({});
  }

  // Pools 银行 and 证券 in the quote root's pool folder, one member each.
  void writePools() {
    const fs::path dir = hq_ / "sector" / "pool";
    // The loader in margin.cpp takes the pool name from field 2 and the member file from field 7,
    // and passes over records with fewer than eight fields. A column moved here would leave no
    // pools.
    CsvTable list{{"rank", "code", "name", "total_turnover", "avg_turnover", "stock_count", "type", "file"},
                  {"1", "881001", "银行", "1", "1", "1", "original", "pool_1"},
                  {"2", "881002", "证券", "1", "1", "1", "original", "pool_2"}};
    ASSERT_TRUE(obf::writeEncryptedPoolFile(dir, "sector_top_pools", list));
    // The member heading "code" is read like any other record and drops out only because it is
    // shorter than six characters.
    ASSERT_TRUE(obf::writeEncryptedPoolFile(dir, "pool_1", {{"code", "name"}, {"600000", "a"}}));
    ASSERT_TRUE(obf::writeEncryptedPoolFile(dir, "pool_2", {{"code", "name"}, {"600030", "b"}}));
  }
  fs::path sectorTable(const std::string& pool) const { return folder_ / ("margin_sector_" + pool + ".csv"); }
  void writeSector(const std::string& pool, const std::vector<double>& balances) {
    std::vector<marginDayRow> rows;
    for (std::size_t i = 0; i < balances.size(); ++i) {
      marginDayRow r;
      // Index 0 becomes 20240102, index 1 becomes 20240103. The dates rise as a stored table needs
      // and stay within January for up to 30 balances.
      r.Date = strprintf("202401%02zu", i + 2);
      r.Rzye = balances[i];
      rows.push_back(r);
    }
    ASSERT_TRUE(writeMarginCSV(sectorTable(pool), rows));
  }
  void writeMarkers() {
    for (auto m : {kMarginDoneMarker, kMarginSectorDoneMarker, kEtfDoneMarker})
      ASSERT_TRUE(writeDoneMarker(folder_, m, "20240105"));
  }
  // A log that was never written reads as empty text, so comparing with "" also covers the case of
  // no file.
  std::string log() const { return readFile(base_ / "logs" / "fund_sync.log").value_or(""); }

  FixedClock clock_{LocalTime{Date{2026, 12, 18}, 16, 5, 9, 42}};
  ScratchDir base_{"fund_sync"};
  fs::path hq_, folder_;
};

TEST_F(FundSyncTest, ASecondStartWhileOneRunsIsSkippedAndTheFirstGoesOn) {
  // Latch and counter are declared before the FundSync, so they are destroyed after it. Its
  // destructor waits for the running task, which still uses both by reference.
  Latch latch;
  std::atomic<int> runs{0};
  FundSync sync(clock_, {}, [&](const fs::path& root, const std::string& allow, const FundFetchEnv&) -> Status {
    EXPECT_EQ(root, hq_);
    EXPECT_EQ(allow, "20261218");
    ++runs;
    latch.wait();
    return ok();
  });
  EXPECT_EQ(sync.statusJson(), (json{{"running", false}, {"last_success", false}, {"last_full", false}, {"last_error", ""}}));

  const auto first = sync.startFundBgSync(hq_, "20261218");
  EXPECT_TRUE(first.started);
  EXPECT_TRUE(first.full) << "no done marker yet";
  EXPECT_TRUE(sync.fundBgIsRunning());
  const auto second = sync.startFundBgSync(hq_, "20261218");
  EXPECT_FALSE(second.started);
  EXPECT_FALSE(second.full);
  EXPECT_TRUE(sync.fundBgIsRunning());
  // The latch is still shut, so the run can't end within the bound, however slow or fast the
  // machine is.
  EXPECT_FALSE(sync.waitIdleFor(std::chrono::milliseconds(50)));

  latch.open();
  sync.waitIdle();
  // One run, not two: the refused start was dropped and not queued behind the first.
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(sync.statusJson(), (json{{"running", false}, {"last_success", true}, {"last_full", true}, {"last_error", ""}}));
  EXPECT_EQ(log(), "") << "a run without error writes no record";

  // Once idle, the next start runs again.
  EXPECT_TRUE(sync.startFundBgSync(hq_, "20261218").started);
  // The latch stayed open, so this second run ends without further help.
  sync.waitIdle();
  EXPECT_EQ(runs.load(), 2);
}

TEST_F(FundSyncTest, TheFullFlagFollowsTheMarkersAndTheSectorMarginTables) {
  struct Case {
    const char* name;
    bool markers;
    std::vector<double> bank, broker;  // empty: no table
    bool full;
    bool dropped;  // the all-zero rule removed tables and margin markers
  };
  const Case cases[] = {
      {"no done markers", false, {1, 2}, {3}, true, false},
      {"markers and only zero balances", true, {0, 0}, {0}, true, true},
      {"markers and no sector table", true, {}, {}, false, false},
      {"markers and one balance", true, {0, 0}, {0, 5}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from nothing; otherwise markers and tables of the case before would decide
    // the flag.
    fs::remove_all(base_);
    ASSERT_TRUE(makeDirs(folder_));
    writePools();
    if (c.markers) writeMarkers();
    if (!c.bank.empty()) writeSector("银行", c.bank);
    if (!c.broker.empty()) writeSector("证券", c.broker);
    // Asked before the start, because the start of a run may remove the very tables and markers
    // the answer rests on.
    EXPECT_EQ(fundBgFullPending(hq_), c.full);

    // The work does nothing, so whatever is missing afterwards was removed by FundSync itself and
    // not by updateFundData.
    FundSync sync(clock_, {}, [](const fs::path&, const std::string&, const FundFetchEnv&) { return ok(); });
    const auto start = sync.startFundBgSync(hq_, "");
    sync.waitIdle();
    EXPECT_TRUE(start.started);
    EXPECT_EQ(start.full, c.full);
    EXPECT_EQ(sync.fundBgLastResult().full, c.full);
    EXPECT_EQ(doneMarkerExists(folder_, kMarginDoneMarker), c.markers && !c.dropped);
    EXPECT_EQ(doneMarkerExists(folder_, kMarginSectorDoneMarker), c.markers && !c.dropped);
    // The all-zero rule concerns margin only: the ETF marker stands even in the case that loses
    // both margin markers.
    EXPECT_EQ(doneMarkerExists(folder_, kEtfDoneMarker), c.markers);
    if (!c.bank.empty()) {
      // A dropped table is gone whole, so its pool is back-filled like a new one.
      EXPECT_EQ(fs::exists(fundDataDatPath(sectorTable("银行"))), !c.dropped);
      // The table lives under the path fundDataDatPath gives; the plain path is only its name and
      // never exists on disk.
      EXPECT_FALSE(fs::exists(sectorTable("银行")));
    }
  }
}

TEST_F(FundSyncTest, AFailedRunKeepsItsErrorAndLogsTheFirst200Diagnostics) {
  std::atomic<int> run{0};
  FundSync sync(clock_, {}, [&](const fs::path&, const std::string&, const FundFetchEnv& env) -> Status {
    const int n = ++run;
    // The first run reports 250 lines, more than the record keeps, and the second just one. The
    // run number in the text shows which run a line came from.
    for (int i = 0; i < (n == 1 ? 250 : 1); ++i) env.report(strprintf("两融日线 %d-%03d 抓取失败：HTTP 500", n, i));
    return fail("资金数据更新失败（两融:两融抓取失败）");
  });
  ASSERT_TRUE(sync.startFundBgSync(hq_, "20261218").started);
  sync.waitIdle();
  EXPECT_FALSE(sync.fundBgIsRunning());
  EXPECT_EQ(sync.fundBgLastError(), "后台抓取未完成：资金数据更新失败（两融:两融抓取失败）");
  EXPECT_FALSE(sync.fundBgLastResult().success);
  EXPECT_TRUE(sync.fundBgLastResult().full);

  std::vector<std::string> details;
  for (int i = 0; i < 200; ++i) details.push_back(strprintf("两融日线 1-%03d 抓取失败：HTTP 500", i));
  EXPECT_EQ(log(),
            "时间：2026-12-18 16:05:09.042\n"
            "阶段：抓取失败\n"
            "轮次：全量（allowDate=20261218）\n"
            "错误：资金数据更新失败（两融:两融抓取失败）\n"
            "明细：" + join(details, "；") + "\n"
            "完成标记：两融完成标记=缺失，ETF完成标记=缺失\n"
            "影响视图：融资统计/行业融资对比图\n"
            "后续动作：未写完成标记，下次同步将全量重抓\n");

  // The next run starts with an empty list.
  ASSERT_TRUE(sync.startFundBgSync(hq_, "").started);
  sync.waitIdle();
  // The log is appended to, so only its end is compared. With an empty allowed date the round is
  // named without the bracketed date.
  EXPECT_TRUE(log().ends_with("轮次：全量\n错误：资金数据更新失败（两融:两融抓取失败）\n"
                              "明细：两融日线 2-000 抓取失败：HTTP 500\n"
                              "完成标记：两融完成标记=缺失，ETF完成标记=缺失\n"
                              "影响视图：融资统计/行业融资对比图\n"
                              "后续动作：未写完成标记，下次同步将全量重抓\n"))
      << log();
}

TEST_F(FundSyncTest, AWorkThatThrowsGivesThePanicRecordAndLeavesTheStateIdle) {
  FundSync sync(clock_, {}, [](const fs::path&, const std::string&, const FundFetchEnv&) -> Status {
    // An exception that left the thread's function would end the whole process, so that this test
    // goes on at all shows it was caught.
    throw std::runtime_error("boom");
  });
  // Only the ETF marker exists. The missing margin marker alone makes the run a full one, hence
  // last_full below.
  ASSERT_TRUE(writeDoneMarker(folder_, kEtfDoneMarker, "20240105"));
  ASSERT_TRUE(sync.startFundBgSync(hq_, "20240105").started);
  sync.waitIdle();
  EXPECT_FALSE(sync.fundBgIsRunning());
  EXPECT_EQ(sync.statusJson(), (json{{"running", false},
                                     {"last_success", false},
                                     {"last_full", true},
                                     {"last_error", "后台抓取未完成：后台协程异常退出（boom）"}}));
  EXPECT_EQ(log(),
            "时间：2026-12-18 16:05:09.042\n"
            "阶段：后台协程崩溃（panic）\n"
            "轮次：全量（allowDate=20240105）\n"
            "错误：panic: boom\n"
            "完成标记：两融完成标记=缺失，ETF完成标记=存在\n"
            "影响视图：资金类视图（错误串无法判定具体范围）\n"
            // The ETF marker stands, but there is no share table to go on from.
            "后续动作：未写两融完成标记，下次同步将全量重抓两融数据；ETF份额表为空或无法解码，下次同步将全量重抓ETF份额\n");
  // It can run again.
  EXPECT_TRUE(sync.startFundBgSync(hq_, "").started);
  sync.waitIdle();
}

TEST_F(FundSyncTest, TheImportersStarterHandsOverTheProgressOnlyForTheStart) {
  Latch latch;
  std::atomic<int> runs{0};
  FundSync sync(clock_, {}, [&](const fs::path&, const std::string&, const FundFetchEnv&) -> Status {
    ++runs;
    latch.wait();
    return ok();
  });
  auto start = fundSyncStarter(sync);
  std::atomic<int> reports{0};
  const engine::FundProgress progress = [&](int, std::string_view) { ++reports; };

  EXPECT_TRUE(start(hq_, "20261218", progress).started);
  // The first run is still held by the latch here, so the slot is emptied by the return of the
  // start and not by the end of the run.
  EXPECT_EQ(fundProgressHook(), nullptr) << "emptied as soon as the start returned";
  EXPECT_FALSE(start(hq_, "20261218", progress).started) << "one runs";
  EXPECT_EQ(fundProgressHook(), nullptr);
  latch.open();
  sync.waitIdle();

  ASSERT_EQ(setenv(std::string(kDisableFundSyncEnv).c_str(), "1", 1), 0);
  // Nothing is running any more, so only the environment variable can be the reason for this
  // refusal.
  const auto off = start(hq_, "20261218", progress);
  // Removed before the checks, so the variable can't keep later tests in this process from
  // starting runs.
  unsetenv(std::string(kDisableFundSyncEnv).c_str());
  EXPECT_FALSE(off.started);
  EXPECT_FALSE(off.full);
  EXPECT_FALSE(sync.fundBgIsRunning());
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(reports.load(), 0);
}

TEST_F(FundSyncTest, ARunWithoutAnEndDateFailsAndWritesNoMarker) {
  // No allowed date and no local index quotes.
  auto st = updateFundData(hq_, "");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "无本地最新交易日");
  EXPECT_FALSE(fundMarkerState(hq_).margin);
  EXPECT_FALSE(fundMarkerState(hq_).etf);

  fs::remove_all(folder_);
  // A plain file now takes the folder's place, so the folder can't be created. The end date is
  // given this time, which gets the run past the first error.
  ASSERT_TRUE(writeFileAtomic(folder_, "not a folder"));
  st = updateFundData(hq_, "20240105");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message.starts_with("funddata 目录创建失败: ")) << st.error().message;
}

// Works on records in memory alone, so it needs neither the fixture nor its folders.
TEST(FundSyncRecords, AllZeroLooksOnlyAtBalancesThatReadAsNumbers) {
  struct Case {
    const char* name;
    CsvTable records;
    bool allZero;
  };
  const Case cases[] = {
      {"header only", {{"日期", "融资余额"}}, true},
      {"zeros", {{"日期", "融资余额"}, {"20240102", "0"}, {"20240103", " 0.00 "}}, true},
      {"a balance", {{"日期", "融资余额"}, {"20240102", "0"}, {"20240103", " 12 "}}, false},
      {"a negative balance", {{"日期", "融资余额"}, {"20240102", "-1"}}, false},
      {"texts and short records are passed over", {{"日期", "融资余额"}, {"20240102", "n/a"}, {"20240103"}}, true},
      {"the header is never read", {{"日期", "7"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(allZeroInRecords(c.records), c.allZero);
  }
}

}  // namespace
}  // namespace lv::funddata
