// Runs the built program the way a user or CI does: headless on loopback, and
// with its window under Xvfb for the selftest.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <cstring>
#include <filesystem>
#include <regex>
#include <thread>

#include "common/file.h"
#include "common/strings.h"
#include "platform/root_lock.h"
#include "shell/child_process.h"
#include "shell/http_probe.h"
#include "support/scratch_dir.h"

namespace lv::shell {
namespace {

namespace fs = std::filesystem;
using shelltest::Child;
using shelltest::freePort;
using shelltest::send;

// Moves this test process, and with it every child it starts, into a network
// namespace of its own whose only device is loopback, so that nothing the
// program sends can leave the machine. False where the system allows no such
// namespace.
bool isolateNetwork() {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  auto writeProc = [](const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
  };
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0) {
    // Root inside, so that the loopback device may be switched on.
    if (!writeProc("/proc/self/setgroups", "deny") ||
        !writeProc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !writeProc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      return false;
  } else if (::unshare(CLONE_NEWNET) != 0) {
    return false;
  }
  const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP;
  up = up && ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  ::close(s);
  return up;
}

// A loopback listener that only counts the connections made to it; it never
// answers, so a TLS client gives up on it at once.
class ConnectionCounter {
 public:
  ConnectionCounter() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
  }
  ~ConnectionCounter() {
    if (fd_ >= 0) ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  // Accepts for `wait` or until `enough` connections came; the count so far.
  int count(std::chrono::milliseconds wait, int enough) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (count_ < enough && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c >= 0) {
        ++count_;
        ::close(c);
      }
    }
    return count_;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  int count_ = 0;
};


class ShellProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = base_ / "root";
    ASSERT_TRUE(makeDirs(root_));
    servicePort_ = freePort();
    writeIni("[server]\nlocal_port = " + std::to_string(servicePort_) + "\n[site]\nofficial_url = https://site.example\n");
  }
  // Every program started here has its update check switched off unless the
  // test says otherwise: none may ask the default update server.
  void writeIni(const std::string& text, bool updateCheck = false) {
    ASSERT_TRUE(writeFileAtomic(root_ / "client.ini", updateCheck ? text : text + "\n[update]\ncheck = off\n"));
  }

  // Until the headless host answers or the program ends.
  bool waitForHost(Child& child, std::uint16_t port) { return shelltest::waitForHttp(child, port); }

  ScratchDir base_{"shell_program"};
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

// The page's own path to the export: the headless host reads the body first,
// and holds the export's cap (48 Mi characters of data), not its server's
// default; a body over the cap gets the service's envelope there too.
TEST_F(ShellProgram, AnExportOverThirtyTwoMebibytesPassesTheHost) {
  const std::uint16_t q = freePort();
  Child child({LV_PROGRAM_PATH, "--headless", "--shell-port", std::to_string(q), "--data-root", root_.string()},
              base_);
  ASSERT_TRUE(waitForHost(child, q)) << child.err();
  std::smatch m;
  const std::string page = send(q, "GET", "/").body;
  ASSERT_TRUE(std::regex_search(page, m, std::regex("[0-9a-f]{64}")));
  const std::string origin = "http://127.0.0.1:" + std::to_string(q);
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"X-ZQ-Auth", m.str()}, {"Content-Type", "application/json"}, {"Origin", origin}};
  auto exportOf = [](std::size_t chars) {
    return "{\"file_name\":\"big.png\",\"data\":\"" + std::string(chars, 'A') + "\"}";
  };

  auto saved = send(q, "POST", "/api/v1/export/snapshot", headers, exportOf(std::size_t{40} << 20));
  ASSERT_EQ(saved.status, 200) << saved.body.substr(0, 200);
  EXPECT_NE(saved.body.find("\"code\":0"), std::string::npos) << saved.body;
  EXPECT_EQ(fs::file_size(root_ / "export" / "big.png"), (std::size_t{40} << 20) / 4 * 3);

  auto refused = send(q, "POST", "/api/v1/export/snapshot", headers, exportOf(std::size_t{50} << 20));
  EXPECT_EQ(refused.status, 413);
  EXPECT_EQ(refused.body, "{\"code\":413,\"message\":\"请求体过大\"}\n");
  EXPECT_EQ(refused.headers["access-control-allow-origin"], origin);
  EXPECT_EQ(child.terminate(), 0);
}

TEST_F(ShellProgram, NoDisplayFallsBackToHeadless) {
  const std::uint16_t q = freePort();
  Child child({LV_PROGRAM_PATH, "--shell-port", std::to_string(q), "--data-root", root_.string()}, base_, false);
  ASSERT_TRUE(waitForHost(child, q)) << child.err();
  EXPECT_EQ(send(q, "GET", "/index.html").status, 200);
  EXPECT_EQ(child.terminate(), 0);
  EXPECT_NE(child.err().find("没有可用的图形显示，改用无窗口模式"), std::string::npos);
}

TEST_F(ShellProgram, PortZeroOrBelowServesOn18080AndAboveTheRangeStopsStartup) {
  // Anything else on the machine may hold the default port; a loopback of the
  // test's own has it free.
  if (!isolateNetwork()) GTEST_SKIP() << "no network namespace of its own, in which port 18080 would be free";
  for (const char* port : {"0", "-1"}) {
    SCOPED_TRACE(port);
    writeIni(std::string("[server]\nlocal_port = ") + port + "\n");
    const std::uint16_t q = freePort();
    Child child({LV_PROGRAM_PATH, "--headless", "--shell-port", std::to_string(q), "--data-root", root_.string()},
                base_);
    ASSERT_TRUE(waitForHost(child, q)) << child.err();
    EXPECT_NE(send(18080, "GET", "/api/v1/health").body.find("\"version\":\"1.1.9\""), std::string::npos);
    // The page side reaches the service through the proxy on the same port.
    EXPECT_EQ(send(q, "GET", "/api/v1/health").status, 200);
    EXPECT_EQ(child.terminate(), 0);
    EXPECT_NE(child.err().find("数据服务 127.0.0.1:18080"), std::string::npos) << child.err();
  }
  writeIni("[server]\nlocal_port = 65536\n");
  Child child({LV_PROGRAM_PATH, "--headless", "--data-root", root_.string()}, base_);
  EXPECT_EQ(child.wait(), 1);
  EXPECT_NE(child.err().find("本地服务端口无效: 65536（应为 1-65535）"), std::string::npos) << child.err();
}

// A port another program holds stops start-up with its failure line, and the
// line after it says how to choose another port.
TEST_F(ShellProgram, ATakenPortStopsStartupAndTheNextLineSaysWhereAnotherIsSet) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor holder(io, {boost::asio::ip::address_v4::loopback(), 0});
  const std::string held = std::to_string(holder.local_endpoint().port());
  struct Case {
    const char* what;
    std::string ini;
    std::vector<std::string> args;
    std::string failure;  // the start of the failure line
    std::string hint;
  };
  const Case cases[] = {
      {"the service's port", "[server]\nlocal_port = " + held + "\n", {"--headless"}, "本地服务启动失败: ",
       "提示：端口" + held + "已被其他程序占用，可在 " + (root_ / "client.ini").string() +
           " 的 [server] 中用 local_port 设另一个端口（1-65535）"},
      {"the headless host's port", "[server]\nlocal_port = " + std::to_string(servicePort_) + "\n",
       {"--headless", "--shell-port", held}, "应用启动失败:",
       "提示：端口" + held + "已被其他程序占用，可用 --shell-port 指定另一个端口（0 为任一空闲端口）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeIni(c.ini);
    std::vector<std::string> argv{LV_PROGRAM_PATH, "--data-root", root_.string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Child child(argv, base_);
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.wait(), 1);
    // Each line of the standard log: "YYYY/MM/DD HH:MM:SS text".
    const std::string err = child.err();
    const std::vector<std::string> lines = split(trimChars(err, "\n"), '\n');
    ASSERT_GE(lines.size(), 2u) << err;
    const std::string& failure = lines[lines.size() - 2];
    ASSERT_GT(failure.size(), 20u) << err;
    EXPECT_EQ(failure.substr(20, c.failure.size()), c.failure) << err;
    EXPECT_NE(failure.find(held), std::string::npos) << err;
    EXPECT_EQ(lines.back().substr(std::min<std::size_t>(20, lines.back().size())), c.hint) << err;
  }
}

TEST_F(ShellProgram, StartupChecksForUpdatesOnceAtTheServerOfItsClientIniUnlessSwitchedOff) {
  // The check falls back to the built-in server, which must not be asked from
  // a test: the program runs where the loopback device is all there is.
  if (!isolateNetwork()) GTEST_SKIP() << "no network namespace to keep the update check on this machine";
  // A twin that stands beside client.ini but cannot be read may hold the
  // switch that keeps the check off: the check stays off, and the log says so.
  struct Case {
    const char* what;
    bool check;
    bool unreadableTwin;
    int connections;
  };
  const fs::path twin = root_ / "client.ini.dat";
  for (const Case c : {Case{"switched on", true, false, 1}, Case{"switched off", false, false, 0},
                       Case{"switched on beside a twin that cannot be read", true, true, 0}}) {
    SCOPED_TRACE(c.what);
    ConnectionCounter server;
    ASSERT_NE(server.port(), 0);
    writeIni("[server]\nlocal_port = " + std::to_string(servicePort_) + "\n[update]\nserver_url = https://127.0.0.1:" +
                 std::to_string(server.port()) + "\ncheck = " + (c.check ? "on" : "off") + "\n",
             true);
    if (c.unreadableTwin) {
      ASSERT_TRUE(makeDirs(twin / "a folder, not a file"));
    }
    const std::uint16_t q = freePort();
    Child child({LV_PROGRAM_PATH, "--headless", "--shell-port", std::to_string(q), "--data-root", root_.string()},
                base_);
    ASSERT_TRUE(waitForHost(child, q)) << child.err();
    // Started with the host; one connection, or none within a second and a half.
    const int seen =
        server.count(c.connections > 0 ? std::chrono::milliseconds(20'000) : std::chrono::milliseconds(1'500), 1);
    EXPECT_EQ(server.count(std::chrono::milliseconds(300), 2), c.connections);
    EXPECT_EQ(seen, c.connections);
    EXPECT_EQ(child.terminate(), 0);
    const std::string told =
        "client.ini.dat 无法读取，按 client.ini 的设置运行，不检查更新: open " + twin.string() + ": 不是普通文件";
    EXPECT_EQ(contains(child.err(), told), c.unreadableTwin) << child.err();
  }
}

// Each line of the standard log without its "YYYY/MM/DD HH:MM:SS " stamp.
std::vector<std::string> logLines(const std::string& err) {
  std::vector<std::string> out;
  for (const auto& line : split(trimChars(err, "\n"), '\n'))
    out.push_back(line.size() > 20 ? std::string(line.substr(20)) : std::string(line));
  return out;
}

// --help needs no data root and lists every option on a line of its own; an
// unknown option is named, and the line after it points to --help.
TEST_F(ShellProgram, HelpListsEveryOptionAndAnUnknownOnePointsToIt) {
  for (const char* flag : {"--help", "-h"}) {
    SCOPED_TRACE(flag);
    Child child({LV_PROGRAM_PATH, flag}, base_, false);
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(child.err(), "");
    const std::string out = child.out();
    const auto lines = split(trimChars(out, "\n"), '\n');
    for (const std::string option : {"--data-root", "--headless", "--shell-port", "--selftest", "--automation",
                                     "--skip-staged-update", "--version", "--help"}) {
      int count = 0;
      for (const auto& line : lines) {
        const auto words = split(trimChars(line, " "), ' ');
        for (std::string_view w : words) count += trimChars(w, ",") == option;
      }
      EXPECT_EQ(count, 1) << option << " in:\n" << out;
    }
  }
  for (const char* bad : {"--bogus", "-x"}) {
    SCOPED_TRACE(bad);
    Child child({LV_PROGRAM_PATH, "--data-root", root_.string(), bad}, base_, false);
    EXPECT_EQ(child.wait(), 2);
    EXPECT_EQ(child.out(), "");
    EXPECT_EQ(logLines(child.err()),
              (std::vector<std::string>{std::string("未知参数: ") + bad, "提示：用 --help 查看可用的参数"}));
  }
}

// A --data-root that does not exist yet is made, and said so, so that a
// misspelt path is seen; one that exists is not announced.
TEST_F(ShellProgram, AMissingDataRootIsMadeAndSaidSoInOneLine) {
  // A shell port the test holds stops start-up before the service listens
  // on the new root's default port.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor holder(io, {boost::asio::ip::address_v4::loopback(), 0});
  const std::string held = std::to_string(holder.local_endpoint().port());
  const fs::path fresh = base_ / "new" / "root";
  for (bool made : {true, false}) {
    SCOPED_TRACE(made);
    Child child({LV_PROGRAM_PATH, "--headless", "--shell-port", held, "--data-root", fresh.string()}, base_, false);
    EXPECT_EQ(child.wait(), 1);
    const auto lines = logLines(child.err());
    ASSERT_FALSE(lines.empty()) << child.err();
    EXPECT_EQ(lines.front() == "新建数据目录 " + fresh.string(), made) << child.err();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("新建数据目录"); }),
              made ? 1 : 0)
        << child.err();
    EXPECT_TRUE(dirExists(fresh));
  }
}

// A root another process holds stops start-up at once, before the window,
// the ports or anything else in the root, and says who holds it.
TEST_F(ShellProgram, ARootAnotherProcessHoldsStopsStartupBeforeAWindowOrAPort) {
  auto lock = platform::RootLock::take(root_);
  ASSERT_TRUE(lock) << lock.error().message;
  const std::string refusal = "数据目录已被占用: " + root_.string() + " 正由进程 " + std::to_string(::getpid()) +
                              " 使用，同一数据目录同时只能由一个进程使用";
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    bool needsXvfb;
  };
  const Case cases[] = {
      {"headless", {LV_PROGRAM_PATH, "--headless", "--shell-port", std::to_string(freePort()), "--data-root", root_.string()}, false},
      {"the window", {"xvfb-run", "-a", LV_PROGRAM_PATH, "--data-root", root_.string(), "--selftest"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsXvfb && access("/usr/bin/xvfb-run", X_OK) != 0) continue;
    Child child(c.argv, base_);
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.wait(std::chrono::seconds(60)), 1);
    EXPECT_EQ(logLines(child.err()), std::vector<std::string>{refusal}) << child.err();
    EXPECT_EQ(child.out(), "") << "no selftest ran";
    EXPECT_FALSE(fs::exists(root_ / "hqdata")) << "start-up went on into the root";
  }
}

// Started for its window on a root another process holds, the program shows
// why it ends in a dialog as well (a user who started it from a desktop sees
// no standard error), and ends as before. Headless, or without a display,
// there is only the line. The test switch closes the dialog once it is on
// the screen and logs the text it held.
TEST_F(ShellProgram, AWindowStartOnAHeldRootShowsTheRefusalInADialog) {
  if (access("/usr/bin/xvfb-run", X_OK) != 0) GTEST_SKIP() << "xvfb-run is not installed";
  auto lock = platform::RootLock::take(root_);
  ASSERT_TRUE(lock) << lock.error().message;
  const std::string refusal = "数据目录已被占用: " + root_.string() + " 正由进程 " + std::to_string(::getpid()) +
                              " 使用，同一数据目录同时只能由一个进程使用";
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    bool withDisplay;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"the window", {"xvfb-run", "-a", LV_PROGRAM_PATH, "--data-root", root_.string()}, true,
       {refusal, "已显示提示窗口: " + refusal}},
      {"headless on a display",
       {"xvfb-run", "-a", LV_PROGRAM_PATH, "--headless", "--shell-port", std::to_string(freePort()), "--data-root",
        root_.string()},
       true,
       {refusal}},
      {"the window without a display", {LV_PROGRAM_PATH, "--data-root", root_.string()}, false, {refusal}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Child child(c.argv, base_, c.withDisplay, {"QUANT_TEST_CLOSE_DIALOGS=1"});
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.wait(std::chrono::seconds(60)), 1);
    EXPECT_EQ(logLines(child.err()), c.lines) << child.err();
    EXPECT_FALSE(fs::exists(root_ / "hqdata")) << "start-up went on into the root";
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
