// The TQ import handing over to the process's fund synchronisation, the way
// the program wires them, against the fake terminal and the fakes of the
// market-data services over one synthetic market: the date the import
// allowed is where the run ends, the pools the import builds are the ones
// the sector margin tables follow, and the tables and markers of one run make
// the next import's run incremental.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/engine/compute_engine.h"
#include "app/importer/import_from_tdx.h"
#include "app/funddata/fund_env.h"
#include "app/funddata/fund_progress.h"
#include "app/funddata/fund_store.h"
#include "app/funddata/fund_sync.h"
#include "app/funddata/margin.h"
#include "app/importer/import_status.h"
#include "app/importer/tq_client.h"
#include "common/file.h"
#include "common/log.h"
#include "fakes/fake_funddata.h"
#include "fakes/fake_tq.h"
#include "funddata/fund_test_support.h"
#include "mkmarket/market.h"
#include "support/scratch_dir.h"

namespace lv::funddata {
namespace {

using fakes::FakeFundData;
using fakes::FakeTq;
using fakes::FundService;

class FundSyncImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldSink_ = setProgressSink(nullptr);
    market_ = base_ / "market";
    auto st = mkmarket::writeMarket(poolFundMarket(market_, 7, Date{2024, 3, 1}));
    ASSERT_TRUE(st) << st.error().message;
    hq_ = base_ / "root" / "hqdata";
    folder_ = fundDataFolder(hq_);
    ASSERT_TRUE(makeDirs(hq_ / "stock"));
    fs::copy_file(market_ / "stocklist.csv", hq_ / "stock" / "stocklist.csv");
    ASSERT_TRUE(tq_.loadMarket(market_, {.fiveMinDays = 2}));
    ASSERT_TRUE(fund_.loadMarket(market_));
    auto endpoints = fundEndpointsAt(fund_.baseUrl());
    ASSERT_TRUE(endpoints) << endpoints.error().message;
    env_.endpoints = *endpoints;
    env_.sleep = [](std::chrono::milliseconds) {};
  }
  void TearDown() override {
    setFundProgressHook({});
    tq_.stop();
    fund_.stop();
    setProgressSink(oldSink_);
  }

  struct Imported {
    importer::TdxImportReport report;
    std::vector<importer::ImportStatusRecord> records;
    importer::ImportStatusRecord status;  // the status object once the run has ended
  };
  // One import at `now` whose run is waited for.
  Imported importAt(FundSync& sync, const LocalTime& now) {
    FixedClock clock(now);
    engine::ComputeEngine engine(clock);
    importer::TdxImportStatus status(clock);
    Imported out;
    importer::FileImportHooks hooks;
    hooks.onStatus = [&](const importer::ImportStatusRecord& r) { out.records.push_back(r); };
    hooks.startFundBgSync = fundSyncStarter(sync);
    out.report = importer::ImportFromTdx(engine, status, hq_,
                                       importer::TqClient(importer::TqClientOptions{tq_.url(), std::chrono::seconds(20)}),
                                       clock, hooks);
    sync.waitIdle();
    out.status = status.tdxStatus();
    return out;
  }
  std::string marker(std::string_view name) const { return readFile(folder_ / name).value_or("(none)"); }
  std::string log() const { return readFile(base_ / "root" / "logs" / "fund_sync.log").value_or(""); }
  std::string lastMarginDate() const {
    auto rows = readMarginCSV(folder_ / kMarginMarketTable);
    return rows && !rows->empty() ? rows->back().Date : "(none)";
  }

  ProgressSink oldSink_;
  ScratchDir base_{"fund_sync_import"};
  fs::path market_, hq_, folder_;
  FakeTq tq_;
  FakeFundData fund_;
  FundFetchEnv env_;
};

TEST_F(FundSyncImportTest, TheImportsAllowedDateEndsItsRunAndTheNextImportRunsIncrementally) {
  FundSync sync(systemClock(), env_);
  const Date today{2024, 3, 1};  // the market's last trading day, a Friday

  // Before 16:00 the import allows up to the day before, and so does the run
  // it starts, though the services already have today.
  const Imported first = importAt(sync, LocalTime{today, 10, 0, 0});
  ASSERT_EQ(first.report.Failed, std::vector<std::string>{});
  EXPECT_TRUE(first.report.FundBgPending);
  EXPECT_TRUE(first.report.FundBgFull) << "an empty root has no done marker";
  EXPECT_EQ(sync.statusJson(), (json{{"running", false}, {"last_success", true}, {"last_full", true}, {"last_error", ""}}))
      << log();
  for (auto m : {kMarginDoneMarker, kMarginSectorDoneMarker, kEtfDoneMarker}) EXPECT_EQ(marker(m), "completed 20240229\n") << m;
  EXPECT_EQ(lastMarginDate(), "20240229");
  // The pools the import had to build first are the ones the sector tables follow.
  auto pools = loadMarginSectorPools(hq_);
  ASSERT_TRUE(pools) << pools.error().message;
  ASSERT_FALSE(pools->empty());
  for (const auto& p : *pools) {
    auto rows = readMarginCSV(*namedTablePath(folder_, kMarginSectorPrefix, p.Name));
    ASSERT_TRUE(rows) << p.Name;
    EXPECT_EQ(rows->empty() ? "" : rows->back().Date, "20240229") << p.Name;
  }
  EXPECT_FALSE(marginSectorOutputsAllZero(hq_));
  // Whatever the run reported went to the import only while it was starting:
  // the import's own record ends it and stays.
  ASSERT_FALSE(first.records.empty());
  EXPECT_EQ(first.records.back().step, "done");
  EXPECT_EQ(first.status.step, "done");
  EXPECT_FALSE(first.status.running);

  // After 16:00 today's bars are final; the next run takes only that day.
  const std::size_t asked = fund_.requestCount(FundService::margin);
  const Imported second = importAt(sync, LocalTime{today, 17, 0, 0});
  EXPECT_FALSE(second.report.FundBgFull);
  EXPECT_EQ(sync.statusJson(), (json{{"running", false}, {"last_success", true}, {"last_full", false}, {"last_error", ""}}))
      << log();
  for (auto m : {kMarginDoneMarker, kEtfDoneMarker}) EXPECT_EQ(marker(m), "completed 20240301\n") << m;
  EXPECT_EQ(lastMarginDate(), "20240301");
  EXPECT_LT(fund_.requestCount(FundService::margin) - asked, 5u);
  EXPECT_EQ(log(), "");
}

}  // namespace
}  // namespace lv::funddata
