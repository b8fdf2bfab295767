// A data root that was computed before its first import: the computation
// builds the pools only in the served folder source/sector/pool, but the
// fund side reads them from the quote root's own pool folder. The import must
// build that folder, once, and the margin update after it must then find a
// pool for every table it writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "app/engine/compute_engine.h"
#include "app/engine/import_files.h"
#include "app/engine/import_steps.h"
#include "app/engine/list_files.h"
#include "app/engine/served_sync.h"
#include "app/funddata/fund_dates.h"
#include "app/importer/import_status.h"
#include "common/file.h"
#include "common/json.h"
#include "common/log.h"
#include "core/dataobfuscator/pool_store.h"
#include "core/dataobfuscator/rfx1.h"
#include "fakes/fake_margin.h"
#include "mkmarket/market.h"

namespace lv::engine {
namespace {

// The pool names of a pool folder, read without the code under test.
std::set<std::string> poolNamesIn(const fs::path& dir) {
  std::set<std::string> names;
  auto list = obf::ReadPoolTable(dir, "sector_top_pools");
  for (std::size_t i = 1; list && i < list->size(); ++i) names.insert((*list)[i].at(2));
  return names;
}

class ImportPoolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldSink_ = setProgressSink(nullptr);
    root_ = fs::path(::testing::TempDir()) / ("import_pools_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    mkmarket::Options o;
    o.out = root_;
    o.seed = 5;
    o.stocks = 300;
    o.years = 2;
    o.today = Date{2024, 1, 8};
    o.hqdata = true;
    auto st = mkmarket::writeMarket(o);
    ASSERT_TRUE(st) << st.error().message;
    hq_ = root_ / "hqdata";
    source_ = root_ / "source";
  }
  void TearDown() override {
    setProgressSink(oldSink_);
    obf::SetEncryptOutput(false);
    fs::remove_all(root_);
  }

  FixedClock clock_{LocalTime{{2024, 1, 8}, 17, 0, 0}};
  ProgressSink oldSink_;
  fs::path root_, hq_, source_;
};

TEST_F(ImportPoolsTest, AnImportAfterAComputationBuildsTheQuoteRootsPoolsOnceForTheMarginTables) {
  std::vector<std::string> steps;
  EngineHooks engineHooks;
  engineHooks.observer = [&](const json& r) {
    steps.push_back(r.value("step", std::string()) + " " + std::to_string(r.value("percent", -1)));
  };
  ComputeEngine engine(clock_, engineHooks);

  // What the compute-start route does, then the run.
  ASSERT_TRUE(ensureSourceDirs(source_));
  (void)syncPoolToSource(hq_, source_);
  (void)syncDisplayToSource(source_);
  engine.RunFull(hq_, source_);
  ASSERT_EQ(engine.Status()["step"], "done") << engine.Status().dump();
  const std::set<std::string> served = poolNamesIn(source_ / "sector" / "pool");
  ASSERT_FALSE(served.empty());
  ASSERT_FALSE(fs::exists(hq_ / "sector" / "pool"));

  importer::TdxImportStatus status(clock_);
  steps.clear();
  (void)ImportFromFiles(engine, status, hq_, root_ / "vipdoc", clock_);
  ASSERT_EQ(status.tdxStatus().step, "done");
  // The pool refresh's first record, once.
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "pools 3"), 1);
  const std::set<std::string> pools = poolNamesIn(hq_ / "sector" / "pool");
  ASSERT_FALSE(pools.empty());

  // A second import finds them and leaves them alone.
  steps.clear();
  (void)ImportFromFiles(engine, status, hq_, root_ / "vipdoc", clock_);
  ASSERT_EQ(status.tdxStatus().step, "done");
  EXPECT_TRUE(steps.empty()) << "pools rebuilt again";

  // The margin update as the developer tool runs it, against the fake
  // report service, with every stock of the market reporting.
  fakes::FakeMargin fake;
  auto stocks = loadStockList(hq_);
  ASSERT_TRUE(stocks) << stocks.error().message;
  std::vector<fakes::FakeMarginRecord> records;
  for (const auto& s : *stocks) records.push_back({s.Scode, 1e8, 1e5, 7});
  for (const auto& d : funddata::weekdayList("20240102", "20240105")) fake.setDay(d, records);
  const fs::path out = root_ / "fund_margin.json";
  const std::string cmd = std::string(LVTOOL_EXE) + " fund-margin --root '" + hq_.string() +
                          "' --end 20240105 --margin-url '" + fake.url() + "' >'" + out.string() + "' 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << readFile(out).value_or("");
  auto summary = parseJson(*readFile(out));
  ASSERT_TRUE(summary);
  EXPECT_EQ((*summary)["pools_loaded"], true);
  std::set<std::string> tables;
  for (const auto& [name, table] : (*summary)["sectors"].items()) {
    tables.insert(name);
    EXPECT_GT(table.value("rows", 0), 0) << name;
  }
  EXPECT_EQ(tables, pools);
}

}  // namespace
}  // namespace lv::engine
