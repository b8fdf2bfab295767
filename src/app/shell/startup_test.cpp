#include "app/shell/startup.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <iterator>

#include "common/file.h"
#include "support/scratch_dir.h"

namespace lv::shell {
namespace {

TEST(CalcZoomFactor, FollowsTheDesignWidthRule) {
  struct Case {
    int width, dpi;
    double zoom;
  };
  const Case cases[] = {
      {3840, 192, 1.47}, {2560, 144, 1.3}, {1920, 120, 1.17}, {2880, 144, 1.47},
      {1920, 144, 1.0},  // 0.978 is below 1.02
      {1920, 96, 1.0},   {7680, 96, 1.0}, {1920, 72, 1.0}, {0, 144, 1.0}, {1920, 0, 1.0},
      {7680, 120, 1.0},  // 4.69 is above 2.5
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " px at " << c.dpi << " dpi");
    EXPECT_DOUBLE_EQ(calcZoomFactor(c.width, c.dpi), c.zoom);
  }
}

TEST(UpdateSettings, ComeFromTheDataRootsClientIniReadAfreshEachTime) {
  const ScratchDir root("startup_update");
  StartupOptions options;
  options.dataRoot = root;
  EXPECT_EQ(dataRootOf(options), root.path());
  EXPECT_EQ(dataRootOf(StartupOptions{}), exeDir());

  auto source = updateSettingsFrom(dataRootOf(options) / kClientIniName);
  EXPECT_TRUE(source().checkEnabled);
  EXPECT_EQ(source().serverUrl, "");
  ASSERT_TRUE(writeFileAtomic(root / kClientIniName,
                              "[update]\nserver_url = https://a.example\nserver_domain = https://b.example\ncheck = off\n"));
  const auto s = source();
  EXPECT_EQ(s.serverUrl, "https://a.example");
  EXPECT_EQ(s.serverDomain, "https://b.example");
  EXPECT_FALSE(s.checkEnabled);
}

TEST(App, BoundMethodsAnswerAsThePageExpects) {
  std::vector<std::string> opened;
  App app("https://site.example", [&](const std::string& url) { opened.push_back(url); });
  auto early = app.X43e552d3();
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().message, "应用尚未就绪");
  EXPECT_TRUE(opened.empty());

  app.setContext(std::make_shared<ShellContext>());
  EXPECT_TRUE(app.X43e552d3());
  EXPECT_EQ(opened, std::vector<std::string>{"https://site.example"});
  EXPECT_EQ(app.X6946a209(), "https://site.example");
  app.Xcc40b836("CSS:a | JS:b");

  App noSite("", [&](const std::string& url) { opened.push_back(url); });
  noSite.setContext(std::make_shared<ShellContext>());
  auto none = noSite.X43e552d3();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "官网地址未配置");
  EXPECT_EQ(opened.size(), 1u);
}

TEST(DataReady, HintNamesTheCountAndTheConfiguration) {
  const ScratchDir root("startup_data_ready");
  service::LocalSource source(root);
  EXPECT_EQ(dataReadyHint(root, source).value_or(""),
            "提示：本地数据未就绪（0 个指数文件，显示配置缺失）。请先将行情数据放置到 hqdata 目录，再点击主标题栏「计算最新报表数据」。");

  ASSERT_TRUE(makeDirs(root / "source" / "index" / "encrypted" / "sub.dat"));  // a folder does not count
  ASSERT_TRUE(makeDirs(root / "config"));
  ASSERT_TRUE(writeFileAtomic(root / "config" / "factor_display_config.json", "{}"));
  auto hint = dataReadyHint(root, source);
  ASSERT_TRUE(hint);
  EXPECT_NE(hint->find("（0 个指数文件，显示配置已有）"), std::string::npos);

  ASSERT_TRUE(writeFileAtomic(root / "source" / "index" / "encrypted" / "0a1b.dat", "x"));
  EXPECT_FALSE(dataReadyHint(root, source));
}

TEST(PortHint, NamesTheWayOutWhileAnotherProgramHoldsThePortAndOnlyThen) {
  namespace ip = boost::asio::ip;
  const fs::path ini = fs::path("/home/u/数据") / kClientIniName;
  // Held on loopback itself, or on every address, which loopback is one of.
  for (const auto& address : {ip::address_v4::loopback(), ip::address_v4::any()}) {
    SCOPED_TRACE(address.to_string());
    boost::asio::io_context io;
    ip::tcp::acceptor holder(io, {address, 0});
    const std::uint16_t port = holder.local_endpoint().port();
    const std::string p = std::to_string(port);
    EXPECT_TRUE(portTaken(port));
    EXPECT_EQ(servicePortHint(port, ini).value_or(""),
              "提示：端口" + p + "已被其他程序占用，可在 /home/u/数据/client.ini 的 [server] 中用 local_port 设另一个端口（1-65535）");
    EXPECT_EQ(shellPortHint(port).value_or(""),
              "提示：端口" + p + "已被其他程序占用，可用 --shell-port 指定另一个端口（0 为任一空闲端口）");

    // Once it is given back, a failed listen there had another cause.
    holder.close();
    EXPECT_FALSE(portTaken(port));
    EXPECT_FALSE(servicePortHint(port, ini));
    EXPECT_FALSE(shellPortHint(port));
  }
  // Port 0 asks for any free one, which nobody can hold.
  EXPECT_FALSE(shellPortHint(0));
}

TEST(DataRoot, CreatesTheQuoteFoldersOrSaysWhichStepFailed) {
  // Spelled out, not asked of the layout: the folders a data root made by an
  // earlier version holds.
  const char* const folders[] = {"hqdata/index/daily", "hqdata/sector/daily", "hqdata/stock/daily",
                                 "hqdata/index/5min"};
  const ScratchDir prepare("startup_prepare");
  const fs::path root = prepare / "nested" / "root";
  ASSERT_TRUE(prepareDataRoot(root));
  for (const char* sub : folders) EXPECT_TRUE(dirExists(root / sub)) << sub;

  // Made in this order: a file in a folder's place stops the start there,
  // the folders before it made and none after it.
  for (std::size_t blocked = 0; blocked < std::size(folders); ++blocked) {
    SCOPED_TRACE(folders[blocked]);
    const ScratchDir scratch("startup_prepare_order");
    const fs::path inTheWay = scratch / folders[blocked];
    ASSERT_TRUE(makeDirs(inTheWay.parent_path()));
    ASSERT_TRUE(writeFileAtomic(inTheWay, "x"));
    auto st = prepareDataRoot(scratch);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message.rfind("创建行情数据目录失败: ", 0), 0u);
    for (std::size_t i = 0; i < std::size(folders); ++i)
      EXPECT_EQ(dirExists(scratch / folders[i]), i < blocked) << folders[i];
  }

  const ScratchDir blocked("startup_prepare_blocked");
  ASSERT_TRUE(writeFileAtomic(blocked / "file", "x"));
  auto st = prepareDataRoot(blocked / "file");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "创建数据目录失败: mkdir " + (blocked / "file").string() + ": 不是文件夹");
  // A folder the file system does not allow is told in the same words, not
  // in the system's English.
  if (fs::is_directory("/proc/self")) {
    st = prepareDataRoot("/proc/x");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, "创建数据目录失败: mkdir /proc/x: 此处不能新建文件夹");
  }

  ASSERT_TRUE(makeDirs(blocked / "root"));
  ASSERT_TRUE(writeFileAtomic(blocked / "root" / "hqdata", "x"));
  st = prepareDataRoot(blocked / "root");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message.rfind("创建行情数据目录失败: ", 0), 0u);
}

// The data root is made and taken first; the staged update is handed over
// next, before anything else touches the root, unless skipped. A root that
// cannot be made, or that another holds, hands nothing over.
TEST(Startup, TheStagedUpdateIsHandedOverOnceTheRootIsHeldBeforeAnythingElseUnlessSkipped) {
  const ScratchDir root("startup_staged_first");
  // Quote folders that cannot be made: any step past the hand-off stops there.
  ASSERT_TRUE(writeFileAtomic(root / "hqdata", "x"));
  StartupOptions options;
  options.dataRoot = root;
  int handOffs = 0;
  bool handedOver = true;
  StartupSeams seams;
  seams.applyStagedUpdateIfReady = [&] {
    ++handOffs;
    return handedOver;
  };
  seams.installRoutes = [](Services&) -> Status {
    ADD_FAILURE() << "start-up went on after the hand-off";
    return ok();
  };
  int argc = 0;
  char** argv = nullptr;
  platform::RootLock lock;
  EXPECT_EQ(runProgram(options, seams, argc, argv, lock), 0);
  EXPECT_EQ(handOffs, 1);
  EXPECT_TRUE(lock.held()) << "handed over with the root held";
  lock.release();

  handedOver = false;
  EXPECT_EQ(runProgram(options, seams, argc, argv, lock), 1) << "start-up goes on and stops at the quote folders";
  EXPECT_EQ(handOffs, 2);
  lock.release();

  options.skipStagedUpdate = true;
  handedOver = true;
  EXPECT_EQ(runProgram(options, seams, argc, argv, lock), 1);
  EXPECT_EQ(handOffs, 2);
  lock.release();

  options.skipStagedUpdate = false;
  auto other = platform::RootLock::take(root);
  ASSERT_TRUE(other) << other.error().message;
  EXPECT_EQ(runProgram(options, seams, argc, argv, lock), 1);
  EXPECT_EQ(handOffs, 2) << "a root in use hands no stage over";
  EXPECT_FALSE(lock.held());
  other->release();

  const ScratchDir blocked("startup_staged_blocked");
  ASSERT_TRUE(writeFileAtomic(blocked / "file", "x"));
  options.dataRoot = blocked / "file" / "root";
  EXPECT_EQ(runProgram(options, seams, argc, argv, lock), 1);
  EXPECT_EQ(handOffs, 2) << "a root that cannot be made hands no stage over";
}

TEST(StartupOptions, ParsesTheCommandLine) {
  auto o = parseStartupOptions({"--headless", "--shell-port", "8123", "--data-root", "/tmp/x"});
  ASSERT_TRUE(o);
  EXPECT_TRUE(o->headless);
  EXPECT_EQ(o->shellPort, 8123);
  EXPECT_EQ(o->dataRoot, fs::path("/tmp/x"));
  EXPECT_FALSE(o->selftest);
  EXPECT_FALSE(o->automation);
  auto driven = parseStartupOptions({"--automation", "--data-root", "/tmp/x"});
  ASSERT_TRUE(driven);
  EXPECT_TRUE(driven->automation);
  EXPECT_FALSE(driven->headless);
  EXPECT_FALSE(driven->skipStagedUpdate);
  auto restarted = parseStartupOptions({"--skip-staged-update"});
  ASSERT_TRUE(restarted);
  EXPECT_TRUE(restarted->skipStagedUpdate);

  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"--shell-port"}, {"--shell-port", "70000"}, {"--shell-port", "x"}, {"--bogus"},
           {"--headless", "--selftest"}, {"--automation", "--headless"}}) {
    SCOPED_TRACE(bad.front());
    EXPECT_FALSE(parseStartupOptions(bad));
  }
}

// An update starts the program again as this start was given, on its data
// root as an absolute path (the program's folder when none was given), and
// parses back to the same options; the skip flag is the failed script's
// alone.
TEST(StartupOptions, AnUpdateStartsTheProgramAgainAsItWasStarted) {
  const std::string here = fs::current_path().string();
  struct Case {
    std::vector<std::string> given;
    std::vector<std::string> again;
  };
  const Case cases[] = {
      {{}, {"--data-root", exeDir().string()}},
      {{"--data-root", "rel/root"}, {"--data-root", here + "/rel/root"}},
      {{"--headless", "--shell-port", "8123", "--data-root", "/a b/$x"},
       {"--data-root", "/a b/$x", "--headless", "--shell-port", "8123"}},
      {{"--shell-port", "0", "--headless"}, {"--data-root", exeDir().string(), "--headless"}},
      {{"--skip-staged-update", "--selftest", "--data-root", "/r"}, {"--data-root", "/r", "--selftest"}},
      {{"--automation", "--data-root", "/r"}, {"--data-root", "/r", "--automation"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given.empty() ? std::string("nothing") : c.given.front());
    auto given = parseStartupOptions(c.given);
    ASSERT_TRUE(given) << given.error().message;
    EXPECT_EQ(restartArguments(*given), c.again);
    auto again = parseStartupOptions(restartArguments(*given));
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(dataRootOf(*again), fs::absolute(dataRootOf(*given)));
    EXPECT_EQ(again->headless, given->headless);
    EXPECT_EQ(again->shellPort, given->shellPort);
    EXPECT_EQ(again->selftest, given->selftest);
    EXPECT_EQ(again->automation, given->automation);
    EXPECT_FALSE(again->skipStagedUpdate);
  }

  // A root of any name comes back as its UTF-8 text, the code page the apply
  // script runs under, and not in the system's own code page for paths.
  StartupOptions named;
  named.dataRoot = fs::path(u8"/数据/行情 根");
  const auto utf8 = fs::absolute(named.dataRoot).u8string();
  const auto args = restartArguments(named);
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[1], std::string(utf8.begin(), utf8.end()));
  EXPECT_EQ(dataRootOf(*parseStartupOptions(args)), fs::absolute(named.dataRoot));
}

}  // namespace
}  // namespace lv::shell
