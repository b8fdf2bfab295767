// The margin update over a synthetic quote root with real sector pools,
// fetching from the fake margin report service: what a run asks for, what it
// writes, and what the next run does with the tables and the marker.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "app/funddata/fund_dates.h"
#include "app/funddata/margin.h"
#include "common/file.h"
#include "common/log.h"
#include "common/strings.h"
#include "core/data/reader.h"
#include "core/dataobfuscator/pool_store.h"
#include "core/dataobfuscator/rfx1.h"
#include "core/factor/sector_factor.h"
#include "funddata/fund_test_support.h"
#include "fakes/fake_margin.h"
#include "mkmarket/market.h"
#include "support/scratch_dir.h"

namespace lv::funddata {
namespace {

using fakes::FakeMargin;
using fakes::FakeMarginQuery;
using fakes::FakeMarginRecord;
using fakes::FakeMarginReply;
using namespace std::chrono_literals;

constexpr const char* kLastFakeDay = "20240315";

std::optional<ScratchDir> g_market;  // the synthetic market, built once
fs::path g_builtPools;               // its pool folder

struct Pool {
  std::string name;
  std::set<std::string> codes;
};

// The pools as the tables hold them, read here without the code under test.
std::vector<Pool> poolsOf(const fs::path& poolDir) {
  std::vector<Pool> out;
  auto list = obf::ReadPoolTable(poolDir, "sector_top_pools");
  EXPECT_TRUE(list) << list.error().message;
  if (!list) return out;
  for (std::size_t i = 1; i < list->size(); ++i) {
    Pool p{(*list)[i][2], {}};
    auto members = obf::ReadPoolTable(poolDir, (*list)[i][7]);
    EXPECT_TRUE(members);
    for (std::size_t m = 1; members && m < members->size(); ++m) p.codes.insert((*members)[m][0].substr(0, 6));
    out.push_back(std::move(p));
  }
  return out;
}

struct Amounts {
  double rzye = 0, rzmre = 0, rzche = 0;
  bool operator==(const Amounts&) const = default;
};

class MarginUpdateTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    oldSink_ = setProgressSink(nullptr);
    g_market = ScratchDir::forSuite("margin_update");
    const fs::path& suite = *g_market;
    mkmarket::Options o;
    o.out = suite;
    o.seed = 11;
    o.stocks = 300;
    o.years = 2;  // a pool member needs a year of bars
    o.today = Date{2024, 12, 18};
    o.hqdata = true;
    auto st = mkmarket::writeMarket(o);
    ASSERT_TRUE(st) << st.error().message;
    data::Reader reader((suite / "hqdata").string());
    FixedClock clock(LocalTime{o.today, 17, 0, 0});
    factor::SectorFactorGenerator gen(reader, suite / "source", 5, 20, clock);
    g_builtPools = suite / "hqdata" / "sector" / "pool";
    gen.SetPoolDir(g_builtPools);
    auto pools = gen.RefreshSectorPools(42);
    ASSERT_TRUE(pools) << pools.error().message;
    ASSERT_GE(pools->size(), 3u);
  }
  static void TearDownTestSuite() {
    g_market.reset();
    setProgressSink(oldSink_);
  }

  void SetUp() override {
    hq_ = root_ / "hqdata";
    folder_ = hq_ / "funddata";
    ASSERT_TRUE(makeDirs(hq_ / "sector"));
    fs::copy(g_builtPools, hq_ / "sector" / "pool", fs::copy_options::recursive);
    ASSERT_TRUE(makeDirs(folder_));
    pools_ = poolsOf(hq_ / "sector" / "pool");
    ASSERT_FALSE(pools_.empty());

    // The stocks the service reports: every pool member, some with an
    // exchange suffix, stocks of no pool, and records without a code.
    std::set<std::string> members;
    for (const auto& p : pools_) members.insert(p.codes.begin(), p.codes.end());
    int k = 0;
    for (const auto& c : members) codes_.push_back(k++ % 3 == 0 ? c + ".SH" : c);
    for (int i = 0; i < 20; ++i) codes_.push_back(strprintf("%06d", 920001 + i));
    for (int i = 0; i < 5; ++i) codes_.push_back("");
    for (const auto& d : weekdayList("20240102", kLastFakeDay)) fake_.setDay(d, dayRecords(d, 1));

    env_.endpoints.marginReportBase = fake_.url();
    env_.sleep = [this](std::chrono::milliseconds) { pauses_.fetch_add(1); };
    env_.diag = diag_.sink();
  }
  void TearDown() override {
    fake_.stop();
  }

  // Whole yuan, different for every day, code and variant, so that sums are
  // exact and a refetch with other values shows whether a row was replaced.
  std::vector<FakeMarginRecord> dayRecords(const std::string& date, int variant) const {
    const double d = std::stod(date.substr(4));
    std::vector<FakeMarginRecord> out;
    for (std::size_t i = 0; i < codes_.size(); ++i) {
      FakeMarginRecord r;
      r.scode = codes_[i];
      r.rzye = 1e8 * variant + d * 1000 + static_cast<double>(i);
      r.rzmre = 1e5 * variant + static_cast<double>(i);
      r.rzche = d + static_cast<double>(i % 7);
      out.push_back(r);
    }
    return out;
  }
  static Amounts sumOf(const std::vector<FakeMarginRecord>& records, const std::set<std::string>* codes) {
    Amounts a;
    for (const auto& r : records) {
      if (codes && (r.scode.empty() || !codes->count(r.scode.substr(0, 6)))) continue;
      a.rzye += r.rzye.get<double>();
      a.rzmre += r.rzmre.get<double>();
      a.rzche += r.rzche.get<double>();
    }
    return a;
  }

  MarginUpdateResult run(const std::string& end) {
    fake_.clearQueries();
    diag_.clear();
    return updateMarginData(folder_, end, env_);
  }

  // date -> amounts of a stored table.
  std::map<std::string, Amounts> table(const std::string& plainName) const {
    auto rows = readMarginCSV(folder_ / plainName);
    EXPECT_TRUE(rows) << rows.error().message;
    std::map<std::string, Amounts> out;
    std::string last;
    for (const auto& r : rows.value_or(std::vector<marginDayRow>{})) {
      EXPECT_LT(last, r.Date) << plainName << " is not in ascending date order";
      last = r.Date;
      out[r.Date] = Amounts{r.Rzye, r.Rzmre, r.Rzche};
    }
    return out;
  }
  std::map<std::string, Amounts> market() const { return table("margin_market.csv"); }
  std::map<std::string, Amounts> sector(const Pool& p) const { return table("margin_sector_" + p.name + ".csv"); }

  // What the tables should hold for these days, from the given variant.
  std::map<std::string, Amounts> expected(const std::vector<std::string>& days, const Pool* pool,
                                          int variant = 1) const {
    std::map<std::string, Amounts> out;
    for (const auto& d : days) out[d] = sumOf(dayRecords(d, variant), pool ? &pool->codes : nullptr);
    return out;
  }

  // The dates of the page queries (page 1 of 500) of the last run, ascending.
  std::vector<std::string> dayQueries() const {
    std::set<std::string> dates;
    for (const auto& q : fake_.queries())
      if (q.pageSize() == 500 && q.pageNumber() == 1) dates.insert(q.date());
    return {dates.begin(), dates.end()};
  }
  std::vector<std::string> diag() const { return diag_.sorted(); }
  std::vector<std::string> folderFiles() const { return funddata::folderFiles(folder_); }

  static std::vector<std::string> without(std::vector<std::string> days, const std::set<std::string>& drop) {
    std::erase_if(days, [&](const std::string& d) { return drop.count(d) > 0; });
    return days;
  }

  static ProgressSink oldSink_;
  ScratchDir root_{"margin_run"};
  fs::path hq_, folder_;
  std::vector<Pool> pools_;
  std::vector<std::string> codes_;
  FakeMargin fake_;
  FundFetchEnv env_;
  std::atomic<int> pauses_{0};
  DiagLog diag_;
};

ProgressSink MarginUpdateTest::oldSink_;

const std::string kFailMessage1 =
    "两融抓取失败：1 个交易日请求失败（东财源不可达或限流），未写完成标记，下次同步将全量重抓";

TEST_F(MarginUpdateTest, FirstRunFetchesEveryWeekdayFromTheHistoryStart) {
  // A plain table left from an older version is read and then replaced.
  ASSERT_TRUE(writeFileAtomic(folder_ / "margin_market.csv", "日期,融资余额,融资买入额,融资偿还额\n"));
  auto r = run("20240131");
  EXPECT_TRUE(r.poolsLoaded);
  ASSERT_TRUE(r.status) << r.status.error().message;

  const auto weekdays = weekdayList("20240101", "20240131");
  // Weekends are never asked for; the new-year holiday is asked for and gives no row.
  EXPECT_EQ(dayQueries(), weekdays);
  const auto traded = without(weekdays, {"20240101"});
  EXPECT_EQ(market(), expected(traded, nullptr));
  for (const auto& p : pools_) {
    SCOPED_TRACE(p.name);
    EXPECT_EQ(sector(p), expected(traded, &p));
  }
  EXPECT_TRUE(diag().empty());
  EXPECT_LE(fake_.maxInFlight(), kMarginDayWorkers);
  EXPECT_EQ(pauses_.load(), static_cast<int>(weekdays.size()));  // one pause per day, single pages

  // Only containers remain.
  for (const auto& f : folderFiles()) EXPECT_TRUE(f.ends_with(".dat")) << f;
  EXPECT_EQ(folderFiles().size(), pools_.size() + 1);
}

TEST_F(MarginUpdateTest, MarkerMakesTheNextRunContinueAfterTheLastDay) {
  ASSERT_TRUE(run("20240131").status);
  ASSERT_TRUE(writeDoneMarker(folder_, kMarginDoneMarker, "20240131"));
  auto r = run("20240209");
  ASSERT_TRUE(r.status) << r.status.error().message;
  EXPECT_EQ(dayQueries(), weekdayList("20240201", "20240209"));
  EXPECT_EQ(market(), expected(weekdayList("20240102", "20240209"), nullptr));
  EXPECT_EQ(sector(pools_.back()), expected(weekdayList("20240102", "20240209"), &pools_.back()));

  // Nothing to fetch and no end date: the run does nothing and succeeds.
  r = run("");
  ASSERT_TRUE(r.status);
  EXPECT_TRUE(fake_.queries().empty());
}

TEST_F(MarginUpdateTest, WithoutTheMarkerEveryDayIsFetchedAgainButNoStoredDayIsReplaced) {
  ASSERT_TRUE(run("20240119").status);
  ASSERT_TRUE(writeDoneMarker(folder_, kMarginDoneMarker, "20240119"));
  ASSERT_TRUE(run("20240124").status);
  fs::remove(folder_ / ".margin_done");
  for (const auto& d : weekdayList("20240102", kLastFakeDay)) fake_.setDay(d, dayRecords(d, 2));

  auto r = run("20240126");
  ASSERT_TRUE(r.status) << r.status.error().message;
  EXPECT_EQ(dayQueries(), weekdayList("20240101", "20240126"));
  auto want = expected(weekdayList("20240102", "20240124"), nullptr);
  want.merge(expected({"20240125", "20240126"}, nullptr, 2));
  EXPECT_EQ(market(), want);
  for (const auto& p : pools_) {
    SCOPED_TRACE(p.name);
    auto wantPool = expected(weekdayList("20240102", "20240124"), &p);
    wantPool.merge(expected({"20240125", "20240126"}, &p, 2));
    EXPECT_EQ(sector(p), wantPool);
  }
}

TEST_F(MarginUpdateTest, AFailedDayFailsTheRunAndIsFilledByTheNextOne) {
  fake_.failDate("20240110", 500);
  auto r = run("20240131");
  EXPECT_TRUE(r.poolsLoaded);
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().message, kFailMessage1);
  EXPECT_EQ(diag(), std::vector<std::string>{"两融日线 20240110 抓取失败：两融 20240110 抓取失败: HTTP 500"});
  // The other days are kept.
  const auto traded = without(weekdayList("20240101", "20240131"), {"20240101", "20240110"});
  EXPECT_EQ(market(), expected(traded, nullptr));
  EXPECT_EQ(sector(pools_.front()), expected(traded, &pools_.front()));

  // The marker was not written, so the next run covers the history again
  // and puts the day in its place.
  fake_.clearFaults();
  r = run("20240131");
  ASSERT_TRUE(r.status) << r.status.error().message;
  const auto all = without(weekdayList("20240101", "20240131"), {"20240101"});
  EXPECT_EQ(market(), expected(all, nullptr));
  for (const auto& p : pools_) {
    SCOPED_TRACE(p.name);
    EXPECT_EQ(sector(p), expected(all, &p));
  }
}

TEST_F(MarginUpdateTest, AMalformedAmountFailsItsDay) {
  fake_.malformDate("20240110");
  auto r = run("20240112");
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().message, kFailMessage1);
  auto d = diag();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_TRUE(d[0].starts_with("两融日线 20240110 抓取失败：两融 20240110 解析失败: ")) << d[0];
  EXPECT_EQ(market().count("20240110"), 0u);
  EXPECT_EQ(market().size(), 8u);
}

TEST_F(MarginUpdateTest, ADayWithAnIncompleteDisclosureIsLeftOut) {
  const std::size_t n = codes_.size();
  auto cut = [&](const std::string& date, std::size_t keep) {
    auto rs = dayRecords(date, 1);
    rs.resize(keep);
    fake_.setDay(date, rs);
    return rs;
  };
  cut("20240110", n * 85 / 100 - 1);              // below 85 % of 20240109
  const auto kept = cut("20240112", n * 85 / 100);  // exactly 85 % of 20240111
  auto r = run("20240112");
  ASSERT_TRUE(r.status) << r.status.error().message;
  auto want = expected(weekdayList("20240102", "20240111"), nullptr);
  want.erase("20240110");
  want["20240112"] = sumOf(kept, nullptr);
  EXPECT_EQ(market(), want);
  for (const auto& p : pools_) {
    SCOPED_TRACE(p.name);
    EXPECT_EQ(sector(p).count("20240110"), 0u);
    EXPECT_EQ(sector(p).at("20240112"), sumOf(kept, &p.codes));
  }
}

TEST_F(MarginUpdateTest, ANewPoolIsBackFilledFromTheHistoryStart) {
  ASSERT_TRUE(run("20240229").status);
  ASSERT_TRUE(writeDoneMarker(folder_, kMarginDoneMarker, "20240229"));

  // A pool that has no table yet, made of two existing pools' members.
  const fs::path poolDir = hq_ / "sector" / "pool";
  auto list = obf::ReadPoolTable(poolDir, "sector_top_pools");
  ASSERT_TRUE(list);
  list->push_back({"99", "889999", "新池", "1", "1", "1", "行业", "pool_new"});
  ASSERT_TRUE(obf::writeEncryptedPoolFile(poolDir, "sector_top_pools", *list));
  Pool fresh{"新池", {}};
  CsvTable members{{"code", "name"}};
  for (const auto& c : pools_[0].codes) {
    members.push_back({c, "x"});
    fresh.codes.insert(c);
  }
  for (const auto& c : pools_[1].codes) {
    members.push_back({c, "x"});
    fresh.codes.insert(c);
  }
  ASSERT_TRUE(obf::writeEncryptedPoolFile(poolDir, "pool_new", members));

  // A back-fill day that fails does not fail the run.
  fake_.failDate("20240115", 503);
  auto r = run("20240308");
  ASSERT_TRUE(r.status) << r.status.error().message;
  EXPECT_EQ(diag(),
            std::vector<std::string>{"两融日线（缺口池回补） 20240115 抓取失败：两融 20240115 抓取失败: HTTP 503"});
  // Main phase from the day after the tables' end, then the back-fill.
  EXPECT_EQ(dayQueries(), weekdayList("20240101", "20240308"));

  const auto all = without(weekdayList("20240101", "20240308"), {"20240101"});
  EXPECT_EQ(market(), expected(all, nullptr));
  EXPECT_EQ(sector(pools_[0]), expected(all, &pools_[0]));
  EXPECT_EQ(sector(fresh), expected(without(all, {"20240115"}), &fresh));
}

// A container that cannot be decoded is passed over for its plain copy (or,
// without one, read as empty), and the run replaces it with a sound one.
TEST_F(MarginUpdateTest, AStoredTableThatCannotBeDecodedIsPassedOverForItsPlainCopyAndReplaced) {
  ASSERT_TRUE(run("20240112").status);
  const Pool& pool = pools_.back();
  const fs::path plain = folder_ / ("margin_sector_" + pool.name + ".csv");
  ASSERT_TRUE(writeFileAtomic(fundDataDatPath(plain), "RFX1 not a table"));
  ASSERT_TRUE(writeFileAtomic(plain, "日期,融资余额,融资买入额,融资偿还额\n20240102,1,1,1\n"));
  auto r = run("20240131");
  ASSERT_TRUE(r.status) << r.status.error().message;
  // Its plain copy's row stays; only the days after it are added.
  auto want = expected(weekdayList("20240103", "20240131"), &pool);
  want["20240102"] = Amounts{1, 1, 1};
  EXPECT_EQ(sector(pool), want);
  EXPECT_TRUE(obf::SimpleDecryptDAT(fundDataDatPath(plain)));
  EXPECT_FALSE(fs::exists(plain));
  EXPECT_EQ(market(), expected(weekdayList("20240102", "20240131"), nullptr));

  // The market table's container overwritten, no plain copy: it starts again.
  const fs::path marketDat = fundDataDatPath(folder_ / "margin_market.csv");
  ASSERT_TRUE(writeFileAtomic(marketDat, "garbage"));
  ASSERT_TRUE(run("20240131").status);
  EXPECT_EQ(market(), expected(weekdayList("20240102", "20240131"), nullptr));
  EXPECT_TRUE(obf::SimpleDecryptDAT(marketDat));
}

TEST_F(MarginUpdateTest, WithoutPoolsTheMarketTableIsStillKept) {
  fs::remove_all(hq_ / "sector" / "pool");
  auto r = run("20240112");
  EXPECT_FALSE(r.poolsLoaded);
  ASSERT_TRUE(r.status) << r.status.error().message;
  EXPECT_EQ(market(), expected(weekdayList("20240102", "20240112"), nullptr));
  EXPECT_EQ(folderFiles(), std::vector<std::string>{obf::ObfuscateDataFileName("margin_market.csv")});
}

TEST_F(MarginUpdateTest, EveryDayFailingWritesNothing) {
  fake_.setFault([](const FakeMarginQuery&) { return std::optional<FakeMarginReply>(FakeMarginReply{500, "", 0ms}); });
  auto r = run("20240112");
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().message,
            "两融抓取失败：10 个交易日请求失败（东财源不可达或限流），未写完成标记，下次同步将全量重抓");
  EXPECT_EQ(diag().size(), 10u);
  EXPECT_TRUE(folderFiles().empty());
}

}  // namespace
}  // namespace lv::funddata
