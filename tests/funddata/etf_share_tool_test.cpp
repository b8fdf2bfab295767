// lvtool fund-etf, the program itself, on a quote root made by the synthetic
// market generator with its ETF list, against the fake Shanghai and Shenzhen
// services: the share table it writes, a second run with nothing new, and a
// run in which a Shenzhen window fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>

#include "app/funddata/etf_share.h"
#include "app/funddata/fund_dates.h"
#include "common/file.h"
#include "common/json.h"
#include "common/log.h"
#include "common/strings.h"
#include "core/dataobfuscator/rfx1.h"
#include "fakes/fake_sse.h"
#include "fakes/fake_szse.h"
#include "funddata/fund_test_support.h"
#include "mkmarket/market.h"
#include "support/scratch_dir.h"

namespace lv::funddata {
namespace {

using fakes::FakeSse;
using fakes::FakeSseRecord;
using fakes::FakeSzse;
using fakes::FakeSzseRow;

std::optional<ScratchDir> g_market;  // the synthetic market, made once
fs::path g_template;                 // its hqdata

// Each test runs the real program on its own copy of the market, against two fake servers holding
// the same dates. Expected tables are built as date|code sets from the same code lists that filled
// the servers.
class EtfShareToolTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    oldSink_ = setProgressSink(nullptr);
    g_market = ScratchDir::forSuite("etf_tool_market");
    auto st = mkmarket::writeMarket(smallFundMarket(*g_market, 5));
    ASSERT_TRUE(st) << st.error().message;
    g_template = *g_market / "hqdata";
  }
  static void TearDownTestSuite() {
    g_market.reset();
    setProgressSink(oldSink_);
  }

  void SetUp() override {
    hq_ = dir_ / "hqdata";
    // Runs write tables and markers under the root, so each test gets a fresh copy and the
    // template stays as generated.
    fs::copy(g_template, hq_, fs::copy_options::recursive);
    folder_ = hq_ / "funddata";

    auto codes = loadEtfListCodes(hq_ / "etf" / "etflist.csv");
    ASSERT_TRUE(codes) << codes.error().message;
    // The same prefix test sorts the stored rows in stored(), so both sides split the exchanges
    // alike.
    for (const auto& c : *codes) (c.starts_with(kSzseCodePrefix) ? szCodes_ : shCodes_).push_back(c);
    ASSERT_FALSE(shCodes_.empty());
    ASSERT_FALSE(szCodes_.empty());

    std::vector<FakeSzseRow> szRows;
    // The servers hold data well past the end dates the tests ask for, so a run that ignored --end
    // would store too many rows.
    for (const auto& d : weekdayList("20240102", "20241231")) {
      std::vector<FakeSseRecord> records;
      for (std::size_t i = 0; i < shCodes_.size(); ++i) records.push_back({shCodes_[i], 100.0 + static_cast<double>(i)});
      // The tests compare whole id sets, so storing this row would fail them.
      records.push_back({"519999", 1});  // not an ETF of the list
      sse_.setDay(d, records);
      for (std::size_t i = 0; i < szCodes_.size(); ++i) szRows.push_back({d, szCodes_[i], 1e6 + static_cast<double>(i), ""});
      szRows.push_back({d, "159999", 1, ""});
    }
    szse_.setRows(szRows);
  }
  void TearDown() override {
    sse_.stop();
    szse_.stop();
  }

  // Clears both request logs first, so that what a test reads afterwards belongs to this run
  // alone, even when it calls the tool twice.
  ToolRun tool(const std::string& end) {
    sse_.clearRequests();
    szse_.clearRequests();
    return runTool(LVTOOL_EXE,
                   strprintf("fund-etf --root '%s' --end %s --sse-url '%s' --szse-url '%s'", hq_.c_str(), end.c_str(),
                             sse_.url().c_str(), szse_.url().c_str()),
                   dir_);
  }

  // date|code of every stored row, and the rows per exchange.
  std::set<std::string> stored(std::size_t* sh = nullptr, std::size_t* sz = nullptr) const {
    // Asks for the plain name although the file on disk has the hashed one.
    auto rows = readShareCSV(folder_ / "etf_share.csv");
    EXPECT_TRUE(rows) << rows.error().message;
    std::set<std::string> ids;
    std::size_t nSh = 0, nSz = 0;
    for (const auto& r : rows.value_or(std::vector<etfShareRow>{})) {
      // A set would hide a row stored twice, so a failed insert is reported here.
      EXPECT_TRUE(ids.insert(r.Date + "|" + r.Code).second) << "twice: " << r.Date << "|" << r.Code;
      ++(r.Code.starts_with(kSzseCodePrefix) ? nSz : nSh);
    }
    if (sh) *sh = nSh;
    if (sz) *sz = nSz;
    return ids;
  }
  // Every listed date paired with every code, which holds because SetUp gives each code a row on
  // each of its dates.
  std::set<std::string> expectedIds(const std::vector<std::string>& codes, const std::string& from,
                                    const std::string& to) const {
    std::set<std::string> ids;
    for (const auto& d : weekdayList(from, to))
      for (const auto& c : codes) ids.insert(d + "|" + c);
    return ids;
  }
  static std::set<std::string> joined(std::set<std::string> a, const std::set<std::string>& b) {
    a.insert(b.begin(), b.end());
    return a;
  }

  static ProgressSink oldSink_;
  ScratchDir dir_{"etf_tool"};
  fs::path hq_, folder_;
  std::vector<std::string> shCodes_, szCodes_;
  FakeSse sse_;
  FakeSzse szse_;
};

ProgressSink EtfShareToolTest::oldSink_;

TEST_F(EtfShareToolTest, WritesTheHashedShareTableForBothExchangesAndASecondRunAddsNothing) {
  ToolRun r = tool("20240315");
  ASSERT_EQ(r.exitCode, 0) << r.err << r.out.dump();
  EXPECT_EQ(r.out["ok"], true);
  EXPECT_EQ(r.out["error"], "");
  EXPECT_EQ(r.out["etf_done"], true);
  const std::string dat = obf::ObfuscateDataFileName("etf_share.csv");
  EXPECT_EQ(r.out["table"], dat);
  EXPECT_TRUE(fileExists(folder_ / dat));
  EXPECT_FALSE(fs::exists(folder_ / "etf_share.csv"));
  EXPECT_TRUE(fileExists(folder_ / ".etf_done"));

  std::size_t sh = 0, sz = 0;
  const auto ids = stored(&sh, &sz);
  EXPECT_EQ(ids, joined(expectedIds(shCodes_, "20240102", "20240315"), expectedIds(szCodes_, "20240102", "20240315")));
  EXPECT_GT(sh, 0u);
  EXPECT_GT(sz, 0u);
  EXPECT_EQ(r.out["share"]["sse_rows"], sh);
  EXPECT_EQ(r.out["share"]["szse_rows"], sz);
  // One window covers the whole span. It opens on 1 January although the first rows are dated the
  // 2nd.
  EXPECT_EQ(szse_.windows(), (std::vector<std::pair<std::string, std::string>>{{"20240101", "20240315"}}));

  r = tool("20240315");
  ASSERT_EQ(r.exitCode, 0) << r.err << r.out.dump();
  // With the table already reaching the end date, neither service is asked at all.
  EXPECT_TRUE(szse_.requests().empty());
  EXPECT_TRUE(sse_.requests().empty());
  EXPECT_EQ(stored(), ids);
  // rows is the size of the whole table, not the number added, so it stays the same when nothing
  // is new.
  EXPECT_EQ(r.out["share"]["rows"], ids.size());
}

TEST_F(EtfShareToolTest, AFailedShenzhenWindowIsReportedLeavesNoMarkerAndTheNextRunFillsIt) {
  // Only the window starting on 2 June fails; the Shenzhen rows fetched before it must still be
  // stored.
  szse_.failWindow("20240602", 500);
  ToolRun r = tool("20240610");
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(r.out["ok"], false);
  // The Shanghai half reads <nil> because only Shenzhen failed.
  EXPECT_EQ(r.out["error"],
            "沪:<nil> 深:深市份额 20240602-20240610 窗口抓取失败：HTTP 500；未写完成标记，下次将从该窗口续抓");
  EXPECT_NE(r.err.find("深市ETF份额 20240602-20240610 抓取失败：HTTP 500\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.out["etf_done"], false);
  EXPECT_FALSE(fs::exists(folder_ / ".etf_done"));
  // Shanghai is complete to the end date despite the other failure, while Shenzhen stops at Friday
  // 31 May, the last weekday before the failed window.
  const auto shIds = expectedIds(shCodes_, "20240102", "20240610");
  EXPECT_EQ(stored(), joined(shIds, expectedIds(szCodes_, "20240102", "20240531")));

  szse_.clearFaults();
  r = tool("20240610");
  ASSERT_EQ(r.exitCode, 0) << r.err << r.out.dump();
  EXPECT_TRUE(fs::exists(folder_ / ".etf_done"));
  // The second run asks from 1 June, the day after the last stored Shenzhen date, rather than from
  // the failed window's own start on the 2nd.
  EXPECT_EQ(szse_.windows(), (std::vector<std::pair<std::string, std::string>>{{"20240601", "20240610"}}));
  EXPECT_EQ(stored(), joined(shIds, expectedIds(szCodes_, "20240102", "20240610")));
}

}  // namespace
}  // namespace lv::funddata
