#include "app/engine/compute_engine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "app/importer/import_from_files.h"
#include "app/importer/import_steps.h"
#include "app/engine/list_files.h"
#include "app/engine/compute_progress.h"
#include "app/engine/leftovers.h"
#include "app/engine/pool_sync.h"
#include "app/engine/publish.h"
#include "app/engine/served_config.h"
#include "app/funddata/fund_dates.h"
#include "app/importer/import_status.h"
#include "common/csv.h"
#include "common/file.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/text.h"
#include "core/dataobfuscator/pool_store.h"
#include "core/dataobfuscator/rfx1.h"
#include "fakes/fake_margin.h"
#include "mkmarket/market.h"
#include "support/scratch_dir.h"

namespace lv::engine {
namespace {

std::string stepText(std::string_view step, int percent, std::string_view message) {
  return std::string(step) + " " + std::to_string(percent) + " " + std::string(message);
}
std::vector<std::string> steps(const std::vector<json>& records) {
  std::vector<std::string> out;
  for (const auto& r : records)
    out.push_back(
        stepText(r.value("step", std::string("?")), r.value("percent", -1), r.value("message", std::string())));
  return out;
}
// The records of these points, as steps() tells them.
std::vector<std::string> steps(std::initializer_list<ProgressPoint> points) {
  std::vector<std::string> out;
  for (const auto& p : points) out.push_back(stepText(p.step, p.percent, p.message));
  return out;
}

// The runs' tests read their records' order from the progress tables; what
// the tables hold is what the pages show and poll for, so it is pinned here.
TEST(ProgressTables, HoldTheStepsPercentsAndTextsThePagesShow) {
  const auto& f = kFullRunProgress;
  EXPECT_EQ(steps({f.precheck, f.pools, f.poolsRebuilt, f.index, f.indexDone, f.sector, f.sectorDone, f.market,
                   f.marketDone, f.chip, f.chipDone, f.post, f.done}),
            (std::vector<std::string>{"precheck 2 计算数据包1", "pools 5 计算数据包2", "pools 6 计算数据包2",
                                      "index 15 计算数据包3", "index 40 计算数据包3", "sector 45 计算数据包4",
                                      "sector 65 计算数据包4", "market 70 计算数据包5", "market 85 计算数据包5",
                                      "chip 86 计算数据包6", "chip 87 计算数据包6", "post 88 计算数据包7",
                                      "done 100 计算完成，报表数据已更新"}));
  EXPECT_EQ(f.display, "display");
  const auto& p = kPoolRefreshProgress;
  EXPECT_EQ(steps({p.lists, p.pools, p.display, p.done}),
            (std::vector<std::string>{"pools 3 刷新数据包1", "pools 20 刷新数据包2", "display 60 刷新数据包3",
                                      "done 100 行业池刷新完成（刷新时间 %s）"}));
}

class ComputeEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldSink_ = setProgressSink(nullptr);
    mkmarket::Options o;
    o.out = root_;
    o.seed = 7;
    o.stocks = 300;
    o.years = 2;
    o.indexYears = 3;
    o.today = Date{2026, 12, 18};
    o.hqdata = true;
    auto st = mkmarket::writeMarket(o);
    ASSERT_TRUE(st) << st.error().message;
    hq_ = root_ / "hqdata";
    source_ = root_ / "source";
  }
  void TearDown() override {
    setProgressSink(oldSink_);
  }

  static std::size_t datCount(const fs::path& dir) {
    std::size_t n = 0;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir, ec))
      if (e.path().extension() == ".dat") ++n;
    return n;
  }

  // The folders below `dir` named like the places a publish swaps sets
  // through (*.new, *.old), relative to it.
  static std::vector<std::string> setAsideFolders(const fs::path& dir) {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(dir)) {
      const std::string ext = e.path().extension().string();
      if (e.is_directory() && (ext == ".new" || ext == ".old")) out.push_back(fs::relative(e.path(), dir).string());
    }
    return out;
  }

  static EngineHooks observe(std::vector<json>& records) {
    EngineHooks h;
    h.observer = [&records](const json& r) { records.push_back(r); };
    return h;
  }
  static EngineHooks chipHook(std::function<lv::Status(const fs::path&, const fs::path&)> chip) {
    EngineHooks h;
    // The step is started early; what these steps do is done at the chip
    // step, as a step that only writes would.
    h.updateChipData = [chip = std::move(chip)](const ChipStepInputs& run) {
      return run.mayWrite.get() ? chip(run.quoteRoot, run.poolDir) : ok();
    };
    return h;
  }

  FixedClock clock_{LocalTime{{2026, 12, 18}, 17, 0, 0}};
  ProgressSink oldSink_;
  // The engine turns the container switch on for its runs.
  obf::EncryptOutputScope plainOutput_{false};
  ScratchDir root_{"engine"};
  fs::path hq_, source_;
};

TEST_F(ComputeEngineTest, FullRunPublishesEveryStepThenDoneAndServesTheContainers) {
  std::vector<json> records;
  ComputeEngine engine(clock_, observe(records));
  EXPECT_EQ(engine.Status()["step"], "idle");
  engine.RunFull(hq_, source_);

  ASSERT_FALSE(records.empty());
  const json& last = records.back();
  ASSERT_EQ(last["step"], "done") << last.dump();
  // No pools served yet: the run builds them. The done record comes twice,
  // the second time with its end.
  const auto& f = kFullRunProgress;
  EXPECT_EQ(steps(records), steps({f.precheck, f.pools, f.poolsRebuilt, f.index, f.indexDone, f.sector, f.sectorDone,
                                   f.market, f.marketDone, f.chip, f.chipDone, f.post, f.done, f.done}));
  // start_at is kept from the first progress on; end_at is set only at the end.
  for (const auto& r : records) EXPECT_EQ(r["start_at"], records.front()["start_at"]);
  EXPECT_EQ(records.front()["end_at"], "");
  EXPECT_EQ(last["end_at"], "2026-12-18 17:00:00");
  EXPECT_EQ(last["running"], false);
  EXPECT_EQ(last["success"], true);
  EXPECT_TRUE(last["warnings"].is_null());
  EXPECT_EQ(last["index_count"], 77);
  EXPECT_EQ(last["market_count"], 6);
  EXPECT_GT(last["pools_count"].get<int>(), 0);
  EXPECT_EQ(last["latest_date"].get<std::string>().size(), 10u);
  // The date is that of the tables served once the run is done.
  EXPECT_EQ(last["latest_date"], latestEncryptedDate(source_));

  EXPECT_EQ(datCount(source_ / "index" / "encrypted"), 77u);
  EXPECT_EQ(datCount(source_ / "sector" / "encrypted"), 2u * last["pools_count"].get<std::size_t>());
  EXPECT_EQ(datCount(source_ / "market" / "encrypted"), 7u);  // six tables and the sector deviation summary
  EXPECT_EQ(datCount(source_ / "index" / "plain"), 0u);
  // The served sets swapped out (none, here) wait outside the output root.
  EXPECT_EQ(setAsideFolders(source_), std::vector<std::string>{});
  EXPECT_FALSE(engine.Running());
  EXPECT_EQ(engine.Status(), last);
}

TEST_F(ComputeEngineTest, AChipFailureStillEndsDoneWithAWarning) {
  const std::function<lv::Status()> failures[] = {
      [] { return fail("筹码失败"); },
      []() -> lv::Status { throw std::runtime_error("筹码失败"); },
  };
  const char* expected[] = {"行业筹码分布未更新: 筹码失败", "行业筹码分布未更新: 内部错误: 筹码失败"};
  for (std::size_t i = 0; i < std::size(failures); ++i) {
    SCOPED_TRACE(expected[i]);
    ComputeEngine engine(clock_, chipHook([&](const fs::path&, const fs::path&) { return failures[i](); }));
    engine.RunFull(hq_, source_);
    json s = engine.Status();
    EXPECT_EQ(s["step"], "done");
    EXPECT_EQ(s["success"], true);
    EXPECT_EQ(s["warnings"], json::array({expected[i]}));
  }
}

// An input that a step passes over with a warning (an index file that is
// missing, or is not a file) no longer ends the run as a plain success: the
// done record says what was passed over, as the log says it but without its
// mark, before what the run itself passed over, the same whatever the number
// of threads. An input that cost tables is told first, and once, by the first
// of its tables' failures, which names its path, however many tables and
// steps it failed; another step's warning of the same file is not told again.
TEST_F(ComputeEngineTest, WhatTheStepsPassOverWithAWarningIsInTheDoneRecord) {
  const fs::path bj = hq_ / "index" / "daily" / "BJ#899050.txt";
  const fs::path shenzhen = hq_ / "index" / "daily" / "SZ#399001.txt";
  const std::string bjTablesMissing = "读取北证50数据失败: open " + bj.string() + ": 文件不存在";
  struct Case {
    const char* name;
    std::vector<fs::path> removed;
    bool fifo = false;  // in place of the first removed
    bool chipFails = false;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"no index file", {bj}, false, false, {bjTablesMissing}},
      {"a FIFO for the index file", {bj}, true, false, {"读取北证50数据失败: open " + bj.string() + ": 不是普通文件"}},
      // Told by the distortion and the capital flow, which run side by side
      // and tell theirs in no fixed order.
      {"two index files missing, one read by two steps", {bj, shenzhen}, false, false,
       {bjTablesMissing, "读取深证成指数据失败: open " + shenzhen.string() + ": 文件不存在",
        "深证成指在统计区间内无任何数据，两市成交额仅含上证综指"}},
      {"an index file missing and the chip step failing", {bj}, false, true,
       {bjTablesMissing, "行业筹码分布未更新: 筹码失败"}},
  };
  const char* old = std::getenv("LV_THREADS");
  const std::string saved = old ? old : "";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<fs::path, std::string> kept;
    for (const auto& f : c.removed) {
      kept[f] = *readFile(f);
      fs::remove(f);
    }
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(c.removed.front().c_str(), 0644), 0);
    }
    for (const char* threads : {"1", "8"}) {
      SCOPED_TRACE(::testing::Message() << threads << " threads");
      setenv("LV_THREADS", threads, 1);
      auto failingChip = [](const fs::path&, const fs::path&) { return fail("筹码失败"); };
      ComputeEngine engine(clock_, c.chipFails ? chipHook(failingChip) : EngineHooks{});
      engine.RunFull(hq_, source_);
      const json s = engine.Status();
      EXPECT_EQ(s["step"], kFullRunProgress.done.step) << s.dump();
      EXPECT_EQ(s["success"], true);
      EXPECT_EQ(s["warnings"], json(c.warnings));
    }
    if (old) setenv("LV_THREADS", saved.c_str(), 1);
    else unsetenv("LV_THREADS");
    for (const auto& [f, bytes] : kept) {
      fs::remove(f);
      ASSERT_TRUE(writeFileAtomic(f, bytes));
    }
  }
  // And once the files are back, a run without a warning says none.
  ComputeEngine engine(clock_);
  engine.RunFull(hq_, source_);
  EXPECT_TRUE(engine.Status()["warnings"].is_null()) << engine.Status().dump();
}

// An input whose failure costs tables is named in the done record's warnings,
// in the program's own words and with its path; and the counts are those of
// the tables the steps produced, which are the tables served. A list file the
// steps need that is missing or is no file is made from the quote files
// before they read it, and said so.
TEST_F(ComputeEngineTest, AnInputThatCostsTablesIsWarnedOfAndTheCountsAreOfTheTablesServed) {
  const fs::path indexList = hq_ / "index" / "indexlist.csv";
  const fs::path sectorList = hq_ / "sector" / "sectorlist.csv";
  const fs::path bj = hq_ / "index" / "daily" / "BJ#899050.txt";
  const fs::path sh = hq_ / "index" / "daily" / "SH#999999.txt";
  struct Case {
    const char* name;
    fs::path removed;
    bool fifo;  // in its place
    std::string warning;  // one of the warnings
    int indexTables;
    std::string once;  // named by that warning alone
    const char* text = nullptr;  // else written in its place
  };
  const Case cases[] = {
      {"no index list", indexList, false,
       "指数清单不可用（" + indexList.string() + ": 文件不存在），已按行情文件重新生成", 77, "indexlist.csv"},
      {"a FIFO for the index list", indexList, true,
       "指数清单不可用（" + indexList.string() + ": 不是普通文件），已按行情文件重新生成", 77, "indexlist.csv"},
      {"a FIFO for the sector list", sectorList, true,
       "行业清单不可用（" + sectorList.string() + ": 不是普通文件），已按行情文件重新生成", 77, "sectorlist.csv"},
      // A list the user keeps is not rewritten, but what it costs is told.
      {"an index list that is not a list", indexList, false,
       "指数清单无法读取（" + indexList.string() + ": 没有可用的清单行），仅计算内置指数", 14, "indexlist.csv",
       "not a list at all\n"},
      {"a sector list that is not a list", sectorList, false,
       "行业清单无法读取（" + sectorList.string() + ": 没有可用的清单行），依赖行业清单的报表未计算", 77,
       "sectorlist.csv", "not a list at all\n"},
      // The distortion's own warning of the file is not told again.
      {"no 北证50 file", bj, false, "读取北证50数据失败: open " + bj.string() + ": 文件不存在", 73, "北证50"},
      {"no 上证综指 file", sh, false, "读取上证综指数据失败: open " + sh.string() + ": 文件不存在", 73, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string kept = *readFile(c.removed);
    fs::remove(c.removed);
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(c.removed.c_str(), 0644), 0);
    }
    if (c.text) {
      ASSERT_TRUE(writeFileAtomic(c.removed, c.text));
    }
    ComputeEngine engine(clock_);
    engine.RunFull(hq_, source_);
    const json s = engine.Status();
    ASSERT_EQ(s["step"], kFullRunProgress.done.step) << s.dump();
    ASSERT_TRUE(s["warnings"].is_array()) << s.dump();
    const auto warnings = s["warnings"].get<std::vector<std::string>>();
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), c.warning), warnings.end()) << s.dump();
    // Each once, and none in the system's words.
    EXPECT_EQ(std::set<std::string>(warnings.begin(), warnings.end()).size(), warnings.size()) << s.dump();
    for (const auto& w : warnings) EXPECT_EQ(w.find("No such file"), std::string::npos) << w;
    if (!c.once.empty()) {
      EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                              [&](const std::string& w) { return w.find(c.once) != std::string::npos; }),
                1)
          << s.dump();
    }
    EXPECT_EQ(s["index_count"], c.indexTables);
    EXPECT_EQ(s["index_count"].get<std::size_t>(), datCount(source_ / "index" / "encrypted"));
    EXPECT_EQ(s["sector_count"].get<std::size_t>() * 2, datCount(source_ / "sector" / "encrypted"));
    // The market step's tables and the sector step's deviation summary.
    EXPECT_EQ(s["market_count"].get<std::size_t>() + 1, datCount(source_ / "market" / "encrypted"));
    if (c.text) {
      EXPECT_EQ(*readFile(c.removed), c.text);
      // The tables lost for want of its rows are told by the list's warning.
      for (const auto& w : warnings) EXPECT_EQ(w.find("清单为空"), std::string::npos) << w;
    }
    fs::remove(c.removed);
    ASSERT_TRUE(writeFileAtomic(c.removed, kept));
  }
}

// Whichever way a step that reads the stock quotes ends (it fails, it
// throws, it never says it is done with them), its lease goes with it: the
// quotes are given back before the post step, as when it gives the lease
// back itself.
TEST_F(ComputeEngineTest, AStepThatFailsOrThrowsStillLetsTheQuotesGo) {
  struct Case {
    const char* name;
    std::function<lv::Status()> end;
  };
  const Case cases[] = {
      {"fails", [] { return fail("筹码失败"); }},
      {"throws", []() -> lv::Status { throw std::runtime_error("筹码失败"); }},
      {"ends well without a word", [] { return ok(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const data::StockQuotes* quotes = nullptr;
    std::size_t heldInStep = 0;
    std::optional<std::size_t> heldAtPost;
    EngineHooks hooks;
    hooks.updateChipData = [&](const ChipStepInputs& run) {
      quotes = run.quotes.get();
      heldInStep = quotes ? quotes->size() : 0;
      return run.mayWrite.get() ? c.end() : ok();
    };
    // The run lives on till its done record: the quotes can still be asked.
    hooks.observer = [&](const json& r) {
      if (r.value("step", std::string()) == kFullRunProgress.post.step && quotes) heldAtPost = quotes->size();
    };
    ComputeEngine engine(clock_, hooks);
    engine.RunFull(hq_, source_);
    EXPECT_EQ(engine.Status()["step"], kFullRunProgress.done.step) << engine.Status().dump();
    EXPECT_GT(heldInStep, 200u);
    ASSERT_TRUE(heldAtPost.has_value());
    EXPECT_EQ(*heldAtPost, 0u);
  }
}

TEST_F(ComputeEngineTest, TheChipStepReadsThePoolFolderOfTheSectorStep) {
  std::vector<fs::path> seen;
  auto chip = chipHook([&](const fs::path& quoteRoot, const fs::path& poolDir) {
    EXPECT_EQ(quoteRoot, hq_);
    seen.push_back(poolDir);
    return ok();
  });
  // Pools built by the run itself live only in the served mirror; once a
  // pool refresh has written the quote root's own, the run reads those.
  ComputeEngine engine(clock_, chip);
  engine.RunFull(hq_, source_);
  EXPECT_TRUE(engine.Status()["warnings"].is_null());
  ASSERT_TRUE(engine.RefreshPools(hq_, source_));
  engine.RunFull(hq_, source_);
  EXPECT_EQ(seen, (std::vector<fs::path>{source_ / "sector" / "pool", hq_ / "sector" / "pool"}));
  EXPECT_EQ(sectorPoolDirFor(hq_, source_), hq_ / "sector" / "pool");
}

TEST_F(ComputeEngineTest, MissingDisplayConfigurationFailsInItsStep) {
  ComputeEngine engine(clock_);
  ASSERT_TRUE(engine.RefreshPools(hq_, source_));
  // Pools exist in the mirror only after it is synced; without the display
  // copy the run stops before computing anything.
  ASSERT_TRUE(syncPoolToSource(hq_, source_));
  fs::remove(source_ / "factor_config" / "factor_display_config.json.dat");
  engine.RunFull(hq_, source_);
  json s = engine.Status();
  EXPECT_EQ(s["step"], kFullRunProgress.display);
  EXPECT_EQ(s["percent"], 0);
  EXPECT_EQ(s["success"], false);
  EXPECT_EQ(s["message"].get<std::string>().rfind("计算失败: 显示配置未生成：", 0), 0u);
  EXPECT_FALSE(fs::exists(source_ / "index" / "encrypted"));
}

TEST_F(ComputeEngineTest, APoolBuildFailureFailsThePoolStep) {
  fs::remove(hq_ / "stock" / "stocklist.csv");
  ASSERT_TRUE(writeFileAtomic(hq_ / "stock" / "stocklist.csv", "代码,名称,细分行业,流通股(亿),总股本(亿),上市日期\n"));
  ComputeEngine engine(clock_);
  engine.RunFull(hq_, source_);
  json s = engine.Status();
  EXPECT_EQ(s["step"], kFullRunProgress.pools.step);
  EXPECT_EQ(s["percent"], 0);
  EXPECT_EQ(s["message"].get<std::string>().rfind("计算失败: 行业池自动刷新失败：", 0), 0u) << s.dump();
}

TEST_F(ComputeEngineTest, AFailedPostStepFailsTheJobAndLeavesTheTablesInPlain) {
  ComputeEngine engine(clock_);
  engine.RunFull(hq_, source_);
  ASSERT_EQ(engine.Status()["step"], "done");
  // A file where the served folder must go: the new set cannot be swapped in.
  fs::remove_all(source_ / "market" / "encrypted");
  ASSERT_TRUE(writeFileAtomic(source_ / "market" / "encrypted", "x"));
  engine.RunFull(hq_, source_);
  json s = engine.Status();
  EXPECT_EQ(s["step"], kFullRunProgress.post.step);
  EXPECT_EQ(s["percent"], 0);
  EXPECT_EQ(s["success"], false);
  // The index tables were already served; the market ones wait for the next run.
  EXPECT_EQ(datCount(source_ / "index" / "encrypted"), 77u);
  EXPECT_GT(datCount(source_ / "market" / "encrypted.new") + datCount(source_ / "market" / "plain"), 0u);
}

// A step whose tables cannot be stored (here a file stands where its folder
// must be; on a full disk every write fails alike) fails the run in that step
// with the write's own error, and the served set stays as it was, byte for
// byte. Once the folder is back, the same root computes to done.
TEST_F(ComputeEngineTest, ATableThatCannotBeWrittenFailsItsStepAndKeepsTheServedSet) {
  struct Case {
    const char* kind;
    const char* prefix;
  };
  const Case cases[] = {{"index", "计算失败: 指数类数据生成失败: "},
                        {"sector", "计算失败: 行业类数据生成失败: "},
                        {"market", "计算失败: 市场类数据生成失败: "}};
  ComputeEngine engine(clock_);
  engine.RunFull(hq_, source_);
  ASSERT_EQ(engine.Status()["step"], "done");
  auto served = [&] {
    std::map<std::string, std::string> out;
    for (const char* kind : {"index", "sector", "market"})
      for (auto& e : fs::directory_iterator(source_ / kind / "encrypted"))
        out[e.path().string()] = readFile(e.path()).value_or("<unreadable>");
    return out;
  };
  const auto before = served();
  ASSERT_GT(before.size(), 100u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const fs::path plain = source_ / c.kind / "plain";
    fs::remove_all(plain);
    ASSERT_TRUE(writeFileAtomic(plain, "not a folder"));
    engine.RunFull(hq_, source_);
    json s = engine.Status();
    EXPECT_EQ(s["step"], c.kind);
    EXPECT_EQ(s["success"], false);
    const std::string message = s.value("message", std::string());
    EXPECT_TRUE(message.starts_with(c.prefix)) << message;
    EXPECT_NE(message.find(plain.string()), std::string::npos) << message;
    EXPECT_TRUE(served() == before);
    fs::remove(plain);
    ASSERT_TRUE(makeDirs(plain));
  }
  engine.RunFull(hq_, source_);
  EXPECT_EQ(engine.Status()["step"], "done");
  EXPECT_EQ(engine.Status()["success"], true);
}

// The chip step is started while the stock files are read, beside the steps
// before it, and may compute meanwhile; it is told to write at its own step,
// or, when a step before it fails, told not to, and the run waits for it.
// The stock files stay held for it until it says it reads them no more, even
// when the other steps that read them are through by then.
TEST_F(ComputeEngineTest, TheChipStepIsToldToWriteAtItsOwnStepAndNotAtAllAfterAFailedOne) {
  ComputeEngine* self = nullptr;
  std::mutex mu;
  struct Call {
    bool quotes = false;
    bool mayWrite = false;
    bool quotesWhenTold = false;
    std::string stepWhenTold;
  };
  std::vector<Call> calls;
  EngineHooks hooks;
  hooks.updateChipData = [&](ChipStepInputs run) -> lv::Status {
    Call call;
    auto held = [&] { return run.quotes.valid() && run.quotes.get() != nullptr && run.quotes.get()->size() > 0; };
    call.quotes = held();
    call.mayWrite = run.mayWrite.get();
    call.quotesWhenTold = held();
    run.lease.release();
    call.stepWhenTold = self->Status().value("step", std::string());
    std::lock_guard lock(mu);
    calls.push_back(call);
    return ok();
  };
  ComputeEngine engine(clock_, hooks);
  self = &engine;
  engine.RunFull(hq_, source_);
  ASSERT_EQ(engine.Status()["step"], "done");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].quotes);
  EXPECT_TRUE(calls[0].mayWrite);
  EXPECT_TRUE(calls[0].quotesWhenTold);
  EXPECT_EQ(calls[0].stepWhenTold, "chip");

  // A step whose tables cannot be written fails the run after the stock
  // files were read: the chip step was already under way.
  for (const char* kind : {"index", "sector", "market"}) {
    SCOPED_TRACE(kind);
    calls.clear();
    const fs::path plain = source_ / kind / "plain";
    fs::remove_all(plain);
    ASSERT_TRUE(writeFileAtomic(plain, "not a folder"));
    engine.RunFull(hq_, source_);
    EXPECT_EQ(engine.Status()["step"], kind);
    EXPECT_EQ(engine.Status()["success"], false);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(calls[0].mayWrite);
    EXPECT_EQ(calls[0].stepWhenTold, kind);
    fs::remove(plain);
    ASSERT_TRUE(makeDirs(plain));
  }
}

// A stock quote file far larger than memory (a sparse one: the size of a
// broken copy, say) is read by line where the tables read by line and is an
// error, not an exception, where they read whole: it is passed over and the
// run ends with its record, as for a file that cannot be read.
TEST_F(ComputeEngineTest, AStockFileLargerThanMemoryIsPassedOverAndTheRunEnds) {
  // Twice the machine's memory, and no less than the size seen in the field.
  const auto memory = static_cast<std::uintmax_t>(::sysconf(_SC_PHYS_PAGES)) * ::sysconf(_SC_PAGESIZE);
  const std::uintmax_t size = std::max<std::uintmax_t>(64ull << 30, 2 * memory);
  fs::path victim;
  for (auto& e : fs::directory_iterator(hq_ / "stock" / "daily"))
    if (e.path().filename().string().starts_with("SH#6")) victim = e.path();
  ASSERT_FALSE(victim.empty());
  ASSERT_EQ(::truncate(victim.c_str(), static_cast<off_t>(size)), 0);
  struct stat st{};
  ASSERT_EQ(::stat(victim.c_str(), &st), 0);
  if (st.st_blocks * 512LL > (1LL << 30)) GTEST_SKIP() << "this file system keeps no sparse files";

  ComputeEngine engine(clock_);
  engine.RunFull(hq_, source_);
  json s = engine.Status();
  EXPECT_EQ(s["step"], "done") << s.dump();
  EXPECT_EQ(s["success"], true);
  EXPECT_EQ(datCount(source_ / "index" / "encrypted"), 77u);
  fs::remove(victim);
}

TEST_F(ComputeEngineTest, RefreshPoolsWritesPoolsListAndDisplayAndDropsStaleTables) {
  fs::path pool = hq_ / "sector" / "pool";
  fs::create_directories(pool);
  ASSERT_TRUE(writeFileAtomic(pool / "pool_400.dat", "stale"));
  std::vector<json> records;
  ComputeEngine engine(clock_, observe(records));
  ASSERT_TRUE(engine.RefreshPools(hq_, source_));
  json s = engine.Status();
  EXPECT_EQ(s["step"], "done");
  EXPECT_EQ(s["message"], "行业池刷新完成（刷新时间 2026-12-18 17:00:00）");
  const auto& p = kPoolRefreshProgress;
  const auto all = steps(records);
  ASSERT_EQ(all.size(), 5u);  // the done record twice, the second time with its end
  EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 3), steps({p.lists, p.pools, p.display}));
  EXPECT_EQ(all[3], stepText(p.done.step, p.done.percent, s["message"].get<std::string>()));
  EXPECT_FALSE(fs::exists(pool / "pool_400.dat"));
  EXPECT_TRUE(obf::VerifyPoolChecksums(pool));
  EXPECT_TRUE(fileExists(root_ / "config" / "sector_pool_list.json.dat"));
  EXPECT_TRUE(fileExists(root_ / "config" / "factor_display_config.json.dat"));
  auto list = obf::SimpleDecryptJSONConfig(*readFile(root_ / "config" / "sector_pool_list.json.dat"));
  ASSERT_TRUE(list);
  auto j = parseJson(*list);
  ASSERT_TRUE(j);
  EXPECT_EQ((*j)["count"], s["pools_count"]);
}

TEST_F(ComputeEngineTest, RefreshPoolsReportsAListFileFailureInTheRecord) {
  fs::remove_all(hq_ / "index");
  ASSERT_TRUE(writeFileAtomic(hq_ / "index", "not a folder"));
  ComputeEngine engine(clock_);
  auto st = engine.RefreshPools(hq_, source_);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message.rfind("清单文件检查失败: ", 0), 0u);
  json s = engine.Status();
  EXPECT_EQ(s["step"], "pools");
  EXPECT_EQ(s["percent"], 3);
  EXPECT_EQ(s["success"], false);
  EXPECT_EQ(s["running"], false);
}

TEST_F(ComputeEngineTest, RefreshPoolsBuildsFromTheSectorListItWritesItself) {
  fs::remove(hq_ / "sector" / "sectorlist.csv");
  ComputeEngine engine(clock_);
  auto st = engine.RefreshPools(hq_, source_);
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_TRUE(fileExists(hq_ / "sector" / "sectorlist.csv"));
  EXPECT_GT(engine.Status().value("pools_count", 0), 0);
}

TEST_F(ComputeEngineTest, AReusedEngineBuildsPoolsFromTheStockListRefreshedInItsJob) {
  const fs::path pools = hq_ / "sector" / "pool";
  auto memberCodes = [&] {
    std::set<std::string> codes;
    auto top = obf::ReadPoolTable(pools, "sector_top_pools");
    EXPECT_TRUE(top) << top.error().message;
    for (std::size_t i = 1; top && i < top->size(); ++i) {
      auto members = obf::ReadPoolTable(pools, (*top)[i].at(7));
      EXPECT_TRUE(members) << members.error().message;
      for (std::size_t m = 1; members && m < members->size(); ++m) codes.insert((*members)[m].at(0));
    }
    return codes;
  };

  ComputeEngine engine(clock_);
  ASSERT_TRUE(engine.RefreshPools(hq_, source_));
  const std::set<std::string> before = memberCodes();
  ASSERT_FALSE(before.empty());

  // The terminal's refresh, on the next job of the same engine, drops the
  // stocks of the first pool member's sub-industry from the list.
  auto list = parseCsv(*gbkToUtf8(*readFile(hq_ / "stock" / "stocklist.csv")));
  ASSERT_TRUE(list);
  std::string business;
  for (const auto& row : *list)
    if (!row.empty() && row[0] == *before.begin()) business = row.at(2);
  ASSERT_FALSE(business.empty());
  CsvTable kept;
  std::set<std::string> dropped;
  for (const auto& row : *list) {
    if (row.size() > 2 && row[2] == business) dropped.insert(row[0]);
    else kept.push_back(row);
  }
  EngineHooks hooks;
  hooks.refreshStockList = [&](const fs::path& quoteRoot) {
    return writeFileAtomic(quoteRoot / "stock" / "stocklist.csv", *utf8ToGbk(formatCsv(kept)));
  };
  engine.setHooks(std::move(hooks));
  auto st = engine.RefreshPools(hq_, source_);
  ASSERT_TRUE(st) << st.error().message;
  for (const auto& code : memberCodes()) EXPECT_FALSE(dropped.contains(code)) << code;
}

// Whatever the refresh's steps throw, the job ends failed: an engine left
// running would refuse every later start, the import's refresh among them.
TEST_F(ComputeEngineTest, APoolRefreshThatThrowsEndsFailedAndFreesTheEngine) {
  struct Case {
    const char* name;
    std::function<lv::Status(const fs::path&)> refresh;
    std::string message;
  };
  const Case cases[] = {
      {"a standard exception", [](const fs::path&) -> lv::Status { throw std::runtime_error("终端崩溃"); },
       "刷新行业池失败: 内部错误: 终端崩溃"},
      {"anything else", [](const fs::path&) -> lv::Status { throw 42; }, "刷新行业池失败: 内部错误"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineHooks hooks;
    hooks.refreshStockList = c.refresh;
    ComputeEngine engine(clock_, std::move(hooks));
    auto st = engine.RefreshPools(hq_, source_);
    ASSERT_FALSE(st);
    EXPECT_FALSE(engine.Running());
    const json s = engine.Status();
    EXPECT_EQ(s["running"], false) << s.dump();
    EXPECT_EQ(s["success"], false) << s.dump();
    EXPECT_EQ(s["message"], c.message) << s.dump();
    engine.setHooks({});
    EXPECT_TRUE(engine.RefreshPools(hq_, source_));
  }
}

TEST_F(ComputeEngineTest, ABusyEngineRefusesAPoolRefreshAndIgnoresASecondRun) {
  ComputeEngine* self = nullptr;
  std::optional<lv::Status> refused;
  json during;
  ComputeEngine engine(clock_, chipHook([&](const fs::path&, const fs::path&) -> lv::Status {
                                             refused = self->RefreshPools(hq_, source_);
                                             during = self->Status();
                                             self->RunFull(hq_, source_);  // ignored
                                             EXPECT_EQ(self->Status(), during);
                                             EXPECT_TRUE(self->Running());
                                             return ok();
                                           }));
  self = &engine;
  engine.RunFull(hq_, source_);
  ASSERT_TRUE(refused.has_value());
  ASSERT_FALSE(*refused);
  EXPECT_EQ(refused->error().message, "计算正在进行中，请稍后再试");
  EXPECT_EQ(during["step"], "chip");
  EXPECT_EQ(engine.Status()["step"], "done");
}

// What the job routes do: claim the engine, then start the job on it (or
// give the claim back). Between the two the engine counts as busy to every
// other start, and the claimed job itself runs.
TEST_F(ComputeEngineTest, AClaimedEngineIsBusyToOthersAndRunsTheJobItWasClaimedFor) {
  ComputeEngine* self = nullptr;
  bool runningInJob = false, claimedInJob = true;
  EngineHooks hooks;
  hooks.refreshStockList = [&](const fs::path&) -> lv::Status {
    self->ReleaseClaim();  // a claim handed back late cannot end the job
    runningInJob = self->Running();
    claimedInJob = self->TryClaim(ComputeEngine::Job::FullRun).claimed;
    return fail("终端不可用");
  };
  ComputeEngine engine(clock_, std::move(hooks));
  self = &engine;
  auto first = engine.TryClaim(ComputeEngine::Job::PoolRefresh);
  EXPECT_TRUE(first.claimed);
  EXPECT_EQ(first.status["step"], "idle");
  EXPECT_TRUE(engine.Running());
  auto second = engine.TryClaim(ComputeEngine::Job::FullRun);
  EXPECT_FALSE(second.claimed);
  EXPECT_EQ(second.status, engine.Status());
  // Handing the claim back frees the engine without touching the record.
  engine.ReleaseClaim();
  EXPECT_FALSE(engine.Running());
  EXPECT_EQ(engine.Status()["step"], "idle");

  ASSERT_TRUE(engine.TryClaim(ComputeEngine::Job::PoolRefresh).claimed);
  auto st = engine.RefreshPools(hq_, source_);
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_TRUE(runningInJob);
  EXPECT_FALSE(claimedInJob);
  EXPECT_FALSE(engine.Running());
  EXPECT_EQ(engine.Status()["step"], "done");
  // A claim ends with its job, or with the crash guard's reset.
  ASSERT_TRUE(engine.TryClaim(ComputeEngine::Job::PoolRefresh).claimed);
  engine.resetAfterCrash("崩溃");
  EXPECT_FALSE(engine.Running());
  EXPECT_TRUE(engine.TryClaim(ComputeEngine::Job::FullRun).claimed);
}

// A start claims the engine and answers at once; the job's own task may begin
// only later. From the claim on, the record is the claimed job's, running at
// its first point and started then, so nobody reads the last job's end as
// this one's; the other job cannot take the claim over; a claim handed back
// before its job began puts the last job's record back.
TEST_F(ComputeEngineTest, FromItsClaimOnTheRecordIsTheClaimedJobsAndAClaimHandedBackPutsTheLastOneBack) {
  std::vector<json> records;
  ComputeEngine engine(clock_, observe(records));
  // Over roots that hold nothing the run fails at once: an ended record.
  const fs::path none = root_ / "none";
  engine.RunFull(none, none);
  const json last = engine.Status();
  ASSERT_EQ(last["running"], false) << last.dump();
  ASSERT_NE(last.value("end_at", ""), "") << last.dump();

  using Job = ComputeEngine::Job;
  auto at = [this](int minute) {
    const LocalTime t{{2026, 12, 18}, 17, minute, 0};
    clock_.set(t);
    return formatDateTime(t);
  };
  struct Case {
    Job job;
    ProgressPoint first;
  };
  int minute = 5;
  for (const Case& c : {Case{Job::FullRun, kFullRunProgress.precheck}, Case{Job::PoolRefresh, kPoolRefreshProgress.lists}}) {
    SCOPED_TRACE(c.first.message);
    const std::string startAt = at(minute++);
    const std::size_t published = records.size();
    auto claim = engine.TryClaim(c.job);
    ASSERT_TRUE(claim.claimed);
    EXPECT_EQ(claim.status, last);
    const json running{{"running", true}, {"step", c.first.step},   {"percent", c.first.percent},
                       {"message", c.first.message}, {"start_at", startAt},   {"end_at", ""}};
    EXPECT_EQ(claim.started, running);
    EXPECT_EQ(engine.Status(), running);
    // The other job is refused or ignored, and changes nothing.
    if (c.job == Job::FullRun) {
      auto refused = engine.RefreshPools(none, none);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().message, "计算正在进行中，请稍后再试");
    } else {
      engine.RunFull(none, none);
    }
    EXPECT_EQ(engine.Status(), running);
    EXPECT_TRUE(engine.Running());
    engine.ReleaseClaim();
    EXPECT_FALSE(engine.Running());
    EXPECT_EQ(engine.Status(), last);
    EXPECT_EQ(records.size(), published) << "nothing was published";
  }

  // The job claimed for keeps the claim's start through its end, and
  // publishes its first point itself, once.
  const std::string claimedAt = at(minute++);
  records.clear();
  ASSERT_TRUE(engine.TryClaim(Job::FullRun).claimed);
  const std::string endedAt = at(minute++);
  engine.RunFull(none, none);
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(steps({records[0], records[1]}), steps({kFullRunProgress.precheck, kFullRunProgress.pools}));
  const json ended = engine.Status();
  EXPECT_EQ(ended["running"], false);
  EXPECT_EQ(ended["start_at"], claimedAt) << ended.dump();
  EXPECT_EQ(ended["end_at"], endedAt) << ended.dump();
}

// A data root computed before its first import: the computation builds the
// pools only in the served folder source/sector/pool, but the fund side reads
// them from the quote root's own pool folder. The import builds that folder,
// once, and the margin update after it finds a pool for every table.
TEST_F(ComputeEngineTest, AnImportAfterAComputationBuildsTheQuoteRootsPoolsOnceForTheMarginTables) {
  auto poolNamesIn = [](const fs::path& dir) {
    std::set<std::string> names;
    auto list = obf::ReadPoolTable(dir, "sector_top_pools");
    for (std::size_t i = 1; list && i < list->size(); ++i) names.insert((*list)[i].at(2));
    return names;
  };
  std::vector<json> records;
  ComputeEngine engine(clock_, observe(records));
  // What the compute-start route does, then the run.
  ASSERT_TRUE(ensureSourceDirs(source_));
  // Either may fail; the run's own pool step deals with the pools.
  (void)syncPoolToSource(hq_, source_);
  (void)syncDisplayToSource(source_);
  engine.RunFull(hq_, source_);
  ASSERT_EQ(engine.Status()["step"], "done") << engine.Status().dump();
  ASSERT_FALSE(poolNamesIn(source_ / "sector" / "pool").empty());
  ASSERT_FALSE(fs::exists(hq_ / "sector" / "pool"));

  importer::TdxImportStatus status(clock_);
  records.clear();
  (void)importer::ImportFromFiles(engine, status, hq_, root_ / "vipdoc", clock_);
  ASSERT_EQ(status.tdxStatus().step, "done");
  // The pool refresh's first record, once.
  const auto all = steps(records);
  EXPECT_EQ(std::count(all.begin(), all.end(), "pools 3 刷新数据包1"), 1);
  const std::set<std::string> pools = poolNamesIn(hq_ / "sector" / "pool");
  ASSERT_FALSE(pools.empty());

  // A second import finds them and leaves them alone.
  records.clear();
  (void)importer::ImportFromFiles(engine, status, hq_, root_ / "vipdoc", clock_);
  ASSERT_EQ(status.tdxStatus().step, "done");
  EXPECT_TRUE(records.empty()) << "pools rebuilt again";

  // The margin update as the developer tool runs it, against the fake
  // report service, with every stock of the market reporting.
  fakes::FakeMargin fake;
  auto stocks = importer::loadStockList(hq_);
  ASSERT_TRUE(stocks) << stocks.error().message;
  std::vector<fakes::FakeMarginRecord> reported;
  for (const auto& stock : *stocks) reported.push_back({stock.Scode, 1e8, 1e5, 7});
  for (const auto& d : funddata::weekdayList("20240102", "20240105")) fake.setDay(d, reported);
  const fs::path out = root_ / "fund_margin.json";
  const std::string cmd = std::string(LVTOOL_EXE) + " fund-margin --root '" + hq_.string() +
                          "' --end 20240105 --margin-url '" + fake.url() + "' >'" + out.string() + "' 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << readFile(out).value_or("");
  auto summary = parseJson(*readFile(out));
  ASSERT_TRUE(summary);
  EXPECT_EQ((*summary)["pools_loaded"], true);
  std::set<std::string> tables;
  for (const auto& [name, table] : (*summary)["sectors"].items()) {
    tables.insert(name);
    EXPECT_GT(table.value("rows", 0), 0) << name;
  }
  EXPECT_EQ(tables, pools);
}

TEST_F(ComputeEngineTest, TwoRunsGiveIdenticalContainers) {
  ComputeEngine engine(clock_);
  engine.RunFull(hq_, source_);
  auto snapshot = [&] {
    std::map<std::string, std::string> files;
    for (const char* kind : {"index", "sector", "market"})
      for (auto& e : fs::directory_iterator(source_ / kind / "encrypted"))
        files[std::string(kind) + "/" + e.path().filename().string()] = *readFile(e.path());
    return files;
  };
  auto first = snapshot();
  engine.RunFull(hq_, source_);
  ASSERT_EQ(engine.Status()["step"], "done");
  EXPECT_EQ(snapshot(), first);

  // What a run replaced waits beside the quote root for the next run, which
  // removes it before it sets aside its own; the output root keeps its
  // served folders alone.
  EXPECT_EQ(datCount(replacedFolderFor(hq_) / "index.encrypted.new"), datCount(source_ / "index" / "encrypted"));
  EXPECT_EQ(setAsideFolders(source_), std::vector<std::string>{});
  ASSERT_TRUE(makeDirs(source_ / "index" / "encrypted.new"));
  const fs::path markers[] = {source_ / "index" / "encrypted.new" / "marker.dat", replacedFolderFor(hq_) / "marker"};
  for (const fs::path& m : markers) ASSERT_TRUE(writeFileAtomic(m, "x"));
  engine.RunFull(hq_, source_);
  ASSERT_EQ(engine.Status()["step"], "done");
  for (const fs::path& m : markers) EXPECT_FALSE(fs::exists(m)) << m;
  EXPECT_EQ(snapshot(), first);
  EXPECT_EQ(setAsideFolders(source_), std::vector<std::string>{});
}

}  // namespace
}  // namespace lv::engine
