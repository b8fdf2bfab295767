// The built program, headless, pointed at the fakes of the market-data
// services with LANVUE_FUNDDATA_BASE: a day-file import through the page's
// routes ends by starting the fund-data synchronisation, the status route
// follows it from running to done, the fund-data tables are written, and a
// run against a failing service leaves its record in logs/fund_sync.log and
// its error in the status. While the run goes on, an update is not applied
// at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <string>
#include <thread>

#include "app/funddata/fund_env.h"
#include "app/funddata/fund_store.h"
#include "app/funddata/fund_sync.h"
#include "app/update/update_routes.h"
#include "common/file.h"
#include "common/json.h"
#include "common/log.h"
#include "common/strings.h"
#include "fakes/fake_funddata.h"
#include "funddata/fund_test_support.h"
#include "mkmarket/market.h"
#include "shell/child_process.h"
#include "shell/http_probe.h"
#include "support/scratch_dir.h"

namespace lv::funddata {
namespace {

using fakes::FakeFundData;
using fakes::FundService;
using shelltest::Child;

class FundSyncProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldSink_ = setProgressSink(nullptr);
    market_ = base_ / "market";
    auto st = mkmarket::writeMarket(poolFundMarket(market_, 3, systemClock().today()));
    ASSERT_TRUE(st) << st.error().message;
    root_ = base_ / "root";
    ASSERT_TRUE(makeDirs(root_ / "hqdata" / "stock"));
    fs::copy_file(market_ / "stocklist.csv", root_ / "hqdata" / "stock" / "stocklist.csv");
    ASSERT_TRUE(fake_.loadMarket(market_));
    // Margin requests wait until the test has seen the run going.
    fake_.setFault([this](const fakes::FakeHttpRequest& r) -> std::optional<fakes::FakeHttpReply> {
      if (r.path == fakes::kMarginReportPath) {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return released_; });
      }
      return std::nullopt;
    });
  }
  void TearDown() override {
    release();
    fake_.stop();
    setProgressSink(oldSink_);
  }
  void release() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
  }

  ProgressSink oldSink_;
  ScratchDir base_{"fund_sync_program"};
  fs::path market_, root_;
  FakeFundData fake_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
};

TEST_F(FundSyncProgramTest, AnImportThroughTheRoutesEndsInAFundSyncThatFillsTheTablesOrLogsItsFailure) {
  const std::uint16_t servicePort = shelltest::freePort();
  ASSERT_TRUE(writeFileAtomic(root_ / "client.ini", "[server]\nlocal_port = " + std::to_string(servicePort) +
                                                      "\n[update]\ncheck = off\n"));
  const std::uint16_t port = shelltest::freePort();
  Child child({LV_PROGRAM_PATH, "--headless", "--shell-port", std::to_string(port), "--data-root", root_.string()},
              base_, true, {std::string(kFundDataBaseEnv) + "=" + fake_.baseUrl(), std::string(kDisableFundSyncEnv) + "=0"});
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(shelltest::waitForHttp(child, port)) << child.err();
  std::smatch token;
  const std::string page = shelltest::send(port, "GET", "/").body;
  ASSERT_TRUE(std::regex_search(page, token, std::regex("[0-9a-f]{64}")));
  auto api = [&](const std::string& method, const std::string& target) {
    auto answer = shelltest::send(port, method, "/api/v1/" + target, {{"X-ZQ-Auth", token.str()}});
    EXPECT_EQ(answer.status, 200) << target << ": " << answer.body;
    const json reply = json::parse(answer.body, nullptr, false);
    EXPECT_EQ(reply.value("code", -1), 0) << target << ": " << answer.body;
    return reply.is_object() ? reply.value("data", json()) : json();
  };
  auto until = [&](const std::string& target, const std::function<bool(const json&)>& done) {
    json last;
    for (int i = 0; i < 1200; ++i) {
      last = api("GET", target);
      if (done(last)) return last;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "gave up waiting for " << target << ": " << last.dump() << "\n" << child.err();
    return last;
  };
  auto importAll = [&] {
    const json started = api("POST", "tqimport/start");
    EXPECT_EQ(started.value("started", false), true) << started.dump();
    return until("tqimport/status", [](const json& s) { return s.value("step", "") == "done"; });
  };

  EXPECT_EQ(api("GET", "funddata/status"),
            (json{{"running", false}, {"last_success", false}, {"last_full", false}, {"last_error", ""}}));
  ASSERT_EQ(api("POST", "tqimport/vipdoc_set?dir=" + (market_ / "vipdoc").string()).value("saved", false), true);

  // The import ends while the synchronisation it started waits on the margin
  // service; the page sees it running, then done.
  const json imported = importAll();
  EXPECT_EQ(imported["report"]["fund_bg_pending"], true) << imported.dump();
  EXPECT_EQ(imported["report"]["fund_bg_full"], true) << "no done marker yet";
  EXPECT_EQ(api("GET", "funddata/status")["running"], true);
  // Applying an update at once would quit the program under the run.
  auto apply = [&] {
    auto answer = shelltest::send(port, "POST", "/api/v1/update/apply", {{"X-ZQ-Auth", token.str()}}, "{}");
    EXPECT_EQ(answer.status, 200) << answer.body;
    return json::parse(answer.body, nullptr, false);
  };
  json refused = apply();
  EXPECT_EQ(refused.value("code", -1), 1) << refused.dump();
  EXPECT_EQ(refused.value("message", ""), update::kApplyBusyFund) << refused.dump();
  release();
  const json synced = until("funddata/status", [](const json& s) { return s["running"] == false; });
  EXPECT_EQ(synced, (json{{"running", false}, {"last_success", true}, {"last_full", true}, {"last_error", ""}}))
      << readFile(root_ / "logs" / "fund_sync.log").value_or("");
  EXPECT_EQ(api("GET", "tqimport/status")["step"], "done") << "the import's record stays as it ended";
  refused = apply();
  EXPECT_EQ(refused.value("message", ""), update::kNothingToApply) << "no longer held back by the run: " << refused.dump();

  const fs::path folder = root_ / "hqdata" / "funddata";
  auto stored = [&](const std::string& plain) { return fs::exists(fundDataDatPath(folder / plain)); };
  EXPECT_TRUE(stored("margin_market.csv"));
  EXPECT_TRUE(stored("etf_share.csv"));
  EXPECT_TRUE(stored("etf_split_events.csv"));
  auto pools = api("GET", "data/sector_pools")["pools"];
  ASSERT_FALSE(pools.empty());
  for (const auto& p : pools) EXPECT_TRUE(stored("margin_sector_" + p["name"].get<std::string>() + ".csv")) << p;
  auto industries = etfListIndustry(root_ / "hqdata" / "etf" / "etflist.csv");
  ASSERT_TRUE(industries);
  for (const auto& [code, industry] : *industries) EXPECT_TRUE(stored("etf_share_" + industry + ".csv")) << industry;
  for (auto m : {kMarginDoneMarker, kMarginSectorDoneMarker, kEtfDoneMarker}) EXPECT_TRUE(fs::exists(folder / m)) << m;
  EXPECT_FALSE(fs::exists(root_ / "logs" / "fund_sync.log"));

  // Without its marker the margin side fetches its history again, from a
  // service that now fails.
  fake_.failService(FundService::margin, 503);
  ASSERT_TRUE(fs::remove(folder / kMarginDoneMarker));
  EXPECT_EQ(importAll()["report"]["fund_bg_full"], true);
  const json failed = until("funddata/status", [](const json& s) { return s["running"] == false; });
  EXPECT_EQ(failed["last_success"], false);
  EXPECT_EQ(failed["last_full"], true);
  EXPECT_TRUE(failed["last_error"].get<std::string>().starts_with("后台抓取未完成：资金数据更新失败（两融:两融抓取失败："))
      << failed.dump();
  const std::string log = readFile(root_ / "logs" / "fund_sync.log").value_or("");
  EXPECT_TRUE(log.starts_with("时间：")) << log;
  // The day-file import allows every day after 16:00, which leaves the run
  // without an allowed date; it then ends at the latest local quote.
  EXPECT_TRUE(contains(log, "\n阶段：抓取失败\n轮次：全量")) << log;
  EXPECT_TRUE(contains(log, "\n完成标记：两融完成标记=缺失，ETF完成标记=存在\n影响视图：融资统计/行业融资对比图\n")) << log;
  EXPECT_TRUE(log.ends_with("后续动作：未写两融完成标记，下次同步将全量重抓两融数据\n")) << log;

  EXPECT_EQ(child.terminate(), 0);
}

}  // namespace
}  // namespace lv::funddata
