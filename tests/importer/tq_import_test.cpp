// The TQ import against the fake interface: one category with its start
// dates, groups and progress, the whole import over a synthetic market (an
// empty root filled, reruns, the 16:00 rule), an import whose terminal goes
// away midway and the one after it, lvtool import-tq's records, and the stop
// states.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/catalog/catalog.h"
#include "app/engine/compute_engine.h"
#include "app/importer/import_from_tdx.h"
#include "app/engine/list_files.h"
#include "app/importer/import_status.h"
#include "app/importer/quote_file.h"
#include "app/importer/tq_client.h"
#include "app/importer/tq_import.h"
#include "common/file.h"
#include "common/json.h"
#include "common/log.h"
#include "common/strings.h"
#include "core/factor/stock_list.h"
#include "fakes/fake_tq.h"
#include "mkmarket/market.h"
#include "support/scratch_dir.h"

namespace lv::importer {
namespace {

using fakes::FakeBar;
using fakes::FakeTq;
using fakes::FakeTqReply;
using fakes::FakeTqRequest;
using importer::ImportStatusRecord;
using importer::TdxImportReport;
using importer::TqClient;

class QuietProgress : public ::testing::Environment {
 public:
  void SetUp() override { setProgressSink({}); }
};
[[maybe_unused]] const auto* const kQuiet = ::testing::AddGlobalTestEnvironment(new QuietProgress);

TqClient clientOf(const FakeTq& fake) { return TqClient(importer::TqClientOptions{fake.url(), std::chrono::seconds(20)}); }

FakeBar bar(std::string date, double close) {
  return FakeBar{std::move(date), "", close, close + 1, close - 1, close, 100, 1.5};
}

std::vector<std::string> stockListOf(const FakeTqRequest& r) {
  std::vector<std::string> out;
  for (const auto& c : r.params().at("stock_list")) out.push_back(c.get<std::string>());
  return out;
}

// Bar requests (count -1) of one period, in order.
std::vector<FakeTqRequest> barRequests(const FakeTq& fake, const std::string& period) {
  std::vector<FakeTqRequest> out;
  for (auto& r : fake.requests("get_market_data")) {
    if (r.params().at("count") == -1 && r.params().at("period") == period) out.push_back(std::move(r));
  }
  return out;
}

std::vector<std::string> dataLines(const fs::path& path) {
  auto text = readFile(path);
  if (!text) return {};
  auto lines = split(*text, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.size() >= 2) lines.erase(lines.begin(), lines.begin() + 2);
  return lines;
}

void writeDaily(const fs::path& root, const std::string& kind, const std::string& code,
                const std::vector<std::string>& dates) {
  std::vector<importer::TdxRow> rows;
  for (const auto& d : dates) rows.push_back({importer::tdxFormatDate(d), "1", "1", "1", "1", "1", "1"});
  ASSERT_TRUE(importer::tdxAppendRows(importer::tdxDailyPath(root, kind, code), importer::tdxTitleLine(code, ""),
                                      importer::kDailyHeader, rows, false));
}

// ---- one category ----

TEST(TdxImportOne, FetchesEachFileFromTheDayAfterItsLastDateGroupedByStart) {
  const ScratchDir root("tq_import_one_groups");
  writeDaily(root, "stock", "600000", {"20240102", "20240103"});
  writeDaily(root, "stock", "600001", {"20240104"});
  writeDaily(root, "stock", "600002", {"20240103"});
  writeDaily(root, "stock", "600004", {"20240108"});  // up to date
  writeDaily(root, "stock", "600005", {"20240104"});

  FakeTq fake;
  const std::vector<FakeBar> bars = {bar("20240104", 10), bar("20240105", 11), bar("20240108", 12),
                                     bar("20240109", 13)};
  for (const char* c : {"600000.SH", "600001.SH", "600002.SH", "600003.SH", "600004.SH"}) fake.setDaily(c, bars);
  fake.setDaily("600005.SH", {bar("20240109", 13)});  // only a bar after the allowed date

  FixedClock clock(LocalTime{{2024, 1, 8}, 17, 0, 0});
  std::vector<std::pair<int, int>> progress;
  const std::vector<std::string> codes = {"600000", "600001", "60000X", "600002", "12345", "600003", "600004",
                                          "600005", "6000001"};
  const std::map<std::string, std::string> names = {{"600000", "浦发银行"}};
  auto r = importer::tdxImportOne(
      clientOf(fake), root, "stock", codes, names, [&](int done, int total) { progress.emplace_back(done, total); },
      "20240108", clock);
  ASSERT_TRUE(r.status) << r.status.error().message;

  // Start dates in the order they first occur; the missing file from today
  // minus five years; the up-to-date code not at all.
  std::vector<std::pair<std::string, std::vector<std::string>>> asked;
  for (const auto& req : barRequests(fake, "1d")) {
    asked.emplace_back(req.params().at("start_time").get<std::string>(), stockListOf(req));
  }
  const std::vector<std::pair<std::string, std::vector<std::string>>> want = {
      {"20240104", {"600000.SH", "600002.SH"}},
      {"20240105", {"600001.SH", "600005.SH"}},
      {"20190108", {"600003.SH"}},
  };
  EXPECT_EQ(asked, want);
  EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{2, 5}, {4, 5}, {5, 5}}));

  // The fake answers from the start date on; nothing after the allowed date
  // is written.
  EXPECT_EQ(dataLines(importer::tdxDailyPath(root, "stock", "600000")),
            (std::vector<std::string>{"2024/01/02,1,1,1,1,1,1", "2024/01/03,1,1,1,1,1,1", "2024/01/04,10,11,9,10,100,15000.00",
                                      "2024/01/05,11,12,10,11,100,15000.00", "2024/01/08,12,13,11,12,100,15000.00"}));
  EXPECT_EQ(dataLines(importer::tdxDailyPath(root, "stock", "600003")).size(), 3u);
  EXPECT_EQ(dataLines(importer::tdxDailyPath(root, "stock", "600004")).size(), 1u);
  auto title = readFile(importer::tdxDailyPath(root, "stock", "600003"));
  EXPECT_TRUE(title->starts_with("600003 600003 前复权\n"));
  EXPECT_EQ(r.rows, 3 + 3 + 2 + 3);
  EXPECT_EQ(r.files, 4);
  EXPECT_EQ(r.failed, std::vector<std::string>{"600005"});
}

// Whatever answers on the terminal's port decides the texts of a reply; none
// of them may become a line or a column of a quote file.
TEST(TdxImportOne, BarsWhoseTextsDoNotParseAreSkippedAndListed) {
  const ScratchDir root("tq_import_one_hostile");
  FakeTq fake;
  fake.setDaily("600000.SH", {bar("20261214", 10), bar("20261215", 11), bar("20261216", 12), bar("20261217", 13),
                              bar("20261218", 14)});
  fake.setDaily("600001.SH", {bar("20261215", 20)});
  fake.setFault([](const FakeTqRequest& r) {
    FakeTqReply reply;
    if (r.method() != "get_market_data" || r.params().value("count", 0) != -1) return reply;
    reply.edit = [](json& out) {
      json& bars = out["result"]["Value"]["600000.SH"];
      bars["Date"][1] = "2026/12/15\n2099/12/31,1,1,1,1,1,1";
      bars["Open"][2] = "1,2,3\n\n";
      bars["Close"][3] = std::string("\0" "13", 3);
      bars["Date"][4] = "9999/12/31";
    };
    return reply;
  });
  FixedClock clock(LocalTime{{2026, 12, 18}, 17, 0, 0});
  auto r = importer::tdxImportOne(clientOf(fake), root, "stock", {"600000", "600001"}, {}, {}, "", clock);
  ASSERT_TRUE(r.status) << r.status.error().message;
  EXPECT_EQ(dataLines(importer::tdxDailyPath(root, "stock", "600000")),
            std::vector<std::string>{"2026/12/14,10,11,9,10,100,15000.00"});
  EXPECT_EQ(r.failed, std::vector<std::string>{"600000(跳过无效K线4根)"});
  EXPECT_EQ(r.rows, 2);
  EXPECT_EQ(r.files, 2);
  EXPECT_EQ(importer::tdxFileLastDate(importer::tdxDailyPath(root, "stock", "600000"), clock), "20261214");
}

TEST(TdxImportOne, DefaultStartsByKindAndFailures) {
  const ScratchDir root("tq_import_one_defaults");
  FakeTq fake;
  fake.setDaily("000300.SH", {bar("20240105", 3000)});
  fake.setDaily("159915.SZ", {bar("20240105", 3)});
  FixedClock clock(LocalTime{{2024, 2, 28}, 9, 0, 0});
  const TqClient tq = clientOf(fake);

  auto index = importer::tdxImportOne(tq, root, "index", {"000300"}, {}, {}, "", clock);
  auto etf = importer::tdxImportOne(tq, root, "etf", {"159915", "510300"}, {}, {}, "", clock);
  ASSERT_TRUE(index.status);
  ASSERT_TRUE(etf.status);
  const auto reqs = barRequests(fake, "1d");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].params().at("start_time"), "20030228");
  EXPECT_EQ(reqs[1].params().at("start_time"), "20190228");
  EXPECT_EQ(stockListOf(reqs[1]), (std::vector<std::string>{"159915.SZ", "510300.SH"}));
  EXPECT_EQ(etf.failed, std::vector<std::string>{"510300"});

  // A quote file that cannot be written; a fetch that fails ends the category.
  fs::create_directories(importer::tdxDailyPath(root, "stock", "600000"));
  fake.setDaily("600000.SH", {bar("20240105", 10)});
  fake.setDaily("600001.SH", {bar("20240105", 10)});
  auto unwritable = importer::tdxImportOne(tq, root, "stock", {"600000", "600001"}, {}, {}, "", clock);
  ASSERT_TRUE(unwritable.status);
  EXPECT_EQ(unwritable.failed, std::vector<std::string>{"600000(写盘失败)"});
  EXPECT_EQ(unwritable.files, 1);

  writeDaily(root, "stock", "600002", {"20240103"});
  fake.setFault([](const FakeTqRequest& r) {
    return r.params().at("start_time") == "20240104" ? FakeTqReply::errorId("-9") : FakeTqReply{};
  });
  fake.setDaily("600003.SH", {bar("20240105", 10)});
  auto failed = importer::tdxImportOne(tq, root, "stock", {"600003", "600002", "600004"}, {}, {}, "", clock);
  ASSERT_FALSE(failed.status);
  EXPECT_EQ(failed.status.error().message, "批量拉取失败（第 1/1 批）: TQ 拉取失败（ErrorId=-9）");
  EXPECT_EQ(failed.rows, 1);  // the group before the failing one stays
  EXPECT_EQ(failed.failed, std::vector<std::string>{"600004"});
}

// Codes 600000 on, as six-digit codes and as TQ codes.
std::vector<std::string> stockCodes(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(strprintf("%06d", 600000 + i));
  return out;
}

// Every quote file below the quote root (daily and five-minute), by its path
// under the root, with its bytes.
std::map<std::string, std::string> quoteFiles(const fs::path& quoteRoot) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(quoteRoot)) {
    const std::string folder = entry.path().parent_path().filename().string();
    if (!entry.is_regular_file() || (folder != "daily" && folder != "5min")) continue;
    out[fs::relative(entry.path(), quoteRoot).string()] = readFile(entry.path()).value_or("");
  }
  return out;
}

TEST(TdxImportOne, ProgressMovesAfterEveryBatchCountedOverAllGroups) {
  const ScratchDir root("tq_import_one_progress");
  const auto codes = stockCodes(270);
  FakeTq fake;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (i < 150) writeDaily(root, "stock", codes[i], {"20240103"});
    fake.setDaily(codes[i] + ".SH", {bar("20240104", 10)});
  }
  FixedClock clock(LocalTime{{2024, 1, 4}, 17, 0, 0});
  std::vector<std::pair<int, int>> progress;
  // Codes whose file holds the new bar when the progress moves: every code
  // it counts is on disk already, so a percent made of it never runs ahead
  // of what is stored.
  std::vector<int> stored;
  auto storedNow = [&] {
    int n = 0;
    for (const auto& code : codes) {
      n += importer::tdxFileLastDate(importer::tdxDailyPath(root, "stock", code), clock) == "20240104";
    }
    return n;
  };
  auto r = importer::tdxImportOne(
      clientOf(fake), root, "stock", codes, {},
      [&](int done, int total) {
        progress.emplace_back(done, total);
        stored.push_back(storedNow());
      },
      "20240104", clock);
  ASSERT_TRUE(r.status) << r.status.error().message;
  // Two groups (150 files ending on the 3rd, 120 without a file), two
  // batches each; the second group goes on from the first one's 150.
  EXPECT_EQ(barRequests(fake, "1d").size(), 4u);
  EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{100, 270}, {150, 270}, {250, 270}, {270, 270}}));
  EXPECT_EQ(stored, (std::vector<int>{100, 150, 250, 270}));
  EXPECT_EQ(r.files, 270);
}

TEST(TdxImportOne, AFetchCutOffMidwayKeepsTheBatchesBeforeItAndTheNextRunFetchesTheRest) {
  const ScratchDir root("tq_import_one_cut");
  const ScratchDir clean("tq_import_one_clean");
  const auto codes = stockCodes(350);
  auto serve = [&](FakeTq& fake) {
    for (std::size_t i = 0; i < codes.size(); ++i) {
      if (i == 7) continue;  // the terminal has no bars for it
      const double close = 10 + static_cast<double>(i % 13);
      fake.setDaily(codes[i] + ".SH", {bar("20240103", close), bar("20240104", close + 1), bar("20240105", close + 2)});
    }
    // Two pages per batch: the failing batch has half its codes in hand
    // when the port goes, and none of them may be written.
    fake.setPageSize(50);
  };
  FixedClock clock(LocalTime{{2024, 1, 5}, 17, 0, 0});

  FakeTq cut;
  serve(cut);
  cut.closeAfterBarRequests(2 * 2 + 1);  // batches 1 and 2, the first page of batch 3
  auto r = importer::tdxImportOne(clientOf(cut), root, "stock", codes, {}, {}, "20240105", clock);
  ASSERT_FALSE(r.status);
  const std::string& message = r.status.error().message;
  EXPECT_TRUE(message.starts_with("批量拉取失败（第 3/4 批）: Post \"" + cut.url() + "\": ")) << message;
  EXPECT_NE(message.find("Couldn't connect to server"), std::string::npos) << message;
  EXPECT_EQ(r.files, 199);
  EXPECT_EQ(r.rows, 199 * 3);
  EXPECT_EQ(r.failed, std::vector<std::string>{codes[7]});
  std::vector<std::string> stored;
  for (const auto& code : codes) {
    if (fileExists(importer::tdxDailyPath(root, "stock", code))) stored.push_back(code);
  }
  std::vector<std::string> want(codes.begin(), codes.begin() + 200);
  want.erase(want.begin() + 7);
  EXPECT_EQ(stored, want);

  // The terminal back: only what is missing is asked for, and the files end
  // as those of a run that was never cut.
  FakeTq back;
  serve(back);
  auto rest = importer::tdxImportOne(clientOf(back), root, "stock", codes, {}, {}, "20240105", clock);
  ASSERT_TRUE(rest.status) << rest.status.error().message;
  std::vector<std::string> asked;
  for (const auto& req : barRequests(back, "1d")) {
    if (req.params().at("stock_page_index") != 0) continue;
    for (const auto& c : stockListOf(req)) asked.push_back(c.substr(0, 6));
  }
  std::vector<std::string> missing = {codes[7]};
  missing.insert(missing.end(), codes.begin() + 200, codes.end());
  EXPECT_EQ(asked, missing);
  EXPECT_EQ(rest.files, 150);

  FakeTq whole;
  serve(whole);
  auto once = importer::tdxImportOne(clientOf(whole), clean, "stock", codes, {}, {}, "20240105", clock);
  ASSERT_TRUE(once.status) << once.status.error().message;
  EXPECT_EQ(r.rows + rest.rows, once.rows);
  EXPECT_EQ(quoteFiles(root), quoteFiles(clean));
}

// ---- the whole import ----

struct ImportRun {
  TdxImportReport report;
  std::vector<ImportStatusRecord> records;
  std::vector<std::string> fundAllowDates;
};

ImportRun runImport(const fs::path& quoteRoot, const FakeTq& fake, const LocalTime& now) {
  FixedClock clock(now);
  engine::ComputeEngine engine(clock);
  importer::TdxImportStatus status(clock);
  ImportRun run;
  FileImportHooks hooks;
  hooks.onStatus = [&](const ImportStatusRecord& r) { run.records.push_back(r); };
  hooks.sectorPoolsReady = [](const fs::path&) { return true; };
  hooks.startFundBgSync = [&](const fs::path&, const std::string& allow, const FundProgress& progress) {
    run.fundAllowDates.push_back(allow);
    progress(50, "ignored");
    return FundSyncStart{true, true};
  };
  run.report = ImportFromTdx(engine, status, quoteRoot, clientOf(fake), clock, hooks);
  EXPECT_FALSE(status.tdxStatus().running);
  return run;
}

std::vector<std::string> steps(const ImportRun& run) {
  std::vector<std::string> out;
  for (const auto& r : run.records) out.push_back(strprintf("%s %d %s", r.step.c_str(), r.percent, r.message.c_str()));
  return out;
}

// Bars of one code the fake holds, as its own reply gives them.
std::vector<std::string> fakeDates(const FakeTq& fake, const std::string& tqCode, const std::string& period) {
  json req = json::parse(R"({"id":1,"method":"get_market_data","params":{"count":-1}})");
  req["params"]["stock_list"] = json::array({tqCode});
  req["params"]["period"] = period;
  std::vector<std::string> out;
  const json reply = fake.answer(req);
  const json& value = reply["result"]["Value"];
  if (!value.contains(tqCode)) return out;
  for (const auto& d : value[tqCode]["Date"]) out.push_back(d.get<std::string>());
  return out;
}

std::size_t countUpTo(const std::vector<std::string>& dates, const std::string& allow) {
  return static_cast<std::size_t>(std::count_if(dates.begin(), dates.end(), [&](const auto& d) { return d <= allow; }));
}

class TqImportMarket : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    marketDir_ = ScratchDir::forSuite("tq_import_market");
    mkmarket::Options options;
    options.out = *marketDir_;
    options.stocks = 40;
    options.years = 1;
    ASSERT_TRUE(mkmarket::writeMarket(options));
  }
  static void TearDownTestSuite() { marketDir_.reset(); }

  static inline std::optional<ScratchDir> marketDir_;
};

TEST_F(TqImportMarket, FillsAnEmptyRootAndRerunsAppendNothing) {
  FakeTq fake;
  ASSERT_TRUE(fake.loadMarket(*marketDir_, {.fiveMinDays = 3}));
  const ScratchDir root("tq_import_fill");
  const fs::path quoteRoot = root / "hqdata";
  ASSERT_TRUE(engine::ensureHQDataDirs(quoteRoot));
  // The stock list comes from the terminal as well.
  unsetenv(importer::kDisableTqEnv.data());
  auto listed = importer::refreshStockListFromTQ(clientOf(fake), quoteRoot);
  ASSERT_TRUE(listed) << listed.error().message;
  ASSERT_EQ(*listed, 40);
  auto stocks = factor::loadNewStockList(quoteRoot.string());
  ASSERT_TRUE(stocks);

  std::vector<std::pair<std::string, std::string>> daily;  // kind, code
  std::set<std::string> catalogued;                        // TQ codes of the built-in catalogues
  for (const auto& [kind, codes] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"index", catalog::builtinIndexCodes()}, {"sector", catalog::builtinSectorCodes()}, {"etf", catalog::builtinEtfCodes()}}) {
    for (const auto& code : codes) {
      daily.emplace_back(kind, code);
      catalogued.insert(importer::tdxTQCode(kind, code));
    }
  }
  for (const auto& s : *stocks) daily.emplace_back("stock", s.Scode);

  // Every file holds exactly the fake's bars up to the allowed date; returns
  // the rows of all daily files.
  auto expectFilesMatch = [&](const std::string& allow) {
    int rows = 0;
    for (const auto& [kind, code] : daily) {
      SCOPED_TRACE(kind + " " + code);
      const auto want = countUpTo(fakeDates(fake, importer::tdxTQCode(kind, code), "1d"), allow);
      const auto lines = dataLines(importer::tdxDailyPath(quoteRoot, kind, code));
      EXPECT_EQ(lines.size(), want);
      rows += static_cast<int>(lines.size());
    }
    for (const auto& code : catalog::builtinIndexCodes()) {
      SCOPED_TRACE("5min " + code);
      const auto want = countUpTo(fakeDates(fake, importer::tdxTQCode("index", code), "5m"), allow);
      EXPECT_EQ(dataLines(importer::tdxFiveMinPath(quoteRoot, code)).size(), want);
    }
    return rows;
  };
  auto newRows = [](const TdxImportReport& r) { return r.IndexNew + r.SectorNew + r.StockNew + r.EtfNew; };
  auto onlyStocksAsked = [&] {
    for (const auto& req : barRequests(fake, "1d")) {
      for (const auto& c : stockListOf(req)) EXPECT_FALSE(catalogued.contains(c)) << c;
    }
  };

  const Date today{2026, 12, 18};  // the market's last trading day

  // 1. Before 16:00 the day's own bars may still change: everything up to yesterday.
  fake.clearRequests();
  ImportRun first = runImport(quoteRoot, fake, LocalTime{today, 10, 0, 0});
  EXPECT_EQ(steps(first), (std::vector<std::string>{
                              "index 3 同步行情包1", "sector 15 同步行情包2", "stock 30 同步行情包3",
                              "stock 80 同步行情包3", "etf 82 同步行情包4", "5min 90 同步行情包5",
                              "lists 96 同步行情包6", "funddata 97 同步行情包7", "funddata 50 同步行情包7",
                              "done 100 同步完成，本地最新交易日 20261217"}));
  const TdxImportReport& r1 = first.report;
  EXPECT_TRUE(r1.TQAvailable);
  EXPECT_EQ(r1.IndexFiles, 25);
  EXPECT_EQ(r1.SectorFiles, 128);
  EXPECT_EQ(r1.StockFiles, 40);
  EXPECT_EQ(r1.EtfFiles, 116);
  EXPECT_EQ(r1.FiveMinFiles, 25);
  EXPECT_EQ(r1.FiveMinNew, 25 * 2 * 48);
  EXPECT_EQ(r1.Failed, std::vector<std::string>{});
  EXPECT_TRUE(r1.FundBgPending);
  EXPECT_TRUE(r1.FundBgFull);
  EXPECT_EQ(r1.LocalDate, "20261217");
  EXPECT_EQ(first.fundAllowDates, std::vector<std::string>{"20261217"});
  ASSERT_TRUE(first.records.back().report);
  EXPECT_EQ(first.records.back().report->StockNew, r1.StockNew);
  EXPECT_EQ(expectFilesMatch("20261217"), newRows(r1));

  // Start dates of an empty root: 21 years for indexes, 5 for the rest, 2 for
  // five-minute bars, one code per five-minute request.
  std::map<std::string, std::set<std::string>> startsByFirstCode;
  for (const auto& req : barRequests(fake, "1d")) {
    startsByFirstCode[stockListOf(req).front()].insert(req.params().at("start_time").get<std::string>());
  }
  EXPECT_EQ(startsByFirstCode.at("000010.SH"), std::set<std::string>{"20051218"});
  EXPECT_EQ(startsByFirstCode.at(importer::tdxTQCode("sector", catalog::builtinSectorCodes().front())),
            std::set<std::string>{"20211218"});
  EXPECT_EQ(barRequests(fake, "5m").size(), 25u);
  for (const auto& req : barRequests(fake, "5m")) {
    EXPECT_EQ(req.params().at("start_time"), "20241218");
    EXPECT_EQ(stockListOf(req).size(), 1u);
  }

  // Five-minute times come as HHMMSS and are stored as HHMM.
  const auto five = dataLines(importer::tdxFiveMinPath(quoteRoot, "399006"));
  ASSERT_EQ(five.size(), 96u);
  EXPECT_TRUE(five.front().starts_with("2026/12/16,0935,")) << five.front();
  EXPECT_TRUE(five.back().starts_with("2026/12/17,1500,")) << five.back();
  EXPECT_EQ(importer::tdxFileLastDateTime(importer::tdxFiveMinPath(quoteRoot, "399006")), "20261217_1500");

  // 2. Still before 16:00: the catalogued files are up to date and not asked
  //    for; the last five-minute day is asked again and nothing is appended.
  fake.clearRequests();
  ImportRun second = runImport(quoteRoot, fake, LocalTime{today, 10, 30, 0});
  EXPECT_EQ(second.records.back().step, "done");
  onlyStocksAsked();
  for (const auto& req : barRequests(fake, "5m")) EXPECT_EQ(req.params().at("start_time"), "20261217");
  EXPECT_EQ(newRows(second.report) + second.report.FiveMinNew, 0);
  EXPECT_EQ(second.report.FiveMinFiles, 0);

  // 3. From 16:00 the day itself is imported; the indexes, all ending on the
  //    same day, go in one request.
  fake.clearRequests();
  ImportRun third = runImport(quoteRoot, fake, LocalTime{today, 16, 0, 0});
  EXPECT_EQ(third.report.IndexNew, 25);
  EXPECT_EQ(third.report.FiveMinNew, 25 * 48);
  EXPECT_EQ(third.report.LocalDate, "20261218");
  EXPECT_EQ(third.fundAllowDates, std::vector<std::string>{"20261218"});
  int indexRequests = 0;
  for (const auto& req : barRequests(fake, "1d")) {
    if (stockListOf(req).front() == "000010.SH") {
      ++indexRequests;
      EXPECT_EQ(stockListOf(req).size(), 25u);
      EXPECT_EQ(req.params().at("start_time"), "20261218");
    }
  }
  EXPECT_EQ(indexRequests, 1);
  EXPECT_EQ(expectFilesMatch("20261218"), newRows(r1) + newRows(third.report));

  // 4. A rerun appends nothing.
  fake.clearRequests();
  ImportRun fourth = runImport(quoteRoot, fake, LocalTime{today, 17, 5, 0});
  EXPECT_EQ(fourth.records.back().step, "done");
  EXPECT_EQ(newRows(fourth.report) + fourth.report.FiveMinNew, 0);
  EXPECT_EQ(expectFilesMatch("20261218"), newRows(r1) + newRows(third.report));
}

// ---- an import cut off midway ----

// A market made here: three daily bars up to 2024-01-05 for every built-in
// index, sector and ETF and for `stocks` stocks (600000 on), two five-minute
// bars of the last day for each index; and the stock list to match.
void serveSmallMarket(FakeTq& fake, int stocks) {
  auto daily = [&](const std::string& tqCode, double close) {
    fake.setDaily(tqCode, {bar("20240103", close), bar("20240104", close + 1), bar("20240105", close + 2)});
  };
  for (const auto& code : catalog::builtinIndexCodes()) {
    daily(importer::tdxTQCode("index", code), 1000);
    fake.setFiveMin(importer::tdxTQCode("index", code), {FakeBar{"20240105", "093500", 1, 2, 1, 2, 10, 1},
                                                         FakeBar{"20240105", "094000", 2, 3, 2, 3, 10, 1}});
  }
  for (const auto& code : catalog::builtinSectorCodes()) daily(importer::tdxTQCode("sector", code), 10);
  for (const auto& code : catalog::builtinEtfCodes()) daily(importer::tdxTQCode("etf", code), 2);
  const auto codes = stockCodes(stocks);
  for (std::size_t i = 0; i < codes.size(); ++i) daily(codes[i] + ".SH", 5 + static_cast<double>(i % 17));
}

void writeSmallStockList(const fs::path& quoteRoot, int stocks) {
  ASSERT_TRUE(engine::ensureHQDataDirs(quoteRoot));
  std::string text(importer::kStockListHeader);
  text += '\n';
  for (const auto& code : stockCodes(stocks)) text += code + ",股" + code + ",银行,1.00,2.00,20000101\n";
  ASSERT_TRUE(writeFileAtomic(quoteRoot / "stock" / "stocklist.csv", text));
}

// The TQ codes of the daily files among `files` (paths as quoteFiles gives
// them: <kind>/daily/<MKT>#<code>.txt).
std::set<std::string> dailyTqCodes(const std::map<std::string, std::string>& files) {
  std::set<std::string> out;
  for (const auto& [path, text] : files) {
    if (path.find("/daily/") == std::string::npos) continue;
    const std::string name = fs::path(path).stem().string();
    out.insert(name.substr(3) + "." + name.substr(0, 2));
  }
  return out;
}

// The percents of one step's records, in order.
std::vector<int> percentsOf(const std::vector<ImportStatusRecord>& records, const std::string& step) {
  std::vector<int> out;
  for (const auto& r : records) {
    if (r.step == step) out.push_back(r.percent);
  }
  return out;
}

// 30 at the start of the stock step, then one record per batch of 100 codes.
std::vector<int> stockPercentsPerBatch(int batches, int total) {
  std::vector<int> out = {30};
  for (int k = 1; k <= batches; ++k) out.push_back(30 + std::min(k * 100, total) * 50 / total);
  return out;
}

TEST(TqImportCut, TheStockStepShowsEveryBatchAndACutImportKeepsWhatItFetched) {
  constexpr int kStocks = 2000;  // 20 batches
  const LocalTime now{{2024, 1, 5}, 17, 0, 0};
  auto prepared = [&](const ScratchDir& dir) {
    const fs::path quoteRoot = dir / "hqdata";
    writeSmallStockList(quoteRoot, kStocks);
    return quoteRoot;
  };

  // The run nothing cuts, to compare with.
  const ScratchDir cleanDir("tq_cut_clean");
  const fs::path cleanRoot = prepared(cleanDir);
  FakeTq whole;
  serveSmallMarket(whole, kStocks);
  const ImportRun clean = runImport(cleanRoot, whole, now);
  ASSERT_EQ(clean.records.back().step, "done");
  EXPECT_EQ(percentsOf(clean.records, "stock"), stockPercentsPerBatch(20, kStocks));
  const auto cleanFiles = quoteFiles(cleanRoot);

  // (rows, files) of one category of a report.
  auto counts = [](const TdxImportReport& r, const std::string& kind) -> std::pair<int, int> {
    if (kind == "index") return {r.IndexNew, r.IndexFiles};
    if (kind == "sector") return {r.SectorNew, r.SectorFiles};
    if (kind == "stock") return {r.StockNew, r.StockFiles};
    if (kind == "etf") return {r.EtfNew, r.EtfFiles};
    return {r.FiveMinNew, r.FiveMinFiles};
  };
  const std::vector<std::string> kinds = {"index", "sector", "stock", "etf", "5min"};

  // Bar requests before each category: indexes 1 (25 codes), sectors 2
  // (128), stocks 20, ETFs 2 (116), then one per index for five-minute bars.
  struct Case {
    const char* name;
    int answered;  // bar requests answered before the port closes
    std::string kind;
    int keptFiles;
    std::string step;
    std::string stopMessage;   // the final message up to the cause
    std::string failedPrefix;  // the one entry of the failed list, "" for none
    std::vector<int> stockPercents;
  };
  const std::vector<Case> cases = {
      {"sector batch 2", 1 + 1, "sector", 100, "sector_failed", "行业导入失败：批量拉取失败（第 2/2 批）: ", "", {}},
      {"stock batch 16", 1 + 2 + 15, "stock", 1500, "stock_failed", "个股导入失败：批量拉取失败（第 16/20 批）: ", "",
       stockPercentsPerBatch(15, kStocks)},
      // The ETFs only note their failure; the five-minute step then finds the
      // port closed as well.
      {"ETF batch 2", 1 + 2 + 20 + 1, "etf", 100, "5min_failed", "5min 导入失败：批量拉取失败（第 1/1 批）: ",
       "ETF 导入异常:批量拉取失败（第 2/2 批）: ", stockPercentsPerBatch(20, kStocks)},
      {"five-minute index 11", 1 + 2 + 20 + 2 + 10, "5min", 10, "5min_failed",
       "5min 导入失败：批量拉取失败（第 1/1 批）: ", "", stockPercentsPerBatch(20, kStocks)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScratchDir dir(std::string("tq_cut ") + c.name);
    const fs::path quoteRoot = prepared(dir);
    FakeTq cut;
    serveSmallMarket(cut, kStocks);
    cut.closeAfterBarRequests(c.answered);
    const ImportRun first = runImport(quoteRoot, cut, now);

    const ImportStatusRecord& last = first.records.back();
    EXPECT_EQ(last.step, c.step);
    EXPECT_TRUE(last.message.starts_with(c.stopMessage + "Post \"" + cut.url() + "\": ")) << last.message;
    EXPECT_NE(last.message.find("Couldn't connect to server"), std::string::npos) << last.message;
    EXPECT_EQ(percentsOf(first.records, "stock"), c.stockPercents);
    ASSERT_TRUE(last.report);
    if (c.failedPrefix.empty()) {
      EXPECT_EQ(last.report->Failed, std::vector<std::string>{});
    } else {
      ASSERT_EQ(last.report->Failed.size(), 1u);
      EXPECT_TRUE(last.report->Failed[0].starts_with(c.failedPrefix)) << last.report->Failed[0];
    }
    // What came before the cut is on disk and counted, as many rows as bars.
    const int barsPerFile = c.kind == "5min" ? 2 : 3;
    EXPECT_EQ(counts(*last.report, c.kind), std::make_pair(c.keptFiles * barsPerFile, c.keptFiles));
    const std::string folder = c.kind == "5min" ? "index/5min" : c.kind + "/daily";
    std::set<std::string> stored;
    for (const auto& [path, text] : quoteFiles(quoteRoot)) {
      if (path.starts_with(folder + "/")) stored.insert(path);
    }
    EXPECT_EQ(stored.size(), static_cast<std::size_t>(c.keptFiles));

    // The retry: daily bars are asked only for the files still missing, and
    // the quote files end as those of the run nothing cut.
    std::set<std::string> missing = dailyTqCodes(cleanFiles);
    for (const auto& code : dailyTqCodes(quoteFiles(quoteRoot))) missing.erase(code);
    FakeTq back;
    serveSmallMarket(back, kStocks);
    const ImportRun retry = runImport(quoteRoot, back, now);
    EXPECT_EQ(retry.records.back().step, "done");
    std::vector<std::string> asked;
    for (const auto& req : barRequests(back, "1d")) {
      for (auto& code : stockListOf(req)) asked.push_back(std::move(code));
    }
    EXPECT_EQ(asked.size(), missing.size());
    EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()), missing);
    // Between them the two runs count what the uncut run counted.
    for (const auto& kind : kinds) {
      SCOPED_TRACE(kind);
      const auto [cutRows, cutFiles] = counts(first.report, kind);
      const auto [retryRows, retryFiles] = counts(retry.report, kind);
      EXPECT_EQ(std::make_pair(cutRows + retryRows, cutFiles + retryFiles), counts(clean.report, kind));
    }
    EXPECT_EQ(quoteFiles(quoteRoot), cleanFiles);
  }
}

// The percents of the stock step's records among JSON lines, in order; a
// line not (or not yet wholly) written is passed over.
std::vector<int> stockPercentsIn(const std::string& jsonLines) {
  std::vector<int> out;
  for (const auto& line : split(jsonLines, '\n')) {
    auto parsed = parseJson(line);
    if (parsed && parsed->is_object() && parsed->value("step", "") == "stock") out.push_back(parsed->value("percent", -1));
  }
  return out;
}

// lvtool import-tq prints every record the import publishes, one JSON line
// each, and each line is out before the import goes on, so that a reader at
// the other end of a pipe or of a log file follows the import as it runs:
// the stock step of a fresh root moves after each batch there too.
TEST(TqImportTool, PrintsTheStockStepAfterEveryBatchAsTheImportGoes) {
  constexpr int kStocks = 300;
  const ScratchDir dir("tq_tool");
  writeSmallStockList(dir / "hqdata", kStocks);
  FakeTq fake;
  serveSmallMarket(fake, kStocks);
  const fs::path out = dir / "out.jsonl";
  const fs::path err = dir / "err.txt";
  // The tool's output as it stood when each batch of stocks was asked for.
  std::mutex mu;
  std::vector<std::string> outAtStockBatch;
  fake.setFault([&](const FakeTqRequest& r) {
    if (r.method() == "get_market_data" && r.params().at("count") == -1 && stockListOf(r).front().starts_with("600")) {
      std::lock_guard lock(mu);
      outAtStockBatch.push_back(readFile(out).value_or(""));
    }
    return FakeTqReply{};
  });
  const std::string cmd = strprintf("'%s' import-tq --root '%s' --tq '%s' --today 2024-01-05 >'%s' 2>'%s'", LVTOOL_EXE,
                                    dir.string().c_str(), fake.url().c_str(), out.c_str(), err.c_str());
  const int rc = std::system(cmd.c_str());
  EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << readFile(err).value_or("");

  std::vector<int> stockPercents;
  std::vector<json> lines;
  for (const auto& line : split(readFile(out).value_or(""), '\n')) {
    if (line.empty()) continue;
    auto parsed = parseJson(line);
    ASSERT_TRUE(parsed) << line;
    if (parsed->value("step", "") == "stock") {
      stockPercents.push_back(parsed->value("percent", -1));
      EXPECT_EQ(parsed->value("message", ""), "同步行情包3");
    }
    lines.push_back(std::move(*parsed));
  }
  EXPECT_EQ(stockPercents, (std::vector<int>{30, 46, 63, 80}));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2].value("step", ""), "done");
  EXPECT_EQ(lines.back().value("stock_files", 0), kStocks);  // the report, last

  std::lock_guard lock(mu);
  ASSERT_EQ(outAtStockBatch.size(), 3u);
  EXPECT_EQ(stockPercentsIn(outAtStockBatch[0]), std::vector<int>{30});
  EXPECT_EQ(stockPercentsIn(outAtStockBatch[1]), (std::vector<int>{30, 46}));
  EXPECT_EQ(stockPercentsIn(outAtStockBatch[2]), (std::vector<int>{30, 46, 63}));
}

// ---- stop states ----

class TqImportStops : public ::testing::Test {
 protected:
  void SetUp() override {
    quoteRoot_ = root_ / "hqdata";
    ASSERT_TRUE(engine::ensureHQDataDirs(quoteRoot_));
    ASSERT_TRUE(writeFileAtomic(quoteRoot_ / "stock" / "stocklist.csv",
                                "代码,名称,细分行业,流通股(亿),总股本(亿),上市日期\n600000,浦发银行,银行,1,1,19991110\n"));
  }

  static bool asksFor(const FakeTqRequest& r, const std::string& tqCode) {
    if (r.method() != "get_market_data" || r.params().at("count") != -1) return false;
    const auto codes = stockListOf(r);
    return std::find(codes.begin(), codes.end(), tqCode) != codes.end();
  }

  // The list files need index and sector files, so every run gets them.
  static void serveIndexes(FakeTq& fake) {
    for (const auto& code : catalog::builtinIndexCodes()) fake.setDaily(importer::tdxTQCode("index", code), {bar("20240105", 1000)});
    for (const auto& code : catalog::builtinSectorCodes()) fake.setDaily(importer::tdxTQCode("sector", code), {bar("20240105", 10)});
  }

  ScratchDir root_{"tq_import"};
  fs::path quoteRoot_;
};

TEST_F(TqImportStops, EachStepStopsOrGoesOnAsItShould) {
  struct Case {
    const char* name;
    std::function<FakeTqReply(const FakeTqRequest&)> fault;
    std::string step;
    std::string message;     // the report's message, also the final record's
    std::size_t failedSize;  // entries of the report's failed list
    std::string lastFailed;
  };
  const std::string fetchFailed = "批量拉取失败（第 1/1 批）: TQ 拉取失败（ErrorId=-1）";
  auto failFor = [](std::string tqCode, std::string period = "1d") {
    return [tqCode, period](const FakeTqRequest& r) {
      return asksFor(r, tqCode) && r.params().at("period") == period ? FakeTqReply::errorId("-1") : FakeTqReply{};
    };
  };
  const std::string firstSector = importer::tdxTQCode("sector", catalog::builtinSectorCodes().front());
  const std::string firstEtf = importer::tdxTQCode("etf", catalog::builtinEtfCodes().front());
  // The cases share one quote folder: what a case imported, the next need
  // not fetch again.
  const std::vector<Case> cases = {
      // An interface that pages without end ends the import as failed.
      {"endless pages", [](const FakeTqRequest&) { return FakeTqReply::endlessPages(); }, "index_failed",
       "指数导入失败：批量拉取失败（第 1/1 批）: TQ 分页超过上限（25 个代码已取 250 页仍有后续），请确认通达信 TQ "
       "插件与 tqcenter 版本一致",
       0, ""},
      {"index", failFor("000010.SH"), "index_failed", "指数导入失败：" + fetchFailed, 0, ""},
      {"sector", failFor(firstSector), "sector_failed",
       "行业导入失败：批量拉取失败（第 1/2 批）: TQ 拉取失败（ErrorId=-1）", 0, ""},
      {"stock", failFor("600000.SH"), "stock_failed", "个股导入失败：" + fetchFailed, 0, ""},
      {"etf", failFor(firstEtf), "done", "同步完成，本地最新交易日 20240105", 1 + 1,
       "ETF 导入异常:批量拉取失败（第 1/2 批）: TQ 拉取失败（ErrorId=-1）"},
      {"5min", failFor("000300.SH", "5m"), "5min_failed", "5min 导入失败：" + fetchFailed, 1 + 116,
       catalog::builtinEtfCodes().back()},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTq fake;  // daily bars of indexes and sectors only
    serveIndexes(fake);
    fake.setFault(c.fault);
    ImportRun run = runImport(quoteRoot_, fake, LocalTime{{2024, 1, 8}, 17, 0, 0});
    const ImportStatusRecord& last = run.records.back();
    EXPECT_EQ(last.step, c.step);
    EXPECT_FALSE(last.running);
    EXPECT_EQ(last.message, c.message);
    EXPECT_EQ(last.percent, c.step == "done" ? 100 : 0);
    ASSERT_TRUE(last.report);
    EXPECT_EQ(last.report->Message, c.message);
    EXPECT_TRUE(last.report->TQAvailable);
    EXPECT_EQ(run.report.Failed.size(), c.failedSize);
    if (c.failedSize > 0) {
      EXPECT_EQ(run.report.Failed.front(), "600000");  // no bars for the stock
      EXPECT_EQ(run.report.Failed.back(), c.lastFailed);
    }
    EXPECT_EQ(run.report.FundBgPending, c.step == "done");
  }
}

TEST_F(TqImportStops, WithoutTheTerminalTheImportEndsAtTheProbe) {
  FakeTq fake;
  fake.stop();
  ImportRun run = runImport(quoteRoot_, fake, LocalTime{{2024, 1, 8}, 17, 0, 0});
  ASSERT_EQ(run.records.size(), 1u);
  const ImportStatusRecord& last = run.records.back();
  EXPECT_EQ(last.step, "detect_failed");
  EXPECT_EQ(last.percent, 0);
  EXPECT_FALSE(last.running);
  EXPECT_EQ(last.message, importer::kTqNotRunningMessage);
  ASSERT_TRUE(last.report);
  EXPECT_FALSE(last.report->TQAvailable);
  EXPECT_EQ(last.report->Message, importer::kTqNotRunningMessage);
  EXPECT_TRUE(run.fundAllowDates.empty());
}

TEST_F(TqImportStops, AnUnreadableStockListStopsBeforeTheStocks) {
  ASSERT_TRUE(writeFileAtomic(quoteRoot_ / "stock" / "stocklist.csv", "代码,名称,细分行业\n"));
  FakeTq fake;
  fake.setDaily("000010.SH", {bar("20240105", 3000)});
  ImportRun run = runImport(quoteRoot_, fake, LocalTime{{2024, 1, 8}, 17, 0, 0});
  const ImportStatusRecord& last = run.records.back();
  EXPECT_EQ(last.step, "stock_failed");
  EXPECT_TRUE(last.message.starts_with("个股导入跳过：")) << last.message;
  EXPECT_EQ(run.report.IndexNew, 1);  // what came before stays
  EXPECT_EQ(dataLines(importer::tdxDailyPath(quoteRoot_, "index", "000010")).size(), 1u);
  EXPECT_TRUE(barRequests(fake, "5m").empty());
}

TEST_F(TqImportStops, FiveMinuteWriteFailuresAreCountedNotStopping) {
  FakeTq fake;
  const std::vector<FakeBar> bars = {FakeBar{"20240105", "093500", 1, 1, 1, 1, 1, 1},
                                     FakeBar{"20240105", "094000", 1, 1, 1, 1, 1, 1}};
  serveIndexes(fake);
  for (const char* c : {"000010.SH", "000015.SH", "399006.SZ"}) fake.setFiveMin(c, bars);
  fs::create_directories(importer::tdxFiveMinPath(quoteRoot_, "000010"));
  fs::create_directories(importer::tdxFiveMinPath(quoteRoot_, "399006"));
  ImportRun run = runImport(quoteRoot_, fake, LocalTime{{2024, 1, 8}, 17, 0, 0});
  EXPECT_EQ(run.records.back().step, "done");
  EXPECT_EQ(run.report.FiveMinNew, 2);
  EXPECT_EQ(run.report.FiveMinFiles, 1);
  ASSERT_FALSE(run.report.Failed.empty());
  EXPECT_EQ(run.report.Failed.back(), "5min 写盘失败 2 个");
  EXPECT_EQ(dataLines(importer::tdxFiveMinPath(quoteRoot_, "000015")),
            (std::vector<std::string>{"2024/01/05,0935,1,1,1,1,1,10000.00", "2024/01/05,0940,1,1,1,1,1,10000.00"}));
}

// A five-minute fetch that fails still lists the write failures met before it.
TEST_F(TqImportStops, FiveMinuteWriteFailuresBeforeAStopAreListed) {
  FakeTq fake;
  serveIndexes(fake);
  const auto& codes = catalog::builtinIndexCodes();
  for (std::size_t i = 0; i < 2; ++i) {
    fake.setFiveMin(importer::tdxTQCode("index", codes[i]), {FakeBar{"20240105", "093500", 1, 1, 1, 1, 1, 1}});
  }
  fs::create_directories(importer::tdxFiveMinPath(quoteRoot_, codes[0]));
  const std::string third = importer::tdxTQCode("index", codes[2]);
  fake.setFault([&](const FakeTqRequest& r) {
    return asksFor(r, third) && r.params().at("period") == "5m" ? FakeTqReply::errorId("-1") : FakeTqReply{};
  });
  ImportRun run = runImport(quoteRoot_, fake, LocalTime{{2024, 1, 8}, 17, 0, 0});
  EXPECT_EQ(run.records.back().step, "5min_failed");
  EXPECT_EQ(run.report.FiveMinFiles, 1);
  ASSERT_FALSE(run.report.Failed.empty());
  EXPECT_EQ(run.report.Failed.back(), "5min 写盘失败 1 个");
}

}  // namespace
}  // namespace lv::importer
