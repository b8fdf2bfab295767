#include "app/importer/day_import.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "app/importer/day_format.h"
#include "common/file.h"
#include "common/strings.h"
#include "platform/platform.h"
#include "support/scratch_dir.h"

namespace lv::importer {
namespace {

class DayImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vipdoc_ = dir_ / "vipdoc";
    hq_ = dir_ / "hqdata";
  }

  static void put(const fs::path& p, const std::string& bytes) {
    ASSERT_TRUE(makeDirs(p.parent_path()));
    ASSERT_TRUE(writeFileAtomic(p, bytes));
  }
  static std::string dayFile(const std::vector<DayRecord>& records) {
    std::string bytes;
    for (const auto& r : records) appendDayRecord(bytes, r);
    return bytes;
  }
  void putDay(std::string_view kind, std::string_view code, const std::vector<DayRecord>& records) {
    put(fileDailyPath(vipdoc_, kind, code), dayFile(records));
  }
  static std::string read(const fs::path& p) { return readFile(p).value_or("<missing>"); }

  ScratchDir dir_{"lv_day_import"};
  fs::path vipdoc_;
  fs::path hq_;
};

DayRecord rec(std::int32_t date, std::int32_t close = 1000) { return {date, 990, 1010, 980, close, 5000.5f, 77, 0}; }

std::vector<DayRecord> daysFrom(int first, int n) {
  std::vector<DayRecord> out;
  for (int i = 0; i < n; ++i) out.push_back(rec(first + i, 1000 + i));
  return out;
}

// The rows of a day file split into fields, as a day long after every test
// date sees them.
Result<std::vector<TdxRow>> dayRowsOf(const fs::path& path, std::string_view kind, std::string_view after,
                                      std::string_view allow) {
  auto day = fileDayRows(path, kind, after, allow, Date{2099, 12, 31});
  if (!day) return std::unexpected(day.error());
  std::vector<TdxRow> rows;
  for (std::size_t i = 0; i < day->lines.size(); ++i) {
    rows.push_back(split(day->lines.line(i), ','));
    EXPECT_EQ(day->lines.lines[i].key, normalizeYMD(rows.back().front()));
  }
  return rows;
}

std::vector<std::string> datesOf(const std::vector<TdxRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.front());
  return out;
}

TEST_F(DayImportTest, RecordsBecomeQuoteRowsScaledByKind) {
  const fs::path path = dir_ / "one.day";
  put(path, dayFile({{20240105, 1234, 1300, 1200, 1250, 1234567.5f, 98700, 0xDEADBEEF},
                     {20240108, 0, 5, -7, 1, 0.0f, 0, 0}}));

  auto stock = dayRowsOf(path, "stock", "", "");
  ASSERT_TRUE(stock) << stock.error().message;
  ASSERT_EQ(stock->size(), 2u);
  EXPECT_EQ((*stock)[0], (TdxRow{"2024/01/05", "12.34", "13.00", "12.00", "12.50", "98700", "1234567.50"}));
  EXPECT_EQ((*stock)[1], (TdxRow{"2024/01/08", "0.00", "0.05", "-0.07", "0.01", "0", "0.00"}));

  // Fund prices carry three decimals.
  auto etf = dayRowsOf(path, "etf", "", "");
  ASSERT_TRUE(etf);
  EXPECT_EQ((*etf)[0], (TdxRow{"2024/01/05", "1.234", "1.300", "1.200", "1.250", "98700", "1234567.50"}));
  EXPECT_EQ((*etf)[1], (TdxRow{"2024/01/08", "0.000", "0.005", "-0.007", "0.001", "0", "0.00"}));

  EXPECT_EQ(fmtPrice(0), "0.00");

  // Whatever the stored integer, a price reads as its quotient printed with fmtPrice.
  const std::int32_t prices[] = {0, 1, -1, 9, 10, 99, 100, 101, 999, 1000, 1001, -1000, 123456789,
                                 std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min()};
  std::vector<DayRecord> records;
  for (std::int32_t p : prices) records.push_back({20240105, p, p, p, p, 0.0f, p, 0});
  put(path, dayFile(records));
  for (const char* kind : {"index", "etf"}) {
    auto rows = dayRowsOf(path, kind, "", "");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), std::size(prices));
    const double scale = dayPriceScale(kind);
    for (std::size_t i = 0; i < std::size(prices); ++i) {
      SCOPED_TRACE(std::string(kind) + " " + std::to_string(prices[i]));
      const std::string want = fmtPrice(prices[i] / scale, dayPriceDecimals(kind));
      for (std::size_t f = 1; f <= 4; ++f) EXPECT_EQ((*rows)[i][f], want);
      EXPECT_EQ((*rows)[i][5], std::to_string(prices[i]));
    }
  }
}

TEST_F(DayImportTest, SearchStartsAfterTheGivenDateAndSkipsBadOrLateRecords) {
  const fs::path path = dir_ / "hist.day";
  // Thirty consecutive numbered days; the search may start anywhere in them.
  put(path, dayFile(daysFrom(20240101, 30)));
  struct Case {
    const char* after;
    const char* allow;
    std::size_t rows;
    const char* first;
  };
  const Case cases[] = {
      {"", "", 30, "2024/01/01"},
      {"20231231", "", 30, "2024/01/01"},
      {"20240101", "", 29, "2024/01/02"},
      {"20240115", "", 15, "2024/01/16"},
      {"20240129", "", 1, "2024/01/30"},
      {"20240130", "", 0, ""},
      {"20991231", "", 0, ""},
      {"20240110", "20240112", 2, "2024/01/11"},
      {"", "20240103", 3, "2024/01/01"},
      {"20240110", "20240110", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.after) + " / " + c.allow);
    auto rows = dayRowsOf(path, "index", c.after, c.allow);
    ASSERT_TRUE(rows) << rows.error().message;
    ASSERT_EQ(rows->size(), c.rows);
    if (c.rows > 0) {
      EXPECT_EQ(rows->front().front(), c.first);
    }
  }

  // Zero, negative and seven-digit dates are no days; a record after the
  // allowed date is dropped even when later ones are not.
  const fs::path odd = dir_ / "odd.day";
  put(odd, dayFile({rec(0), rec(-20240102), rec(2024010), rec(20240103), rec(20240104), rec(20240105)}));
  auto rows = dayRowsOf(odd, "stock", "", "20240104");
  ASSERT_TRUE(rows);
  EXPECT_EQ(datesOf(*rows), (std::vector<std::string>{"2024/01/03", "2024/01/04"}));
}

// A long history: the search reads the last records in one go and any
// earlier one on its own, and must land where a search over the whole file does.
TEST_F(DayImportTest, SearchBeyondTheTailItReadsFirst) {
  std::vector<DayRecord> records;
  std::vector<std::string> dates;
  for (Date d{2022, 1, 1}; records.size() < 700; d = addDays(d, 1)) {
    records.push_back(rec(d.year * 10000 + d.month * 100 + d.day));
    dates.push_back(formatCompact(d));
  }
  const fs::path path = dir_ / "long.day";
  put(path, dayFile(records));
  for (std::size_t first : {std::size_t{0}, std::size_t{1}, std::size_t{300}, std::size_t{571}, std::size_t{572},
                            std::size_t{573}, std::size_t{699}, std::size_t{700}}) {
    SCOPED_TRACE(first);
    const std::string after = first == 0 ? "20211231" : dates[first - 1];
    auto rows = dayRowsOf(path, "stock", after, "");
    ASSERT_TRUE(rows) << rows.error().message;
    ASSERT_EQ(rows->size(), records.size() - first);
    if (first < records.size()) {
      EXPECT_EQ(normalizeYMD(rows->front().front()), dates[first]);
    }
  }
}

// Records a quote file may not hold are counted, not written: an impossible
// day, a day after today, an amount that is no number.
TEST_F(DayImportTest, UnwritableRecordsAreCounted) {
  DayRecord nan = rec(20261214);
  nan.amount = std::numeric_limits<float>::quiet_NaN();
  DayRecord inf = rec(20261215);
  inf.amount = std::numeric_limits<float>::infinity();
  const fs::path path = dir_ / "odd.day";
  put(path, dayFile({rec(20261210), rec(20261399), nan, inf, rec(20261216), rec(20261219), rec(202612181)}));
  auto day = fileDayRows(path, "stock", "", "", Date{2026, 12, 18});
  ASSERT_TRUE(day) << day.error().message;
  EXPECT_EQ(day->refused, 5);
  ASSERT_EQ(day->lines.size(), 2u);
  EXPECT_EQ(day->lines.text,
            "2026/12/10,9.90,10.10,9.80,10.00,77,5000.50\n2026/12/16,9.90,10.10,9.80,10.00,77,5000.50\n");
}

TEST_F(DayImportTest, ReadFailuresAreTold) {
  const fs::path cut = dir_ / "cut.day";
  put(cut, dayFile({rec(20240102)}) + "x");
  auto rows = dayRowsOf(cut, "stock", "", "");
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().message, "日线文件长度异常 33");
  EXPECT_FALSE(dayFileMissing(cut));

  const fs::path missing = dir_ / "none.day";
  EXPECT_FALSE(dayRowsOf(missing, "stock", "", ""));
  EXPECT_TRUE(dayFileMissing(missing));

  put(dir_ / "empty.day", "");
  auto empty = dayRowsOf(dir_ / "empty.day", "stock", "", "");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST_F(DayImportTest, CategoryAppendsNewRowsAndListsEveryFailure) {
  // 600000: quote file ends 2024/01/05, day file goes on to the 9th.
  putDay("stock", "600000", {rec(20240104), rec(20240105), rec(20240108), rec(20240109)});
  const fs::path quote600000 = tdxDailyPath(hq_, "stock", "600000");
  const std::string existing = "600000 浦发银行 前复权\n" + std::string(kDailyHeader) +
                               "\n2024/01/04,9.90,10.10,9.80,10.00,77,5000.50\n"
                               "2024/01/05,9.90,10.10,9.80,10.00,77,5000.50\n";
  put(quote600000, existing);
  // 000001: no quote file yet, whole history.
  putDay("stock", "000001", {rec(20240102, 1111), rec(20240103, 1122)});
  // 300750: cut day file. 830001: no day file at all.
  put(fileDailyPath(vipdoc_, "stock", "300750"), dayFile({rec(20240102)}) + "x");

  const std::vector<std::string> codes = {"600000", "00001", "60000A", "000001", "300750", "830001", "1234567"};
  const std::map<std::string, std::string> names = {{"000001", "平安银行"}};
  std::vector<std::pair<int, int>> seen;
  auto result = fileImportOne(hq_, vipdoc_, "stock", codes, names, "20240108",
                              [&](int done, int total) { seen.emplace_back(done, total); });

  EXPECT_EQ(result.rows, 3);  // 600000: 2024/01/08 (the 9th is after the allowed date); 000001: two
  EXPECT_EQ(result.files, 2);
  EXPECT_EQ(result.failed, (std::vector<std::string>{"300750(读文件失败)", "830001"}));
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));

  EXPECT_EQ(read(quote600000), existing + "2024/01/08,9.90,10.10,9.80,10.00,77,5000.50\n");
  EXPECT_EQ(read(tdxDailyPath(hq_, "stock", "000001")),
            "000001 平安银行 前复权\n" + std::string(kDailyHeader) +
                "\n2024/01/02,9.90,10.10,9.80,11.11,77,5000.50\n2024/01/03,9.90,10.10,9.80,11.22,77,5000.50\n");
  // Nothing of the cut file reaches the quote folder.
  EXPECT_FALSE(fs::exists(tdxDailyPath(hq_, "stock", "300750")));

  // A file where the sector quote folder should be: nothing can be written.
  put(hq_ / "sector" / "daily", "not a folder");
  putDay("sector", "881001", {rec(20240102)});
  auto blocked = fileImportOne(hq_, vipdoc_, "sector", {"881001"}, {}, "");
  EXPECT_EQ(blocked.failed, (std::vector<std::string>{"881001(写盘失败)"}));
  EXPECT_EQ(blocked.rows, 0);

  // A second run finds everything stored already.
  auto again = fileImportOne(hq_, vipdoc_, "stock", codes, names, "20240108");
  EXPECT_EQ(again.rows, 0);
  EXPECT_EQ(again.files, 0);
  EXPECT_EQ(again.failed, result.failed);
  EXPECT_EQ(read(quote600000), existing + "2024/01/08,9.90,10.10,9.80,10.00,77,5000.50\n");
}

// Day files are opened without waiting and read a block at a time: a FIFO in
// place of one fails that code, and so does a file far longer than any day
// file (a sparse one here), before anything of it is read; the others go on.
TEST_F(DayImportTest, AFifoOrAGiantDayFileCostsOnlyItsOwnCode) {
  putDay("stock", "600000", {rec(20240102), rec(20240103)});
  const fs::path fifo = fileDailyPath(vipdoc_, "stock", "600001");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const fs::path giant = fileDailyPath(vipdoc_, "stock", "600002");
  put(giant, dayFile({rec(20240102, 1500), rec(20240103, 1600)}));
  ASSERT_EQ(::truncate(giant.c_str(), 64LL << 30), 0);
  // Over 2^20 records of real days: the same day file as the giant's start,
  // 32 bytes too long to be taken.
  std::vector<DayRecord> many(1 << 20, rec(20240102));
  for (std::size_t i = 0; i < many.size(); ++i) many[i].date = 19000101 + static_cast<std::int32_t>(i % 28);
  putDay("stock", "600003", many);
  many.push_back(rec(20240104));
  putDay("stock", "600004", many);

  auto result = fileImportOne(hq_, vipdoc_, "stock", {"600000", "600001", "600002", "600003", "600004"}, {}, "");
  EXPECT_EQ(result.failed,
            (std::vector<std::string>{"600001(读文件失败)", "600002(读文件失败)", "600004(读文件失败)"}));
  EXPECT_EQ(result.files, 2);
  auto refused = fileDayRows(giant, "stock", "", "", Date{2099, 12, 31});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "日线文件长度异常 68719476736");
}

// One bad record used to be stored and hold every later day back for good,
// with the import reporting success all the same.
TEST_F(DayImportTest, RecordsNoQuoteFileMayHoldAreSkippedAndLaterDaysStillArrive) {
  const FixedClock clock(LocalTime{{2026, 12, 18}, 17, 0, 0});
  const std::int32_t bad[] = {99991231, 20261399, 2030010199, 20261219};
  for (std::int32_t b : bad) {
    SCOPED_TRACE(b);
    fs::remove_all(hq_);
    putDay("index", "000001", {rec(20261214), rec(b)});
    auto first = fileImportOne(hq_, vipdoc_, "index", {"000001"}, {}, "", {}, clock);
    EXPECT_EQ(first.rows, 1);
    EXPECT_EQ(first.files, 1);
    EXPECT_EQ(first.failed, std::vector<std::string>{"000001(跳过无效K线1根)"});
    EXPECT_EQ(tdxLocalLatestDate(hq_, clock), "20261214");

    // The terminal appends the next day behind the bad record.
    putDay("index", "000001", {rec(20261214), rec(b), rec(20261215, 1234)});
    auto next = fileImportOne(hq_, vipdoc_, "index", {"000001"}, {}, "", {}, clock);
    EXPECT_EQ(next.rows, 1);
    EXPECT_EQ(tdxLocalLatestDate(hq_, clock), "20261215");
    const std::string text = read(tdxDailyPath(hq_, "index", "000001"));
    EXPECT_EQ(text.substr(text.find('\n', text.find('\n') + 1) + 1),
              "2026/12/14,9.90,10.10,9.80,10.00,77,5000.50\n2026/12/15,9.90,10.10,9.80,12.34,77,5000.50\n");
  }
  // A quote file that already ends in such a line is read as ending at its
  // last sound bar, so the next import repairs it by appending after that bar.
  fs::remove_all(hq_);
  const fs::path quote = tdxDailyPath(hq_, "index", "000001");
  const std::string stored = "000001 上证指数 前复权\n" + std::string(kDailyHeader) +
                             "\n2026/12/14,9.90,10.10,9.80,10.00,77,5000.50\n9999/12/31,9.90,10.10,9.80,10.00,77,5000.50\n";
  put(quote, stored);
  putDay("index", "000001", {rec(20261214), rec(20261215, 1234)});
  auto repaired = fileImportOne(hq_, vipdoc_, "index", {"000001"}, {}, "", {}, clock);
  EXPECT_EQ(repaired.rows, 1);
  EXPECT_TRUE(repaired.failed.empty());
  EXPECT_EQ(read(quote), stored + "2026/12/15,9.90,10.10,9.80,12.34,77,5000.50\n");
  EXPECT_EQ(tdxFileLastDate(quote, clock), "20261215");
}

TEST_F(DayImportTest, EtfQuoteFileKeepsThreeDecimals) {
  putDay("etf", "159915", {{20240102, 2345, 2400, 2300, 2399, 1.5e8f, 123456, 0}});
  auto result = fileImportOne(hq_, vipdoc_, "etf", {"159915"}, {{"159915", "创业板ETF"}}, "");
  EXPECT_EQ(result.rows, 1);
  EXPECT_EQ(read(hq_ / "etf" / "daily" / "SZ#159915.txt"),
            "159915 创业板ETF 前复权\n" + std::string(kDailyHeader) + "\n2024/01/02,2.345,2.400,2.300,2.399,123456,150000000.00\n");
}

TEST_F(DayImportTest, ParallelRunMatchesOneThreadRun) {
  // A mix of good, missing, damaged and repeated codes, imported into two
  // quote roots: once on all workers, once on one.
  std::vector<std::string> codes;
  for (int i = 0; i < 60; ++i) {
    const std::string code = strprintf("6%05d", i);
    codes.push_back(code);
    if (i % 7 == 3) continue;  // no day file
    if (i % 11 == 5) {
      put(fileDailyPath(vipdoc_, "stock", code), "short");
      continue;
    }
    putDay("stock", code, daysFrom(20240101, 1 + i % 5));
  }
  codes.push_back("600002");  // listed twice: the second finds nothing new
  codes.push_back("600003");  // listed twice, and has no day file

  auto run = [&](const fs::path& root, const char* threads) {
    if (threads) {
      ::setenv("LV_THREADS", threads, 1);
    } else {
      ::unsetenv("LV_THREADS");
    }
    std::vector<int> done;
    auto r = fileImportOne(root, vipdoc_, "stock", codes, {}, "", [&](int d, int) { done.push_back(d); });
    ::unsetenv("LV_THREADS");
    return std::make_pair(r, done);
  };
  auto [one, oneDone] = run(dir_ / "one", "1");
  auto [all, allDone] = run(dir_ / "all", "8");

  EXPECT_EQ(all.rows, one.rows);
  EXPECT_EQ(all.files, one.files);
  EXPECT_EQ(all.failed, one.failed);
  EXPECT_EQ(allDone, oneDone);
  ASSERT_EQ(oneDone.size(), codes.size());
  for (std::size_t i = 0; i < oneDone.size(); ++i) EXPECT_EQ(oneDone[i], static_cast<int>(i) + 1);
  EXPECT_EQ(one.failed.back(), "600003");
  EXPECT_EQ(one.failed[0], "600003");
  EXPECT_EQ(read(tdxDailyPath(dir_ / "all", "stock", "600002")), read(tdxDailyPath(dir_ / "one", "stock", "600002")));
}

TEST_F(DayImportTest, DataFolderTests) {
  const fs::path terminal = dir_ / "terminal";
  put(terminal / "vipdoc" / "sh" / "lday" / "sh999999.day", "");
  const fs::path bare = dir_ / "bare";  // a vipdoc folder under another name
  put(bare / "sh" / "lday" / "sh999999.day", "");
  const fs::path dirMarker = dir_ / "dirmarker";
  ASSERT_TRUE(makeDirs(dirMarker / "sh" / "lday" / "sh999999.day"));
  const fs::path other = dir_ / "other";
  put(other / "sh" / "lday" / "sh600000.day", "");

  struct Case {
    fs::path folder;
    bool valid;
    fs::path resolved;
  };
  const Case cases[] = {
      {"", false, ""},
      {terminal, true, terminal / "vipdoc"},
      {terminal / "vipdoc", true, terminal / "vipdoc"},
      {bare, true, bare},
      {dirMarker, false, ""},
      {other, false, ""},
      {dir_ / "nowhere", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder.string());
    EXPECT_EQ(fileVipdocValid(c.folder), c.valid);
    EXPECT_EQ(fileResolveManual(c.folder), c.resolved);
  }

  EXPECT_EQ(fileDailyPath("V", "index", "399006"), fs::path("V/sz/lday/sz399006.day"));
  EXPECT_EQ(fileDailyPath("V", "sector", "881001"), fs::path("V/sh/lday/sh881001.day"));
  EXPECT_EQ(fileDailyPath("V", "stock", "830001"), fs::path("V/bj/lday/bj830001.day"));
  EXPECT_EQ(fileDailyPath("V", "etf", "510300"), fs::path("V/sh/lday/sh510300.day"));
}

TEST_F(DayImportTest, ScanTriesTerminalNamesOnEveryRootBeforeOtherFolders) {
  const fs::path c = dir_ / "C";
  const fs::path d = dir_ / "D";
  // C holds a data folder under an unrelated name, D the terminal itself.
  put(c / "apps" / "vipdoc" / "sh" / "lday" / "sh999999.day", "");
  ASSERT_TRUE(makeDirs(c / "tdx_empty"));  // named like a terminal, but holds no data
  put(d / "new_tdx" / "vipdoc" / "sh" / "lday" / "sh999999.day", "");
  const fs::path missingRoot = dir_ / "gone";

  EXPECT_EQ(fileAutoFindVipdocIn({missingRoot, c, d}), d / "new_tdx" / "vipdoc");
  // Without a terminal-named folder anywhere, the second pass finds the other one.
  EXPECT_EQ(fileAutoFindVipdocIn({c}), c / "apps" / "vipdoc");
  EXPECT_EQ(fileAutoFindVipdocIn({missingRoot}), fs::path());

  struct Name {
    const char* folder;
    bool first;
  };
  const Name names[] = {{"通达信金融终端", true}, {"ZD_ZSZQ", true}, {"MyTDX", true}, {"stock", false}};
  for (const auto& n : names) {
    SCOPED_TRACE(n.folder);
    const fs::path root = dir_ / (std::string("R_") + n.folder);
    put(root / "aaa" / "sh" / "lday" / "sh999999.day", "");  // would win the second pass
    put(root / n.folder / "sh" / "lday" / "sh999999.day", "");
    EXPECT_EQ(fileAutoFindVipdocIn({root}), n.first ? root / n.folder : root / "aaa");
  }

  platform::setDriveRoots({missingRoot, d});
  EXPECT_EQ(listDriveRoots(), (std::vector<fs::path>{d}));
  EXPECT_EQ(fileAutoFindVipdoc(), d / "new_tdx" / "vipdoc");
  platform::setDriveRoots({});
  EXPECT_TRUE(listDriveRoots().empty());
}

TEST(DayImportAllowDate, RefusesTodayBefore1600) {
  struct Case {
    const char* latest;
    int hour;
    int minute;
    const char* allowed;
  };
  const Case cases[] = {
      {"20240105", 15, 59, "20240104"},  // TQ says today, still trading
      {"20240105", 16, 0, "20240105"},
      {"20240104", 9, 30, "20240104"},   // another day is taken as it is
      {"", 15, 59, "20240104"},          // no answer: today is refused as well
      {"", 16, 0, ""},                   // no answer after the close: no limit
      {"", 23, 59, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.latest) + " " + std::to_string(c.hour));
    EXPECT_EQ(tdxAllowByTQ(c.latest, LocalTime{{2024, 1, 5}, c.hour, c.minute, 0}), c.allowed);
  }
  EXPECT_EQ(tdxAllowByTQ("20240101", LocalTime{{2024, 1, 1}, 10, 0, 0}), "20231231");
  EXPECT_EQ(tdxAllowByTQ("", LocalTime{{2024, 3, 1}, 10, 0, 0}), "20240229");
}

}  // namespace
}  // namespace lv::importer
