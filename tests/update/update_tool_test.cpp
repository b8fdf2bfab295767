// The developer tool's update check over a data root: it reads the root's
// client.ini as the program does, and a server named on the command line
// wins over the file's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/update/trust_anchors.h"
#include "app/update/update_client.h"
#include "common/file.h"
#include "common/json.h"
#include "fakes/fake_update_server.h"
#include "support/scratch_dir.h"

namespace lv::update {
namespace {

namespace fs = std::filesystem;

std::string quoted(const std::string& text) { return "'" + text + "'"; }

TEST(UpdateTool, CheckReadsTheRootsClientIniAndTheFlagsWin) {
  const fake::TlsIdentity identity = fake::makeTlsIdentity();
  const fake::SigningKey key;
  fake::FakeUpdateServer server(identity);
  const std::string url = "/pkg/p.zip", sha(64, 'a');
  server.setReply(fake::FakeUpdateServer::kCheckPath,
                  fake::FakeReply{.body = fake::checkReplyBody(
                                      0, "success",
                                      fake::ManifestRecord{"1.2.0", url, sha, "修复若干问题", false,
                                                           key.signRecord("1.2.0", url, sha)})});
  const std::string fakeBase = server.baseUrl();
  const std::string refused = "https://127.0.0.1:1";  // nothing listens there

  const ScratchDir root("lv_update_tool");

  struct Case {
    const char* name;
    std::string ini;
    bool serverFlag;  // --server names the fake
    std::vector<std::string> servers;
    std::string checkError;
    bool hasUpdate;
    int requests;  // of the fake, by this run
    int rc;
  };
  // The switched-off cases come first and stop the test when they fail, so
  // that a tool that does not read the file never gets to the run without
  // --server, which would ask the built-in server.
  const std::string off(kCheckSwitchedOff);
  const Case cases[] = {
      {"switched off in the file", "[update]\ncheck = off\n", true, {fakeBase}, off, false, 0, 1},
      {"switched off, the servers from the file",
       "[update]\ncheck = off\nserver_url = " + refused + "/\nserver_domain = " + fakeBase + "\n",
       false,
       {refused, fakeBase, builtInTrustAnchors().defaultServer},
       off,
       false,
       0,
       1},
      {"the flag's server in place of the file's", "[update]\nserver_url = " + refused + "\n", true, {fakeBase}, "",
       true, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(writeFileAtomic(root / "client.ini", c.ini));
    const int before = server.requests(fake::FakeUpdateServer::kCheckPath);
    const fs::path out = root / "out.json";
    std::string cmd = std::string(LVTOOL_EXE) + " update-check --root " + quoted(root.string()) + " --pin " +
                      quoted(identity.pinHex) + " --pubkey " + quoted(key.publicKeyBase64());
    if (c.serverFlag) cmd += " --server " + quoted(fakeBase);
    cmd += " >" + quoted(out.string()) + " 2>/dev/null";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    auto text = readFile(out);
    ASSERT_TRUE(text);
    auto got = parseJson(*text);
    ASSERT_TRUE(got) << *text;
    ASSERT_EQ((*got)["check_error"], c.checkError) << *text;
    EXPECT_EQ((*got)["servers"], json(c.servers)) << *text;
    EXPECT_EQ((*got)["has_update"], c.hasUpdate);
    if (c.hasUpdate) {
      EXPECT_EQ((*got)["version"], "1.2.0");
      EXPECT_EQ((*got)["server"], fakeBase);
    }
    EXPECT_EQ(server.requests(fake::FakeUpdateServer::kCheckPath) - before, c.requests);
    EXPECT_EQ(WEXITSTATUS(status), c.rc);
  }

  // A client.ini that stands there but cannot be read may hold the switch
  // that keeps the check off: nobody is asked, not even the flag's server,
  // and the check's error says why.
  for (const bool folder : {false, true}) {
    SCOPED_TRACE(folder ? "client.ini is a folder" : "client.ini is a FIFO");
    fs::remove_all(root / "client.ini");
    if (folder) {
      ASSERT_TRUE(makeDirs(root / "client.ini" / "inside"));
    } else {
      ASSERT_EQ(::mkfifo((root / "client.ini").c_str(), 0644), 0);
    }
    const int before = server.requests(fake::FakeUpdateServer::kCheckPath);
    const fs::path out = root / "out.json";
    const std::string cmd = std::string(LVTOOL_EXE) + " update-check --root " + quoted(root.string()) + " --pin " +
                            quoted(identity.pinHex) + " --pubkey " + quoted(key.publicKeyBase64()) + " --server " +
                            quoted(fakeBase) + " >" + quoted(out.string()) + " 2>/dev/null";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    auto text = readFile(out);
    ASSERT_TRUE(text);
    auto got = parseJson(*text);
    ASSERT_TRUE(got) << *text;
    EXPECT_EQ(server.requests(fake::FakeUpdateServer::kCheckPath) - before, 0);
    EXPECT_EQ((*got)["has_update"], false);
    EXPECT_TRUE((*got)["check_error"].get<std::string>().starts_with(
        "更新检查已关闭：client.ini 无法读取，按默认设置运行（本地端口 18080），不检查更新: open " +
        (root / "client.ini").string() + ": 不是普通文件"))
        << *text;
    EXPECT_EQ(WEXITSTATUS(status), 1);
  }
}

}  // namespace
}  // namespace lv::update
