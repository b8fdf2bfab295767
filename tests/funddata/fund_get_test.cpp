// The GET helpers and the day fetch of the margin data against the fake
// margin report service on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "app/funddata/fund_http.h"
#include "app/funddata/margin.h"
#include "common/strings.h"
#include "fakes/fake_margin.h"

namespace lv::funddata {
namespace {

using fakes::FakeMargin;
using fakes::FakeMarginQuery;
using fakes::FakeMarginRecord;
using fakes::FakeMarginReply;
using namespace std::chrono_literals;

// n records; every tenth has no code. Amounts are whole yuan so sums are exact.
std::vector<FakeMarginRecord> records(int n, int seed = 1) {
  std::vector<FakeMarginRecord> out;
  for (int i = 0; i < n; ++i) {
    FakeMarginRecord r;
    // Records 9, 19, 29 and so on lack a code. Of 1001 records 100 do, which leaves 901 stocks.
    r.scode = i % 10 == 9 ? "" : strprintf("%06d", 600000 + i);
    // The seed moves the amounts, so that days built with different seeds cannot be taken for each
    // other: seed 3 starts at 3000000, seed 1 at 1000000.
    r.rzye = 1000000.0 * seed + i;
    r.rzmre = 1000.0 * seed + i;
    r.rzche = static_cast<double>(seed + i);
    out.push_back(r);
  }
  return out;
}

// What a day row should add up to. The sums take in the records without a code; only withCode
// leaves them out.
struct Totals {
  double rzye = 0, rzmre = 0, rzche = 0;
  long long withCode = 0;
};
Totals totalsOf(const std::vector<FakeMarginRecord>& rs) {
  Totals t;
  for (const auto& r : rs) {
    t.rzye += r.rzye.get<double>();
    t.rzmre += r.rzmre.get<double>();
    t.rzche += r.rzche.get<double>();
    if (!r.scode.empty()) ++t.withCode;
  }
  return t;
}

std::string pageTarget(const std::string& dashDate, int page, int size) {
  // Compared as raw text, so the order of parameters and the escaping count. A doubled percent
  // sign prints one, and the filter decodes to (DATE='2024-01-05').
  return strprintf(
      "/api/data/v1/get?columns=ALL&filter=%%28DATE%%3D%%27%s%%27%%29&pageNumber=%d&pageSize=%d"
      "&reportName=RPTA_WEB_RZRQ_GGMX&sortColumns=DATE&sortTypes=1",
      dashDate.c_str(), page, size);
}

std::vector<std::string> targets(const std::vector<FakeMarginQuery>& qs) {
  std::vector<std::string> out;
  for (const auto& q : qs) out.push_back(q.target);
  return out;
}

// An environment that never sleeps but notes every pause.
struct Recorder {
  std::mutex mu;
  std::vector<std::chrono::milliseconds> pauses;
  // The returned environment points back at this recorder, which therefore has to outlive it.
  FundFetchEnv env(const FakeMargin& fake) {
    FundFetchEnv e;
    e.endpoints.marginReportBase = fake.url();
    e.sleep = [this](std::chrono::milliseconds d) {
      std::lock_guard lock(mu);
      pauses.push_back(d);
    };
    return e;
  }
};

TEST(FundHttpGet, SendsTheBrowserHeadersOnly) {
  FakeMargin fake;
  auto body = httpGet(fake.baseUrl() + "/any?x=1");
  ASSERT_TRUE(body) << body.error().message;
  auto withReferer = httpGetWithReferer(fake.baseUrl() + "/ref", "https://www.sse.com.cn/");
  ASSERT_TRUE(withReferer) << withReferer.error().message;

  auto qs = fake.queries();
  ASSERT_EQ(qs.size(), 2u);
  for (const auto& q : qs) {
    SCOPED_TRACE(q.target);
    EXPECT_EQ(q.header("User-Agent"), kHttpUserAgent);
    // curl sends an Accept header of its own accord unless told not to, so its absence has to be
    // checked.
    EXPECT_FALSE(q.hasHeader("Accept"));
    // Lower-cased because header names ignore case, and sorted so that their order does not
    // matter. Comparing the full list makes any extra header fail the test.
    std::vector<std::string> names;
    for (const auto& h : q.headers) names.push_back(toLower(h.first));
    std::sort(names.begin(), names.end());
    if (q.target == "/any?x=1") {
      EXPECT_EQ(names, (std::vector<std::string>{"host", "user-agent"}));
    } else {
      EXPECT_EQ(names, (std::vector<std::string>{"host", "referer", "user-agent"}));
      EXPECT_EQ(q.header("Referer"), "https://www.sse.com.cn/");
    }
  }
}

TEST(FundHttpGet, StatusTimeOutSizeAndTransportFailures) {
  FakeMargin fake;
  fake.setFault([](const FakeMarginQuery& q) -> std::optional<FakeMarginReply> {
    if (q.path == "/404") return FakeMarginReply{404, "not here", 0ms};
    if (q.path == "/500") return FakeMarginReply{500, "", 0ms};
    if (q.path == "/slow") return FakeMarginReply{200, "late", 10s};
    if (q.path == "/big") return FakeMarginReply{200, std::string(1000, 'x'), 0ms};
    return std::nullopt;
  });
  // The message is the status alone; the body of the error page does not appear in it.
  EXPECT_EQ(httpGet(fake.baseUrl() + "/404").error().message, "HTTP 404");
  EXPECT_EQ(httpGet(fake.baseUrl() + "/500").error().message, "HTTP 500");

  HttpGetLimits limits;
  // Far below the ten seconds the service waits, so the client must give up first.
  limits.timeout = 300ms;
  auto slow = curlHttpGet(fake.baseUrl() + "/slow", "", limits);
  ASSERT_FALSE(slow);
  EXPECT_NE(slow.error().message.find("timed out"), std::string::npos) << slow.error().message;

  // Back to the defaults, or the short time-out would also apply to the size checks.
  limits = {};
  limits.maxBodyBytes = 999;
  EXPECT_EQ(curlHttpGet(fake.baseUrl() + "/big", "", limits).error().message, "回复超过 999 字节，已放弃");
  // The limit is inclusive: 1000 bytes pass at 1000 and fail at 999.
  limits.maxBodyBytes = 1000;
  EXPECT_EQ(curlHttpGet(fake.baseUrl() + "/big", "", limits).value().size(), 1000u);

  // A transport error is the client's own text, with nothing put in front.
  const std::string url = fake.baseUrl() + "/";
  // The last colon is the one before the port; the first belongs to the scheme.
  const std::string port = fake.baseUrl().substr(fake.baseUrl().rfind(':') + 1);
  fake.stop();
  auto refused = httpGet(url);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("Failed to connect to 127.0.0.1 port " + port))
      << refused.error().message;
}

TEST(FetchMarginDay, PagesThroughADayAndCountsThePreviousWeekday) {
  struct Case {
    int records;
    int pages;  // page queries, the last one short or empty
  };
  // A page holds 500 records, and a short page ends the day. 499 records need one query. 500 fill
  // the page, so a second query has to come back empty. 1001 take 500, 500 and 1.
  const Case cases[] = {{1, 1}, {499, 1}, {500, 2}, {1001, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.records);
    FakeMargin fake;
    Recorder rec;
    const auto day = records(c.records, 3);
    fake.setDay("20240105", day);
    fake.setDay("20240104", records(7));
    auto got = fetchMarginDay(std::stop_token(), "20240105", rec.env(fake));
    ASSERT_TRUE(got) << got.error().message;
    ASSERT_TRUE(got->has_value());
    const marginDayRow& row = **got;
    const Totals t = totalsOf(day);
    EXPECT_EQ(row.Date, "20240105");
    EXPECT_EQ(row.Count, c.records);
    EXPECT_EQ(row.PrevCount, 7);
    // Exact comparison is fine here: whole numbers of this size add up in a double without
    // rounding.
    EXPECT_EQ(row.Rzye, t.rzye);
    EXPECT_EQ(row.Rzmre, t.rzmre);
    EXPECT_EQ(row.Rzche, t.rzche);
    EXPECT_EQ(static_cast<long long>(row.Stocks.size()), t.withCode);
    EXPECT_EQ(row.Stocks.front().SCode, "600000");

    std::vector<std::string> expected;
    for (int p = 1; p <= c.pages; ++p) expected.push_back(pageTarget("2024-01-05", p, 500));
    // The count of the previous weekday is asked for last and with a page size of 1, since only
    // the total in the reply matters.
    expected.push_back(pageTarget("2024-01-04", 1, 1));
    EXPECT_EQ(targets(fake.queries()), expected);
    // A pause between pages, none before the count.
    EXPECT_EQ(rec.pauses, std::vector<std::chrono::milliseconds>(c.pages - 1, kMarginPause));
  }
}

TEST(FetchMarginDay, HolidayGivesNoRowAndNoCount) {
  FakeMargin fake;
  Recorder rec;
  auto got = fetchMarginDay(std::stop_token(), "20240101", rec.env(fake));
  ASSERT_TRUE(got) << got.error().message;
  // An empty day is a success without a row, not an error, and callers have to check both levels.
  // The previous weekday is not asked for either.
  EXPECT_FALSE(got->has_value());
  EXPECT_EQ(targets(fake.queries()), std::vector<std::string>{pageTarget("2024-01-01", 1, 500)});
}

TEST(FetchMarginDay, FailuresNameTheDayAndThePage) {
  FakeMargin fake;
  Recorder rec;
  const FundFetchEnv env = rec.env(fake);
  fake.setDay("20240105", records(600));
  fake.setDay("20240104", records(5));

  fake.failDate("20240105", 500);
  // A failure on the first page names only the day; from the second page on the page number is
  // added, as below.
  EXPECT_EQ(fetchMarginDay(std::stop_token(), "20240105", env).error().message, "两融 20240105 抓取失败: HTTP 500");
  fake.clearFaults();

  fake.setFault([](const FakeMarginQuery& q) -> std::optional<FakeMarginReply> {
    // 600 records make two pages, so page 1 succeeds and the whole day still fails. The count
    // query is not hit, as it asks for page 1.
    if (q.pageNumber() == 2) return FakeMarginReply{502, "", 0ms};
    return std::nullopt;
  });
  EXPECT_EQ(fetchMarginDay(std::stop_token(), "20240105", env).error().message, "两融 20240105 第2页失败: HTTP 502");
  fake.clearFaults();

  fake.malformDate("20240105");
  auto malformed = fetchMarginDay(std::stop_token(), "20240105", env);
  ASSERT_FALSE(malformed);
  EXPECT_TRUE(malformed.error().message.starts_with("两融 20240105 解析失败: ")) << malformed.error().message;
  fake.clearFaults();

  // A failed count only drops the comparison with the previous weekday.
  fake.failDate("20240104", 500);
  auto noPrev = fetchMarginDay(std::stop_token(), "20240105", env);
  ASSERT_TRUE(noPrev && noPrev->has_value());
  EXPECT_EQ((*noPrev)->Count, 600);
  // The service holds five records for that day, so the 0 comes from the failed query. A PrevCount
  // of 0 can thus mean an unknown count.
  EXPECT_EQ((*noPrev)->PrevCount, 0);
  fake.clearFaults();

  std::stop_source stopped;
  stopped.request_stop();
  // Drops the queries of the earlier cases, so that the empty list below proves the stop was
  // noticed before the first request.
  fake.clearQueries();
  EXPECT_FALSE(fetchMarginDay(stopped.get_token(), "20240105", env));
  EXPECT_TRUE(fake.queries().empty());
}

TEST(FetchMarginDay, GivesUpADayThatPagesPastItsBudget) {
  FakeMargin fake;
  Recorder rec;
  FundFetchEnv env = rec.env(fake);
  // The start and the check before page 1 see the same time; every later
  // look at the clock is 31 s on.
  auto ticks = std::make_shared<std::atomic<int>>(0);
  const auto t0 = std::chrono::steady_clock::now();
  // fetch_add returns the old value, so the calls give 0, 0, 31 and 62 seconds past t0. The
  // counter is shared so that copies of the environment advance one clock.
  env.now = [ticks, t0] { return t0 + 31s * std::max(0, ticks->fetch_add(1) - 1); };
  // Three pages, so there is more to fetch when the budget runs out after page 1.
  fake.setDay("20240105", records(1200));
  auto got = fetchMarginDay(std::stop_token(), "20240105", env);
  // The page already fetched is dropped; a partial day is not returned as a row.
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "两融 20240105 单日抓取超时(30s)，已放弃");
  EXPECT_EQ(targets(fake.queries()), std::vector<std::string>{pageTarget("2024-01-05", 1, 500)});
}

TEST(FetchMarginCount, ZeroForEveryFailure) {
  FakeMargin fake;
  Recorder rec;
  const FundFetchEnv env = rec.env(fake);
  fake.setDay("20240105", records(1234));
  // The full total comes from a reply that carries at most one record.
  EXPECT_EQ(fetchMarginCount("20240105", env), 1234);
  EXPECT_EQ(targets(fake.queries()), std::vector<std::string>{pageTarget("2024-01-05", 1, 1)});
  EXPECT_EQ(fetchMarginCount("20240101", env), 0);  // holiday: result null
  fake.failDate("20240105");
  EXPECT_EQ(fetchMarginCount("20240105", env), 0);
  fake.clearFaults();
  // Status 200 with broken JSON, so this fails in parsing and not in transport.
  fake.setFault([](const FakeMarginQuery&) { return std::optional<FakeMarginReply>(FakeMarginReply{200, "{", 0ms}); });
  EXPECT_EQ(fetchMarginCount("20240105", env), 0);
  fake.clearQueries();
  // An empty date gives 0 without asking the service.
  EXPECT_EQ(fetchMarginCount("", env), 0);
  EXPECT_TRUE(fake.queries().empty());
}

}  // namespace
}  // namespace lv::funddata
