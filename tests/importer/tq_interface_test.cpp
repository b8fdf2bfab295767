// The TQ client against the fake interface: what it sends, how it pages and
// batches, how it reads replies and fails, and the stock-list refresh read
// back by the list reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/importer/tq_client.h"
#include "app/importer/tq_import.h"
#include "common/file.h"
#include "common/strings.h"
#include "common/text.h"
#include "core/factor/stock_list.h"
#include "fakes/fake_tq.h"
#include "support/scratch_dir.h"

namespace lv::importer {
namespace {

using fakes::FakeBar;
using fakes::FakeStock;
using fakes::FakeTq;
using fakes::FakeTqReply;
using fakes::FakeTqRequest;

// Builds a daily bar with an empty time, deriving the other prices from the close: a close of 10
// gives open 9, high 11 and low 8. Volume is fixed at 1000 and amount at 12.5, which the fetch
// tests read back as text.
FakeBar bar(std::string date, double close) {
  return FakeBar{std::move(date), "", close - 1, close + 1, close - 2, close, 1000, 12.5};
}

// Makes a fresh client on each call, so tests that call it twice share the fake's recorded
// requests but no client. The ten-second default is far above what the fake needs; the probe test
// passes 500 ms to make a slow reply time out.
TqClient clientOf(const FakeTq& fake, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  return TqClient(TqClientOptions{fake.url(), timeout});
}

// Fits bar requests: at() throws when params has no stock_list, as is the case for get_stock_list
// and get_stock_info requests.
std::vector<std::string> stockListOf(const FakeTqRequest& r) {
  std::vector<std::string> out;
  for (const auto& c : r.params().at("stock_list")) out.push_back(c.get<std::string>());
  return out;
}

// ---- requests ----

TEST(TqClientRequests, SendsJsonObjectsWithMembersInAlphabeticalOrder) {
  FakeTq fake;
  fake.setFiveMin("000300.SH", {FakeBar{"20240102", "093500", 1, 2, 0.5, 1.5, 10, 1}});
  fake.addStock({"830001.BJ", "北交样本", "软件开发", "20200101", "100", "200", false});
  const TqClient tq = clientOf(fake);

  EXPECT_TRUE(tq.tdxDetect().available);
  // The id given here, 7, must come out as the id of the first page's request.
  ASSERT_TRUE(tq.tdxFetchDailyBatch({"000300.SH"}, "20240102", 7, kTqPeriodFiveMin));
  ASSERT_TRUE(tq.tdxFetchDailyBatch({"000300.SH"}, "", 1, kTqPeriodDaily));
  ASSERT_TRUE(tq.tdxStockListAll());
  ASSERT_TRUE(tq.tdxStockInfoOne("830001"));

  const auto reqs = fake.requests();
  // Has to be an ASSERT: the loop below indexes bodies by request, so a sixth request would read
  // past the array.
  ASSERT_EQ(reqs.size(), 5u);
  // Compared as whole text, so member order counts as well as values. The probe sends count 1 and
  // no start_time, while batches send count -1 with one. An empty start becomes 20190101, and the
  // bare code 830001 goes out as 830001.BJ.
  const char* bodies[] = {
      R"({"id":1,"method":"get_market_data","params":{"count":1,"dividend_type":"none","period":"1d","stock_list":["999999.SH"]}})",
      R"({"id":7,"method":"get_market_data","params":{"count":-1,"dividend_type":"none","period":"5m","start_time":"20240102","stock_list":["000300.SH"],"stock_page_index":0,"stock_page_size":100,"type":1}})",
      R"({"id":1,"method":"get_market_data","params":{"count":-1,"dividend_type":"none","period":"1d","start_time":"20190101","stock_list":["000300.SH"],"stock_page_index":0,"stock_page_size":100,"type":1}})",
      R"({"id":99010,"method":"get_stock_list","params":{"list_type":1,"market":"5"}})",
      R"({"id":99011,"method":"get_stock_info","params":{"stock_code":"830001.BJ"}})",
  };
  for (std::size_t i = 0; i < reqs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reqs[i].httpMethod, "POST");
    EXPECT_EQ(reqs[i].target, "/");
    EXPECT_EQ(reqs[i].contentType, "application/json");
    EXPECT_EQ(reqs[i].body, bodies[i]);
  }
}

// Each market is asked in its own request, and dashes are dropped before the dates are compared:
// 20240105 against 2024-01-08 gives 20240108.
TEST(TqClientRequests, LatestTradeDateIsTheLargerOfBothMarkets) {
  FakeTq fake;
  fake.setDaily("999999.SH", {bar("20240104", 3000), bar("20240105", 3010)});
  fake.setDaily("399001.SZ", {bar("20240104", 9000), bar("2024-01-08", 9010)});
  EXPECT_EQ(clientOf(fake).tdxLatestTradeDate(), "20240108");
  const auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].id(), kTqLatestDateId);
  EXPECT_EQ(stockListOf(reqs[0]), std::vector<std::string>{"999999.SH"});
  EXPECT_EQ(stockListOf(reqs[1]), std::vector<std::string>{"399001.SZ"});
  EXPECT_EQ(reqs[1].params().at("count"), 1);

  // A market that fails or sends nothing counts for nothing.
  fake.setFault([](const FakeTqRequest& r) {
    // A default FakeTqReply leaves the fake to answer from its own data, so here one market fails
    // and the other still gives its date.
    return stockListOf(r).front() == "399001.SZ" ? FakeTqReply::errorId("-1") : FakeTqReply{};
  });
  EXPECT_EQ(clientOf(fake).tdxLatestTradeDate(), "20240105");
  fake.setFault([](const FakeTqRequest&) { return FakeTqReply::errorId("-1"); });
  // With both markets failing the caller gets an empty string, not an error, so an empty date has
  // to be handled as "not known".
  EXPECT_EQ(clientOf(fake).tdxLatestTradeDate(), "");
}

// ---- batches and pages ----

std::vector<std::string> someCodes(int n) {
  std::vector<std::string> out;
  // Codes are one ahead of their index: codes[0] is 000001.SZ and codes[150] is 000151.SZ. Zero
  // padding makes text order equal index order, which the comparisons with map keys rely on.
  for (int i = 0; i < n; ++i) out.push_back(strprintf("%06d.SZ", i + 1));
  return out;
}

TEST(TqClientFetch, CutsCodesIntoBatchesOfAHundredAndFollowsThePages) {
  FakeTq fake;
  const auto codes = someCodes(250);
  for (std::size_t i = 0; i < codes.size(); ++i) {
    // Indexes ending in 3 get no bars, which makes 25 of the 250 codes missing, spread over all
    // three batches.
    if (i % 10 != 3) fake.setDaily(codes[i], {bar("20240104", 10), bar("20240105", 11)});
  }
  // Smaller than the page size the client asks for, so a batch of 100 arrives as 40, 40 and 20
  // codes and the last batch of 50 as 40 and 10.
  fake.setPageSize(40);
  // One code of the last batch comes back with an empty date column.
  fake.setFault([&](const FakeTqRequest& r) {
    FakeTqReply reply;
    // Id 3 alone is not enough to pick the request: the first batch's third page and the second
    // batch's second page carry it too. The batch size of 50 singles out the last batch.
    if (r.id() == 3 && stockListOf(r).size() == 50) {
      // A close without any date is no usable bar, so codes[201] must end up among the missing
      // although the reply names it.
      reply.edit = [&](json& out) { out["result"]["Value"][codes[201]] = json::parse(R"({"Date":[],"Close":[1]})"); };
    }
    return reply;
  });

  std::vector<std::pair<int, int>> progress;
  // The empty start and the batch size of 0 stand for the defaults, 20190101 and 100 codes, as the
  // requests checked below show.
  const TdxFetchAllResult got =
      clientOf(fake).tdxFetchAll(codes, "", 0, [&](int done, int total) { progress.emplace_back(done, total); },
                                 kTqPeriodDaily);
  ASSERT_TRUE(got.status) << got.status.error().message;

  // (batch size, first id) of every request, in order: three pages of 40
  // codes per full batch, two for the last one, ids counting up per page.
  std::vector<std::tuple<std::size_t, int, int>> seen;
  for (const auto& r : fake.requests()) {
    // The full batch is sent again with every page; the page index alone tells the pages apart, so
    // the list size stays 100 or 50.
    seen.emplace_back(stockListOf(r).size(), r.id(), r.params().at("stock_page_index").get<int>());
    EXPECT_EQ(r.params().at("start_time"), "20190101");
    EXPECT_EQ(r.params().at("stock_page_size"), 100);
  }
  // Batch k starts at id k and adds one per page, so ids overlap between batches: id 3 occurs in
  // all three. An id therefore does not identify a request by itself.
  const std::vector<std::tuple<std::size_t, int, int>> want = {
      {100, 1, 0}, {100, 2, 1}, {100, 3, 2}, {100, 2, 0}, {100, 3, 1}, {100, 4, 2}, {50, 3, 0}, {50, 4, 1}};
  EXPECT_EQ(seen, want);
  // Request 3 is the first one of the second batch, after the three pages of the first.
  EXPECT_EQ(stockListOf(fake.requests()[3]).front(), codes[100]);

  // Missing codes are reported in the order they were asked for. The 25 without bars and the one
  // with an empty date column make 26, leaving 224 quotes.
  std::vector<std::string> missing;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (i % 10 == 3 || i == 201) missing.push_back(codes[i]);
  }
  EXPECT_EQ(got.missing, missing);
  EXPECT_EQ(got.quotes.size(), codes.size() - missing.size());
  const TdxQuote& q = got.quotes.at(codes[0]);
  EXPECT_EQ(q.Date, (std::vector<std::string>{"20240104", "20240105"}));
  EXPECT_EQ(q.Close, (std::vector<std::string>{"10", "11"}));
  EXPECT_EQ(q.Amount, (std::vector<std::string>{"12.5", "12.5"}));
  // Progress counts codes, not pages, and moves once per batch after its last page. Missing codes
  // count as done.
  EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{100, 250}, {200, 250}, {250, 250}}));

  fake.clearRequests();
  // With nothing to fetch there is no request at all, and an empty progress callback is accepted.
  EXPECT_TRUE(clientOf(fake).tdxFetchAll({}, "", 100, {}, kTqPeriodDaily).quotes.empty());
  EXPECT_TRUE(fake.requests().empty());
}

// With a sink each batch is handed over as soon as it is through, before
// the next one is asked for and before the progress counts it, holding only
// its own codes; nothing is gathered in the result. A failed batch reaches
// the sink with nothing.
TEST(TqClientFetch, ASinkTakesEachBatchAsItArrivesAndNothingIsGathered) {
  FakeTq fake;
  const auto codes = someCodes(250);
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (i % 10 != 3) fake.setDaily(codes[i], {bar("20240104", 10), bar("20240105", 11)});
  }
  // The first batch's reply also holds a code it did not ask for.
  fake.setFault([&](const FakeTqRequest& r) {
    FakeTqReply reply;
    // No page size is set here, so each batch takes one request and id 1 belongs to the first
    // batch alone.
    if (r.id() == 1) {
      // codes[150] belongs to the second batch. If the client passed on whatever a reply holds,
      // the first batch would show it and the second would later deliver it again.
      reply.edit = [&](json& out) { out["result"]["Value"][codes[150]] = json::parse(R"({"Date":["20240105"]})"); };
    }
    return reply;
  });

  // One call of the sink, with counters read at that moment. They turn the order of request, sink
  // and progress into plain values that can be compared.
  struct Taken {
    std::size_t first, count;
    std::vector<std::string> codes;
    std::size_t requestsBefore;  // bar requests the fake had seen by then
    std::size_t progressBefore;  // progress calls by then
    bool operator==(const Taken&) const = default;
  };
  std::vector<Taken> taken;
  std::vector<std::pair<int, int>> progress;
  auto sink = [&](std::size_t first, std::size_t count, TdxQuoteMap& quotes) {
    std::vector<std::string> keys;
    // The keys are compared with a list in index order, so the map has to be walked in ascending
    // code order.
    for (const auto& [code, q] : quotes) keys.push_back(code);
    taken.push_back({first, count, std::move(keys), fake.requests().size(), progress.size()});
  };
  // Covers the half-open range from first to last, leaving out the indexes that were given no
  // bars.
  auto expectedCodes = [&](std::size_t first, std::size_t last) {
    std::vector<std::string> out;
    for (std::size_t i = first; i < last; ++i) {
      if (i % 10 != 3) out.push_back(codes[i]);
    }
    return out;
  };
  const TdxFetchAllResult got = clientOf(fake).tdxFetchAll(
      codes, "", 100, [&](int done, int total) { progress.emplace_back(done, total); }, kTqPeriodDaily, sink);
  ASSERT_TRUE(got.status) << got.status.error().message;
  EXPECT_TRUE(got.quotes.empty());
  // Missing codes are still gathered when a sink takes the quotes, and they are part of the 250
  // that count as done.
  EXPECT_EQ(got.missing.size(), 25u);
  EXPECT_EQ(got.done, 250u);
  // The second entry reads: codes from index 100, 100 of them, handed over after two requests and
  // one progress call. A progress count of 2 there would mean the batch was reported before the
  // sink had it.
  EXPECT_EQ(taken, (std::vector<Taken>{{0, 100, expectedCodes(0, 100), 1, 0},
                                       {100, 100, expectedCodes(100, 200), 2, 1},
                                       {200, 50, expectedCodes(200, 250), 3, 2}}));
  EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{100, 250}, {200, 250}, {250, 250}}));

  taken.clear();
  progress.clear();
  // The request counter has to start again from zero, or requestsBefore would go on from the first
  // run's three.
  fake.clearRequests();
  // With one page per batch, id 2 is the second batch. The new fault also takes the place of the
  // one that added a foreign code.
  fake.setFault([](const FakeTqRequest& r) { return r.id() == 2 ? FakeTqReply::errorId("-1") : FakeTqReply{}; });
  const TdxFetchAllResult cut = clientOf(fake).tdxFetchAll(
      codes, "", 100, [&](int done, int total) { progress.emplace_back(done, total); }, kTqPeriodDaily, sink);
  ASSERT_FALSE(cut.status);
  // A batch that fails adds nothing to done, so it stays at the end of the last complete batch.
  EXPECT_EQ(cut.done, 100u);
  EXPECT_EQ(taken, (std::vector<Taken>{{0, 100, expectedCodes(0, 100), 1, 0}}));
  EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{100, 250}}));
}

TEST(TqClientFetch, PagingStopsOnAStuckCursorAndOnAnythingButTrue) {
  FakeTq fake;
  fake.setDaily("000001.SZ", {bar("20240105", 10)});

  // The reply promises more but names the page just read. Following it would ask for page 0 again
  // and again, so a next page that is not greater than the current one is an error.
  fake.setFault([](const FakeTqRequest&) { return FakeTqReply::stuckCursor(); });
  auto stuck = clientOf(fake).tdxFetchAll({"000001.SZ"}, "20240101", 100, {}, kTqPeriodDaily);
  ASSERT_FALSE(stuck.status);
  EXPECT_EQ(stuck.status.error().message,
            "批量拉取失败（第 1/1 批）: TQ 分页游标未前进（page=0 next=0），请确认通达信 TQ 插件与 tqcenter 版本一致");

  // A cursor that goes back on the second page.
  fake.setPageSize(1);
  // With one code per page the first page passes normally and the fault strikes on page 1.
  fake.setFault([](const FakeTqRequest& r) {
    FakeTqReply reply;
    if (r.params().at("stock_page_index") == 1) {
      reply.edit = [](json& out) {
        out["result"]["has_more"] = true;
        // The fraction is cut off before the comparison, so 0.9 counts as page 0, behind the
        // current page 1.
        out["result"]["next_stock_page_index"] = 0.9;
      };
    }
    return reply;
  });
  auto back = clientOf(fake).tdxFetchDailyBatch({"000001.SZ", "000002.SZ", "000003.SZ"}, "", 1, kTqPeriodDaily);
  ASSERT_FALSE(back);
  // The single-batch call gives the bare message; the prefix with the batch number is added by
  // tdxFetchAll.
  EXPECT_TRUE(back.error().message.starts_with("TQ 分页游标未前进（page=1 next=0）")) << back.error().message;

  // Text, number and null all end the paging without an error, since a JSON true is what it takes
  // to go on.
  for (const json& more : {json("true"), json(1), json(nullptr)}) {
    SCOPED_TRACE(more.dump());
    fake.clearRequests();
    fake.setFault([more](const FakeTqRequest&) {
      FakeTqReply reply;
      reply.edit = [more](json& out) { out["result"]["has_more"] = more; };
      return reply;
    });
    auto once = clientOf(fake).tdxFetchDailyBatch({"000001.SZ", "000002.SZ"}, "", 1, kTqPeriodDaily);
    ASSERT_TRUE(once);
    // The page size is still 1, so two codes would need two pages. One request shows that the
    // altered has_more ended the paging, and what the first page gave is kept.
    EXPECT_EQ(fake.requests().size(), 1u);
    EXPECT_TRUE(once->contains("000001.SZ"));
  }
}

// An interface whose cursor moves on for ever: the batch gives up after ten
// pages per code, naming itself, while a terminal that pages one code at a
// time is followed to the end.
TEST(TqClientFetch, PagingWithoutEndStopsAtTenPagesPerCodeOfTheBatch) {
  FakeTq fake;
  const auto codes = someCodes(15);
  for (const auto& c : codes) fake.setDaily(c, {bar("20240105", 10)});
  // Fifteen codes at one per page need 15 pages, well below the bound of 150 for a batch of that
  // size. A bound of one page per hundred codes would cut such a terminal off.
  fake.setPageSize(1);
  auto oneByOne = clientOf(fake).tdxFetchAll(codes, "", 15, {}, kTqPeriodDaily);
  ASSERT_TRUE(oneByOne.status) << oneByOne.status.error().message;
  EXPECT_EQ(oneByOne.quotes.size(), 15u);
  EXPECT_EQ(fake.requests().size(), 15u);

  fake.clearRequests();
  fake.setFault([](const FakeTqRequest&) { return FakeTqReply::endlessPages(); });
  std::vector<std::pair<int, int>> progress;
  // Batches of 10 codes split the 15 into two, so the bound is 10 times 10 pages and the message
  // names batch 1 of 2.
  auto endless = clientOf(fake).tdxFetchAll(codes, "", 10, [&](int done, int all) { progress.emplace_back(done, all); },
                                            kTqPeriodDaily);
  ASSERT_FALSE(endless.status);
  EXPECT_EQ(endless.status.error().message,
            "批量拉取失败（第 1/2 批）: TQ 分页超过上限（10 个代码已取 100 页仍有后续），请确认通达信 TQ 插件与 tqcenter "
            "版本一致");
  // Pages already read of a batch that fails are thrown away with it, and no progress is reported.
  EXPECT_TRUE(endless.quotes.empty());
  EXPECT_TRUE(progress.empty());
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 100u);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    // Id and page index rise together, from id 1 with page 0 to id 100 with page 99.
    EXPECT_EQ(requests[i].id(), static_cast<int>(1 + i));
    EXPECT_EQ(requests[i].params().at("stock_page_index"), static_cast<int>(i));
  }

  // A batch of one code, and a cursor that leaps ahead, are bounded alike.
  fake.clearRequests();
  fake.setFault([](const FakeTqRequest& r) {
    FakeTqReply reply;
    const int page = r.params().at("stock_page_index").get<int>();
    reply.edit = [page](json& out) {
      out["result"]["has_more"] = true;
      // The cursor does advance, so the check for a stuck one lets it pass. The bound has to count
      // pages fetched, not look at the index, which here runs 0, 1000, 2000 and so on.
      out["result"]["next_stock_page_index"] = page + 1000;
    };
    return reply;
  });
  // One code allows ten pages; the start id of 7 has no bearing on the bound.
  auto leaping = clientOf(fake).tdxFetchDailyBatch({codes[0]}, "", 7, kTqPeriodDaily);
  ASSERT_FALSE(leaping);
  EXPECT_TRUE(leaping.error().message.starts_with("TQ 分页超过上限（1 个代码已取 10 页仍有后续）")) << leaping.error().message;
  EXPECT_EQ(fake.requests().size(), 10u);
}

TEST(TqClientFetch, AFailedBatchKeepsWhatEarlierBatchesGave) {
  FakeTq fake;
  const auto codes = someCodes(250);
  for (const auto& c : codes) fake.setDaily(c, {bar("20240105", 10)});
  // Each batch fits one page, so id 2 is the first and sole request of the second batch.
  fake.setFault([](const FakeTqRequest& r) { return r.id() == 2 ? FakeTqReply::errorId("-7") : FakeTqReply{}; });
  auto got = clientOf(fake).tdxFetchAll(codes, "20240101", 100, {}, kTqPeriodDaily);
  ASSERT_FALSE(got.status);
  EXPECT_EQ(got.status.error().message, "批量拉取失败（第 2/3 批）: TQ 拉取失败（ErrorId=-7）");
  EXPECT_EQ(got.quotes.size(), 100u);
  // Codes of a failed batch are not called missing: whether they have bars is unknown, and a
  // caller must not read them as having none.
  EXPECT_TRUE(got.missing.empty());
  EXPECT_EQ(got.done, 100u);
  // The third batch is not asked for once the second has failed.
  EXPECT_EQ(fake.requests().size(), 2u);
}

// ---- replies and failures ----

TEST(TqClientReplies, ProbeAnswersEveryFailureWithItsMessage) {
  const std::string notRunning(kTqNotRunningMessage);
  struct Case {
    const char* name;
    std::optional<FakeTqReply> reply;  // none: the port is closed
    bool available;
    std::string message;
  };
  // Whatever yields no usable result gives the same "not running" text, while an error id is
  // quoted in its own message. The ids "0", 0 and "" mean success, and so does an id that is
  // neither text nor number or is left out.
  const std::vector<Case> cases = {
      {"closed port", std::nullopt, false, notRunning},
      {"connection dropped", FakeTqReply::drop(), false, notRunning},
      {"slower than the time-out", FakeTqReply::delayed(std::chrono::seconds(3)), false, notRunning},
      {"not JSON", FakeTqReply::notJson(), false, notRunning},
      {"no result", FakeTqReply::noResult(), false, notRunning},
      {"null result", FakeTqReply::raw(R"({"result":null})"), false, notRunning},
      {"error id text", FakeTqReply::errorId("-1"), false, "通达信 TQ 服务返回错误（ErrorId=-1），请检查客户端状态。"},
      {"error id number", FakeTqReply::errorId(5), false, "通达信 TQ 服务返回错误（ErrorId=5），请检查客户端状态。"},
      {"error id \"0\"", FakeTqReply::errorId("0"), true, ""},
      {"error id 0", FakeTqReply::errorId(0), true, ""},
      {"error id \"\"", FakeTqReply::errorId(""), true, ""},
      {"error id not text or number", FakeTqReply::errorId(true), true, ""},
      {"no error id", FakeTqReply::raw(R"({"result":{}})"), true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake per case, because the closed-port case stops its own for good.
    FakeTq fake;
    if (c.reply) {
      fake.setFault([reply = *c.reply](const FakeTqRequest&) { return reply; });
    } else {
      fake.stop();
    }
    // The delayed reply comes after 3 seconds, six times this time-out, so that case ends by the
    // clock.
    const TqClient tq = clientOf(fake, std::chrono::milliseconds(500));
    const TdxDetectResult probe = tq.tdxDetect();
    EXPECT_EQ(probe.available, c.available);
    EXPECT_EQ(probe.message, c.message);
    // The same failures are silent in the latest-date call, which has an empty string as its one
    // way to say so.
    if (!c.available && c.message == notRunning) {
      EXPECT_EQ(tq.tdxLatestTradeDate(), "");
    }
  }
}

TEST(TqClientReplies, DecodingErrorsSayWhatWasWrong) {
  FakeTq fake;
  const TqClient tq = clientOf(fake);
  // tdxPost is called directly because its errors tell the causes apart, where the probe folds
  // them into one message.
  const json probe = json::parse(R"({"id":1,"method":"get_market_data","params":{}})");

  fake.setFault([](const FakeTqRequest&) { return FakeTqReply::notJson(); });
  auto r = tq.tdxPost(probe);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("解析 TQ 响应失败: ")) << r.error().message;
  // The prefix alone is not enough: the parser's own reason has to follow it.
  EXPECT_GT(r.error().message.size(), std::string("解析 TQ 响应失败: ").size());

  // A result that is null is treated as one that is absent.
  for (const char* body : {R"({"id":1})", R"({"result":null})"}) {
    fake.setFault([body](const FakeTqRequest&) { return FakeTqReply::raw(body); });
    r = tq.tdxPost(probe);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "TQ 响应缺少 result 字段");
  }
  // JSON that parses but has the wrong shape, an array as the reply or as the result, is reported
  // as a decoding error and not as a missing result.
  for (const char* body : {R"([1,2])", R"({"result":[1]})"}) {
    fake.setFault([body](const FakeTqRequest&) { return FakeTqReply::raw(body); });
    r = tq.tdxPost(probe);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("解析 TQ 响应失败: ")) << body;
  }

  // Bars in any JSON form come out as texts.
  fake.setFault([](const FakeTqRequest&) {
    // Of the three codes one survives: 000002.SZ is not an object and 000003.SZ has no dates. Both
    // are dropped without failing the batch, so one bad entry does not cost the others their bars.
    return FakeTqReply::raw(R"({"result":{"ErrorId":"0","Value":{
        "000001.SZ":{"Date":[20240105,"20240108"],"Time":"none","Open":[3050.12,1.2e8],"Close":[7,"8.5"]},
        "000002.SZ":"not bars",
        "000003.SZ":{"Close":[1]}}}})");
  });
  auto bars = tq.tdxFetchDailyBatch({"000001.SZ", "000002.SZ", "000003.SZ"}, "", 1, kTqPeriodDaily);
  ASSERT_TRUE(bars) << bars.error().message;
  ASSERT_EQ(bars->size(), 1u);
  const TdxQuote& q = bars->at("000001.SZ");
  EXPECT_EQ(q.Date, (std::vector<std::string>{"20240105", "20240108"}));
  // A column that is not an array reads as empty, the same as the absent Volume below, so columns
  // may differ in length from Date.
  EXPECT_TRUE(q.Time.empty());
  // Large numbers are written out in full: 1.2e8 becomes 120000000, without an exponent.
  EXPECT_EQ(q.Open, (std::vector<std::string>{"3050.12", "120000000"}));
  EXPECT_EQ(q.Close, (std::vector<std::string>{"7", "8.5"}));
  EXPECT_TRUE(q.Volume.empty());
}

TEST(TqClientReplies, HostileRepliesFailTheBatchWithTheParseMessage) {
  // Anything may listen on the terminal's port while the terminal is closed.
  FakeTq fake;
  // The third option caps the size of a reply, here at 1 << 20 or 1,048,576 bytes, which the
  // message rounds to 1 MB.
  TqClient tq(TqClientOptions{fake.url(), std::chrono::seconds(20), 1u << 20});
  // The brackets come to 400,000 bytes, below the size cap, so it is the depth bound of 512 that
  // has to stop this reply. A parser recursing once per level without a bound could run out of
  // stack.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  struct Case {
    const char* what;
    std::string body;
    std::string message;
  };
  // The second body is shallow but holds 2 << 20 digits, twice the cap, so each case meets one
  // bound and not the other.
  const Case cases[] = {
      {"bars nested 200,000 deep", R"({"result":{"ErrorId":"0","Value":{"000001.SZ":{"Date":)" + deep + "}}}}",
       "解析 TQ 响应失败: JSON解析失败: 嵌套超过 512 层"},
      {"a reply past the limit", R"({"result":{"ErrorId":"0","Value":{"000001.SZ":{"Date":[")" +
                                    std::string(2u << 20, '1') + R"("]}}}})",
       "解析 TQ 响应失败: 响应超过 1 MB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake.setFault([body = c.body](const FakeTqRequest&) { return FakeTqReply::raw(body); });
    auto batch = tq.tdxFetchDailyBatch({"000001.SZ"}, "", 1, kTqPeriodDaily);
    ASSERT_FALSE(batch);
    EXPECT_EQ(batch.error().message, c.message);
    // The same cause comes through tdxFetchAll unchanged, behind the batch prefix.
    auto all = tq.tdxFetchAll({"000001.SZ"}, "", 100, {}, kTqPeriodDaily);
    ASSERT_FALSE(all.status);
    EXPECT_EQ(all.status.error().message, "批量拉取失败（第 1/1 批）: " + c.message);
  }
  // Nesting within the bound is a column element like any other.
  fake.setFault([](const FakeTqRequest&) {
    return FakeTqReply::raw(R"({"result":{"ErrorId":"0","Value":{"000001.SZ":{"Date":[[[["20240105"]]]]}}}})");
  });
  auto shallow = tq.tdxFetchDailyBatch({"000001.SZ"}, "", 1, kTqPeriodDaily);
  ASSERT_TRUE(shallow) << shallow.error().message;
  // The outermost bracket is the column itself. Its one element is an array, which is kept as its
  // JSON text.
  EXPECT_EQ(shallow->at("000001.SZ").Date, std::vector<std::string>{R"([[["20240105"]]])"});
}

TEST(TqClientReplies, StockListKeepsSixDigitCodesWithTrimmedNames) {
  FakeTq fake;
  const TqClient tq = clientOf(fake);
  fake.setFault([](const FakeTqRequest&) {
    // A code is kept when it is text with six ASCII digits before any suffix, so five digits, a
    // letter, full-width digits and a bare number all drop out. A name that is not text becomes
    // empty but keeps its code, and of two entries for one code the later name wins.
    return FakeTqReply::raw(R"({"result":{"ErrorId":"0","Value":[
        {"Code":"600000.SH","Name":" 浦发银行 "},
        {"Code":"000001.SZ","Name":"平安银行"},
        {"Code":"000001.SZ","Name":"平安银行新"},
        {"Code":"830001","Name":7},
        {"Code":"12345.SZ","Name":"五位"},
        {"Code":"60000A.SH","Name":"字母"},
        {"Code":"６００００１.SH","Name":"全角"},
        {"Code":600002,"Name":"数字"},
        "not an object"]}})");
  });
  auto list = tq.tdxStockListAll();
  ASSERT_TRUE(list) << list.error().message;
  const std::map<std::string, std::string> want = {{"000001", "平安银行新"}, {"600000", "浦发银行"}, {"830001", ""}};
  EXPECT_EQ(*list, want);

  struct Case {
    FakeTqReply reply;
    std::string message;
  };
  // A list without entries and a Value that is not an array end in the same error, so success
  // implies the reply had entries. The missing result keeps the message tdxPost gave it.
  const Case failures[] = {
      {FakeTqReply::errorId("-3"), "TQ get_stock_list 返回 ErrorId=-3"},
      {FakeTqReply::raw(R"({"result":{"ErrorId":"0","Value":[]}})"), "TQ get_stock_list 返回为空"},
      {FakeTqReply::raw(R"({"result":{"ErrorId":"0","Value":{"600000.SH":"x"}}})"), "TQ get_stock_list 返回为空"},
      {FakeTqReply::noResult(), "TQ 响应缺少 result 字段"},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.message);
    fake.setFault([reply = c.reply](const FakeTqRequest&) { return reply; });
    auto failed = tq.tdxStockListAll();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, c.message);
  }
}

TEST(TqClientReplies, StockInfoReadsTextMembersDirectlyOrInsideValue) {
  // The fake puts the members either straight into the result or one level down in Value; both
  // forms must read alike.
  for (bool inValue : {false, true}) {
    SCOPED_TRACE(inValue);
    FakeTq fake;
    fake.setStockInfoInValue(inValue);
    // The text fields come back without their outer blanks. Share counts are divided by 10,000, so
    // 2935217.5 reads as 293.52175, and a count that does not parse gives 0 instead of failing the
    // stock.
    fake.addStock({"600000.SH", "浦发银行", " 股份制银行 ", " 19991110 ", "2935217.5", "oops", false});
    fake.addStock({"000001.SZ", "*ST样本", "银行", "19910403", "100", "200", true});
    const TqClient tq = clientOf(fake);

    auto info = tq.tdxStockInfoOne("600000");
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(info->industry, "股份制银行");
    EXPECT_EQ(info->listDate, "19991110");
    EXPECT_DOUBLE_EQ(info->floatShares, 293.52175);
    EXPECT_EQ(info->totalShares, 0);  // does not parse
    EXPECT_FALSE(info->isST);
    auto st = tq.tdxStockInfoOne("000001");
    ASSERT_TRUE(st);
    EXPECT_TRUE(st->isST);
    // 200 divided by 10,000.
    EXPECT_DOUBLE_EQ(st->totalShares, 0.02);

    // The fake answers a stock it was not given with error id -1. The message names the code as
    // the caller passed it, without the market suffix.
    auto unknown = tq.tdxStockInfoOne("600001");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message, "TQ get_stock_info(600001) ErrorId=-1");
  }

  // Members that are not texts are not read.
  FakeTq fake;
  // Numbers where texts are expected read as empty, 0 or false. ActiveCapital is the one text
  // among them, and its value of 2 shows that the reply itself was taken in.
  fake.setFault([](const FakeTqRequest&) {
    return FakeTqReply::raw(
        R"({"result":{"ErrorId":"0","rs_hyname":5,"J_start":20200101,"J_zgb":10000,"ActiveCapital":"20000","IsSTGP":1}})");
  });
  auto info = clientOf(fake).tdxStockInfoOne("600000");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->industry, "");
  EXPECT_EQ(info->listDate, "");
  EXPECT_EQ(info->totalShares, 0);
  EXPECT_EQ(info->floatShares, 2);
  EXPECT_FALSE(info->isST);
}

// ---- the stock-list refresh ----

class StockListRefresh : public ::testing::Test {
 protected:
  // Clears the switch, since a "1" left in the environment would make every refresh refuse. The
  // old value is copied into a string because the pointer from getenv may not outlive a change to
  // the variable.
  void SetUp() override {
    if (const char* v = std::getenv(kDisableTqEnv.data())) saved_ = v;
    unsetenv(kDisableTqEnv.data());
  }
  // Puts the variable back as it was, telling one that was unset from one that was set to an empty
  // text.
  void TearDown() override {
    if (saved_) {
      setenv(kDisableTqEnv.data(), saved_->c_str(), 1);
    } else {
      unsetenv(kDisableTqEnv.data());
    }
  }

  // `usable` stocks with an industry, then the ones that are not written.
  static void addStocks(FakeTq& fake, int usable, int st, int noIndustry) {
    // The three groups use separate number ranges, from 600000, 1 and 300001, so their codes do
    // not collide. Each suffix has to match the market the client derives from the code, or the
    // info request would miss the stock.
    for (int i = 0; i < usable; ++i) {
      fake.addStock({strprintf("%06d.SH", 600000 + i), strprintf("股票%d", i), "银行", "20100101", "10000", "20000",
                     false});
    }
    for (int i = 0; i < st; ++i) fake.addStock({strprintf("%06d.SZ", 1 + i), "ST样本", "银行", "", "1", "1", true});
    for (int i = 0; i < noIndustry; ++i) fake.addStock({strprintf("%06d.SZ", 300001 + i), "新股", "", "", "1", "1", false});
  }

  fs::path listPath(const fs::path& root) { return root / "stock" / "stocklist.csv"; }

  // Plants a marker text where the list belongs, so a test can tell an untouched file from a
  // rewritten one. The check is an EXPECT because gtest's ASSERT macros return without a value and
  // do not compile in a function that returns one.
  ScratchDir makeRoot(const std::string& name) {
    ScratchDir root("tq_interface_" + name);
    fs::create_directories(root / "stock");
    EXPECT_TRUE(writeFileAtomic(listPath(root), "old list"));
    return root;
  }

  // Empty when the variable was not set before the test.
  std::optional<std::string> saved_;
};

TEST_F(StockListRefresh, WritesAListTheReaderReadsBack) {
  FakeTq fake;
  // The names here hold a comma, a line break and quotes, each of which needs quoting in CSV to
  // survive the way back.
  fake.addStock({"600000.SH", "浦发,银行", "股份制银行", "19991110", "2935217.5", "2935217.5", false});
  fake.addStock({"000001.SZ", "平安\n银行", "银行", "19910403", "1940591.8", "1940592.1", false});
  fake.addStock({"830001.BJ", "北交\"样本\"", "软件开发", "20200101", "125", "125", false});
  fake.addStock({"000002.SZ", "*ST万科", "房地产开发", "19910129", "1", "1", true});
  fake.addStock({"300001.SZ", "无行业", "", "20090101", "1", "1", false});
  fake.addStock({"600001.BJ", "市场不对", "银行", "20090101", "1", "1", false});  // asked as 600001.SH
  // Filler that lifts the share of usable stocks over the ninety percent the refresh demands: 33
  // of 36 is about 91.7%, where the first six alone would give 3 of 6.
  for (int i = 0; i < 30; ++i) {
    fake.addStock({strprintf("%06d.SH", 601000 + i), strprintf("样本%d", i), "银行", "20100101", "10000", "20000",
                   false});
  }
  const ScratchDir root = makeRoot("read_back");
  std::vector<std::string> log;
  auto written = refreshStockListFromTQ(clientOf(fake), root, [&](std::string_view l) { log.emplace_back(l); });
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(*written, 33);
  // Every listed stock is asked about, including the three that are then left out.
  EXPECT_EQ(fake.requests("get_stock_info").size(), 36u);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "TQ stocklist 刷新：全 A 股 36 只，逐只拉取 881 行业归属...");
  EXPECT_EQ(log[1], "TQ stocklist 刷新完成：33 只（跳过 3 只失败/无行业/ST），881 行业列已更新");

  auto bytes = readFile(listPath(root));
  ASSERT_TRUE(bytes);
  // The names contain Chinese characters, so the check would fail if the text had been written as
  // UTF-8.
  EXPECT_FALSE(isValidUtf8(*bytes));  // GBK
  auto text = gbkToUtf8(*bytes);
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with("代码,名称,细分行业,流通股(亿),总股本(亿),上市日期\n")) << *text;
  // The name with the comma is quoted, and shares are rounded to two decimals: 293.52175 becomes
  // 293.52. The reader sees these rounded values, not the ones the interface sent.
  EXPECT_NE(text->find("600000,\"浦发,银行\",股份制银行,293.52,293.52,19991110\n"), std::string::npos) << *text;

  auto stocks = factor::loadNewStockList(root.string());
  ASSERT_TRUE(stocks) << stocks.error().message;
  ASSERT_EQ(stocks->size(), 33u);
  // Keyed by code so the checks do not depend on the order of the rows.
  std::map<std::string, models::StockListRecord> byCode;
  for (const auto& s : *stocks) byCode[s.Scode] = s;
  EXPECT_EQ(byCode.at("600000").Sname, "浦发,银行");
  EXPECT_EQ(byCode.at("600000").Business, "股份制银行");
  EXPECT_DOUBLE_EQ(byCode.at("600000").FloatCapital, 293.52);
  EXPECT_EQ(byCode.at("600000").ListDate, "19991110");
  EXPECT_EQ(byCode.at("000001").Sname, "平安\n银行");
  // 1940592.1 divided by 10,000 is 194.05921, rounded in the file to 194.06.
  EXPECT_DOUBLE_EQ(byCode.at("000001").WholeCapital, 194.06);
  EXPECT_EQ(byCode.at("830001").Sname, "北交\"样本\"");
  EXPECT_EQ(byCode.at("830001").Business, "软件开发");
  EXPECT_FALSE(byCode.contains("000002"));
  EXPECT_FALSE(byCode.contains("300001"));
  EXPECT_FALSE(byCode.contains("600001"));
}

TEST_F(StockListRefresh, NeedsNinetyPercentOfTheListedStocks) {
  struct Case {
    int usable, st, noIndustry;
    bool written;
  };
  // 18 of 20 is exactly 90% and passes, 17 of 20 is 85% and is refused. ST stocks and those
  // without an industry count in the total, though not as usable.
  const Case cases[] = {{18, 1, 1, true}, {17, 2, 1, false}, {9, 0, 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.usable);
    FakeTq fake;
    addStocks(fake, c.usable, c.st, c.noIndustry);
    const ScratchDir root = makeRoot("ninety");
    auto written = refreshStockListFromTQ(clientOf(fake), root);
    EXPECT_EQ(written.has_value(), c.written);
    if (c.written) {
      EXPECT_EQ(*written, c.usable);
    } else {
      EXPECT_EQ(written.error().message,
                strprintf("TQ stocklist 刷新不完整（成功 %d / 全量 %d，<90%%），保留现有 stocklist", c.usable,
                          c.usable + c.st + c.noIndustry));
      // A refusal has to leave the file with its old bytes, not merely leave a file in place.
      EXPECT_EQ(*readFile(listPath(root)), "old list");
    }
  }
}

TEST_F(StockListRefresh, RefusalsLeaveTheOldFile) {
  FakeTq fake;
  // All three stocks are usable, so the refusals below cannot come from the ninety percent rule.
  addStocks(fake, 3, 0, 0);
  const ScratchDir root = makeRoot("refusals");

  setenv(kDisableTqEnv.data(), "1", 1);
  auto disabled = refreshStockListFromTQ(clientOf(fake), root);
  ASSERT_FALSE(disabled);
  EXPECT_EQ(disabled.error().message, "测试环境跳过 TQ stocklist 刷新（保留现有文件）");
  // The switch is looked at before anything is sent.
  EXPECT_TRUE(fake.requests().empty());
  setenv(kDisableTqEnv.data(), "0", 1);  // only "1" disables
  EXPECT_TRUE(refreshStockListFromTQ(clientOf(fake), root));
  unsetenv(kDisableTqEnv.data());
  // The run just above succeeded and replaced the file, so the marker is put back for the check at
  // the end.
  ASSERT_TRUE(writeFileAtomic(listPath(root), "old list"));

  struct Case {
    FakeTqReply reply;
    std::string message;
  };
  // In the second case the list request succeeds, as Value has an entry, but 1.SH is not a
  // six-digit code. The refresh must therefore test for an empty list itself.
  const Case cases[] = {
      {FakeTqReply::errorId("-1"), "TQ 代码清单拉取失败（保留现有 stocklist）: TQ get_stock_list 返回 ErrorId=-1"},
      {FakeTqReply::raw(R"({"result":{"ErrorId":"0","Value":[{"Code":"1.SH"}]}})"),
       "TQ 代码清单为空（保留现有 stocklist）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    fake.setFault([&](const FakeTqRequest& r) { return r.method() == "get_stock_list" ? c.reply : FakeTqReply{}; });
    auto refused = refreshStockListFromTQ(clientOf(fake), root);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, c.message);
  }
  // From here the connection itself fails. The wording after the prefix is left open, as the check
  // covers just the beginning.
  fake.stop();
  auto closed = refreshStockListFromTQ(clientOf(fake), root);
  ASSERT_FALSE(closed);
  EXPECT_TRUE(closed.error().message.starts_with("TQ 代码清单拉取失败（保留现有 stocklist）: ")) << closed.error().message;
  // One look at the end covers the two bad lists and the closed port, since each would have had to
  // leave the marker alone.
  EXPECT_EQ(*readFile(listPath(root)), "old list");
}

}  // namespace
}  // namespace lv::importer
