#include "app/jobs/job_routes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "app/engine/list_files.h"
#include "app/importer/import_status.h"
#include "app/service/envelope.h"
#include "common/file.h"
#include "common/json.h"
#include "mkmarket/market.h"
#include "support/scratch_dir.h"

namespace lv::jobs {
namespace {

namespace fs = std::filesystem;
using Query = std::vector<std::pair<std::string, std::string>>;

class JobRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = std::make_unique<engine::ComputeEngine>(clock_);
    // The crash is raised on the job's own task, in the steps both jobs start with.
    engine_->setHooks(engine::EngineHooks{{}, {}, [this](const json& record) {
                                            const std::string step = record.value("step", "");
                                            if (crashEngine_ && (step == "precheck" || step == "pools"))
                                              throw std::runtime_error("boom");
                                            if (holdEngine_) {
                                              engineHeld_ = true;
                                              holdEngine_.wait(true);
                                            }
                                          }});
    settings_ = std::make_unique<chart::DisplaySettingsStore>(root_ / "config");
    importer::FileImportHooks hooks;
    hooks.onStatus = [this](const importer::ImportStatusRecord&) {
      if (crashImport_) throw std::runtime_error("boom");
      holdImport_.wait(true);
    };
    JobContext ctx{
        .engine = *engine_,
        .importStatus = imports_,
        .displaySettings = *settings_,
        .dataRoot = root_,
        .clock = clock_,
        .guard =
            [this](std::string_view label, const std::function<void()>& body,
                   const std::function<void(const std::string&)>& onCrash) {
              if (holdLaunch_) {
                launchHeld_ = true;
                holdLaunch_.wait(true);
              }
              try {
                body();
                return true;
              } catch (const std::exception& e) {
                {
                  std::lock_guard lock(mu_);
                  crashed_.emplace_back(label);
                }
                onCrash(e.what());
                return false;
              }
            },
        // Nothing listens on port 1: the TQ probe fails at once.
        .tq = importer::TqClientOptions{"http://127.0.0.1:1/", std::chrono::seconds(5)},
        .importHooks = hooks,
        .autoFindVipdoc = [this] { return autoVipdoc_; },
        .pushWindows = {},
        .fundStatus = {},
        .ensureSourceDirs =
            [this](const fs::path& report) {
              {
                std::lock_guard lock(mu_);
                inSourceDirs_ = engine_->Status();
              }
              if (throwSourceDirs_)
                throw fs::filesystem_error("mkdir", report, std::make_error_code(std::errc::no_space_on_device));
              return engine::ensureSourceDirs(report);
            },
    };
    ASSERT_TRUE(registerJobRoutes(router_, std::move(ctx)));
  }

  void TearDown() override {
    // Jobs started by a test must end before its objects go.
    waitFor([this] { return !engine_->Running() && !imports_.tdxStatus().running; });
  }

  json call(std::string method, std::string path, Query query = {}) {
    auto handler = router_.match(method, "/api/v1/" + path);
    if (!handler) {
      ADD_FAILURE() << "no route for " << method << " " << path;
      return {};
    }
    service::Request req;
    req.method = method;
    req.path = "/api/v1/" + path;
    req.target = req.path;
    req.query = std::move(query);
    const service::Reply r = (*handler)(req);
    EXPECT_EQ(r.status, 200);
    auto j = parseJson(r.body);
    EXPECT_TRUE(j);
    if (!j) return {};
    EXPECT_EQ((*j)["code"], 0);
    EXPECT_EQ((*j)["message"], "success");
    return (*j)["data"];
  }
  json get(std::string path, Query q = {}) { return call("GET", std::move(path), std::move(q)); }
  json post(std::string path, Query q = {}) { return call("POST", std::move(path), std::move(q)); }

  // Posts a start until the engine job of a previous start has ended and let
  // go of its claim, which happens just after the engine reports idle.
  json startWhenFree(const std::string& path) {
    json d;
    waitFor([&] {
      d = post(path);
      return d["started"] == true || (d["message"] != "计算正在进行中" && d["message"] != "数据计算进行中，请稍候");
    });
    return d;
  }

  // Polls until `done` holds; a generous bound keeps a hung job from hanging the suite.
  static void waitFor(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) {
        ADD_FAILURE() << "job did not finish";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  void waitImportDone() { waitFor([this] { return !imports_.tdxStatus().running; }); }

  void writeMarket(const fs::path& out, bool hqdata) {
    mkmarket::Options o;
    o.out = out;
    o.stocks = 50;
    o.years = 2;
    o.hqdata = hqdata;
    ASSERT_TRUE(mkmarket::writeMarket(o));
  }

  static Status put(const fs::path& path, std::string_view bytes) {
    LV_RETURN_IF_ERROR(makeDirs(path.parent_path()));
    return writeFileAtomic(path, bytes);
  }

  std::vector<std::string> crashed() {
    std::lock_guard lock(mu_);
    return crashed_;
  }

  ScratchDir root_{"lv_jobs"};
  FixedClock clock_{LocalTime{Date{2026, 12, 18}, 18, 0, 0}};
  std::unique_ptr<engine::ComputeEngine> engine_;
  importer::TdxImportStatus imports_{clock_};
  std::unique_ptr<chart::DisplaySettingsStore> settings_;
  service::Router router_;
  fs::path autoVipdoc_;
  std::atomic<bool> crashEngine_{false};
  std::atomic<bool> crashImport_{false};
  // While set, making the report folders throws, as a full disk can.
  std::atomic<bool> throwSourceDirs_{false};
  // While set, an engine job waits at its first step, with engineHeld_ set.
  std::atomic<bool> holdEngine_{false};
  std::atomic<bool> engineHeld_{false};
  // While set, an import waits at its first status update.
  std::atomic<bool> holdImport_{false};
  // While set, a job's task waits before its job begins, with launchHeld_ set.
  std::atomic<bool> holdLaunch_{false};
  std::atomic<bool> launchHeld_{false};
  std::mutex mu_;
  std::vector<std::string> crashed_;
  // The engine's status as a start read it while making the report folders.
  json inSourceDirs_;
};

TEST_F(JobRoutesTest, ComputeRunsOnceAndReportsReady) {
  writeMarket(root_, true);
  json first = post("compute/start");
  EXPECT_EQ(first["started"], true);
  EXPECT_EQ(first["message"], "计算已启动");
  EXPECT_TRUE(first.contains("status"));

  // Asked at once, before the engine itself reports running.
  json second = post("compute/start");
  EXPECT_EQ(second["started"], false);
  EXPECT_EQ(second["message"], "计算正在进行中");
  json pools = post("compute/refresh_pools");
  EXPECT_EQ(pools["started"], false);
  EXPECT_EQ(pools["message"], "计算正在进行中");

  waitFor([this] { return !engine_->Running() && engine_->Status().value("step", "") == "done"; });
  json status = get("compute/status");
  EXPECT_EQ(status["success"], true) << status.dump();
  json report = get("compute/report_status");
  EXPECT_EQ(report["exists"], true) << report.dump();
  EXPECT_GT(report["file_count"].get<int>(), 0);
  EXPECT_EQ(report["file_count"].get<int>(),
            report["index_count"].get<int>() + report["sector_count"].get<int>() + report["market_count"].get<int>());
  EXPECT_FALSE(report["latest_date"].get<std::string>().empty());
  EXPECT_TRUE(fs::exists(root_ / "source" / "factor_config"));
  EXPECT_TRUE(crashed().empty());
}

TEST_F(JobRoutesTest, EngineJobsRefusedWhileImportRuns) {
  imports_.tdxSetStatus(true, "stock", 40, "同步行情包3");
  for (const char* path : {"compute/start", "compute/refresh_pools"}) {
    SCOPED_TRACE(path);
    json d = post(path);
    EXPECT_EQ(d["started"], false);
    EXPECT_EQ(d["message"], "行情同步进行中，请稍候");
    EXPECT_EQ(d["status"]["running"], true);
    EXPECT_EQ(d["status"]["step"], "stock");
  }
  EXPECT_FALSE(engine_->Running());
  imports_.tdxSetStatus(false, "done", 100, "");
}

// The other order: an import asked for while a computation runs used to
// start, and the computation then read quote files half old, half new.
TEST_F(JobRoutesTest, ImportRefusedWhileAnEngineJobRuns) {
  writeMarket(root_, true);  // the pool refresh checks the quote folder first
  writeMarket(root_ / "tdx", false);
  autoVipdoc_ = root_ / "tdx" / "vipdoc";
  for (const char* job : {"compute/start", "compute/refresh_pools"}) {
    SCOPED_TRACE(job);
    holdEngine_ = true;
    engineHeld_ = false;
    json claimed = startWhenFree(job);
    EXPECT_EQ(claimed["started"], true) << claimed.dump();
    waitFor([this] { return engineHeld_.load(); });
    json d = post("tqimport/start");
    EXPECT_EQ(d["started"], false);
    EXPECT_EQ(d["message"], "数据计算进行中，请稍候");
    EXPECT_TRUE(d["status"].is_object());
    EXPECT_EQ(get("tqimport/status")["running"], false);
    holdEngine_ = false;
    holdEngine_.notify_all();
    waitFor([this] { return !engine_->Running(); });
  }
  EXPECT_EQ(startWhenFree("tqimport/start")["started"], true);
  waitImportDone();
}

// Starts of both kinds fired at once, again and again: never both go ahead.
// Both jobs are held at their first step, so neither can end (and free the
// way for the other) before both starts have answered.
TEST_F(JobRoutesTest, ComputeAndImportStartsNeverBothGoAhead) {
  writeMarket(root_ / "tdx", false);
  autoVipdoc_ = root_ / "tdx" / "vipdoc";
  int computeStarted = 0;
  int importStarted = 0;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    holdEngine_ = true;
    holdImport_ = true;
    std::atomic<int> ready{0};
    json compute;
    json import;
    auto fire = [&](json& out, const char* path) {
      ++ready;
      while (ready.load() < 2) {
      }
      out = post(path);
    };
    std::thread a(fire, std::ref(compute), "compute/start");
    std::thread b(fire, std::ref(import), "tqimport/start");
    a.join();
    b.join();
    const bool c = compute["started"] == true;
    const bool i = import["started"] == true;
    EXPECT_FALSE(c && i) << compute.dump() << import.dump();
    computeStarted += c;
    importStarted += i;
    holdEngine_ = false;
    holdImport_ = false;
    holdEngine_.notify_all();
    holdImport_.notify_all();
    waitFor([this] { return !engine_->Running() && !imports_.tdxStatus().running; });
  }
  EXPECT_GT(computeStarted + importStarted, 0);
}

TEST_F(JobRoutesTest, RefreshPoolsNeedsQuotes) {
  // Each unusable quote folder refuses the refresh with the folder check's
  // own words, which the quote-folder routes show as well.
  const std::string hqdata = (root_ / "hqdata").string();
  struct Case {
    const char* folder;  // made empty below hqdata before the call
    std::string error;
  };
  const Case cases[] = {
      {nullptr,
       "行情数据目录不存在: " + hqdata + "（请将通达信导出的行情数据 index/sector/stock 三个子目录放置到该目录）"},
      {"", "行情数据目录缺少 index\\daily（请按通达信导出格式放置数据）"},
      {"index/daily", "行情数据子目录 index\\daily 为空（请放置通达信导出的行情文件）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    if (c.folder) {
      ASSERT_TRUE(makeDirs(root_ / "hqdata" / c.folder));
    }
    json d = post("compute/refresh_pools");
    EXPECT_EQ(d, (json{{"started", false}, {"error", c.error}}));
    EXPECT_EQ(get("compute/hqdata_status")["error"], c.error);
    EXPECT_EQ(get("compute/hqdata_fresh")["hq_error"], c.error);
    EXPECT_FALSE(engine_->Running());
  }
  // The refusal leaves the way free for the next job.
  writeMarket(root_, true);
  EXPECT_EQ(post("compute/refresh_pools")["message"], "行业池刷新已启动");
  waitFor([this] { return engine_->Status().value("step", "") == "done"; });
  EXPECT_EQ(get("compute/pools_status")["built"], true);
}

TEST_F(JobRoutesTest, CrashedJobIsMarkedFailedAndNextStartWorks) {
  writeMarket(root_, true);
  struct Case {
    const char* path;
    const char* label;
    std::string_view message;
  };
  for (const Case& c : {Case{"compute/start", "全量计算", kComputeCrashMessage},
                        Case{"compute/refresh_pools", "刷新行业池", kPoolsCrashMessage}}) {
    SCOPED_TRACE(c.path);
    crashEngine_ = true;
    EXPECT_EQ(post(c.path)["started"], true);
    waitFor([&] { return engine_->Status().value("message", "") == c.message; });
    crashEngine_ = false;
    json s = get("compute/status");
    EXPECT_EQ(s["running"], false);
    EXPECT_EQ(s["success"], false);
    ASSERT_FALSE(crashed().empty());
    EXPECT_EQ(crashed().back(), c.label);
    // The launch flag clears once the guard has handled the crash.
    waitFor([&] { return post(c.path)["started"] == true; });
    waitFor([this] { return !engine_->Running() && engine_->Status().value("step", "") == "done"; });
    EXPECT_EQ(get("compute/status")["success"], true);
  }
}

TEST_F(JobRoutesTest, StartThatThrowsBeforeItsJobHandsTheEngineBack) {
  throwSourceDirs_ = true;
  EXPECT_THROW(post("compute/start"), fs::filesystem_error);
  EXPECT_FALSE(engine_->Running());
  EXPECT_EQ(engine_->Status()["step"], "idle") << "no job ran";

  throwSourceDirs_ = false;
  json again = post("compute/start");
  EXPECT_EQ(again["started"], true) << again.dump();
  EXPECT_EQ(again["message"], "计算已启动");
  // Over an empty root the run fails at once; it ran, which is the point.
  waitFor([this] { return !engine_->Running() && engine_->Status().value("end_at", "") != ""; });
  EXPECT_TRUE(crashed().empty());
}

// The engine's record from a start on, for each job: running at its first
// point, started at the start.
json runningFrom(std::string_view step, int percent, std::string_view message, const std::string& startAt) {
  return json{{"running", true}, {"step", step},         {"percent", percent},
              {"message", message}, {"start_at", startAt}, {"end_at", ""}};
}

// A start answers once its job's task is launched; the task may begin the
// job much later. Its reply, and every status read from then on, say the job
// runs: the last job's end, read just after a start, was taken for this one's
// and the next job started into a running one.
TEST_F(JobRoutesTest, AStartSaysItsJobRunsBeforeTheJobsTaskBegins) {
  writeMarket(root_, true);
  struct Case {
    const char* path;
    const char* step;
    int percent;
    const char* message;
  };
  int minute = 1;
  for (const Case& c : {Case{"compute/start", "precheck", 2, "计算数据包1"},
                        Case{"compute/refresh_pools", "pools", 3, "刷新数据包1"},
                        Case{"compute/start", "precheck", 2, "计算数据包1"}}) {
    SCOPED_TRACE(c.path);
    const LocalTime at{Date{2026, 12, 18}, 18, minute++, 0};
    clock_.set(at);
    const json running = runningFrom(c.step, c.percent, c.message, formatDateTime(at));
    holdLaunch_ = true;
    launchHeld_ = false;
    json d = startWhenFree(c.path);
    EXPECT_EQ(d["started"], true) << d.dump();
    EXPECT_EQ(d["status"], running);
    waitFor([this] { return launchHeld_.load(); });
    EXPECT_EQ(get("compute/status"), running) << "the job has not begun";
    holdLaunch_ = false;
    holdLaunch_.notify_all();
    waitFor([this] { return !engine_->Running(); });
    const json ended = get("compute/status");
    EXPECT_EQ(ended["step"], "done") << ended.dump();
    EXPECT_EQ(ended["start_at"], running["start_at"]);
  }

  // An import's start marks the import running when it claims, the same way.
  writeMarket(root_ / "tdx", false);
  autoVipdoc_ = root_ / "tdx" / "vipdoc";
  clock_.set(LocalTime{Date{2026, 12, 18}, 18, minute, 0});
  holdLaunch_ = true;
  launchHeld_ = false;
  json d = startWhenFree("tqimport/start");
  EXPECT_EQ(d["started"], true) << d.dump();
  waitFor([this] { return launchHeld_.load(); });
  for (const json& record : {d["status"], get("tqimport/status")}) {
    EXPECT_EQ(record["running"], true) << record.dump();
    EXPECT_EQ(record["step"], "index") << record.dump();
    EXPECT_EQ(record["start_at"], formatDateTime(LocalTime{Date{2026, 12, 18}, 18, minute, 0})) << record.dump();
  }
  holdLaunch_ = false;
  holdLaunch_.notify_all();
  waitImportDone();
  EXPECT_TRUE(crashed().empty());
}

// A start that gives up before its job begins leaves the last job's record as
// it was; meanwhile the record said the new job runs.
TEST_F(JobRoutesTest, AStartAbandonedBeforeItsJobBeginsPutsTheLastRecordBack) {
  writeMarket(root_, true);
  ASSERT_EQ(startWhenFree("compute/start")["started"], true);
  waitFor([this] { return !engine_->Running(); });
  const json last = get("compute/status");
  ASSERT_EQ(last["step"], "done") << last.dump();
  clock_.set(LocalTime{Date{2026, 12, 18}, 18, 30, 0});

  throwSourceDirs_ = true;
  EXPECT_THROW(post("compute/start"), fs::filesystem_error);
  throwSourceDirs_ = false;
  {
    std::lock_guard lock(mu_);
    EXPECT_EQ(inSourceDirs_, runningFrom("precheck", 2, "计算数据包1", "2026-12-18 18:30:00"));
  }
  EXPECT_EQ(get("compute/status"), last);
  EXPECT_FALSE(engine_->Running());

  // A refused pool refresh: the quote folder fails its check after the claim.
  fs::rename(root_ / "hqdata", root_ / "hqdata.away");
  json d = post("compute/refresh_pools");
  fs::rename(root_ / "hqdata.away", root_ / "hqdata");
  EXPECT_EQ(d["started"], false) << d.dump();
  EXPECT_TRUE(d.contains("error")) << d.dump();
  EXPECT_EQ(get("compute/status"), last);
  EXPECT_FALSE(engine_->Running());
}

// A FIFO in place of a file that the start or its run reads (the pool
// tables, their mirror, the display configuration) is an error at once: the
// start answers, its job ends, and the engine takes the next start.
TEST_F(JobRoutesTest, AFifoInPlaceOfAPoolOrDisplayFileHoldsNeitherTheStartNorTheEngine) {
  writeMarket(root_, true);
  ASSERT_EQ(post("compute/refresh_pools")["started"], true);
  waitFor([this] { return !engine_->Running() && engine_->Status().value("step", "") == "done"; });
  ASSERT_EQ(startWhenFree("compute/start")["started"], true);
  waitFor([this] { return !engine_->Running() && engine_->Status().value("step", "") == "done"; });

  for (const char* rel : {"source/sector/pool/sector_top_pools.dat", "source/sector/pool/pool_checksum.dat",
                          "source/sector/pool/pool_1.dat", "hqdata/sector/pool/sector_top_pools.dat",
                          "hqdata/sector/pool/pool_checksum.dat", "hqdata/sector/pool/pool_1.dat",
                          "source/factor_config/factor_display_config.json.dat",
                          "config/factor_display_config.json.dat"}) {
    SCOPED_TRACE(rel);
    const fs::path path = root_ / rel;
    auto bytes = readFile(path);
    ASSERT_TRUE(bytes) << bytes.error().message;
    ASSERT_TRUE(fs::remove(path));
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);

    json started;
    std::atomic<bool> answered{false};
    std::thread start([&] {
      started = post("compute/start");
      answered = true;
    });
    waitFor([&] { return answered.load(); });
    if (!answered) {
      // Let the start go (a reader waiting in open() is released by a writer).
      const int w = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
      if (w >= 0) ::close(w);
    }
    start.join();
    EXPECT_EQ(started["started"], true) << started.dump();
    waitFor([this] { return !engine_->Running() && engine_->Status().value("end_at", "") != ""; });
    const json status = get("compute/status");
    EXPECT_EQ(status["running"], false);
    // A run either did without the file or names it.
    if (status["success"] != true) {
      EXPECT_NE(status.value("message", "").find(path.filename().string()), std::string::npos) << status.dump();
    }

    std::error_code ec;
    fs::remove(path, ec);
    ASSERT_TRUE(put(path, *bytes));
    json next = startWhenFree("compute/start");
    EXPECT_EQ(next["started"], true) << next.dump();
    waitFor([this] { return !engine_->Running() && engine_->Status().value("end_at", "") != ""; });
    EXPECT_EQ(get("compute/status")["success"], true);
  }
}

TEST_F(JobRoutesTest, AStartThatCannotMakeTheReportFoldersSaysWhyAndLeavesTheEngineFree) {
  writeMarket(root_, true);
  const fs::path blocker = root_ / "source" / "index";
  ASSERT_TRUE(put(blocker, "not a folder"));
  json refused = post("compute/start");
  EXPECT_EQ(refused, (json{{"started", false},
                           {"error", "报表数据目录重建失败：创建报表数据目录失败 " + (blocker / "plain").string() +
                                         ": mkdir " + blocker.string() + ": 不是文件夹"}}))
      << refused.dump();
  EXPECT_FALSE(engine_->Running());
  EXPECT_EQ(get("compute/status")["step"], "idle") << "no job ran";

  ASSERT_TRUE(fs::remove(blocker));
  json again = post("compute/start");
  EXPECT_EQ(again["started"], true) << again.dump();
  waitFor([this] { return !engine_->Running() && engine_->Status().value("end_at", "") != ""; });
}

TEST_F(JobRoutesTest, ImportFallsBackToDayFiles) {
  writeMarket(root_ / "tdx", false);
  ASSERT_TRUE(makeDirs(root_ / "hqdata" / "stock"));
  ASSERT_TRUE(fs::copy_file(root_ / "tdx" / "stocklist.csv", root_ / "hqdata" / "stock" / "stocklist.csv"));

  // Nothing anywhere: refused, and the import is not left marked as running.
  json none = post("tqimport/start");
  EXPECT_EQ(none["started"], false);
  EXPECT_TRUE(none["error"].get<std::string>().starts_with("未检测到通达信行情数据（TQ 与本地数据文件均不可用）"));
  EXPECT_EQ(get("tqimport/status")["running"], false);

  json detect = get("tqimport/detect");
  EXPECT_EQ(detect["available"], false);
  EXPECT_EQ(detect["message"], "未检测到通达信行情软件。请先打开并登录「通达信金融终端」");

  // The hand-chosen folder holds vipdoc below it.
  EXPECT_EQ(get("tqimport/vipdoc_set", {{"dir", (root_ / "tdx").string()}})["saved"], true);
  json started = post("tqimport/start");
  EXPECT_EQ(started["started"], true);
  EXPECT_EQ(started["message"], "导入已启动（本地数据文件）");
  EXPECT_EQ(started["status"]["running"], true);
  json again = post("tqimport/start");
  EXPECT_EQ(again["started"], false);
  EXPECT_EQ(again["message"], "导入正在进行中");
  EXPECT_EQ(again["status"]["running"], true);

  waitImportDone();
  json status = get("tqimport/status");
  EXPECT_EQ(status["step"], "done") << status.dump();
  EXPECT_GT(status["report"]["stock_files"].get<int>(), 0);
  json local = get("compute/hqdata_local");
  EXPECT_EQ(local["local_date"].get<std::string>().size(), 8u);
  EXPECT_EQ(get("compute/hqdata_status")["ready"], true);

  // A folder found on the drives comes before the hand-chosen one.
  EXPECT_EQ(get("tqimport/vipdoc_clear")["cleared"], true);
  autoVipdoc_ = root_ / "tdx" / "vipdoc";
  json viaAuto = post("tqimport/start");
  EXPECT_EQ(viaAuto["message"], "导入已启动（本地数据文件）");
  waitImportDone();
}

TEST_F(JobRoutesTest, CrashedImportPublishesFailure) {
  writeMarket(root_ / "tdx", false);
  autoVipdoc_ = root_ / "tdx" / "vipdoc";
  crashImport_ = true;
  EXPECT_EQ(post("tqimport/start")["started"], true);
  waitImportDone();
  crashImport_ = false;
  json s = get("tqimport/status");
  EXPECT_EQ(s["step"], "failed");
  EXPECT_EQ(s["message"], kImportCrashMessage);
  EXPECT_EQ(post("tqimport/start")["started"], true);
  waitImportDone();
  EXPECT_NE(get("tqimport/status")["step"], "failed");
}

TEST_F(JobRoutesTest, VipdocSetAndClear) {
  writeMarket(root_ / "tdx", false);
  const std::string dir = (root_ / "tdx").string();
  struct Case {
    Query query;
    bool saved;
    bool valid;
    std::string error;
  };
  for (const Case& c : {Case{{}, false, false, "未收到目录"},
                        Case{{{"dir", (root_ / "nothing").string()}}, false, false,
                             "您指定的目录无行情数据（未找到通达信 vipdoc 目录）"},
                        Case{{{"dir", dir}, {"dir", "second"}}, true, true, ""}}) {
    SCOPED_TRACE(c.error);
    json d = post("tqimport/vipdoc_set", c.query);
    EXPECT_EQ(d["saved"], c.saved);
    EXPECT_EQ(d["valid"], c.valid);
    EXPECT_EQ(d["error"], c.error);
  }
  // A settings form saved afterwards keeps the folder.
  chart::displaySettingsUpdate u;
  u.max_index = 5;
  ASSERT_TRUE(settings_->save(u));
  json st = get("tqimport/vipdoc_status");
  EXPECT_EQ(st["manual_dir"], dir);
  EXPECT_EQ(st["manual_valid"], true);
  EXPECT_EQ(st["auto_found"], false);
  EXPECT_EQ(st["auto_dir"], "");

  json cleared = post("tqimport/vipdoc_clear");
  EXPECT_EQ(cleared["cleared"], true);
  EXPECT_EQ(cleared["error"], "");
  st = get("tqimport/vipdoc_status");
  EXPECT_EQ(st["manual_dir"], "");
  EXPECT_EQ(st["manual_valid"], false);
  EXPECT_EQ(settings_->load().max_index, 5);

}

TEST_F(JobRoutesTest, QuoteFolderChecks) {
  json fresh = get("compute/hqdata_fresh");
  EXPECT_EQ(fresh["available"], false);
  EXPECT_EQ(fresh["ready"], false);
  EXPECT_EQ(fresh["fresh"], false);
  EXPECT_EQ(fresh["local_date"], "");
  EXPECT_EQ(fresh["message"], "本地行情数据目录为空，请先点击「同步本地行情数据」");
  EXPECT_TRUE(fresh.contains("hq_error"));
  EXPECT_EQ(fresh["hqdata_dir"], (root_ / "hqdata").string());

  json local = get("compute/hqdata_local");
  EXPECT_EQ(local["message"], "本地暂无行情数据（请通过「同步本地行情数据」导入）");
  json status = get("compute/hqdata_status");
  EXPECT_EQ(status["ready"], false);
  EXPECT_TRUE(status.contains("error"));

  ASSERT_TRUE(put(root_ / "hqdata" / "index" / "daily" / "SH#000001.txt",
                              "000001 上证指数 前复权\n日期,开盘,最高,最低,收盘,成交量,成交额\n"
                              "20240105,1,2,0.5,1.5,100,1000\n"));
  fresh = get("compute/hqdata_fresh");
  EXPECT_EQ(fresh["local_date"], "20240105");
  EXPECT_EQ(fresh["message"], "本地行情数据截止日期（2024-01-05）");
  EXPECT_EQ(get("compute/hqdata_local")["message"], "本地行情最后交易日：2024-01-05");

  EXPECT_EQ(displayDate("2024-01-05"), "2024-01-05");
  EXPECT_EQ(displayDate("20240105"), "2024-01-05");
  EXPECT_EQ(get("funddata/status"), idleFundStatus());
}

TEST_F(JobRoutesTest, PoolAndReportStatus) {
  json pools = get("compute/pools_status");
  EXPECT_EQ(pools, (json{{"built", false}, {"pools_count", 0}, {"updated_at", ""}}));

  // No quote-side pool folder: the served mirror is looked at; an undecodable
  // table counts as built without pools.
  ASSERT_TRUE(put(root_ / "source" / "sector" / "pool" / "sector_top_pools.dat", "garbage"));
  pools = get("compute/pools_status");
  EXPECT_EQ(pools["built"], true);
  EXPECT_EQ(pools["pools_count"], 0);
  EXPECT_EQ(pools["updated_at"].get<std::string>().size(), 19u);

  ASSERT_TRUE(put(root_ / "hqdata" / "sector" / "pool" / "sector_top_pools.csv",
                              "rank,code,name\n1,a,池一\n2,b, \n3,c,\n4,d,池四\n"));
  EXPECT_EQ(get("compute/pools_status")["pools_count"], 2);

  ASSERT_TRUE(put(root_ / "source" / "index" / "encrypted" / "A.DAT", "x"));
  ASSERT_TRUE(put(root_ / "source" / "index" / "encrypted" / "b.Dat", "x"));
  json report = get("compute/report_status");
  EXPECT_EQ(report["exists"], false);
  EXPECT_EQ(report["file_count"], 0);
  EXPECT_EQ(report["pools_built"], false);
  ASSERT_TRUE(put(root_ / "source" / "market" / "encrypted" / "m1.dat", "x"));
  report = get("compute/report_status");
  EXPECT_EQ(report["exists"], true);
  EXPECT_EQ(report["market_count"], 1);
  EXPECT_EQ(report["index_count"], 0);
}

}  // namespace
}  // namespace lv::jobs
