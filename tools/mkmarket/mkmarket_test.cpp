// Runs the mkmarket program on a small market and reads back what it wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/catalog/catalog.h"
#include "app/importer/day_format.h"
#include "app/importer/quote_file.h"
#include "common/date.h"
#include "common/file.h"
#include "common/number.h"
#include "common/strings.h"
#include "common/text.h"
#include "mkmarket/market.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using lv::importer::DayRecord;

// The window constants below are worked out from these arguments, so change them together. The
// determinism test also searches this string for "--seed 7".
constexpr const char* kSmallMarket = "--seed 7 --stocks 50 --years 2 --index-years 3 --today 2026-12-18 --hqdata";
constexpr std::int32_t kToday = 20261218;
constexpr std::int32_t kWindowStart = 20241219;  // two years back, the day after
constexpr std::int32_t kIndexWindowStart = 20231219;

// The arguments stay unquoted so that the shell splits them into words, while the quoted path
// stays one word. A failed ASSERT leaves only this helper, not the test that called it.
void runMkmarket(const fs::path& out, const std::string& args) {
  std::string cmd = std::string(MKMARKET_EXE) + " --out '" + out.string() + "' " + args + " >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// Keys are paths relative to the root, so trees from different scratch directories can be
// compared. A file that cannot be read keeps its entry, with a marker for its bytes.
std::map<std::string, std::string> readTree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    auto bytes = lv::readFile(e.path());
    out[fs::relative(e.path(), root).string()] = bytes ? *bytes : "<unreadable>";
  }
  return out;
}

// Checks with EXPECT because a fatal ASSERT cannot be used in a function that returns a value. An
// unreadable file gives an empty vector.
std::vector<DayRecord> readDayFile(const fs::path& path) {
  auto bytes = lv::readFile(path);
  EXPECT_TRUE(bytes) << path;
  if (!bytes) return {};
  // The loop's integer division would silently drop a partial record at the end, so a torn file
  // shows up only here.
  EXPECT_EQ(bytes->size() % lv::importer::kDayRecordSize, 0u) << path;
  std::vector<DayRecord> out;
  for (std::size_t i = 0; i < bytes->size() / lv::importer::kDayRecordSize; ++i)
    out.push_back(lv::importer::decodeDayRecordAt(*bytes, i));
  return out;
}

// The lower-case market serves as both folder and file prefix: index 999999 in market sh gives
// vipdoc/sh/lday/sh999999.day.
fs::path dayPath(const fs::path& root, std::string_view kind, const std::string& code) {
  std::string mkt = lv::toLower(lv::importer::tdxCatMkt(kind, code));
  return root / "vipdoc" / mkt / "lday" / (mkt + code + ".day");
}

TEST(MkMarketDeterminism, SameSeedGivesTheSameBytesAnotherSeedOthers) {
  const lv::ScratchDir a("mkmarket_a"), b("mkmarket_b"), c("mkmarket_c");
  runMkmarket(a, kSmallMarket);
  runMkmarket(b, kSmallMarket);
  auto treeA = readTree(a), treeB = readTree(b);
  // 25 indexes, 128 sectors, 116 ETFs and 50 stocks.
  std::size_t dayFiles = std::count_if(treeA.begin(), treeA.end(), [](const auto& f) { return f.first.ends_with(".day"); });
  EXPECT_EQ(dayFiles, 25u + 128u + 116u + 50u);
  EXPECT_TRUE(treeA.contains("hqdata/index/indexlist.csv"));
  // With equal sizes, finding each path of A in B also proves that B has no extra file.
  ASSERT_EQ(treeA.size(), treeB.size());
  for (const auto& [path, bytes] : treeA) {
    auto it = treeB.find(path);
    ASSERT_NE(it, treeB.end()) << path;
    // Compared inside EXPECT_TRUE so that a failure prints the path and not the binary contents of
    // both files.
    EXPECT_TRUE(it->second == bytes) << path << " differs";
  }

  std::string other = kSmallMarket;
  // 8 is the length of "--seed 7". If the text were not found, replace would throw instead of
  // quietly rerunning the same seed.
  other.replace(other.find("--seed 7"), 8, "--seed 8");
  runMkmarket(c, other);
  auto treeC = readTree(c);
  // Only these three files are required to change with the seed; the test says nothing about the
  // rest.
  for (const char* path : {"vipdoc/sh/lday/sh999999.day", "vipdoc/sh/lday/sh881002.day", "stocklist.csv"}) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(treeC.contains(path));
    EXPECT_NE(treeC[path], treeA[path]);
  }
}

TEST(MkMarketCalendar, EndsOnTheLastWeekdayAndKeepsEachYearsHolidays) {
  struct Case {
    lv::Date today;
    lv::Date last;
  };
  const Case cases[] = {
      {{2026, 12, 18}, {2026, 12, 18}},  // a Friday
      {{2026, 12, 20}, {2026, 12, 18}},  // a Sunday: the Friday before
      {{2026, 10, 1}, {2026, 10, 1}},    // the day asked for trades even on a holiday
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(lv::formatIso(c.today));
    auto days = mkmarket::tradingCalendar(7, lv::addYears(c.today, -1), c.today);
    ASSERT_FALSE(days.empty());
    EXPECT_EQ(days.back(), c.last);
  }
  // A year's holidays do not depend on the window around it.
  auto longRun = mkmarket::tradingCalendar(7, {2015, 1, 1}, {2026, 12, 18});
  // If holidays came from one running generator, the ten years before 2025 in the long run would
  // shift its draws and the two lists would differ.
  auto oneYear = mkmarket::tradingCalendar(7, {2025, 1, 1}, {2025, 12, 31});
  std::vector<lv::Date> of2025;
  std::copy_if(longRun.begin(), longRun.end(), std::back_inserter(of2025), [](const lv::Date& d) { return d.year == 2025; });
  EXPECT_EQ(of2025, oneYear);
  // 2025 has 261 weekdays, so 236 to 249 trading days mean that the holidays take away between 12
  // and 25 of them.
  EXPECT_GT(oneYear.size(), 235u);
  EXPECT_LT(oneYear.size(), 250u);
  // The window is the same, so only the seeded holidays can make the two calendars differ.
  EXPECT_NE(mkmarket::tradingCalendar(8, {2025, 1, 1}, {2025, 12, 31}), oneYear);
}

// One row of stocklist.csv. The share counts are in units of 100 million shares, as the header's 亿
// says, and listDate stays as YYYYMMDD text.
struct Stock {
  std::string code, name, industry, listDate;
  double floatCap = 0, totalCap = 0;
};

// Generates one market for the whole suite, since a run is costly next to reading it. The tests
// share its files and must only read them.
class MkMarketData : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = lv::ScratchDir::forSuite("mkmarket_data");
    runMkmarket(*root_, kSmallMarket);
  }
  static void TearDownTestSuite() { root_.reset(); }

  // The list is stored in GBK, so it is converted before the comparison with the UTF-8 header.
  // Later code relies on that header's column order.
  static std::vector<Stock> stockList() {
    auto bytes = lv::readFile(*root_ / "stocklist.csv");
    EXPECT_TRUE(bytes);
    auto text = lv::gbkToUtf8(bytes ? *bytes : "");
    EXPECT_TRUE(text);
    auto lines = lv::split(text ? *text : "", '\n');
    EXPECT_EQ(lines.at(0), "代码,名称,细分行业,流通股(亿),总股本(亿),上市日期");
    EXPECT_EQ(lines.back(), "");  // every line ends with a line feed
    std::vector<Stock> out;
    // Skips the header and the empty last piece: 50 stocks give 52 pieces and i runs from 1 to 50.
    // Adding to i rather than subtracting from size() avoids wrapping below zero.
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
      auto f = lv::split(lines[i], ',');
      EXPECT_EQ(f.size(), 6u) << lines[i];
      if (f.size() != 6) continue;
      // The order is that of Stock's members, so the listing date f[5] comes before the two
      // counts. A number that does not parse becomes -1, which the stock list test rejects.
      out.push_back({f[0], f[1], f[2], f[5], lv::parseFiniteDouble(f[3]).value_or(-1),
                     lv::parseFiniteDouble(f[4]).value_or(-1)});
    }
    return out;
  }

  // Every day file with its kind.
  static std::vector<std::pair<std::string, fs::path>> allDayFiles() {
    // Built from the catalog and the stock list, not by scanning the folder, so that a missing
    // file fails when it is read.
    std::vector<std::pair<std::string, fs::path>> out;
    for (const auto& c : lv::catalog::builtinIndexCodes()) out.emplace_back("index", dayPath(*root_, "index", c));
    for (const auto& c : lv::catalog::builtinSectorCodes()) out.emplace_back("sector", dayPath(*root_, "sector", c));
    for (const auto& c : lv::catalog::builtinEtfCodes()) out.emplace_back("etf", dayPath(*root_, "etf", c));
    for (const auto& s : stockList()) out.emplace_back("stock", dayPath(*root_, "stock", s.code));
    return out;
  }

  // Optional so that the directory exists only between suite setup and teardown, not from program
  // start to exit.
  static inline std::optional<lv::ScratchDir> root_;
};

TEST_F(MkMarketData, EveryFileFollowsOneCalendarThatEndsToday) {
  // The composite index serves as the reference calendar. Index history is three years against two
  // for the other kinds, so it covers their dates as well.
  auto composite = readDayFile(dayPath(*root_, "index", "999999"));
  ASSERT_FALSE(composite.empty());
  std::set<std::int32_t> calendar;
  for (const auto& r : composite) calendar.insert(r.date);
  EXPECT_EQ(composite.back().date, kToday);
  // Not an equality, because the first day of the window need not be a trading day.
  EXPECT_GE(composite.front().date, kIndexWindowStart);
  // Three years at about 243 trading days are 729, so 709 to 749 records pass.
  EXPECT_NEAR(static_cast<double>(composite.size()), 3 * 243.0, 20.0);
  // New year's day and national day are not trading days.
  for (std::int32_t holiday : {20260101, 20251001, 20251007}) EXPECT_FALSE(calendar.contains(holiday)) << holiday;

  for (const auto& [kind, path] : allDayFiles()) {
    SCOPED_TRACE(path.filename().string());
    auto recs = readDayFile(path);
    ASSERT_FALSE(recs.empty());
    if (kind != "index") {
      EXPECT_GE(recs.front().date, kWindowStart);
    }
    for (std::size_t i = 0; i < recs.size(); ++i) {
      EXPECT_TRUE(calendar.contains(recs[i].date)) << recs[i].date;
      // Strictly rising dates rule out duplicates as well as disorder.
      if (i > 0) {
        EXPECT_LT(recs[i - 1].date, recs[i].date);
      }
      auto d = lv::parseCompactDate(std::to_string(recs[i].date));
      ASSERT_TRUE(d) << recs[i].date;
      // 0 and 6 are the weekend. This also tests the composite's own dates, for which the calendar
      // lookup proves nothing.
      EXPECT_NE(lv::weekday(*d), 0);
      EXPECT_NE(lv::weekday(*d), 6);
    }
  }
}

// The daily price limit in percent, by code prefix: 300001 gives 20, 920001 gives 30 and 600000
// gives 10. Meant for stock codes only.
int limitPct(const std::string& code) {
  if (code.starts_with("30") || code.starts_with("688")) return 20;
  if (code.starts_with("92")) return 30;
  return 10;
}

TEST_F(MkMarketData, BarsAreConsistentAndPricedInTheTerminalsScale) {
  std::size_t zeroDays = 0;
  for (const auto& [kind, path] : allDayFiles()) {
    SCOPED_TRACE(path.filename().string());
    // Drops the two-letter market: sh600000 becomes 600000.
    const std::string code = path.stem().string().substr(2);
    const double scale = lv::importer::dayPriceScale(kind);
    auto recs = readDayFile(path);
    // 0 means no earlier close, so a file's first bar is not held to a limit.
    std::int32_t prevClose = 0;
    for (const auto& r : recs) {
      SCOPED_TRACE(r.date);
      if (r.open == 0 && r.high == 0 && r.low == 0 && r.close == 0) {
        // Days without a price exist for ETFs only, and nothing trades on them.
        EXPECT_EQ(kind, "etf");
        EXPECT_EQ(r.volume, 0);
        EXPECT_EQ(r.amount, 0.0f);
        ++zeroDays;
        continue;
      }
      EXPECT_GT(r.low, 0);
      EXPECT_LE(r.low, std::min(r.open, r.close));
      EXPECT_GE(r.high, std::max(r.open, r.close));
      EXPECT_GT(r.volume, 0);
      EXPECT_GT(r.amount, 0.0f);
      if (kind == "stock" || kind == "etf") {
        // The average trade price lies inside the day's range only in the right scale.
        double avg = static_cast<double>(r.amount) / r.volume;
        // With a scale of 100, a low of 1000 is 10.00; read with 1000 it would be 1.00 and the
        // average would fall outside the range. The small margin absorbs the rounding of the
        // amount, which is stored as a float.
        EXPECT_GE(avg, r.low / scale * (1 - 1e-6));
        EXPECT_LE(avg, r.high / scale * (1 + 1e-6));
      }
      if (kind == "stock" && prevClose > 0) {
        // 64 bits wide so that the products below cannot overflow a 32-bit price.
        std::int64_t pct = limitPct(code);
        // Adding 50 before dividing rounds half up to a whole price unit. From a close of 1005 at
        // 10 percent, the bounds are 110600 / 100 = 1106 and 90500 / 100 = 905.
        EXPECT_LE(r.close, (prevClose * (100 + pct) + 50) / 100);
        EXPECT_GE(r.close, (prevClose * (100 - pct) + 50) / 100);
      }
      // A suspended day has no record, so the next bar is measured against the last close before
      // the gap.
      prevClose = r.close;
    }
  }
  // Makes sure the branch for days without a price was really exercised.
  EXPECT_GT(zeroDays, 0u);
}

TEST_F(MkMarketData, StockListDescribesTheStocks) {
  auto stocks = stockList();
  ASSERT_EQ(stocks.size(), 50u);
  std::set<std::string> industries;
  for (const auto& [code, name] : lv::catalog::builtinSectorNames()) industries.insert(name);
  std::set<std::string> codes;
  int listedInside = 0;
  std::size_t records = 0, possible = 0;
  auto composite = readDayFile(dayPath(*root_, "index", "999999"));
  for (const auto& s : stocks) {
    SCOPED_TRACE(s.code);
    EXPECT_TRUE(codes.insert(s.code).second);
    EXPECT_EQ(s.code.size(), 6u);
    EXPECT_TRUE(s.code.starts_with("60") || s.code.starts_with("688") || s.code.starts_with("00") ||
                s.code.starts_with("30") || s.code.starts_with("92"));
    EXPECT_FALSE(s.name.empty());
    EXPECT_TRUE(industries.contains(s.industry)) << s.industry;
    EXPECT_GT(s.floatCap, 0);
    EXPECT_GE(s.totalCap, s.floatCap);
    // Fatal, so that the number parsed from the same text below is there to dereference.
    ASSERT_TRUE(lv::parseCompactDate(s.listDate)) << s.listDate;
    auto recs = readDayFile(dayPath(*root_, "stock", s.code));
    ASSERT_FALSE(recs.empty());
    std::int32_t listed = static_cast<std::int32_t>(*lv::parseInt(s.listDate));
    // A stock listed within the window must start on its listing day; an older one has its history
    // cut at the window, so its first date is not compared.
    if (listed >= kWindowStart) {
      ++listedInside;
      EXPECT_EQ(recs.front().date, listed);
    }
    records += recs.size();
    // Counts calendar days only from the stock's own first record, so that a late listing does not
    // look like a gap.
    possible += std::count_if(composite.begin(), composite.end(),
                              [&](const DayRecord& r) { return r.date >= recs.front().date; });
  }
  EXPECT_EQ(std::vector<std::string>(codes.begin(), codes.end()).size(), stocks.size());
  // Some stocks must list within the window, but fewer than half of the 50.
  EXPECT_GT(listedInside, 0);
  EXPECT_LT(listedInside, 25);
  // Suspended days leave gaps, but only a few.
  EXPECT_LT(records, possible);
  // If 20000 records were possible, the total would have to lie above 19000 and below 20000.
  EXPECT_GT(records, possible * 95 / 100);

  auto a = lv::readFile(*root_ / "stocklist.csv");
  auto b = lv::readFile(*root_ / "hqdata" / "stock" / "stocklist.csv");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
}

TEST_F(MkMarketData, QuoteFilesHoldTheRowsAnImportWouldWrite) {
  struct Case {
    std::string kind, code;
    int decimals;
  };
  const std::vector<Case> cases = {
      {"index", "999999", 2},
      {"sector", lv::catalog::builtinSectorCodes().front(), 2},
      {"etf", lv::catalog::builtinEtfCodes().front(), 3},
      {"stock", stockList().front().code, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind + " " + c.code);
    auto recs = readDayFile(dayPath(*root_, c.kind, c.code));
    ASSERT_FALSE(recs.empty());
    // The importer's own function supplies the path, so the files must lie where an import would
    // look for them.
    auto text = lv::readFile(lv::importer::tdxDailyPath(*root_ / "hqdata", c.kind, c.code));
    ASSERT_TRUE(text);
    auto lines = lv::split(*text, '\n');
    // Ten records give 13 pieces. The count covers all rows, while only the last row's contents
    // are compared below.
    ASSERT_EQ(lines.size(), recs.size() + 3);  // title, header, rows, and the empty piece after the last line feed
    EXPECT_TRUE(lines[0].starts_with(c.code + " ")) << lines[0];
    // Compared without conversion: quote files are UTF-8, unlike the GBK stock list.
    EXPECT_EQ(lines[1], "日期,开盘,最高,最低,收盘,成交量,成交额");
    const DayRecord& last = recs.back();
    // Three decimals go with thousandths, two with hundredths: 1234 prints as 1.234 for an ETF and
    // as 12.34 otherwise.
    double scale = c.decimals == 3 ? 1000.0 : 100.0;
    auto px = [&](std::int32_t v) { return lv::formatFixed(v / scale, c.decimals); };
    std::string want = lv::importer::tdxFormatDate(std::to_string(last.date)) + "," + px(last.open) + "," +
                       px(last.high) + "," + px(last.low) + "," + px(last.close) + "," +
                       std::to_string(last.volume) + "," + lv::formatFixed(last.amount, 2);
    EXPECT_EQ(lines[lines.size() - 2], want);
  }
  for (const char* list : {"index/indexlist.csv", "sector/sectorlist.csv", "etf/etflist.csv"}) {
    SCOPED_TRACE(list);
    auto bytes = lv::readFile(*root_ / "hqdata" / list);
    ASSERT_TRUE(bytes);
    // More than two pieces need at least two line feeds, so a list holding a single line fails.
    EXPECT_GT(lv::split(*bytes, '\n').size(), 2u);
  }
}

// Past the 14,999 codes of the boards' first ranges the codes come from
// their further ranges; up to there they are the codes of the first ranges
// alone, as they were before the further ones existed, so a benchmark market
// keeps its bytes. Every code still belongs to its board's exchange.
TEST(MkMarketCodes, LargeMarketsDrawFurtherCodesSmallOnesOnlyTheFirst) {
  // firstRangesOnly is not looked at when fits is false, as there are then no codes to check.
  struct Case {
    int stocks;
    lv::Date today;
    bool fits;
    bool firstRangesOnly;
  };
  const std::vector<Case> cases = {
      {10000, {2026, 12, 18}, true, true},
      {14999, {2026, 12, 18}, true, true},
      {15000, {2026, 12, 18}, true, false},
      {20000, {2026, 12, 18}, true, false},
      {30000, {2026, 12, 18}, true, false},
      // Only the two main boards are open: 9,999 first codes and 10,000 further.
      {19999, {2000, 1, 3}, true, false},
      {20000, {2000, 1, 3}, false, false},
  };
  // Inclusive bounds in the order of the board index: 6000 + 1000 + 3999 + 3000 + 1000 = 14999
  // codes. The third range starts at 1 because 000001 is compared as a number.
  const int firstRanges[][2] = {{600000, 605999}, {688000, 688999}, {1, 3999}, {300000, 302999}, {920000, 920999}};
  const char* exchangeOfBoard[] = {"SH", "SH", "SZ", "SZ", "BJ"};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.stocks) + " stocks on " + lv::formatIso(c.today));
    mkmarket::Options opt;
    opt.stocks = c.stocks;
    opt.today = c.today;
    std::vector<int> boardOf;
    auto codes = mkmarket::stockCodes(opt, boardOf);
    // Fatal, because the lines below dereference the result; a market that does not fit ends its
    // case here.
    ASSERT_EQ(codes.has_value(), c.fits);
    if (!c.fits) continue;
    ASSERT_EQ(codes->size(), static_cast<std::size_t>(c.stocks));
    ASSERT_EQ(boardOf.size(), codes->size());
    // Looks for a neighbour pair whose left code is not smaller, so finding none proves ascending
    // order without duplicates.
    EXPECT_TRUE(std::adjacent_find(codes->begin(), codes->end(), std::greater_equal<>()) == codes->end());
    bool allFirst = true;
    for (std::size_t i = 0; i < codes->size(); ++i) {
      const std::string& code = (*codes)[i];
      ASSERT_EQ(code.size(), 6u) << code;
      // boardOf runs parallel to the codes, and its entry picks both the expected exchange and the
      // first range.
      const int board = boardOf[i], value = std::stoi(code);
      EXPECT_EQ(lv::importer::tdxStockMkt(code), exchangeOfBoard[board]) << code;
      allFirst = allFirst && value >= firstRanges[board][0] && value <= firstRanges[board][1];
    }
    // One code outside its board's first range makes allFirst false, which is what the markets of
    // 15000 and more must show.
    EXPECT_EQ(allFirst, c.firstRangesOnly);
  }
}

}  // namespace
