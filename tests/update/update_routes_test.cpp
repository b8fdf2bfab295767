// The update routes through the router, with the fake update server for the
// check and stub states for the jobs an apply must wait for.
#include "app/update/update_routes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "app/update/apply_script.h"
#include "app/update/package.h"
#include "app/update/stage.h"
#include "common/file.h"
#include "fakes/fake_update_server.h"
#include "update/staged_release.h"
#include "support/scratch_dir.h"

namespace lv::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fake::FakeReply;
using fake::FakeUpdateServer;
using service::Reply;
using service::Request;
using test_support::stageRelease;

class UpdateRoutes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    identity_ = new fake::TlsIdentity(fake::makeTlsIdentity());
    key_ = new fake::SigningKey();
  }
  static void TearDownTestSuite() {
    delete identity_;
    delete key_;
  }

  void SetUp() override {
    dir_ = base_ / "update";
    program_ = base_ / "install" / "LanvueDesk";
    // Only the install folder is made. The program file itself is not needed, since the apply
    // route merely gets its path.
    fs::create_directories(program_.parent_path());
    server_ = std::make_unique<FakeUpdateServer>(*identity_);
    settings_ = {server_->baseUrl(), ""};

    UpdateClientOptions opt;
    opt.updateDir = dir_;
    opt.runningVersion = "1.1.9";
    opt.clock = &clock_;
    opt.checkTimeout = 5s;
    opt.downloadTimeout = 10s;
    client_ = std::make_unique<UpdateClient>(
        TrustAnchors{"https://127.0.0.1:1", identity_->pinHex, key_->publicKeyBase64()},
        [this] { return settings_; }, opt);
    // The download state and the client must exist before context() is called, because the context
    // is built by dereferencing both pointers.
    download_ = std::make_unique<UpdateDownloadState>();
    router_ = std::make_unique<service::Router>();
    ASSERT_TRUE(registerUpdateRoutes(*router_, context()));
  }
  void TearDown() override {
    // Lets a background download end while the client and server it uses still exist; the members
    // are destroyed only after this.
    download_->wait();
  }

  // The callbacks capture this and read the flags when called, so a test can change them after the
  // routes are registered. lastApplyFailed is a plain value, fixed at the moment the context is
  // passed on.
  UpdateRouteContext context() {
    ApplyHost host;
    host.programPath = [this]() -> Result<fs::path> {
      if (!programFound_) return fail("no such file");
      return program_;
    };
    host.processId = 4242;
    host.startScript = [this](const fs::path& script, platform::ScriptWindow window) -> Status {
      std::lock_guard lock(mu_);
      // The call is recorded before the outcome is chosen, so started_ also counts attempts that
      // then fail. No process is started.
      started_.emplace_back(script, window);
      if (!startWorks_) return fail("cannot start");
      return ok();
    };
    // quitHook returns a function, and only calling that function counts as a quit; fetching it
    // leaves quits_ at zero. The delay of 500 ms gives the tests time to see the reply first.
    return UpdateRouteContext{
        .client = *client_,
        .download = *download_,
        .computeRunning = [this] { return computing_.load(); },
        .importRunning = [this] { return importing_.load(); },
        .fundSyncRunning = [this] { return fundSyncing_.load(); },
        .quitHook = [this] { return std::function<void()>([this] { ++quits_; }); },
        .host = host,
        .lastApplyFailed = false,
        .quitDelay = 500ms,
    };
  }

  Reply call(service::Router& router, const std::string& method, const std::string& path) {
    auto handler = router.match(method, path);
    // A missing route becomes a 404 reply, so a wrong path fails on its status instead of calling
    // an empty handler.
    if (!handler) return Reply{404, {}, "no route"};
    Request r;
    r.method = method;
    r.path = path;
    r.target = path;
    return (*handler)(r);
  }
  std::string body(const std::string& method, const std::string& path) {
    Reply r = call(*router_, method, path);
    // Refusals arrive with status 200 too. They differ only in the body, which has code 1 and null
    // data.
    EXPECT_EQ(r.status, 200) << path;
    return r.body;
  }

  // The server offers version v as a bare program at a signed address.
  void offer(const std::string& v, const std::string& note = "修复若干问题", bool force = false) {
    const std::string path = "/pkg/" + programFileName(v);
    const std::string program = "program " + v;
    // A later offer() replaces the answer at the check path, so the server names one version at a
    // time. The address is signed in full, as the manifest carries it.
    server_->setReply(path, FakeReply{.body = program});
    const std::string url = server_->baseUrl() + path;
    const std::string sha = fake::sha256Hex(program);
    server_->setReply(FakeUpdateServer::kCheckPath,
                      FakeReply{.body = fake::checkReplyBody(
                                    0, "success", fake::ManifestRecord{v, url, sha, note, force,
                                                                       key_->signRecord(v, url, sha)})});
  }

  static std::string refusal(std::string_view message) {
    // The message is inserted without JSON escaping, so it must not contain quotes or backslashes.
    // The reply ends with a newline, which is part of the comparison.
    return "{\"code\":1,\"data\":null,\"message\":\"" + std::string(message) + "\"}\n";
  }

  static fake::TlsIdentity* identity_;
  static fake::SigningKey* key_;
  ScratchDir base_{"lv_update_routes"};
  fs::path dir_, program_;
  std::unique_ptr<FakeUpdateServer> server_;
  UpdateServerSettings settings_;
  ManualMonotonicClock clock_;
  std::unique_ptr<UpdateClient> client_;
  std::unique_ptr<UpdateDownloadState> download_;
  std::unique_ptr<service::Router> router_;

  std::atomic<bool> computing_{false}, importing_{false}, fundSyncing_{false};
  // Counted atomically because the quit happens after the handler has returned, while the test may
  // be reading the number.
  std::atomic<int> quits_{0};
  bool programFound_ = true;
  bool startWorks_ = true;
  std::mutex mu_;
  std::vector<std::pair<fs::path, platform::ScriptWindow>> started_;
};

fake::TlsIdentity* UpdateRoutes::identity_ = nullptr;
fake::SigningKey* UpdateRoutes::key_ = nullptr;

TEST_F(UpdateRoutes, CheckAnswersTheOfferWithItsKeysInOrder) {
  offer("1.2.0", "新功能", true);
  // The whole text is compared, so the order of the keys matters as well as their values.
  EXPECT_EQ(body("GET", "/api/v1/update/check"),
            "{\"code\":0,\"data\":{\"force\":true,\"has_update\":true,\"note\":\"新功能\",\"version\":\"1.2.0\"},"
            "\"message\":\"success\"}\n");

  // Six hours later the server offers the running version itself.
  clock_.advance(kCheckCacheAge);
  offer("1.1.9", "当前版本");
  // The offer equals the running version 1.1.9, so has_update is false, yet its note and version
  // are still shown.
  EXPECT_EQ(body("GET", "/api/v1/update/check"),
            "{\"code\":0,\"data\":{\"force\":false,\"has_update\":false,\"note\":\"当前版本\",\"version\":\"1.1.9\"},"
            "\"message\":\"success\"}\n");

  // Nobody answers: the cached record is still fresh, so no error shows.
  settings_ = {"https://127.0.0.1:1", ""};
  clock_.advance(kCheckCacheAge);
  // The route still answers 200 when no server does. The failure is passed on inside the data,
  // next to has_update.
  std::string unreachable = body("GET", "/api/v1/update/check");
  EXPECT_NE(unreachable.find("\"check_error\":\"" + std::string(kServerUnreachable) + "\""), std::string::npos)
      << unreachable;
  EXPECT_NE(unreachable.find("\"has_update\":false"), std::string::npos);
}

TEST_F(UpdateRoutes, CheckTellsThePageOfAFailedInstallBeforeThisStart) {
  // A second router is needed because the context registered in SetUp already carries the flag as
  // false.
  auto ctx = context();
  ctx.lastApplyFailed = true;
  service::Router router;
  ASSERT_TRUE(registerUpdateRoutes(router, std::move(ctx)));
  // This reply holds no record, so the data has neither note nor version and apply_error is the
  // only addition to has_update.
  server_->setReply(FakeUpdateServer::kCheckPath, FakeReply{.body = fake::checkReplyBody(1, "", std::nullopt)});
  EXPECT_EQ(call(router, "GET", "/api/v1/update/check").body,
            "{\"code\":0,\"data\":{\"apply_error\":\"" + std::string(kLastApplyFailed) +
                "\",\"has_update\":false},\"message\":\"success\"}\n");
}

TEST_F(UpdateRoutes, DownloadStartsOnlyForANewerVersionAndItsStatusReachesDownloaded) {
  EXPECT_EQ(body("GET", "/api/v1/update/download/status"),
            "{\"code\":0,\"data\":{\"running\":false,\"state\":\"\",\"percent\":0,\"done\":0,\"total\":0,"
            "\"err\":\"\",\"version\":\"\"},\"message\":\"success\"}\n");

  server_->setReply(FakeUpdateServer::kCheckPath, FakeReply{.body = fake::checkReplyBody(1, "", std::nullopt)});
  // Both paths must behave alike, and each refuses when there is nothing newer.
  for (const char* path : {"/api/v1/update/download", "/api/v1/update/download/start"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(body("POST", path), refusal(kAlreadyLatest));
  }
  // The state is still empty, so the refusal came before the background download was touched.
  EXPECT_EQ(download_->snapshot().State, "");

  // Moves past the cache age so that the next request asks the server again and sees the new
  // offer.
  clock_.advance(kCheckCacheAge);
  offer("1.2.0");
  EXPECT_EQ(body("POST", "/api/v1/update/download/start"),
            "{\"code\":0,\"data\":{\"status\":\"downloading\",\"version\":\"1.2.0\"},\"message\":\"success\"}\n");
  // Waiting here makes the status below final instead of dependent on how fast the download runs.
  download_->wait();
  // "program 1.2.0" has 13 bytes, so done and total are both 13 in the expected text.
  const std::string size = std::to_string(std::string("program 1.2.0").size());
  EXPECT_EQ(body("GET", "/api/v1/update/download/status"),
            "{\"code\":0,\"data\":{\"running\":false,\"state\":\"downloaded\",\"percent\":100,\"done\":" + size +
                ",\"total\":" + size + ",\"err\":\"\",\"version\":\"1.2.0\"},\"message\":\"success\"}\n");
  EXPECT_TRUE(trustedStagedProgram(dir_ / "LanvueDesk_1.2.0", "1.2.0", key_->publicKeyBase64()));
}

TEST_F(UpdateRoutes, ApplyRefusesInOrderWhileJobsRunOrNothingTrustedIsStaged) {
  EXPECT_EQ(body("POST", "/api/v1/update/apply"), refusal(kNothingToApply));

  stageRelease(dir_, "1.2.0", "program 1.2.0", *key_);
  // All three jobs are set at once and then cleared one by one, so each answer also proves which
  // refusal comes first: compute, then import, then fund.
  computing_ = importing_ = fundSyncing_ = true;
  EXPECT_EQ(body("POST", "/api/v1/update/apply"), refusal(kApplyBusyCompute));
  computing_ = false;
  EXPECT_EQ(body("POST", "/api/v1/update/apply"), refusal(kApplyBusyImport));
  importing_ = false;
  EXPECT_EQ(body("POST", "/api/v1/update/apply"), refusal(kApplyBusyFund));
  fundSyncing_ = false;

  // A download (which also unpacks) still running.
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  // The job is replaced by one that ignores the record and blocks until release is set, which
  // keeps the download running for as long as the test needs. It captures locals by reference, so
  // wait() must return before they go out of scope.
  ASSERT_TRUE(download_->startBackgroundDownload(UpdateInfo{"1.2.0", "u", "s", "", false, ""},
                                                 [&](const UpdateInfo&, const DownloadProgress&) -> Result<fs::path> {
                                                   std::unique_lock lock(m);
                                                   cv.wait(lock, [&] { return release; });
                                                   return fs::path("x");
                                                 }));
  EXPECT_EQ(body("POST", "/api/v1/update/apply"), refusal(kApplyBusyDownload));
  {
    // The flag changes under the same mutex the job waits with. The predicate also covers a job
    // that begins waiting only after the notification.
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  download_->wait();
  EXPECT_TRUE(started_.empty());

  // Downloaded, and then the stage went.
  fs::remove_all(dir_ / "LanvueDesk_1.2.0");
  EXPECT_EQ(body("POST", "/api/v1/update/apply"), refusal(kStagedFileMissing));

  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string message;
  };
  const Case cases[] = {
      {"a stage without its record", [&] { fs::remove(dir_ / "LanvueDesk_1.2.0" / kStageRecordName); },
       std::string(kStagedFileUntrusted)},
      {"a bare program file only",
       [&] {
         fs::remove_all(dir_ / "LanvueDesk_1.2.0");
         // Inside a lambda an ASSERT returns only from the lambda; the test goes on and is still
         // marked as failed.
         ASSERT_TRUE(writeFileAtomic(dir_ / "LanvueDesk_1.2.0", "program 1.2.0"));
       },
       std::string(kStagedFileUntrusted)},
      {"the program's own path unknown", [&] { programFound_ = false; }, "无法定位当前程序: no such file"},
      {"the script does not start", [&] { startWorks_ = false; }, "启动更新脚本失败: cannot start"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case begins with a complete trusted stage and working stubs, and arrange then breaks
    // one thing. It has to run after the reset, or the reset would undo it.
    fs::remove_all(dir_);
    stageRelease(dir_, "1.2.0", "program 1.2.0", *key_);
    programFound_ = startWorks_ = true;
    c.arrange();
    EXPECT_EQ(body("POST", "/api/v1/update/apply"), refusal(c.message));
  }
  // 600 ms is longer than the quit delay of 500 ms, so a quit scheduled by a refused apply would
  // have been counted by now.
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(quits_.load(), 0);
  EXPECT_EQ(server_->requests(), 0) << "applying asks the server nothing";
}

TEST_F(UpdateRoutes, ApplyStartsTheVisibleScriptAnswersThenQuitsTheWindow) {
  // The stage includes one config file, so the script is also checked for the list of config names
  // it receives.
  const fs::path folder = stageRelease(dir_, "1.2.0", "program 1.2.0", *key_, {{"display_settings.json", "{}"}});
  EXPECT_EQ(body("POST", "/api/v1/update/apply"),
            "{\"code\":0,\"data\":{\"status\":\"applying\"},\"message\":\"success\"}\n");
  EXPECT_EQ(quits_.load(), 0) << "the window quits only after the reply has gone out";
  const fs::path script = dir_ / "apply_update.sh";
  {
    std::lock_guard lock(mu_);
    ASSERT_EQ(started_.size(), 1u);
    EXPECT_EQ(started_[0].first, script);
    EXPECT_EQ(started_[0].second, platform::ScriptWindow::Visible);
  }
  // The expected script is built from the same paths and the process id 4242 given by the stub
  // host, then compared as a whole, so a swapped or missing path shows up.
  const ApplyScriptInput expected{dir_.string(),     folder.string(),
                                  (folder / "LanvueDesk_1.2.0").string(), program_.string(),
                                  program_.parent_path().string(), {"display_settings.json"}};
  EXPECT_EQ(*readFile(script), applyUpdateSh(expected, 4242));
  // Polls for up to 5 seconds, well beyond the delay of 500 ms, and stops at the first quit.
  for (int i = 0; i < 100 && quits_.load() == 0; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(quits_.load(), 1);
  EXPECT_EQ(server_->requests(), 0);
}

}  // namespace
}  // namespace lv::update
