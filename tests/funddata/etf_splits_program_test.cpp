// From the exchanges to the pages: lvtool fund-etf fetches shares from the
// fake Shanghai and Shenzhen services, one Shenzhen fund doubling its units
// mid-March while its price halves; lvtool fund-splits finds the split and
// writes the industry tables; then the program itself, headless, serves the
// catalogue with its ETF share maps filled, the split-adjusted net values of
// that fund and the industry table as a raw table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>

#include "app/engine/served_config.h"
#include "app/funddata/fund_dates.h"
#include "app/funddata/fund_store.h"
#include "common/file.h"
#include "common/json.h"
#include "common/log.h"
#include "common/number.h"
#include "common/strings.h"
#include "core/factor/sector_category.h"
#include "fakes/fake_sse.h"
#include "fakes/fake_szse.h"
#include "funddata/fund_test_support.h"
#include "mkmarket/market.h"
#include "shell/child_process.h"
#include "shell/http_probe.h"
#include "support/scratch_dir.h"

namespace lv::funddata {
namespace {

using fakes::FakeSse;
using fakes::FakeSseRecord;
using fakes::FakeSzse;
using fakes::FakeSzseRow;
using shelltest::Child;

// 化工ETF鹏华: a Shenzhen fund of an industry that the template's share map
// does not name, so only the matching fills its pool.
constexpr const char* kFund = "159870";
constexpr const char* kIndustry = "化工";
constexpr const char* kSplitDay = "20240318";  // the first day with twice the units
constexpr const char* kEnd = "20240610";

class EtfSplitsProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldSink_ = setProgressSink(nullptr);
    root_ = base_ / "root";
    auto st = mkmarket::writeMarket(smallFundMarket(root_, 7));
    ASSERT_TRUE(st) << st.error().message;
    hq_ = root_ / "hqdata";

    auto industries = etfListIndustry(hq_ / "etf" / "etflist.csv");
    ASSERT_TRUE(industries) << industries.error().message;
    ASSERT_EQ(industries->at(kFund), kIndustry);
    for (const auto& [code, industry] : *industries) {
      listIndustries_.insert(industry);
      (code.starts_with("15") ? szCodes_ : shCodes_).push_back(code);
    }

    std::vector<FakeSzseRow> szRows;
    for (const auto& d : weekdayList("20240102", kEnd)) {
      std::vector<FakeSseRecord> records;
      for (std::size_t i = 0; i < shCodes_.size(); ++i) records.push_back({shCodes_[i], 100.0 + static_cast<double>(i)});
      sse_.setDay(d, records);
      for (std::size_t i = 0; i < szCodes_.size(); ++i) {
        double share = 1e6 + static_cast<double>(i);
        if (szCodes_[i] == kFund) share = d < kSplitDay ? 1e8 : 2e8;
        szRows.push_back({d, szCodes_[i], share, ""});
      }
    }
    szse_.setRows(szRows);
    halvePricesAfterTheSplit();
  }
  void TearDown() override {
    sse_.stop();
    szse_.stop();
    setProgressSink(oldSink_);
  }

  // The fund's quote file as a split leaves it: every price after the split
  // day halved. The closes the net values must come back to are the halved
  // ones, before the split day too.
  void halvePricesAfterTheSplit() {
    const fs::path file = hq_ / "etf" / "daily" / (std::string("SZ#") + kFund + ".txt");
    auto text = readFile(file);
    ASSERT_TRUE(text) << text.error().message;
    std::vector<std::string> lines = split(*text, '\n');
    for (std::size_t i = 2; i < lines.size(); ++i) {
      std::vector<std::string> f = split(lines[i], ',');
      if (f.size() < 7) continue;
      const std::string date = normalizeDate8(f[0]);
      const bool after = date > kSplitDay;
      for (std::size_t k = 1; k <= 4; ++k)
        if (after) f[k] = formatShortest(*parseFiniteDouble(f[k]) / 2);
      const double close = *parseFiniteDouble(f[4]);
      if (close > 0) expected_.push_back({ymd8toDash(date), after ? close : close / 2});
      lines[i] = join(f, ",");
    }
    ASSERT_GT(expected_.size(), 100u);
    ASSERT_TRUE(writeFileAtomic(file, join(lines, "\n")));
  }

  ToolRun tool(const std::string& args) { return runTool(LVTOOL_EXE, args, base_); }

  // The catalogue the engine writes for the pools of the built-in mapping.
  std::vector<std::string> writeCatalogue() {
    auto mapping = factor::parseSectorCategoryMapping(factor::builtinSectorCategoryMappingJson());
    EXPECT_TRUE(mapping) << mapping.error().message;
    std::set<std::string> names;
    for (const auto& [sector, category] : mapping->categoryOf) names.insert(category);
    std::vector<models::SectorPoolInfo> pools;
    for (const auto& n : names) {
      models::SectorPoolInfo p;
      p.Name = n;
      pools.push_back(p);
    }
    EXPECT_TRUE(makeDirs(root_ / "source"));
    auto st = engine::writeDisplayConfigForPools(root_ / "source", pools);
    EXPECT_TRUE(st) << st.error().message;
    return {names.begin(), names.end()};
  }

  static ProgressSink oldSink_;
  ScratchDir base_{"etf_splits_program"};
  fs::path root_, hq_;
  std::vector<std::string> shCodes_, szCodes_;
  std::set<std::string> listIndustries_;
  std::vector<std::pair<std::string, double>> expected_;  // date, net value
  FakeSse sse_;
  FakeSzse szse_;
};

ProgressSink EtfSplitsProgramTest::oldSink_;

TEST_F(EtfSplitsProgramTest, SplitFoundByTheToolsIsServedAdjustedByTheProgram) {
  ToolRun etf = tool(strprintf("fund-etf --root '%s' --end %s --sse-url '%s' --szse-url '%s'", hq_.c_str(), kEnd,
                               sse_.url().c_str(), szse_.url().c_str()));
  ASSERT_EQ(etf.exitCode, 0) << etf.err << etf.out.dump();

  ToolRun splits = tool(strprintf("fund-splits --root '%s'", hq_.c_str()));
  ASSERT_EQ(splits.exitCode, 0) << splits.err << splits.out.dump();
  EXPECT_EQ(splits.out["events"], (json{{{"date", kSplitDay}, {"code", kFund}, {"ratio", 2.0}}}));
  std::set<std::string> tabled;
  for (const auto& t : splits.out["tables"]) tabled.insert(t["industry"].get<std::string>());
  EXPECT_EQ(tabled, listIndustries_) << "a table per industry of the list";

  const std::vector<std::string> pools = writeCatalogue();
  const std::uint16_t servicePort = shelltest::freePort();
  ASSERT_TRUE(writeFileAtomic(root_ / "client.ini", "[server]\nlocal_port = " + std::to_string(servicePort) +
                                                      "\n[update]\ncheck = off\n"));
  const std::uint16_t port = shelltest::freePort();
  Child child({LV_PROGRAM_PATH, "--headless", "--shell-port", std::to_string(port), "--data-root", root_.string()},
              base_);
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(shelltest::waitForHttp(child, port)) << child.err();
  std::smatch token;
  const std::string page = shelltest::send(port, "GET", "/").body;
  ASSERT_TRUE(std::regex_search(page, token, std::regex("[0-9a-f]{64}")));
  auto api = [&](const std::string& target) {
    auto answer = shelltest::send(port, "GET", target, {{"X-ZQ-Auth", token.str()}});
    EXPECT_EQ(answer.status, 200) << target << ": " << answer.body;
    return json::parse(answer.body, nullptr, false);
  };

  // Every pool whose name holds an industry of the list, or lies inside one,
  // gets one; the template's own entries stay as they are.
  const json catalogue = api("/api/v1/data/factor_display_config");
  ASSERT_EQ(catalogue["code"], 0) << catalogue.dump();
  int composites = 0;
  for (const auto& group : catalogue["data"]["groups"]) {
    for (const auto& item : group["factors"]) {
      const std::string type = item["chart_type"];
      if (type != "etf_share_composite" && type != "chip_composite") continue;
      ++composites;
      const json& map = item["etf_share_map"];
      EXPECT_EQ(map.value("金融", json()), (json{"金融", "证券", "银行"}));
      EXPECT_EQ(map.value("电力设备", json()), (json{"新能源"}));
      EXPECT_EQ(map.value("化工", json()), (json{"化工"}));
      EXPECT_EQ(map.value("军工", json()), (json{"军工"}));
      EXPECT_EQ(map.value("通信", json()), (json{"通信"}));
      EXPECT_EQ(map.value("有色金属", json()), (json{"有色"}));
      for (const auto& pool : pools) {
        SCOPED_TRACE(type + " " + pool);
        ASSERT_TRUE(map.contains(pool));
        bool fits = false;
        for (const auto& ind : listIndustries_) fits |= contains(pool, ind) || contains(ind, pool);
        if (fits) {
          EXPECT_FALSE(map.at(pool).empty());
        }
      }
    }
  }
  EXPECT_EQ(composites, 2);

  const json nav = api(std::string("/api/v1/data/etf_nav?code=") + kFund);
  ASSERT_EQ(nav["code"], 0) << nav.dump();
  EXPECT_EQ(nav["data"]["splits"], (json{{{"date", ymd8toDash(kSplitDay)}, {"ratio", 2.0}}}));
  ASSERT_EQ(nav["data"]["dates"].size(), expected_.size());
  for (std::size_t i = 0; i < expected_.size(); ++i) {
    SCOPED_TRACE(expected_[i].first);
    EXPECT_EQ(nav["data"]["dates"][i], expected_[i].first);
    EXPECT_DOUBLE_EQ(nav["data"]["nav"][i].get<double>(), expected_[i].second);
  }

  const json raw = api(std::string("/api/v1/data/raw_csv?file=etf_share_") + kIndustry + ".csv");
  ASSERT_EQ(raw["code"], 0) << raw.dump();
  const std::vector<std::string> lines = split(raw["data"].get<std::string>(), '\n');
  ASSERT_GT(lines.size(), 2u);
  const std::vector<std::string> header = split(lines[0], ',');
  const auto column = std::find(header.begin(), header.end(), kFund) - header.begin();
  ASSERT_LT(column, static_cast<std::ptrdiff_t>(header.size())) << lines[0];
  EXPECT_EQ(header[0], "日期");
  std::size_t checked = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> f = split(lines[i], ',');
    if (f.size() != header.size()) continue;
    EXPECT_EQ(f[static_cast<std::size_t>(column)], "200000000") << lines[i] << ": one unit count across the split";
    ++checked;
  }
  EXPECT_EQ(checked, weekdayList("20240102", kEnd).size());

  EXPECT_EQ(child.terminate(), 0);
}

}  // namespace
}  // namespace lv::funddata
