// Runs the built program the way a user or CI does: headless on loopback, and
// with its window under Xvfb for the selftest.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <filesystem>
#include <regex>
#include <thread>

#include "common/file.h"
#include "shell/child_process.h"
#include "shell/http_probe.h"

namespace lv::shell {
namespace {

namespace fs = std::filesystem;
using shelltest::Child;
using shelltest::freePort;
using shelltest::send;

class ShellProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::path(::testing::TempDir()) /
            ("shell_program_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(base_);
    root_ = base_ / "root";
    ASSERT_TRUE(makeDirs(root_));
    servicePort_ = freePort();
    writeIni("[server]\nlocal_port = " + std::to_string(servicePort_) + "\n[site]\nofficial_url = https://site.example\n");
  }
  void writeIni(const std::string& text) { ASSERT_TRUE(writeFileAtomic(root_ / "client.ini", text)); }

  // Until the headless host answers or the program ends.
  bool waitForHost(Child& child, std::uint16_t port) { return shelltest::waitForHttp(child, port); }

  fs::path base_;
  fs::path root_;
  std::uint16_t servicePort_ = 0;
};

TEST_F(ShellProgram, HeadlessServesTheTokenPageAndProxiesToTheService) {
  const std::uint16_t q = freePort();
  Child child({LV_PROGRAM_PATH, "--headless", "--shell-port", std::to_string(q), "--data-root", root_.string()},
              base_);
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(waitForHost(child, q)) << child.err();

  auto page = send(q, "GET", "/");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.body.find("__OVN_AUTH_TOKEN__"), std::string::npos);
  const std::regex hex64("[0-9a-f]{64}");
  auto tokens = std::distance(std::sregex_iterator(page.body.begin(), page.body.end(), hex64), std::sregex_iterator());
  ASSERT_EQ(tokens, 1) << page.body;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(page.body, m, hex64));
  const std::string token = m.str();

  // The shell answers nothing under /api itself: code 0 comes from the service.
  auto post = send(q, "POST", "/api/v1/compute/probe", {{"X-ZQ-Auth", token}, {"Content-Type", "application/json"}},
                   "{}");
  EXPECT_EQ(post.status, 200);
  EXPECT_NE(post.body.find("\"code\":0"), std::string::npos) << post.body;
  EXPECT_EQ(send(q, "POST", "/api/v1/compute/probe", {}, "{}").status, 403);
  EXPECT_EQ(send(q, "GET", "/", {}, {}, "evil.example:" + std::to_string(q)).status, 403);

  EXPECT_EQ(child.terminate(), 0);
  const std::string log = child.err();
  EXPECT_NE(log.find("岚澈·观潮台 v1.1.9 已启动，数据服务 127.0.0.1:" + std::to_string(servicePort_)), std::string::npos)
      << log;
  EXPECT_EQ(log.find(token), std::string::npos);
  for (const char* sub : {"hqdata/index/daily", "hqdata/sector/daily", "hqdata/stock/daily", "hqdata/index/5min"})
    EXPECT_TRUE(dirExists(root_ / sub)) << sub;
}

TEST_F(ShellProgram, NoDisplayFallsBackToHeadless) {
  const std::uint16_t q = freePort();
  Child child({LV_PROGRAM_PATH, "--shell-port", std::to_string(q), "--data-root", root_.string()}, base_, false);
  ASSERT_TRUE(waitForHost(child, q)) << child.err();
  EXPECT_EQ(send(q, "GET", "/index.html").status, 200);
  EXPECT_EQ(child.terminate(), 0);
  EXPECT_NE(child.err().find("没有可用的图形显示，改用无窗口模式"), std::string::npos);
}

TEST_F(ShellProgram, PortOutsideTheRangeStopsStartup) {
  for (const char* port : {"0", "-1", "65536"}) {
    SCOPED_TRACE(port);
    writeIni(std::string("[server]\nlocal_port = ") + port + "\n");
    Child child({LV_PROGRAM_PATH, "--headless", "--data-root", root_.string()}, base_);
    EXPECT_EQ(child.wait(), 1);
    EXPECT_NE(child.err().find(std::string("本地服务端口无效: ") + port + "（应为 1-65535）"), std::string::npos)
        << child.err();
  }
}

TEST_F(ShellProgram, SelftestUnderXvfbOpensTheWindowAndPasses) {
  if (access("/usr/bin/xvfb-run", X_OK) != 0) GTEST_SKIP() << "xvfb-run is not installed";
  Child child({"xvfb-run", "-a", LV_PROGRAM_PATH, "--data-root", root_.string(), "--selftest"}, base_);
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.wait(), 0) << child.out() << child.err();
  const std::string out = child.out();
  EXPECT_NE(out.find("\"ok\":true"), std::string::npos) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
}

}  // namespace
}  // namespace lv::shell
