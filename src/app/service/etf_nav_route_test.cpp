/*
 * Drives the ETF net-value route through a real router against quote and split files written to a
 * scratch directory. A test writes its files first, then sends a request and compares the status
 * and the parsed JSON. The handler reads the files anew for each request, so a test can replace a
 * file and ask again.
 */
#include "app/service/etf_nav_route.h"

#include <gtest/gtest.h>

#include "app/funddata/etf_splits.h"
#include "common/file.h"
#include "common/json.h"
#include "support/scratch_dir.h"

namespace lv::service {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture for each test, so the route is registered on an empty router and
// cannot already be taken.
class EtfNavRouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // These folders must match the ones the handler derives from its data root; otherwise the
    // files written here would not be found and requests would end in 404.
    daily_ = root_ / "hqdata" / "etf" / "daily";
    funddata_ = root_ / "hqdata" / "funddata";
    // A failed ASSERT in SetUp keeps the test body from running on a half-built fixture.
    ASSERT_TRUE(makeDirs(daily_));
    ASSERT_TRUE(makeDirs(funddata_));
    ASSERT_TRUE(registerEtfNavRoute(router_, root_));
  }

  // Through the router, as the service dispatches it.
  Reply get(const std::string& code) {
    Request r;
    r.method = "GET";
    r.path = "/api/v1/data/etf_nav";
    r.query = {{"code", code}};
    auto handler = router_.match(r.method, r.path);
    // ASSERT cannot be used in a function that returns a value, so a missing route is recorded
    // here and an empty reply handed back instead of calling through nothing.
    EXPECT_TRUE(handler);
    return handler ? (*handler)(r) : Reply{};
  }
  // With exceptions off, a body that is not JSON parses to a discarded value rather than throwing
  // here.
  static json body(const Reply& r) { return json::parse(r.body, nullptr, false); }

  void writeQuotes(const std::string& file, const std::string& text) {
    ASSERT_TRUE(writeFileAtomic(daily_ / file, text));
  }
  // Title, header, and a line per {YYYY/MM/DD, close}.
  void writeCloses(const std::string& file, const std::string& title,
                   const std::vector<std::pair<std::string, std::string>>& rows) {
    std::string text = title + "\n日期,开盘,最高,最低,收盘,成交量,成交额\n";
    // Only the date and the fifth column, the close, vary; the other columns are filler.
    for (const auto& [d, c] : rows) text += d + ",1,1,1," + c + ",10,100\n";
    writeQuotes(file, text);
  }

  ScratchDir root_{"etf_nav"};
  fs::path daily_, funddata_;
  Router router_;
};

// Length is judged before digits: "15991a" and "../../" are both six characters long, so they pass
// the first check and fail the second, before the code becomes part of a file path.
TEST_F(EtfNavRouteTest, RefusesCodesThatAreNotSixDigits) {
  const struct {
    const char* code;
    const char* message;
  } cases[] = {
      {"15991", "code参数需为6位基金代码"},
      {"", "code参数需为6位基金代码"},
      {"1599150", "code参数需为6位基金代码"},
      {"15991a", "code参数需为纯数字"},
      {"../../", "code参数需为纯数字"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const Reply r = get(c.code);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(body(r), (json{{"code", 400}, {"message", c.message}}));
  }
}

TEST_F(EtfNavRouteTest, QuoteFileFaultsAre404WithTheFileName) {
  Reply r = get(" 159915 ");  // trimmed first
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(body(r)["message"], "本地日线缺失: SZ#159915.txt（请先同步 ETF 行情数据）");
  EXPECT_EQ(body(get("510300"))["message"], "本地日线缺失: SH#510300.txt（请先同步 ETF 行情数据）");

  // Without a final line feed, title and header make fewer than the three pieces the handler asks
  // for.
  writeQuotes("SH#510300.txt", "510300 沪深300ETF\n日期,开盘,最高,最低,收盘");
  r = get("510300");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(body(r)["message"], "本地日线内容异常: SH#510300.txt");

  // Now there are enough pieces, but the only row closes at 0 and is dropped, so the other message
  // is due.
  writeQuotes("SH#510300.txt", "510300 沪深300ETF\r\n日期,开盘,最高,最低,收盘\r\n2024/01/02,1,1,1,0\r\n");
  r = get("510300");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(body(r)["message"], "本地日线无可解析数据: SH#510300.txt");
}

TEST_F(EtfNavRouteTest, EarlierClosesAreDividedByTheSplitsOnOrAfterTheirDay) {
  writeCloses("SZ#159915.txt", "159915 创业板ETF 前复权",
              {{"2023/01/04", "6"}, {"2023/01/05", "6"}, {"2023/01/06", "3"}, {"2024/01/05", "3"},
               {"2024/01/08", "1"}, {"2024/01/09", "0"}, {"2024/05/10", "2"}});
  // The events are out of date order on purpose, as the handler sorts them itself. For this fund
  // 2.0 and 3.0 remain, so the divisor is 6 up to 2023-01-05, 3 up to 2024-01-05 and 1 afterwards.
  ASSERT_TRUE(funddata::writeSplitEvents(funddata_, {{"20240105", "159915", 3.0},
                                                     {"20230105", "159915", 2.0},
                                                     {"20230105", "510300", 5.0},  // another fund
                                                     {"20230106", "159915", 0.0}}));  // no ratio
  const Reply r = get("159915");
  ASSERT_EQ(r.status, 200) << r.body;
  const json data = body(r)["data"];
  EXPECT_EQ(data["code"], "159915");
  EXPECT_EQ(data["name"], "创业板ETF 前复权");
  EXPECT_EQ(data["dates"], (json{"2023-01-04", "2023-01-05", "2023-01-06", "2024-01-05", "2024-01-08", "2024-05-10"}))
      << "a close of 0 is no row";
  // 6/6 twice, 3/3 twice, then 1/1 and 2/1: a split's own day is still divided by its ratio.
  EXPECT_EQ(data["nav"], (json{1.0, 1.0, 1.0, 1.0, 1.0, 2.0}));
  EXPECT_EQ(data["splits"], (json{{{"date", "2023-01-05"}, {"ratio", 2.0}}, {{"date", "2024-01-05"}, {"ratio", 3.0}}}));
  // The envelope as the service writes it: keys ascending, one line.
  EXPECT_TRUE(r.body.starts_with("{\"code\":0,\"data\":{\"code\":\"159915\",\"dates\":[")) << r.body;
  EXPECT_TRUE(r.body.ends_with(",\"message\":\"success\"}\n")) << r.body;
}

TEST_F(EtfNavRouteTest, OneSplitHalvesTheDaysUpToItAndANameWithoutCodeStays) {
  writeCloses("SH#510300.txt", "沪深300ETF",
              {{"2024/05/09", "4"}, {"2024/05/10", "4"}, {"2024/05/13", "2"}, {"2024/05/13", "2.5"}});
  ASSERT_TRUE(writeFileAtomic(funddata_ / "etf_split_events.csv",
                              "日期,基金代码,拆分比例\n2024-05-10, 510300 ,2.0000\n"));  // a plain table is read too
  const json data = body(get("510300"))["data"];
  EXPECT_EQ(data["name"], "沪深300ETF");
  EXPECT_EQ(data["dates"], (json{"2024-05-09", "2024-05-10", "2024-05-13", "2024-05-13"})) << "file order, repeats kept";
  // 4/2 on the day before the split and on its day; both rows of 2024-05-13 lie after it and stay
  // undivided.
  EXPECT_EQ(data["nav"], (json{2.0, 2.0, 2.0, 2.5}));
  EXPECT_EQ(data["splits"], (json{{{"date", "2024-05-10"}, {"ratio", 2.0}}}));
}

TEST_F(EtfNavRouteTest, AnUnreadableSplitTableLeavesTheClosesAndOnlyFiniteNumbersGoOut) {
  writeCloses("SH#512880.txt", "512880 证券ETF", {{"2024/01/02", "1.5"}, {"2024/01/03", "1.25"}});
  // The header names no ratio column, so no split is taken and the closes go out unchanged with a
  // 200.
  ASSERT_TRUE(writeFileAtomic(funddata_ / "etf_split_events.csv", "日期,基金代码\n20240102,512880,2\n"));
  Reply r = get("512880");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(body(r)["data"]["nav"], (json{1.5, 1.25}));
  EXPECT_EQ(body(r)["data"]["splits"], json::array());

  // Ratios whose product leaves the range of a double: the days they would
  // turn into infinities are left out instead of failing the reply.
  ASSERT_TRUE(writeFileAtomic(funddata_ / "etf_split_events.csv",
                              "日期,基金代码,拆分比例\n20240102,512880,1e-200\n20240102,512880,1e-200\n"));
  r = get("512880");
  ASSERT_EQ(r.status, 200) << r.body;
  // 1e-200 times 1e-200 underflows to 0, and 1.5/0 is infinite, so 2024-01-02 drops out of dates
  // and nav together. The next day lies after both splits and keeps its 1.25.
  EXPECT_EQ(body(r)["data"]["dates"], (json{"2024-01-03"}));
  EXPECT_EQ(body(r)["data"]["nav"], (json{1.25}));
}

}  // namespace
}  // namespace lv::service
