// `lvtool serve` over a data root: the program's route table, so the data
// routes answer with their data or their refusals, never an empty success.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "common/date.h"
#include "common/file.h"
#include "common/json.h"
#include "mkmarket/market.h"
#include "shell/child_process.h"
#include "shell/http_probe.h"
#include "support/scratch_dir.h"

namespace lv::shell {
namespace {

using shelltest::Child;
using shelltest::send;

const std::string kToken(64, 'a');

// The port a `serve` child says it listens on; 0 when it never says so.
std::uint16_t listeningPort(Child& child) {
  const std::regex listening("listening on http://127\\.0\\.0\\.1:([0-9]+)");
  for (int i = 0; i < 200 && child.running(); ++i) {
    std::smatch m;
    const std::string out = child.out();
    if (std::regex_search(out, m, listening)) return static_cast<std::uint16_t>(std::stoi(m[1].str()));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

TEST(LvtoolServe, DataRoutesAnswerWithTheirDataOrTheirRefusals) {
  const ScratchDir base("lvtool_serve");
  const fs::path root = base / "root";
  ASSERT_TRUE(makeDirs(root / "source" / "market" / "plain"));
  ASSERT_TRUE(makeDirs(root / "hqdata" / "index" / "daily"));
  ASSERT_TRUE(writeFileAtomic(root / "source" / "market" / "plain" / "market_x.csv", "d,v\n2024-01-02,1\n"));
  ASSERT_TRUE(writeFileAtomic(root / "hqdata" / "index" / "daily" / "SH#999999.txt", "2021/01/04,1\n2024/03/01,1\n"));

  Child child({LVTOOL_EXE, "serve", "--root", root.string(), "--port", "0"}, base, false, {"LV_TOKEN=" + kToken});
  ASSERT_TRUE(child.started());
  const std::uint16_t port = listeningPort(child);
  ASSERT_NE(port, 0) << child.err();

  auto get = [&](const std::string& target) {
    auto a = send(port, "GET", target, {{"X-ZQ-Auth", kToken}});
    auto j = parseJson(a.body);
    EXPECT_TRUE(j) << target << ": " << a.body;
    return j ? *j : json();
  };
  json j = get("/api/v1/data/raw_csv?file=market_x.csv");
  EXPECT_EQ(j["code"], 0);
  EXPECT_EQ(j["data"], "d,v\n2024-01-02,1\n");
  j = get("/api/v1/data/raw_csv?file=market_never.csv");
  EXPECT_EQ(j["code"], 404);
  EXPECT_EQ(j["message"], "文件不存在: market_never.csv");
  j = get("/api/v1/data/max_time_range");
  EXPECT_EQ(j["data"]["latest_date"], "2024-03-01");
  EXPECT_EQ(j["data"]["max_years"], 3);
  // No catalogue in this root: the route says so instead of answering success.
  j = get("/api/v1/data/factor_display_config");
  EXPECT_EQ(j["code"], 1);
  EXPECT_TRUE(j["data"]["groups"].is_array());
  j = get("/api/v1/compute/pools_status");
  EXPECT_EQ(j["code"], 0);
  EXPECT_EQ(j["data"]["built"], false);

  EXPECT_EQ(child.terminate(), 0);
}

// Computations started one after the other, as a client that waits for each
// to end does. Each start's reply says its job runs, and no status read after
// a start shows the run before: a client that took that run's end for this
// one's started the next job into a running one.
TEST(LvtoolServe, StartsInARowEachSayTheirJobRunsUntilItEnds) {
  const ScratchDir base("lvtool_serve_starts");
  const fs::path root = base / "root";
  mkmarket::Options market;
  market.out = root;
  market.stocks = 50;
  market.years = 2;
  market.hqdata = true;
  ASSERT_TRUE(mkmarket::writeMarket(market));

  Child child({LVTOOL_EXE, "serve", "--root", root.string(), "--port", "0"}, base, false, {"LV_TOKEN=" + kToken});
  ASSERT_TRUE(child.started());
  const std::uint16_t port = listeningPort(child);
  ASSERT_NE(port, 0) << child.err();
  auto call = [&](const std::string& method, const std::string& target) {
    auto a = send(port, method, target, {{"X-ZQ-Auth", kToken}});
    auto j = parseJson(a.body);
    EXPECT_TRUE(j) << target << ": " << a.body;
    return j ? (*j)["data"] : json();
  };

  json last = call("GET", "/api/v1/compute/status");
  ASSERT_EQ(last["step"], "idle") << last.dump();
  for (int start = 0; start < 20; ++start) {
    SCOPED_TRACE(start);
    // Each run starts in a second of its own, so that its records tell
    // themselves apart from the last run's by their start.
    while (formatDateTime(systemClock().now()) == last.value("start_at", ""))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const json reply = call("POST", "/api/v1/compute/start");
    ASSERT_EQ(reply["started"], true) << reply.dump();
    const json& started = reply["status"];
    EXPECT_EQ(started["running"], true) << started.dump();
    EXPECT_EQ(started["step"], "precheck") << started.dump();
    EXPECT_NE(started["start_at"], last["start_at"]) << started.dump();
    // Read at once, and until the run ends: this run's records only.
    json status = call("GET", "/api/v1/compute/status");
    for (int read = 0; status["running"] == true && read < 6000; ++read) {
      EXPECT_EQ(status["start_at"], started["start_at"]) << status.dump();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      status = call("GET", "/api/v1/compute/status");
    }
    ASSERT_EQ(status["running"], false) << "the run did not end";
    EXPECT_EQ(status["start_at"], started["start_at"]) << status.dump() << " after " << last.dump();
    EXPECT_EQ(status["step"], "done") << status.dump();
    last = status;
  }

  EXPECT_EQ(child.terminate(), 0);
}

}  // namespace
}  // namespace lv::shell
