// The program updating itself end to end: the update test build of the
// program (the fake server's pin and key compiled in) installed in a
// temporary folder, the fake update server on loopback offering a package
// whose program is a small stand-in that notes how it was started.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "app/update/apply_script.h"
#include "app/update/package.h"
#include "app/update/stage.h"
#include "common/file.h"
#include "common/json.h"
#include "fakes/fake_update_server.h"
#include "platform/root_lock.h"
#include "shell/child_process.h"
#include "common/strings.h"
#include "shell/http_probe.h"
#include "support/fifo.h"
#include "support/scratch_dir.h"
#include "update/staged_release.h"

namespace lv::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fake::FakeReply;
using fake::FakeUpdateServer;
using shelltest::Child;
using shelltest::freePort;
using shelltest::send;

std::string readText(const fs::path& p) {
  auto t = readFile(p);
  return t ? *t : std::string();
}

bool isExecutable(const fs::path& p) {
  return (fs::status(p).permissions() & fs::perms::owner_exec) != fs::perms::none;
}

class UpdateApplyProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const fs::path anchors = LV_UPDATE_ANCHORS_DIR;
    identity_ = new fake::TlsIdentity(
        fake::tlsIdentityFromPem(readText(anchors / "server_cert.pem"), readText(anchors / "server_key.pem")));
    key_ = new fake::SigningKey(readText(anchors / "signing_key.pem"));
  }
  static void TearDownTestSuite() {
    delete identity_;
    delete key_;
  }

  void SetUp() override {
    install_ = base_ / "install";
    program_ = install_ / "LanvueDesk";
    updateDir_ = base_ / "appdata" / "LanvueDesk" / "update";  // the child's APPDATA is base_/appdata
    marker_ = base_ / "started_by_update";
    ASSERT_TRUE(makeDirs(install_ / "config"));
    fs::copy_file(LV_UPDATE_PROGRAM, program_);
    fs::permissions(program_, fs::perms(0755), fs::perm_options::replace);
    ASSERT_TRUE(writeFileAtomic(install_ / "config" / "display_settings.json", "{\"from\":\"user\"}"));
    server_ = std::make_unique<FakeUpdateServer>(*identity_);
    servicePort_ = freePort();
    ASSERT_TRUE(writeFileAtomic(install_ / "client.ini", "[server]\nlocal_port = " + std::to_string(servicePort_) +
                                                             "\n[update]\nserver_url = " + server_->baseUrl() + "\n"));
  }

  // The package's program: notes the path it was started by and its arguments.
  std::string newProgram() const { return "#!/bin/sh\necho \"$0 $*\" > '" + marker_.string() + "'\n"; }

  // Within 20 seconds.
  std::string startedNote() const {
    for (int i = 0; i < 400; ++i) {
      const std::string t = readText(marker_);
      if (!t.empty() && t.back() == '\n') return t;
      std::this_thread::sleep_for(50ms);
    }
    return {};
  }

  // A package's program that notes its path and each of its arguments as
  // they arrived, whatever bytes they hold, in one rename.
  std::string argvNoter() const {
    const std::string note = shQuoted(marker_.string());
    const std::string part = shQuoted(marker_.string() + ".part");
    return "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > " + part + " && mv " + part + " " + note + "\n";
  }
  // What argvNoter noted, one element an argument; empty when nothing was
  // started within 20 seconds.
  std::vector<std::string> startedArgv() const {
    for (int i = 0; i < 400 && !fs::exists(marker_); ++i) std::this_thread::sleep_for(50ms);
    std::string t = readText(marker_);
    if (t.empty()) return {};
    t.pop_back();
    return split(t, '\0');
  }

  static fake::TlsIdentity* identity_;
  static fake::SigningKey* key_;
  ScratchDir base_{"lv_update_program"};
  fs::path install_, program_, updateDir_, marker_;
  std::unique_ptr<FakeUpdateServer> server_;
  std::uint16_t servicePort_ = 0;
};

fake::TlsIdentity* UpdateApplyProgram::identity_ = nullptr;
fake::SigningKey* UpdateApplyProgram::key_ = nullptr;

TEST_F(UpdateApplyProgram, CheckDownloadAndApplyNowReplaceTheProgramAndStartTheNewOne) {
  const std::string zip =
      fake::makeZip({{"LanvueDesk_1.2.0/LanvueDesk_1.2.0", newProgram()},
                     {"LanvueDesk_1.2.0/config/display_settings.json", "{\"from\":\"package\"}"},
                     {"LanvueDesk_1.2.0/config/factor_display_config.json", "{\"groups\":[]}"}});
  const std::string url = "/pkg/LanvueDesk_1.2.0.zip";
  const std::string sha = fake::sha256Hex(zip);
  server_->setReply(url, FakeReply{.body = zip});
  server_->setReply(FakeUpdateServer::kCheckPath,
                    FakeReply{.body = fake::checkReplyBody(0, "success",
                                                           fake::ManifestRecord{"1.2.0", url, sha, "新版本", false,
                                                                                key_->signRecord("1.2.0", url, sha)})});

  const std::uint16_t host = freePort();
  Child child({program_.string(), "--headless", "--shell-port", std::to_string(host)}, base_);
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(shelltest::waitForHttp(child, host)) << child.err();
  const std::string page = send(host, "GET", "/").body;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(page, m, std::regex("[0-9a-f]{64}")));
  const std::vector<std::pair<std::string, std::string>> auth = {{"X-ZQ-Auth", m.str()}};
  auto api = [&](const std::string& method, const std::string& path) {
    auto answer = send(host, method, "/api/v1/update/" + path, auth, method == "POST" ? "{}" : "");
    EXPECT_EQ(answer.status, 200) << path << ": " << answer.body;
    auto j = parseJson(answer.body);
    return j ? *j : json();
  };

  const json check = api("GET", "check");
  ASSERT_EQ(check["code"], 0) << check.dump();
  EXPECT_EQ(check["data"]["has_update"], true);
  EXPECT_EQ(check["data"]["version"], "1.2.0");
  EXPECT_EQ(check["data"]["note"], "新版本");

  EXPECT_EQ(api("POST", "download/start")["data"]["status"], "downloading");
  json status;
  for (int i = 0; i < 300; ++i) {
    status = api("GET", "download/status")["data"];
    if (status["state"] != "downloading") break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(status["state"], "downloaded") << status.dump();
  EXPECT_EQ(status["percent"], 100);
  EXPECT_EQ(status["total"], zip.size());

  const json apply = api("POST", "apply");
  ASSERT_EQ(apply["code"], 0) << apply.dump();
  EXPECT_EQ(apply["data"]["status"], "applying");
  EXPECT_EQ(child.wait(30s), 0) << "the program quits after a successful apply";

  // The script waits for the old process, installs, then starts the new one
  // as the old one was started.
  EXPECT_EQ(startedNote(),
            program_.string() + " --data-root " + install_.string() + " --headless --shell-port " + std::to_string(host) + "\n");
  EXPECT_EQ(readText(program_), newProgram());
  EXPECT_TRUE(isExecutable(program_));
  EXPECT_EQ(readText(install_ / "config" / "factor_display_config.json"), "{\"groups\":[]}");
  EXPECT_EQ(readText(install_ / "config" / "display_settings.json"), "{\"from\":\"user\"}");
  for (int i = 0; i < 100 && fs::exists(updateDir_ / "apply_update.sh"); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(fs::exists(updateDir_ / "apply_update.sh"));
  EXPECT_FALSE(fs::exists(updateDir_ / "LanvueDesk_1.2.0"));
  EXPECT_FALSE(fs::exists(updateDir_ / "apply_failed.log"));
}

TEST_F(UpdateApplyProgram, AStartWithATrustedStageAppliesItBeforeAnythingElse) {
  test_support::stageRelease(updateDir_, "1.2.0", newProgram(), *key_);
  const std::string shellPort = std::to_string(freePort());
  Child child({program_.string(), "--headless", "--shell-port", shellPort}, base_);
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.wait(30s), 0);

  // Nothing of the old version ran: no folders, no start-up line, no request.
  EXPECT_FALSE(fs::exists(install_ / "hqdata"));
  EXPECT_EQ(child.err(), "");
  EXPECT_EQ(server_->requests(), 0);

  // Started without --data-root, it comes back on the root it had: its own folder.
  EXPECT_EQ(startedNote(), program_.string() + " --data-root " + install_.string() + " --headless --shell-port " +
                               shellPort + "\n");
  EXPECT_EQ(readText(program_), newProgram());
  EXPECT_TRUE(isExecutable(program_));
  EXPECT_FALSE(fs::exists(updateDir_ / "LanvueDesk_1.2.0"));
}

// A user's data root elsewhere, given in a form no shell may read as code:
// the new program comes back on it with the options of the start, each one
// argument, and nothing in the path ran. Started on its own folder it would
// find a fresh hqdata and client.ini there, as if the data were lost.
TEST_F(UpdateApplyProgram, AStagedUpdateBringsTheProgramBackOnItsDataRootWithItsOptions) {
  test_support::stageRelease(updateDir_, "1.2.0", argvNoter(), *key_);
  const fs::path root = base_ / "data $(touch pwned) `touch pwned` ;touch pwned; \"d\" 'q' $HOME %TEMP%\nline two";
  const std::string shellPort = std::to_string(freePort());
  Child child({program_.string(), "--data-root", root.string(), "--headless", "--shell-port", shellPort}, base_);
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.wait(30s), 0) << child.err();
  EXPECT_EQ(startedArgv(),
            (std::vector<std::string>{program_.string(), "--data-root", root.string(), "--headless", "--shell-port",
                                      shellPort}));
  EXPECT_EQ(readText(program_), argvNoter());
  EXPECT_FALSE(fs::exists("pwned")) << "the data root ran as shell code";
  EXPECT_FALSE(fs::exists(install_ / "pwned"));
  EXPECT_FALSE(fs::exists(updateDir_ / "pwned"));
}

// A FIFO where a configuration file of the package goes, beside the
// program: the script's copy waited there for good, after the new program
// was already in place, and never started it.
TEST_F(UpdateApplyProgram, AFifoAtAConfigurationFileBesideTheProgramHoldsNoStagedUpdate) {
  const fs::path target = install_ / "config" / "factor_display_config.json";
  ASSERT_TRUE(makeFifo(target));
  test_support::stageRelease(updateDir_, "1.2.0", newProgram(), *key_, {{"factor_display_config.json", "{\"groups\":[]}"}});
  Child child({program_.string(), "--headless", "--shell-port", std::to_string(freePort())}, base_);
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.wait(30s), 0) << child.err();
  EXPECT_FALSE(startedNote().empty()) << "the new program was not started";
  EXPECT_EQ(readText(program_), newProgram());
  EXPECT_EQ(fs::symlink_status(target).type(), fs::file_type::regular);
  EXPECT_EQ(readText(target), "{\"groups\":[]}");
}

// A second program on a root another process holds hands nothing over: its
// script would replace the program under the one that holds the root. The
// stage waits for a start that gets the root.
TEST_F(UpdateApplyProgram, AStartOnARootAnotherProcessHoldsLeavesTheStageAlone) {
  test_support::stageRelease(updateDir_, "1.2.0", newProgram(), *key_);
  auto held = platform::RootLock::take(install_);
  ASSERT_TRUE(held) << held.error().message;
  Child child({program_.string(), "--headless", "--shell-port", std::to_string(freePort())}, base_);
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.wait(30s), 1);
  EXPECT_NE(child.err().find("数据目录已被占用: " + install_.string()), std::string::npos) << child.err();
  EXPECT_FALSE(fs::exists(updateDir_ / "apply_staged.sh"));
  EXPECT_TRUE(fs::exists(updateDir_ / "LanvueDesk_1.2.0" / "LanvueDesk_1.2.0"));
  EXPECT_NE(readText(program_), newProgram());
}

TEST_F(UpdateApplyProgram, AStageWithoutItsSignedRecordIsPassedOverAndTheProgramStarts) {
  test_support::stageRelease(updateDir_, "1.2.0", newProgram(), *key_);
  fs::remove(updateDir_ / "LanvueDesk_1.2.0" / kStageRecordName);
  ASSERT_TRUE(writeFileAtomic(install_ / "client.ini", "[server]\nlocal_port = " + std::to_string(servicePort_) +
                                                           "\n[update]\ncheck = off\n"));
  const std::uint16_t host = freePort();
  Child child({program_.string(), "--headless", "--shell-port", std::to_string(host)}, base_);
  ASSERT_TRUE(shelltest::waitForHttp(child, host)) << child.err();
  EXPECT_EQ(child.terminate(), 0);
  EXPECT_FALSE(fs::exists(marker_));
  EXPECT_TRUE(fs::exists(updateDir_ / "LanvueDesk_1.2.0" / "LanvueDesk_1.2.0"));
  EXPECT_NE(readText(program_), newProgram());
}

}  // namespace
}  // namespace lv::update
