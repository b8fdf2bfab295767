/*
 * Checks the status record from both sides: the exact JSON text it is served as, and who may start
 * an import. The JSON tests compare whole strings under a fixed clock, so key order, absent keys
 * and time stamps are all covered at once. The start tests go through claim, refusal, restore and
 * a failed end, then let eight threads race for one claim.
 */
#include "app/importer/import_status.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace lv::importer {
namespace {

std::string text(const ordered_json& j) { return encodeJson(j).value(); }

// The one-digit month, day and second make the expected stamp show its zero padding: 2024-01-05
// 12:30:05.
const LocalTime kNoon{{2024, 1, 5}, 12, 30, 5};

TEST(ImportStatus, IdleRecordBeforeAnyUpdate) {
  FixedClock clock(kNoon);
  TdxImportStatus status(clock);
  EXPECT_EQ(text(toJson(status.tdxStatus())), R"({"message":"","percent":0,"running":false,"step":"idle"})");
}

TEST(ImportStatus, RecordKeysAscendAndReportKeepsItsOrder) {
  FixedClock clock(kNoon);
  TdxImportStatus status(clock);
  status.tdxSetStatus(true, "index", 3, "同步行情包1");
  EXPECT_EQ(text(toJson(status.tdxStatus())), R"({"end_at":"","message":"同步行情包1","percent":3,"running":true,)"
                                              R"("start_at":"2024-01-05 12:30:05","step":"index"})");

  TdxImportReport report;
  report.TQAvailable = true;
  report.IndexNew = 10;
  report.IndexFiles = 2;
  report.StockNew = 7;
  report.FiveMinFiles = 1;
  report.Failed = {"000001", "600000(写盘失败)"};
  report.FundBgPending = true;
  report.Message = "同步完成，本地最新交易日 20240105";
  report.LocalDate = "20240105";
  // The status object reads this clock by reference, so the next update is stamped 15:00:00 and
  // the 12:30:05 of the first one is gone.
  clock.set({{2024, 1, 5}, 15, 0, 0});
  status.tdxSetStatus(false, "done", 100, report.Message, report);
  // The outer keys ascend, which puts report between percent and running, while the report starts
  // with tq_available. The raw strings need the j delimiter because the failed entry ending in a
  // bracket and a quote would close a plain one.
  EXPECT_EQ(text(toJson(status.tdxStatus())),
            R"j({"end_at":"","message":"同步完成，本地最新交易日 20240105","percent":100,"report":{)j"
            R"j("tq_available":true,"index_new":10,"index_files":2,"sector_new":0,"sector_files":0,)j"
            R"j("stock_new":7,"stock_files":0,"etf_new":0,"etf_files":0,"five_min_new":0,"five_min_files":1,)j"
            R"j("failed":["000001","600000(写盘失败)"],"fund_bg_pending":true,"fund_bg_full":false,)j"
            R"j("message":"同步完成，本地最新交易日 20240105","local_date":"20240105"},)j"
            R"j("running":false,"start_at":"2024-01-05 15:00:00","step":"done"})j");

  // The record holds its own copy of the report.
  report.Failed.push_back("later");
  EXPECT_EQ(status.tdxStatus().report->Failed.size(), 2u);
  // An update without a report drops the old one.
  status.tdxSetStatus(true, "sector", 15, "同步行情包2");
  EXPECT_FALSE(status.tdxStatus().report.has_value());
}

TEST(ImportStatus, EmptyFailedListIsAnArray) { EXPECT_EQ(toJson(TdxImportReport{})["failed"], ordered_json::array()); }

TEST(ImportStatus, BeginRefusesWhileAnImportRuns) {
  FixedClock clock(kNoon);
  TdxImportStatus status(clock);
  status.tdxSetStatus(false, "done", 100, "上次导入");

  auto first = status.tdxTryBeginImport("index", 0, "导入已启动");
  ASSERT_TRUE(first.started);
  EXPECT_EQ(first.record.step, "done");  // what it replaced
  EXPECT_TRUE(status.tdxStatus().running);

  auto second = status.tdxTryBeginImport("index", 0, "导入已启动");
  EXPECT_FALSE(second.started);
  EXPECT_TRUE(second.record.running);
  EXPECT_EQ(second.record.message, "导入已启动");

  // A start that found nothing to import puts the old record back.
  status.tdxRestoreStatus(first.record);
  EXPECT_EQ(status.tdxStatus().step, "done");
  // The restored record has running false, so the claim is free again; this start takes it.
  EXPECT_TRUE(status.tdxTryBeginImport("index", 0, "").started);
  // A failed stop frees the claim as a finished import does, since only the running flag is
  // checked.
  status.tdxSetStatus(false, "stock_failed", 0, "个股导入跳过：x");
  EXPECT_TRUE(status.tdxTryBeginImport("index", 0, "").started);
}

TEST(ImportStatus, OnlyOneOfManySimultaneousStartsGoesAhead) {
  TdxImportStatus status;
  std::atomic<int> started{0};
  // Holds the threads in a spin until all eight exist, so that their calls overlap as closely as
  // they can.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      if (status.tdxTryBeginImport("index", 0, "").started) ++started;
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  // Nothing clears the running flag here, so the count is one whichever thread comes first; a
  // check and a set under separate locks could let two through.
  EXPECT_EQ(started.load(), 1);
}

}  // namespace
}  // namespace lv::importer
