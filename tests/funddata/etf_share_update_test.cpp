// The ETF share step over a quote root with an ETF list, fetching from the
// fake Shanghai and Shenzhen services: what a run asks for, what it writes,
// how failures are reported, and what the next run does with the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <tuple>

#include "app/funddata/etf_share.h"
#include "app/funddata/fund_dates.h"
#include "common/file.h"
#include "common/strings.h"
#include "core/dataobfuscator/rfx1.h"
#include "funddata/fund_test_support.h"
#include "fakes/fake_sse.h"
#include "fakes/fake_szse.h"
#include "fakes/fake_xlsx.h"
#include "fakes/fake_zip.h"
#include "support/scratch_dir.h"

namespace lv::funddata {
namespace {

using fakes::FakeHttpReply;
using fakes::FakeHttpRequest;
using fakes::FakeSse;
using fakes::FakeSseRecord;
using fakes::FakeSzse;
using fakes::FakeSzseRow;

// Listed funds of each exchange, and one of each that the list leaves out.
const std::vector<std::string> kSseListed = {"510300", "510050", "588000"};
const std::vector<std::string> kSzseListed = {"159001", "159002"};
constexpr const char* kSseUnlisted = "510999";
constexpr const char* kSzseUnlisted = "159999";
constexpr const char* kLastFakeDay = "20241231";
// A Monday, so weekdayList includes it. The step therefore asks Shanghai for this day, while
// serveVariant and the expected-row helpers must both skip it.
constexpr const char* kHoliday = "20240101";

// Raw reply for fault handlers. The content type stays the same for error pages and workbooks, so
// only the status and the body tell the cases apart.
FakeHttpReply reply(int status, std::string body) {
  FakeHttpReply r;
  r.status = status;
  r.contentType = "application/octet-stream";
  r.body = std::move(body);
  return r;
}

using Row = std::tuple<std::string, std::string, double>;  // date, code, share

// Different for every day, fund and variant, so a refetch with another
// variant shows whether a stored row was replaced. Whole units.
double shareOf(const std::string& date, std::size_t fund, int variant) {
  // For 510300 on 20240105 in variant 1 this is 1e9 + 0 + 240105 = 1000240105, and in variant 2 it
  // is 2000240105. The date part stays below 1e7 and the fund part below 1e9, so the three never
  // run into each other.
  return 1e9 * variant + 1e7 * static_cast<double>(fund) + std::stod(date.substr(2));
}

class EtfShareUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The step is handed only this folder, yet it reads etf/etflist.csv beside it. Both
    // directories must therefore share one parent.
    folder_ = root_ / "funddata";
    ASSERT_TRUE(makeDirs(folder_));
    ASSERT_TRUE(makeDirs(root_ / "etf"));
    std::string list = "icode,iname,filename,iindustry\n";
    for (const auto& c : kSseListed) list += c + ",ETF," + "SH#" + c + ".txt,宽基\n";
    for (const auto& c : kSzseListed) list += c + ",ETF," + "SZ#" + c + ".txt,行业\n";
    ASSERT_TRUE(writeFileAtomic(root_ / "etf" / "etflist.csv", list));

    serveVariant(1);
    env_.endpoints.sseQueryBase = sse_.url();
    env_.endpoints.sseReferer = "https://sse.example/";
    env_.endpoints.szseReportBase = szse_.url();
    env_.endpoints.szseReferer = "https://szse.example/";
    // Pauses are noted instead of slept, so the tests run at full speed and can count them. The
    // lock is there because several Shanghai days may be in flight at once.
    env_.sleep = [this](std::chrono::milliseconds d) {
      std::lock_guard lock(mu_);
      pauses_.push_back(d);
    };
    env_.diag = diag_.sink();
  }
  // Stops both services while the rest of the fixture is still alive, before member destruction
  // begins.
  void TearDown() override {
    sse_.stop();
    szse_.stop();
  }

  // Both services publish every weekday but the new-year holiday.
  void serveVariant(int variant) {
    // Shenzhen rows are gathered over the whole year and handed over in one list, whereas Shanghai
    // is set day by day. Calling this again with another variant changes what the services answer
    // but leaves the stored table alone.
    std::vector<FakeSzseRow> szse;
    for (const auto& d : weekdayList("20240101", kLastFakeDay)) {
      if (d == kHoliday) continue;
      std::vector<FakeSseRecord> records;
      // Shanghai is served in units of ten thousand and the table holds single units, so
      // 1000240105 goes out as 100024.0105. Rows are compared with exact equality, so the value
      // has to survive the way back.
      for (std::size_t i = 0; i < kSseListed.size(); ++i) records.push_back({kSseListed[i], shareOf(d, i, variant) / 1e4});
      // A share of 1 for a fund outside the list. If the filter let it through, each published day
      // would gain a row that no expected table has.
      records.push_back({kSseUnlisted, 1});
      sse_.setDay(d, records);
      // The offset of 10 keeps Shenzhen shares apart from Shanghai ones, so a mixed-up exchange
      // shows in the value. The second fund leaves the last field empty, and its rows are expected
      // all the same.
      for (std::size_t i = 0; i < kSzseListed.size(); ++i)
        szse.push_back({d, kSzseListed[i], shareOf(d, 10 + i, variant), i == 0 ? "股票型" : ""});
      szse.push_back({d, kSzseUnlisted, 1, ""});
    }
    szse_.setRows(szse);
  }

  // Clears what was recorded, so that assertions after a run see that run alone. Stored files, the
  // done marker and injected faults stay, which lets a test chain several runs. The step does not
  // write the marker itself; tests that need one write it.
  Status run(const std::string& end) {
    sse_.clearRequests();
    szse_.clearRequests();
    diag_.clear();
    {
      // The scope ends before the step starts. The sleep hook takes the same mutex, so holding it
      // across updateEtfShare would block the first pause.
      std::lock_guard lock(mu_);
      pauses_.clear();
    }
    return updateEtfShare(folder_, end, env_);
  }

  // Rows come back in file order, unsorted, so comparing with this also checks the order in which
  // runs append. An unreadable table fails the test and then counts as empty.
  std::vector<Row> table() const {
    auto rows = readShareCSV(folder_ / "etf_share.csv");
    EXPECT_TRUE(rows) << rows.error().message;
    std::vector<Row> out;
    for (const auto& r : rows.value_or(std::vector<etfShareRow>{})) out.emplace_back(r.Date, r.Code, r.Share);
    return out;
  }

  // The rows a run appends for these days: Shanghai first, day by day in
  // list order, then Shenzhen in the order of the workbook.
  static std::vector<Row> sseRows(const std::vector<std::string>& days, int variant = 1) {
    std::vector<Row> out;
    for (const auto& d : days)
      if (d != kHoliday)
        for (std::size_t i = 0; i < kSseListed.size(); ++i) out.emplace_back(d, kSseListed[i], shareOf(d, i, variant));
    return out;
  }
  // The index offset must match the one in serveVariant, or the expected shares would be those of
  // Shanghai funds.
  static std::vector<Row> szseRows(const std::vector<std::string>& days, int variant = 1) {
    std::vector<Row> out;
    for (const auto& d : days)
      if (d != kHoliday)
        for (std::size_t i = 0; i < kSzseListed.size(); ++i)
          out.emplace_back(d, kSzseListed[i], shareOf(d, 10 + i, variant));
    return out;
  }
  static std::vector<Row> cat(std::vector<Row> a, const std::vector<Row>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  // Sorted, because concurrent Shanghai days can report their failures in any order.
  std::vector<std::string> diag() const { return diag_.sorted(); }
  // The qualification is needed: inside the class the bare name finds this member, which takes no
  // argument, and hides the namespace function.
  std::vector<std::string> folderFiles() const { return funddata::folderFiles(folder_); }
  using Windows = std::vector<std::pair<std::string, std::string>>;

  // Declared first and so destroyed last, after everything that works inside the directory.
  ScratchDir root_{"etf_share"};
  fs::path folder_;
  FakeSse sse_;
  FakeSzse szse_;
  FundFetchEnv env_;
  DiagLog diag_;
  std::mutex mu_;  // pauses_
  std::vector<std::chrono::milliseconds> pauses_;
};

TEST_F(EtfShareUpdateTest, FirstRunFetchesBothExchangesAndKeepsOnlyListedFunds) {
  ASSERT_TRUE(run("20240131"));
  const auto days = weekdayList("20240101", "20240131");
  // Weekends are never asked for; the holiday is asked for and gives no row.
  EXPECT_EQ(sse_.dates(), days);
  // The whole month fits into one request, unlike Shanghai, which is asked day by day.
  EXPECT_EQ(szse_.windows(), (Windows{{"20240101", "20240131"}}));
  EXPECT_EQ(table(), cat(sseRows(days), szseRows(days)));
  EXPECT_TRUE(diag().empty());
  EXPECT_LE(sse_.maxInFlight(), kSseDayWorkers);

  // Each exchange gets its own Referer; a pause after every day and window.
  for (const auto& r : sse_.requests()) EXPECT_EQ(r.header("Referer"), "https://sse.example/");
  for (const auto& r : szse_.requests()) EXPECT_EQ(r.header("Referer"), "https://szse.example/");
  // January 2024 has 23 weekdays, and the holiday counts among them: a day without rows is still
  // followed by a pause.
  EXPECT_EQ(std::count(pauses_.begin(), pauses_.end(), kSseDayPause), static_cast<long>(days.size()));
  EXPECT_EQ(std::count(pauses_.begin(), pauses_.end(), kSzseWindowPause), 1);

  // Only the container, under its hashed name.
  EXPECT_EQ(folderFiles(), std::vector<std::string>{obf::ObfuscateDataFileName("etf_share.csv")});
}

TEST_F(EtfShareUpdateTest, AFirstRunToTheYearEndWalksThreeWindows) {
  ASSERT_TRUE(run("20241231"));
  // A window runs to the same day of the month five months later, and the next one starts the day
  // after: 20240101 to 20240601, then 20240602 to 20241102. The last is cut at the requested end.
  EXPECT_EQ(szse_.windows(),
            (Windows{{"20240101", "20240601"}, {"20240602", "20241102"}, {"20241103", "20241231"}}));
  const auto days = weekdayList("20240101", "20241231");
  EXPECT_EQ(table(), cat(sseRows(days), szseRows(days)));
}

TEST_F(EtfShareUpdateTest, WithTheMarkerASecondRunWithNothingNewAsksNothingAndAddsNothing) {
  ASSERT_TRUE(run("20240131"));
  // Stored Shanghai rows alone do not stop a refetch; the marker is what vouches that the history
  // has no holes.
  ASSERT_TRUE(writeDoneMarker(folder_, kEtfDoneMarker, "20240131"));
  const auto before = table();
  ASSERT_TRUE(run("20240131"));
  EXPECT_TRUE(sse_.requests().empty());
  EXPECT_TRUE(szse_.requests().empty());
  EXPECT_EQ(table(), before);

  // A later end continues both sides after their latest day, and appends.
  ASSERT_TRUE(run("20240209"));
  // The marker still says 20240131 here. It need not match the new end for Shanghai to continue
  // from the day after its latest stored row.
  const auto more = weekdayList("20240201", "20240209");
  EXPECT_EQ(sse_.dates(), more);
  EXPECT_EQ(szse_.windows(), (Windows{{"20240201", "20240209"}}));
  // The table is not kept in date order. New Shanghai rows follow the old Shenzhen rows, and new
  // Shenzhen rows come last.
  EXPECT_EQ(table(), cat(cat(before, sseRows(more)), szseRows(more)));
}

TEST_F(EtfShareUpdateTest, WithoutTheMarkerShanghaiIsFetchedAgainButNoStoredRowIsReplaced) {
  ASSERT_TRUE(run("20240119"));
  const auto before = table();
  // From here on both services give different shares for the same days, so an overwritten row
  // would show.
  serveVariant(2);
  ASSERT_TRUE(run("20240126"));
  EXPECT_EQ(sse_.dates(), weekdayList("20240101", "20240126"));
  // Shenzhen continues from its own latest stored day, marker or not. That day is Friday 20240119,
  // so the window opens on a Saturday: window bounds are calendar days, not weekdays.
  EXPECT_EQ(szse_.windows(), (Windows{{"20240120", "20240126"}}));
  const auto more = weekdayList("20240122", "20240126");
  // 510300 on 20240102 was served again as 2000240102 but stays 1000240102. Only date and code
  // pairs that the table lacks are added, here those from Monday 20240122 on.
  EXPECT_EQ(table(), cat(cat(before, sseRows(more, 2)), szseRows(more, 2)));
}

TEST_F(EtfShareUpdateTest, StoredShenzhenHistoryDecidesWhatShenzhenIsAskedFor) {
  // Rows from the second trading day to the end: nothing is asked for.
  std::vector<etfShareRow> stored;
  // Only 159001 is stored and 159002 has no row at all, yet nothing is asked for. Coverage is
  // judged by the dates of the exchange as a whole, not fund by fund.
  for (const auto& d : weekdayList("20240102", "20240131"))
    stored.push_back(etfShareRow{d, "159001", 5});
  ASSERT_TRUE(writeShareCSV(folder_ / "etf_share.csv", stored));
  ASSERT_TRUE(run("20240131"));
  EXPECT_TRUE(szse_.requests().empty());

  // Rows from 20240110 on: everything from 20240101 is asked for again and
  // only the missing pairs are added; a stored share stays as it was.
  stored.clear();
  for (const auto& d : weekdayList("20240110", "20240131")) stored.push_back(etfShareRow{d, "159001", 5});
  // Overwrites the table, so the Shanghai rows that the first run added are gone as well.
  ASSERT_TRUE(writeShareCSV(folder_ / "etf_share.csv", stored));
  // The marker does not spare Shanghai here. With no Shanghai row in the table the whole month is
  // fetched, as the expected rows below show.
  ASSERT_TRUE(writeDoneMarker(folder_, kEtfDoneMarker, "20240131"));
  ASSERT_TRUE(run("20240131"));
  EXPECT_EQ(szse_.windows(), (Windows{{"20240101", "20240131"}}));
  std::vector<Row> want;
  for (const auto& r : stored) want.emplace_back(r.Date, r.Code, 5);
  want = cat(want, sseRows(weekdayList("20240101", "20240131")));
  // 159002 is missing on all days, 159001 only before 20240110. So 159001 on 20240109 is appended
  // with its served share, while on 20240110 it keeps the stored 5. Comparing dates as text works
  // because they are all eight digits.
  for (const auto& r : szseRows(weekdayList("20240101", "20240131")))
    if (std::get<1>(r) != "159001" || std::get<0>(r) < "20240110") want.push_back(r);
  EXPECT_EQ(table(), want);
}

TEST_F(EtfShareUpdateTest, TwoFailedShanghaiDaysFailTheStepButTheOtherDaysAreWritten) {
  // Two different statuses, so that each diagnostic line can be matched to its own day. The
  // returned error gives only the number of failed days.
  sse_.failDate("20240110", 500);
  sse_.failDate("20240117", 503);
  auto st = run("20240131");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message,
            "沪:沪市份额 2 个交易日抓取失败（上交所源不可达/限流），未写完成标记，下次将全量重抓 深:<nil>");
  EXPECT_EQ(diag(), (std::vector<std::string>{"沪市ETF份额 20240110 抓取失败：HTTP 500",
                                              "沪市ETF份额 20240117 抓取失败：HTTP 503"}));
  auto days = weekdayList("20240101", "20240131");
  std::erase_if(days, [](const std::string& d) { return d == "20240110" || d == "20240117"; });
  // The Shanghai failure does not hold Shenzhen back: its rows are written for the full month,
  // these two days included.
  EXPECT_EQ(table(), cat(sseRows(days), szseRows(weekdayList("20240101", "20240131"))));

  // Without a marker the next run asks for the whole history and fills the two days.
  sse_.clearFaults();
  ASSERT_TRUE(run("20240131"));
  EXPECT_EQ(sse_.dates(), weekdayList("20240101", "20240131"));
  EXPECT_TRUE(szse_.requests().empty());
  // Five funds on 22 published days make 110 rows. A count is enough to show that the holes are
  // filled without duplicates; the refilled rows sit at the end of the table, so it no longer has
  // the plain Shanghai then Shenzhen order.
  EXPECT_EQ(table().size(), (kSseListed.size() + kSzseListed.size()) * 22);
}

TEST_F(EtfShareUpdateTest, EveryShanghaiDayFailingWritesNothing) {
  // The fault answers the holiday too, so all ten weekdays from 20240101 to 20240112 count as
  // failed.
  sse_.setFault([](const FakeHttpRequest&) { return std::optional(reply(500, "busy")); });
  szse_.setFault([](const FakeHttpRequest&) { return std::optional(reply(502, "busy")); });
  auto st = run("20240112");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message,
            "沪:沪市份额 10 个交易日抓取失败（上交所源不可达/限流），未写完成标记，下次将全量重抓 "
            "深:深市份额 20240101-20240112 窗口抓取失败：HTTP 502；未写完成标记，下次将从该窗口续抓");
  // Ten Shanghai days and one Shenzhen window.
  EXPECT_EQ(diag().size(), 11u);
  EXPECT_TRUE(folderFiles().empty());
}

TEST_F(EtfShareUpdateTest, AFailedShenzhenWindowStopsTheWalkAndTheNextRunStartsThere) {
  // The window is picked by its start date, so this only works while the step cuts the year at
  // 20240602.
  szse_.failWindow("20240602", 500);
  auto st = run("20241231");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message,
            "沪:<nil> 深:深市份额 20240602-20241102 窗口抓取失败：HTTP 500；未写完成标记，下次将从该窗口续抓");
  EXPECT_EQ(diag(), std::vector<std::string>{"深市ETF份额 20240602-20241102 抓取失败：HTTP 500"});
  // No window past the hole was asked for.
  EXPECT_EQ(szse_.windows(), (Windows{{"20240101", "20240601"}, {"20240602", "20241102"}}));
  const auto all = weekdayList("20240101", "20241231");
  // The window before the failure is kept, and Shanghai is complete since the two sides fail
  // independently.
  EXPECT_EQ(table(), cat(sseRows(all), szseRows(weekdayList("20240101", "20240601"))));

  szse_.clearFaults();
  ASSERT_TRUE(writeDoneMarker(folder_, kEtfDoneMarker, "20241231"));  // as if Shanghai had been marked before
  ASSERT_TRUE(run("20241231"));
  EXPECT_TRUE(sse_.requests().empty());
  // The latest stored Shenzhen day is Friday 20240531.
  EXPECT_EQ(szse_.windows(), (Windows{{"20240601", "20241101"}, {"20241102", "20241231"}}));
  // Shanghai adds nothing in the second run, so the new Shenzhen rows directly follow the old ones
  // and the table looks as if one run had written it.
  EXPECT_EQ(table(), cat(sseRows(all), szseRows(all)));
}

TEST_F(EtfShareUpdateTest, ShenzhenRepliesThatAreNoUsableWorkbookFailTheirWindow) {
  struct Case {
    const char* name;
    // Empty for the first case, where the loop garbles the window instead.
    std::function<std::optional<FakeHttpReply>(const FakeHttpRequest&)> fault;
    const char* cause;  // a prefix
  };
  // Answers with status 200, so a failure can only come from what the workbook holds.
  auto workbook = [](std::vector<std::vector<fake::XlsxCellValue>> rows) {
    fake::XlsxWorkbook book;
    book.rows = std::move(rows);
    return reply(200, fake::xlsxBytes(book));
  };
  const Case cases[] = {
      {"an HTML page", nullptr, "深市xlsx解析失败: 打开 xlsx 失败: "},
      {"no code column",
       [&](const FakeHttpRequest&) {
         return std::optional(workbook({{{"日期"}, {"基金简称"}, {"基金份额"}}, {{"2024-01-05"}, {"甲"}, {"1"}}}));
       },
       "深市返回表头异常: [日期 基金简称 基金份额]"},
      {"a workbook without rows",
       [](const FakeHttpRequest&) {
         return std::optional(reply(200, fake::makeZip({{"xl/workbook.xml", "<workbook/>"}})));
       },
       "深市xlsx解析失败: xlsx 无数据行"},
  };
  // The cases share one folder. Shanghai rows from the first pass remain, but Shenzhen never
  // stores any, so each pass asks for the window from 20240101 again.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    szse_.clearFaults();
    if (c.fault)
      szse_.setFault(c.fault);
    else
      szse_.garbleWindow("20240101");
    auto st = run("20240112");
    ASSERT_FALSE(st);
    const std::string prefix = "沪:<nil> 深:深市份额 20240101-20240112 窗口抓取失败：";
    ASSERT_TRUE(st.error().message.starts_with(prefix)) << st.error().message;
    EXPECT_TRUE(st.error().message.substr(prefix.size()).starts_with(c.cause)) << st.error().message;
    ASSERT_EQ(diag().size(), 1u);
    EXPECT_TRUE(diag()[0].starts_with(std::string("深市ETF份额 20240101-20240112 抓取失败：") + c.cause)) << diag()[0];
    // Both listed Shenzhen codes and the unlisted one start with 15 and no Shanghai code does, so
    // this catches any row taken from the bad reply.
    for (const auto& r : table()) EXPECT_FALSE(std::get<1>(r).starts_with("15")) << std::get<1>(r);
  }
}

TEST_F(EtfShareUpdateTest, TheOtherShareHeaderIsReadToo) {
  // Only the column title changes. The shares behind it are the same, so the expected table is
  // too.
  szse_.setShareHeader("基金规模(份)");
  ASSERT_TRUE(run("20240110"));
  const auto days = weekdayList("20240101", "20240110");
  EXPECT_EQ(table(), cat(sseRows(days), szseRows(days)));
}

TEST_F(EtfShareUpdateTest, AnEmptyOrMissingEtfListStopsTheStepBeforeAnyRequest) {
  const fs::path list = root_ / "etf" / "etflist.csv";
  // A header without rows is a list that can be read but names no fund. It gets its own message,
  // apart from the one for a missing file.
  ASSERT_TRUE(writeFileAtomic(list, "icode,iname,filename,iindustry\n"));
  auto st = run("20240112");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "ETF 清单无代码: " + list.string());
  fs::remove(list);
  st = run("20240112");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message.starts_with("读取 ETF 清单失败: ")) << st.error().message;
  EXPECT_TRUE(sse_.requests().empty());
  EXPECT_TRUE(szse_.requests().empty());
  // The folder is not emptied between runs, so this covers both of them.
  EXPECT_TRUE(folderFiles().empty());
}

// A share table whose container cannot be decoded reads as empty: the run
// fetches the whole history and its write replaces the container.
TEST_F(EtfShareUpdateTest, AStoredTableThatCannotBeDecodedIsReadAsEmptyAndReplaced) {
  const fs::path dat = fundDataDatPath(folder_ / "etf_share.csv");
  // Begins like a container but has no valid content after that, so the failure comes in decoding
  // and not from a missing file.
  ASSERT_TRUE(writeFileAtomic(dat, "RFX1 not a table"));
  // Claims a finished history up to 20240105. The table reads as empty, so the run still has to
  // start at 20240101.
  ASSERT_TRUE(writeDoneMarker(folder_, kEtfDoneMarker, "20240105"));
  ASSERT_TRUE(run("20240112"));
  EXPECT_EQ(sse_.dates(), weekdayList("20240101", "20240112"));
  EXPECT_EQ(szse_.windows(), (Windows{{"20240101", "20240112"}}));
  EXPECT_EQ(table(), cat(sseRows(weekdayList("20240101", "20240112")), szseRows(weekdayList("20240101", "20240112"))));
  // The bad bytes are gone: the file under the same path now decodes.
  EXPECT_TRUE(obf::SimpleDecryptDAT(dat));
}

}  // namespace
}  // namespace lv::funddata
