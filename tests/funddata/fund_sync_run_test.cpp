// The background synchronisation against the fakes of all three services
// behind one address (as LANVUE_FUNDDATA_BASE sets them up) over a synthetic
// market with real pools: what a run leaves in the fund-data folder, the
// progress it reports, and what one failing service leaves behind.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "app/engine/compute_engine.h"
#include "app/funddata/fund_dates.h"
#include "app/funddata/fund_progress.h"
#include "app/funddata/fund_store.h"
#include "app/funddata/fund_sync.h"
#include "app/funddata/margin.h"
#include "app/importer/import_steps.h"
#include "common/file.h"
#include "common/log.h"
#include "common/strings.h"
#include "core/dataobfuscator/rfx1.h"
#include "fakes/fake_funddata.h"
#include "funddata/fund_test_support.h"
#include "mkmarket/market.h"
#include "support/scratch_dir.h"

namespace lv::funddata {
namespace {

using fakes::FakeFundData;
using fakes::FundService;

constexpr const char* kEnd = "20240301";

class FundSyncRunTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    oldSink_ = setProgressSink(nullptr);
    market_ = ScratchDir::forSuite("fund_sync_market");
    mkmarket::Options o = poolFundMarket(*market_, 5, Date{2024, 3, 1});
    o.hqdata = true;
    auto st = mkmarket::writeMarket(o);
    ASSERT_TRUE(st) << st.error().message;
    FixedClock clock(LocalTime{o.today, 17, 0, 0});
    engine::ComputeEngine engine(clock);
    auto pools = engine.RefreshPools(*market_ / "hqdata", *market_ / "source");
    ASSERT_TRUE(pools) << pools.error().message;
  }
  static void TearDownTestSuite() {
    market_.reset();
    setProgressSink(oldSink_);
  }

  void SetUp() override {
    fs::copy(*market_ / "hqdata", root_ / "hqdata", fs::copy_options::recursive);
    hq_ = root_ / "hqdata";
    folder_ = fundDataFolder(hq_);
    ASSERT_TRUE(fake_.loadMarket(*market_));
    auto endpoints = fundEndpointsAt(fake_.baseUrl());
    ASSERT_TRUE(endpoints) << endpoints.error().message;
    env_.endpoints = *endpoints;
    env_.sleep = [](std::chrono::milliseconds) {};
  }
  void TearDown() override {
    setFundProgressHook({});
    fake_.stop();
  }

  bool table(const std::string& plain) const { return fs::exists(fundDataDatPath(folder_ / plain)); }
  std::string marker(std::string_view name) const { return readFile(folder_ / name).value_or("(none)"); }
  std::string log() const { return readFile(root_ / "logs" / "fund_sync.log").value_or(""); }

  static ProgressSink oldSink_;
  static std::optional<ScratchDir> market_;
  ScratchDir root_{"fund_sync_run"};
  fs::path hq_, folder_;
  FakeFundData fake_;
  FundFetchEnv env_;
  FixedClock clock_{LocalTime{Date{2024, 3, 1}, 17, 30, 0, 5}};
};

ProgressSink FundSyncRunTest::oldSink_;
std::optional<ScratchDir> FundSyncRunTest::market_;

TEST_F(FundSyncRunTest, ARunFillsEveryTableWritesTheMarkersAndReportsProgress) {
  // An importer whose callback is still in the slot when the run reports.
  std::mutex mu;
  std::vector<std::pair<int, std::string>> reports;
  setFundProgressHook([&](int percent, std::string_view text) {
    std::lock_guard lock(mu);
    reports.emplace_back(percent, std::string(text));
  });
  FundSync sync(clock_, env_);
  const auto start = sync.startFundBgSync(hq_, kEnd);
  EXPECT_TRUE(start.started);
  EXPECT_TRUE(start.full);
  sync.waitIdle();
  ASSERT_EQ(sync.statusJson(), (json{{"running", false}, {"last_success", true}, {"last_full", true}, {"last_error", ""}}))
      << log();

  EXPECT_EQ(reports, (std::vector<std::pair<int, std::string>>{{97, "资金维度：两融更新完成，正在更新ETF份额…"},
                                                               {98, "资金维度：ETF份额更新完成，正在计算行业筹码…"}}));
  for (auto m : {kMarginDoneMarker, kMarginSectorDoneMarker, kEtfDoneMarker}) {
    SCOPED_TRACE(m);
    EXPECT_EQ(marker(m), std::string("completed ") + kEnd + "\n");
  }
  EXPECT_TRUE(table("margin_market.csv"));
  auto market = readMarginCSV(folder_ / kMarginMarketTable);
  ASSERT_TRUE(market) << market.error().message;
  ASSERT_FALSE(market->empty());
  EXPECT_EQ(market->back().Date, kEnd);
  auto pools = loadMarginSectorPools(hq_);
  ASSERT_TRUE(pools) << pools.error().message;
  for (const auto& p : *pools) {
    SCOPED_TRACE(p.Name);
    auto rows = readMarginCSV(*namedTablePath(folder_, kMarginSectorPrefix, p.Name));
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->size(), market->size());
  }
  EXPECT_FALSE(marginSectorOutputsAllZero(hq_));
  EXPECT_TRUE(table("etf_share.csv"));
  EXPECT_TRUE(table("etf_split_events.csv"));
  auto industries = etfListIndustry(hq_ / "etf" / "etflist.csv");
  ASSERT_TRUE(industries);
  for (const auto& [code, industry] : *industries) EXPECT_TRUE(table("etf_share_" + industry + ".csv")) << industry;
  EXPECT_EQ(log(), "");

  // The markers and the tables make the next run incremental: only the days
  // after the stored ones are asked for.
  const std::size_t asked = fake_.requestCount(FundService::margin);
  EXPECT_FALSE(sync.startFundBgSync(hq_, kEnd).full);
  sync.waitIdle();
  EXPECT_TRUE(sync.fundBgLastResult().success);
  EXPECT_LT(fake_.requestCount(FundService::margin) - asked, 5u);
}

// An overwritten container neither blocks later runs nor lets the record
// promise an incremental run: the table reads as empty, the record says the
// margin side starts again, and the next run that gets through rebuilds it.
TEST_F(FundSyncRunTest, AnUndecodableContainerReadsAsEmptyAndIsRebuiltByTheNextRun) {
  FundSync sync(clock_, env_);
  ASSERT_TRUE(sync.startFundBgSync(hq_, kEnd).started);
  sync.waitIdle();
  ASSERT_TRUE(sync.fundBgLastResult().success) << log();
  const fs::path market = folder_ / kMarginMarketTable;
  const std::size_t days = readMarginCSV(market)->size();
  ASSERT_TRUE(writeFileAtomic(fundDataDatPath(market), "garbage, not a container"));

  fake_.failService(FundService::margin, 500);
  ASSERT_TRUE(sync.startFundBgSync(hq_, kEnd).started);
  sync.waitIdle();
  EXPECT_FALSE(sync.fundBgLastResult().success);
  EXPECT_TRUE(log().ends_with("后续动作：两融表为空或无法解码，下次同步将全量重抓两融数据\n")) << log();

  fake_.failService(FundService::margin, 0);
  const std::size_t asked = fake_.requestCount(FundService::margin);
  ASSERT_TRUE(sync.startFundBgSync(hq_, kEnd).started);
  sync.waitIdle();
  EXPECT_TRUE(sync.fundBgLastResult().success) << sync.fundBgLastError();
  EXPECT_GE(fake_.requestCount(FundService::margin) - asked, days);
  auto rebuilt = readMarginCSV(market);
  ASSERT_TRUE(rebuilt) << rebuilt.error().message;
  EXPECT_EQ(rebuilt->size(), days);
  EXPECT_TRUE(obf::SimpleDecryptDAT(fundDataDatPath(market)));
}

// The margin service publishes stocks only: the sector indexes and funds of
// the terminal's folder have no record, so a day counts at most the stocks of
// the stock list.
TEST_F(FundSyncRunTest, TheFakeMarginServiceAnswersForStocksOnly) {
  auto listed = importer::loadStockList(hq_);
  ASSERT_TRUE(listed) << listed.error().message;
  std::set<std::string> stocks;
  for (const auto& r : *listed) stocks.insert(r.Scode);
  ASSERT_FALSE(stocks.empty());
  EXPECT_EQ(fake_.loaded().stocks, stocks.size());

  auto day = fetchMarginDay(std::stop_token{}, kEnd, env_);
  ASSERT_TRUE(day) << day.error().message;
  ASSERT_TRUE(day->has_value());
  const marginDayRow& row = **day;
  EXPECT_GT(row.Count, 0);
  EXPECT_LE(row.Count, static_cast<long long>(stocks.size()));
  EXPECT_EQ(static_cast<long long>(row.Stocks.size()), row.Count);
  for (const auto& s : row.Stocks) EXPECT_TRUE(stocks.contains(s.SCode)) << s.SCode;
}

TEST_F(FundSyncRunTest, OneFailingServiceLeavesTheOtherSidesMarkerAndARecordNamingItsViews) {
  const int weekdays = static_cast<int>(weekdayList("20240101", kEnd).size());
  struct Case {
    FundService failing;
    bool marginDone, etfDone;
    std::string lastError;
    bool whole;  // lastError is the whole text; the share side's names both exchanges after it
    std::string scope;
  };
  const Case cases[] = {
      {FundService::margin, false, true,
       strprintf("后台抓取未完成：资金数据更新失败（两融:两融抓取失败：%d 个交易日请求失败（东财源不可达或限流），"
                 "未写完成标记，下次同步将全量重抓）",
                 weekdays),
       true, "影响视图：融资统计/行业融资对比图\n后续动作：未写两融完成标记，下次同步将全量重抓两融数据\n"},
      {FundService::szse, true, false, "后台抓取未完成：资金数据更新失败（ETF份额:沪:<nil> 深:深市份额 ", false,
       "影响视图：行业ETF份额表/行业ETF净值数据表\n后续动作：未写ETF完成标记，下次同步将全量重抓ETF份额\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.failing));
    fs::remove_all(folder_);
    fs::remove_all(root_ / "logs");
    fake_.failService(FundService::margin, 0);
    fake_.failService(FundService::szse, 0);
    fake_.failService(c.failing, 500);

    FundSync sync(clock_, env_);
    ASSERT_TRUE(sync.startFundBgSync(hq_, kEnd).started);
    sync.waitIdle();
    EXPECT_FALSE(sync.fundBgLastResult().success);
    if (c.whole) EXPECT_EQ(sync.fundBgLastError(), c.lastError);
    else EXPECT_TRUE(sync.fundBgLastError().starts_with(c.lastError)) << sync.fundBgLastError();
    EXPECT_EQ(doneMarkerExists(folder_, kMarginDoneMarker), c.marginDone);
    EXPECT_EQ(doneMarkerExists(folder_, kEtfDoneMarker), c.etfDone);

    const std::string record = log();
    EXPECT_TRUE(record.starts_with("时间：2024-03-01 17:30:00.005\n阶段：抓取失败\n轮次：全量（allowDate=20240301）\n错误：" +
                                   sync.fundBgLastError().substr(std::string(kLastErrorPrefix).size()) + "\n明细："))
        << record;
    EXPECT_TRUE(contains(record, std::string("完成标记：两融完成标记=") + (c.marginDone ? "存在" : "缺失") +
                                     "，ETF完成标记=" + (c.etfDone ? "存在" : "缺失") + "\n"))
        << record;
    EXPECT_TRUE(record.ends_with(c.scope)) << record;
  }
}

// A link at logs/fund_sync.log to a file outside the data root: the failing
// run's record is lost and said so on the standard log, and the file the link
// points to keeps its bytes.
TEST_F(FundSyncRunTest, AFailingRunNeverWritesThroughALinkAtItsFailureLog) {
  const ScratchDir outside("fund_sync_outside");
  const fs::path target = outside / "notes.txt";
  const std::string notes = "someone else's notes\n";
  ASSERT_TRUE(writeFileAtomic(target, notes));
  const fs::path logPath = root_ / "logs" / "fund_sync.log";
  ASSERT_TRUE(makeDirs(logPath.parent_path()));
  fs::create_symlink(target, logPath);
  fake_.failService(FundService::margin, 500);

  FundSync sync(clock_, env_);
  testing::internal::CaptureStderr();
  const bool started = sync.startFundBgSync(hq_, kEnd).started;
  sync.waitIdle();
  const std::string told = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(started);
  EXPECT_FALSE(sync.fundBgLastResult().success);
  EXPECT_EQ(readFile(target).value_or("?"), notes);
  EXPECT_TRUE(fs::is_symlink(logPath));
  EXPECT_TRUE(contains(told, "资金同步失败记录未能写入日志: open " + logPath.string() + ": 不是普通文件")) << told;
}

}  // namespace
}  // namespace lv::funddata
