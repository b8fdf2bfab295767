// `lvtool serve` over a data root: the program's route table, so the data
// routes answer with their data or their refusals, never an empty success.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "common/file.h"
#include "common/json.h"
#include "shell/child_process.h"
#include "shell/http_probe.h"
#include "support/scratch_dir.h"

namespace lv::shell {
namespace {

using shelltest::Child;
using shelltest::send;

const std::string kToken(64, 'a');

TEST(LvtoolServe, DataRoutesAnswerWithTheirDataOrTheirRefusals) {
  const ScratchDir base("lvtool_serve");
  const fs::path root = base / "root";
  ASSERT_TRUE(makeDirs(root / "source" / "market" / "plain"));
  ASSERT_TRUE(makeDirs(root / "hqdata" / "index" / "daily"));
  ASSERT_TRUE(writeFileAtomic(root / "source" / "market" / "plain" / "market_x.csv", "d,v\n2024-01-02,1\n"));
  ASSERT_TRUE(writeFileAtomic(root / "hqdata" / "index" / "daily" / "SH#999999.txt", "2021/01/04,1\n2024/03/01,1\n"));

  Child child({LVTOOL_EXE, "serve", "--root", root.string(), "--port", "0"}, base, false, {"LV_TOKEN=" + kToken});
  ASSERT_TRUE(child.started());
  std::uint16_t port = 0;
  const std::regex listening("listening on http://127\\.0\\.0\\.1:([0-9]+)");
  for (int i = 0; i < 200 && port == 0 && child.running(); ++i) {
    std::smatch m;
    const std::string out = child.out();
    if (std::regex_search(out, m, listening)) port = static_cast<std::uint16_t>(std::stoi(m[1].str()));
    else std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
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

}  // namespace
}  // namespace lv::shell
