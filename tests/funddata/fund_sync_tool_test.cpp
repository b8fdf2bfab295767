// lvtool import-day --fund-sync, the tool itself, with the market-data
// services at a loopback port nobody listens on: the synchronisation the
// import starts fails, and its failure record goes to logs/fund_sync.log. A
// FIFO there, or a link to one, loses that record, which the tool says on its
// standard log, but neither holds the run nor keeps it "running": the tool
// prints the ended state and exits.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/funddata/fund_env.h"
#include "app/funddata/fund_sync.h"
#include "common/file.h"
#include "common/json.h"
#include "common/log.h"
#include "common/strings.h"
#include "funddata/fund_test_support.h"
#include "mkmarket/market.h"
#include "shell/child_process.h"
#include "support/fifo.h"
#include "support/scratch_dir.h"

namespace lv::funddata {
namespace {

TEST(FundSyncTool, AFifoAtTheFailureLogNeitherHoldsTheRunNorKeepsItRunning) {
  const ProgressSink oldSink = setProgressSink(nullptr);
  ScratchDir base("fund_sync_tool");
  const fs::path market = base / "market";
  auto made = mkmarket::writeMarket(smallFundMarket(market, 11));
  ASSERT_TRUE(made) << made.error().message;
  setProgressSink(oldSink);
  // Picked here and let go again: nothing answers on it.
  const std::uint16_t dead = shelltest::freePort();

  enum class AtTheLog { Nothing, Fifo, LinkToFifo };
  const std::pair<const char*, AtTheLog> cases[] = {
      {"nothing yet", AtTheLog::Nothing}, {"a FIFO", AtTheLog::Fifo}, {"a link to a FIFO", AtTheLog::LinkToFifo}};
  for (const auto& [name, at] : cases) {
    SCOPED_TRACE(name);
    const fs::path root = base / name;
    const fs::path logs = root / "logs";
    ASSERT_TRUE(makeDirs(root / "hqdata" / "stock"));
    ASSERT_TRUE(makeDirs(logs));
    fs::copy_file(market / "stocklist.csv", root / "hqdata" / "stock" / "stocklist.csv");
    const fs::path log = logs / "fund_sync.log";
    if (at == AtTheLog::Fifo) {
      ASSERT_TRUE(makeFifo(log));
    } else if (at == AtTheLog::LinkToFifo) {
      ASSERT_TRUE(makeFifo(logs / "elsewhere"));
      fs::create_symlink("elsewhere", log);
    }

    const fs::path run = base / (std::string(name) + " run");
    ASSERT_TRUE(makeDirs(run));
    shelltest::Child tool({LVTOOL_EXE, "import-day", "--root", root.string(), "--vipdoc", (market / "vipdoc").string(),
                           "--today", "20241218", "--fund-sync"},
                          run, false,
                          {std::string(kFundDataBaseEnv) + "=http://127.0.0.1:" + std::to_string(dead),
                           std::string(kDisableFundSyncEnv) + "=0"});
    ASSERT_TRUE(tool.started());
    // Killed past the bound, so a run held by the FIFO fails here instead of
    // hanging the suite.
    EXPECT_EQ(tool.wait(std::chrono::seconds(120)), 1) << "the synchronisation failed\n" << tool.err();

    const auto lines = split(std::string(trimSpace(tool.out())), '\n');
    ASSERT_FALSE(lines.empty());
    const json state = json::parse(lines.back(), nullptr, false);
    ASSERT_TRUE(state.is_object()) << lines.back();
    EXPECT_EQ(state.value("running", true), false) << lines.back();
    EXPECT_EQ(state.value("last_success", true), false) << lines.back();
    EXPECT_TRUE(state.value("last_error", "").starts_with("后台抓取未完成：")) << lines.back();
    if (at == AtTheLog::Nothing) {
      const std::string record = readFile(log).value_or("");
      EXPECT_TRUE(record.starts_with("时间：")) << record;
      EXPECT_TRUE(contains(record, "\n阶段：抓取失败\n")) << record;
    } else {
      EXPECT_EQ(fs::status(log).type(), fs::file_type::fifo);
      // The record is lost, but not without a word.
      EXPECT_TRUE(contains(tool.err(), "资金同步失败记录未能写入日志: open " + log.string() + ": 不是普通文件"))
          << tool.err();
    }
  }
}

}  // namespace
}  // namespace lv::funddata
