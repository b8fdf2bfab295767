/*
 * Exercises appending to and reading back quote files on real files in a scratch folder, comparing
 * whole file contents so that a stray line feed or a lost byte fails a test. Expected text is
 * built by small helpers that mirror the row builders, so a row and its stored line have to change
 * together. The helper functions for dates, times and amounts are checked first, then appending,
 * last-date reading, row refusal, chunked reading and the two writers. Calls made without a clock
 * use the system one, so their bars carry past dates; tests about future dates pass a fixed clock
 * instead.
 */
#include "app/importer/quote_file.h"

#include <gtest/gtest.h>

#include <string>

#include "common/file.h"
#include "support/scratch_dir.h"

namespace lv::importer {
namespace {

class QuoteFileTest : public ::testing::Test {
 protected:
  // Makes the parent folders and replaces the whole file, so a loop may reuse one name for each
  // case without bytes left over from the previous one.
  fs::path put(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    EXPECT_TRUE(makeDirs(p.parent_path()));
    EXPECT_TRUE(writeFileAtomic(p, bytes));
    return p;
  }
  // An unreadable file yields a text no quote file would hold, so a comparison fails visibly
  // instead of matching an empty file.
  static std::string read(const fs::path& p) { return readFile(p).value_or("<missing>"); }

  ScratchDir dir_{"lv_quote_file"};
};

constexpr const char* kTitle = "000300 沪深300 前复权";
// The two lines a new daily file starts with. Expected contents are this text followed by the
// stored lines.
const std::string kHead = std::string(kTitle) + "\n" + std::string(kDailyHeader) + "\n";

// Seven fields in daily column order, with the date and close left open so that tests can tell
// days and duplicates apart. The amount is in its stored form already, since tdxAppendRows writes
// fields as they come.
TdxRow day(const std::string& date, const std::string& close = "10") {
  return {date, "1", "2", "0.5", close, "100", "1000.00"};
}
// The stored form of day() with the same arguments, without its line feed; callers add one, or
// leave it off to imitate a cut write.
std::string dayLine(const std::string& date, const std::string& close = "10") {
  return date + ",1,2,0.5," + close + ",100,1000.00";
}
// Eight fields, the time in second place. The close is 1 here, not the 10 that day() uses by
// default.
TdxRow bar(const std::string& date, const std::string& time) {
  return {date, time, "1", "2", "0.5", "1", "100", "1000.00"};
}

TEST(QuoteFileHelpers, DateHelpers) {
  struct Case {
    const char* in;
    const char* normalized;
    bool ymd;
    const char* formatted;
  };
  // normalizeYMD strips separators even where no date results, as "abcd-ef-gh" becomes "abcdefgh",
  // so isYMD has to judge separately. Months and days without a leading zero are not accepted.
  // tdxFormatDate puts slashes into the plain eight-digit form and returns the other inputs here
  // untouched, spaces included.
  const Case cases[] = {
      {"20240105", "20240105", true, "2024/01/05"},       {"2024-01-05", "20240105", true, "2024-01-05"},
      {" 2024/01/05 ", "20240105", true, " 2024/01/05 "}, {"2024.01.05", "20240105", true, "2024.01.05"},
      {"2024/1/5", "2024/1/5", false, "2024/1/5"},        {"2024010", "2024010", false, "2024010"},
      {"abcd-ef-gh", "abcdefgh", false, "abcd-ef-gh"},    {"", "", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(normalizeYMD(c.in), c.normalized);
    EXPECT_EQ(isYMD(c.in), c.ymd);
    EXPECT_EQ(tdxFormatDate(c.in), c.formatted);
  }
  // Empty text counts as all digits because no character fails, so a caller that needs digits has
  // to check the length too.
  EXPECT_TRUE(isAllDigits(""));
  EXPECT_FALSE(isAllDigits("12a4"));

  // The input has to be a real day in YYYYMMDD form: 28 February 2024 leads to the leap day, while
  // 30 February and a dashed date give an empty result.
  EXPECT_EQ(tdxNextDay("20240228"), "20240229");
  EXPECT_EQ(tdxNextDay("20231231"), "20240101");
  EXPECT_EQ(tdxNextDay("20240230"), "");
  EXPECT_EQ(tdxNextDay("2024-01-05"), "");
  EXPECT_EQ(tdxNextDay(""), "");

  // A leap day is the hard case for subtracting years: 29 February does not exist in 2022, 2003 or
  // 2019, so the result moves on to 1 March rather than back to 28 February.
  FixedClock clock({{2024, 2, 29}, 10, 0, 0});
  EXPECT_EQ(tdxDefaultStartDate("5min", clock), "20220301");
  EXPECT_EQ(tdxDefaultStartDate("index", clock), "20030301");
  EXPECT_EQ(tdxDefaultStartDate("stock", clock), "20190301");
  EXPECT_EQ(tdxDefaultStartDate("etf", clock), "20190301");
}

TEST(QuoteFileHelpers, TimesAndAmounts) {
  // Digits beyond the fourth are dropped, even with seven of them, while "09:35:00" keeps its
  // colons and seconds despite being longer than six characters.
  const std::pair<const char*, const char*> times[] = {
      {"093500", "0935"},       {"0935", "0935"},    {"09:35", "09:35"}, {" 0935 ", "0935"},
      {"09:35:00", "09:35:00"}, {"1500001", "1500"}, {"", ""},
  };
  for (const auto& [in, out] : times) {
    SCOPED_TRACE(in);
    EXPECT_EQ(tdxFormatTime(in), out);
  }
  // 12.5 times 10,000 gives 125000.00. Zero and text that is no number, NaN included, become a
  // bare "0" without decimals, so the column never ends up empty; negative amounts keep their
  // sign.
  const std::pair<const char*, const char*> amounts[] = {
      {"12.5", "125000.00"}, {" 3 ", "30000.00"},   {"0", "0"}, {"0.0", "0"}, {"", "0"}, {"abc", "0"},
      {"NaN", "0"},          {"-1.5", "-15000.00"},
  };
  for (const auto& [in, out] : amounts) {
    SCOPED_TRACE(in);
    EXPECT_EQ(tdxFormatAmount(in), out);
  }
  // Without a name the code stands in for it, which keeps the title at three parts.
  EXPECT_EQ(tdxTitleLine("000300", ""), "000300 000300 前复权");
}

TEST_F(QuoteFileTest, AppendCreatesMissingAndEmptyFilesWithTheirHeaderLines) {
  // Neither parent folder exists yet, so the append has to create both.
  const fs::path missing = dir_ / "index" / "daily" / "SH#000300.txt";
  // The later day comes first, so the expected text also proves the sort.
  auto n = tdxAppendRows(missing, kTitle, kDailyHeader, {day("2024/01/04"), day("2024/01/03")}, false);
  ASSERT_TRUE(n) << n.error().message;
  EXPECT_EQ(*n, 2);
  EXPECT_EQ(read(missing), kHead + dayLine("2024/01/03") + "\n" + dayLine("2024/01/04") + "\n");

  const fs::path empty = put("empty.txt", "");
  n = tdxAppendRows(empty, kTitle, kDailyHeader, {day("2024/01/03")}, false);
  ASSERT_TRUE(n);
  EXPECT_EQ(read(empty), kHead + dayLine("2024/01/03") + "\n");

  // With no rows there must be no file at all, not one holding just the two header lines.
  n = tdxAppendRows(dir_ / "never.txt", kTitle, kDailyHeader, {}, false);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0);
  EXPECT_FALSE(fs::exists(dir_ / "never.txt"));
}

TEST_F(QuoteFileTest, AppendKeepsOnlyRowsAfterTheLastStoredDate) {
  const std::string stored = kHead + dayLine("2024/01/04") + "\n" + dayLine("2024/01/05") + "\n";
  const fs::path p = put("f.txt", stored);

  // Entirely old: nothing is written, not even a line feed.
  auto n = tdxAppendRows(p, kTitle, kDailyHeader, {day("2024/01/05"), day("20240104"), day("2024-01-03")}, false);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0);
  EXPECT_EQ(read(p), stored);

  // Other date forms compare by the date they stand for.
  n = tdxAppendRows(p, kTitle, kDailyHeader, {day("2024-01-08"), day("2024-01-05"), day("2024/01/06")}, false);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 2);
  // Dates are compared in normalized form but written as delivered, hence the dashes in the second
  // new line.
  EXPECT_EQ(read(p), stored + dayLine("2024/01/06") + "\n" + dayLine("2024-01-08") + "\n");
}

TEST_F(QuoteFileTest, AppendWritesEachDayOfABatchOnceKeepingTheLast) {
  const fs::path p = put("f.txt", kHead + dayLine("2024/01/04") + "\n");
  auto n =
      tdxAppendRows(p, kTitle, kDailyHeader,
                    {day("2024/01/05", "11"), day("2024/01/06"), day("20240105", "12"), day("2024/01/04", "9")}, false);
  ASSERT_TRUE(n);
  // Of four rows, the one for 4 January is already stored and the two for 5 January share one key.
  // The later of these wins, with close 12 and its own date form, leaving two lines.
  EXPECT_EQ(*n, 2);
  EXPECT_EQ(read(p),
            kHead + dayLine("2024/01/04") + "\n" + dayLine("20240105", "12") + "\n" + dayLine("2024/01/06") + "\n");
}

// Every line written ends with a line feed, so a last line without one after
// dated rows is what a killed write left: cut short ("2024/01/05,1,2,0.") or
// cut inside its last number, which looks whole ("…,100,10"). It never counts
// as stored and goes before the append, so its day is written once, whole.
TEST_F(QuoteFileTest, AppendReplacesTheCutEndOfAKilledWrite) {
  struct Case {
    const char* name;
    std::string tail;  // last line of the file, without its line feed
  };
  // The first two tails have all seven fields, so counting fields cannot reveal the cut; the
  // missing line feed after an earlier dated row does.
  const Case cases[] = {
      {"whole-looking", dayLine("2024/01/05")},
      {"cut in the amount", "2024/01/05,1,2,0.5,10,100,10"},
      {"cut short", "2024/01/05,1,2,0."},
      {"cut in the date", "2024/0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sound = kHead + dayLine("2024/01/04") + "\n";
    const fs::path p = put("f.txt", sound + c.tail);
    // The tail must not count as stored: if it did, the append below would skip 5 January and the
    // cut line would stay.
    EXPECT_EQ(tdxFileLastDate(p), "20240104");
    auto n = tdxAppendRows(p, kTitle, kDailyHeader, {day("2024/01/05"), day("2024/01/06")}, false);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 2);
    EXPECT_EQ(read(p), sound + dayLine("2024/01/05") + "\n" + dayLine("2024/01/06") + "\n");
  }
  // A file whose only row lacks its line feed was made by hand: the row
  // counts and is ended before the new ones.
  const std::string byHand = kHead + dayLine("2024/01/04");
  const fs::path p = put("hand.txt", byHand);
  EXPECT_EQ(tdxFileLastDate(p), "20240104");
  auto n = tdxAppendRows(p, kTitle, kDailyHeader, {day("2024/01/04"), day("2024/01/05")}, false);
  ASSERT_TRUE(n);
  // 4 January counts as stored, so one row is new. The expected text has a line feed added after
  // the handmade row; without it the new row would run on in the same line.
  EXPECT_EQ(*n, 1);
  EXPECT_EQ(read(p), byHand + "\n" + dayLine("2024/01/05") + "\n");
}

TEST_F(QuoteFileTest, FiveMinuteTimesCompareInAnyForm) {
  const std::string head = std::string(kTitle) + "\n" + std::string(kFiveMinHeader) + "\n";
  // Unlike dayLine, this includes the line feed, so its results can be joined directly or replaced
  // by an empty text when nothing is appended.
  auto line = [](const std::string& d, const std::string& t) { return d + "," + t + ",1,2,0.5,1,100,1000.00\n"; };
  struct Case {
    const char* name;
    std::string stored;
    std::vector<TdxRow> rows;
    std::string appended;
  };
  // "0935", "09:35" and "093500" all give the key 20240105_0935. Given together they are one bar,
  // and the last one is written in its own form, "093500".
  const Case cases[] = {
      {"after 0930", head + line("2024/01/05", "0930"), {bar("2024/01/05", "0935")}, line("2024/01/05", "0935")},
      {"at 0935", head + line("2024/01/05", "0935"), {bar("2024/01/05", "09:35"), bar("2024/01/05", "093500")}, ""},
      {"stored as 09:35",
       head + line("2024/01/05", "09:35"),
       {bar("2024/01/05", "0935"), bar("2024/01/05", "0940")},
       line("2024/01/05", "0940")},
      {"one time three ways",
       head,
       {bar("2024/01/05", "0935"), bar("2024/01/05", "09:35"), bar("2024/01/05", "093500")},
       line("2024/01/05", "093500")},
      {"next day", head + line("2024/01/05", "1500"), {bar("2024/01/08", "0935")}, line("2024/01/08", "0935")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = put("5min.txt", c.stored);
    auto n = tdxAppendRows(p, kTitle, kFiveMinHeader, c.rows, true);
    ASSERT_TRUE(n);
    EXPECT_EQ(read(p), c.stored + c.appended);
  }
}

TEST_F(QuoteFileTest, LastDateReaders) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* date;
    const char* dateTime;
  };
  // Both readers run over each file. The five-minute reader finds nothing in daily rows, whose
  // second field is an open price and no time, while the daily reader does accept five-minute
  // rows. Most of the five-minute contents sit under the daily header, so the rows themselves
  // decide. Where the last five-minute row is cut or has a bad time, the reader falls back to the
  // bar at 0930; the date stays the same because both rows are of one day.
  const Case cases[] = {
      {"headers only", kHead, "", ""},
      {"trailing blank lines", kHead + dayLine("2024/01/05") + "\n\n  \n", "20240105", ""},
      {"last row undated", kHead + dayLine("2024-01-05") + "\nnote\n", "20240105", ""},
      {"one whole line without line feed", dayLine("20240105"), "20240105", ""},
      {"one cut line without line feed", "20240105,1", "", ""},
      {"five-minute", kHead + "2024/01/05,0930,1,2,0.5,1,100,1000\n2024/01/05,14:55,1,2,0.5,1,100,1000\n", "20240105",
       "20240105_1455"},
      {"five-minute cut last line", kHead + "2024/01/05,0930,1,2,0.5,1,100,1000\n2024/01/05,0935,1,2,0.5,1,100",
       "20240105", "20240105_0930"},
      {"five-minute bad time", kHead + "2024/01/05,0930,1,2,0.5,1,100,1000\n2024/01/05,9:5,1,2,0.5,1,100,1000\n",
       "20240105", "20240105_0930"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = put("f.txt", c.bytes);
    EXPECT_EQ(tdxFileLastDate(p), c.date);
    EXPECT_EQ(tdxFileLastDateTime(p), c.dateTime);
  }
  EXPECT_EQ(tdxFileLastDate(dir_ / "missing.txt"), "");
  EXPECT_EQ(tdxFileLastDateTime(dir_ / "missing.txt"), "");
}

// Rows from a damaged day file or a hostile TQ reply: each one refused keeps
// the file to one bar per line in its columns, and keeps every later day
// importable.
TEST_F(QuoteFileTest, AppendRefusesRowsNoQuoteFileMayHold) {
  // Fixes today at 18 December 2026, which makes 20261219 the first date refused as lying in the
  // future.
  const FixedClock clock(LocalTime{{2026, 12, 18}, 10, 0, 0});
  // Works on its own copy of the row, so each case differs from a good row in exactly one field
  // and a refusal can be put down to that field.
  auto with = [](TdxRow row, std::size_t i, std::string v) {
    row[i] = std::move(v);
    return row;
  };
  struct Case {
    const char* what;
    TdxRow row;
  };
  // The NUL literal is split because "\010" would be read as one octal escape. Its length is given
  // as 3 because a string built from the bare pointer would stop at the NUL.
  const Case daily[] = {
      {"far future", day("9999/12/31")},
      {"tomorrow", day("20261219")},
      {"month 13", day("2026/13/99")},
      {"day 30 of February", day("2026/02/30")},
      {"ten digits", day("2030010199")},
      {"other separators", day("2026.12.15")},
      {"a date carrying a second row", day("2026/12/15\n2099/12/31,1,1,1,1,1,1")},
      {"an open carrying blank lines", with(day("2026/12/15"), 1, "1,2,3\n\n")},
      {"a close starting with NUL", with(day("2026/12/15"), 4, std::string("\0" "10", 3))},
      {"a close with a carriage return", with(day("2026/12/15"), 4, "10\r")},
      {"a volume that is no number", with(day("2026/12/15"), 5, "many")},
      {"a NaN high", with(day("2026/12/15"), 2, "nan")},
      {"an infinite amount", with(day("2026/12/15"), 6, "inf")},
      {"an empty low", with(day("2026/12/15"), 3, "")},
      {"a field too many", [] { auto r = day("2026/12/15"); r.push_back("1"); return r; }()},
      {"a field too few", [] { auto r = day("2026/12/15"); r.pop_back(); return r; }()},
  };
  const fs::path p = dir_ / "d.txt";
  for (const auto& c : daily) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(tdxRowIsWritable(c.row, false, clock.today()));
    // Each case starts without a file; otherwise the two good days would already be stored and the
    // count would be 0.
    fs::remove(p);
    // Starts at a value no count can have, so the check below proves that the call sets it.
    int skipped = -1;
    // The refused row sits between two good ones, showing that it stops neither the batch nor the
    // later day.
    auto n = tdxAppendRows(p, kTitle, kDailyHeader, {day("2026/12/14"), c.row, day("20261218")}, false, clock,
                           &skipped);
    ASSERT_TRUE(n) << n.error().message;
    EXPECT_EQ(*n, 2);
    EXPECT_EQ(skipped, 1);
    EXPECT_EQ(read(p), kHead + dayLine("2026/12/14") + "\n" + dayLine("20261218") + "\n");
  }
  // Today itself is allowed, as are surrounding spaces and a real leap day.
  for (const char* date : {"2026/12/18", "2026-12-18", "20261218", " 2026/12/17 ", "2024/02/29"}) {
    SCOPED_TRACE(date);
    EXPECT_TRUE(tdxRowIsWritable(day(date), false, clock.today()));
  }

  // "13550:0" would become the valid 135500 if colons were simply removed, so their positions have
  // to be checked as well.
  const Case fiveMin[] = {
      {"a time carrying a row", bar("2026/12/15", "0935\n2026/12/15,0940")},
      {"hour 24", bar("2026/12/15", "2400")},
      {"minute 60", bar("2026/12/15", "0960")},
      {"a time of words", bar("2026/12/15", "noon")},
      {"colons out of place", bar("2026/12/15", "13550:0")},
      {"seconds 60", bar("2026/12/15", "09:35:60")},
      {"tomorrow", bar("2026/12/19", "0935")},
      {"an open that is no number", with(bar("2026/12/15", "0935"), 2, "x")},
  };
  for (const auto& c : fiveMin) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(tdxRowIsWritable(c.row, true, clock.today()));
  }
  for (const char* time : {"0935", "09:35", "09:35:00", "093500"}) {
    SCOPED_TRACE(time);
    EXPECT_TRUE(tdxRowIsWritable(bar("2026/12/15", time), true, clock.today()));
  }
  const fs::path q = dir_ / "m.txt";
  int skipped = -1;
  // The row with a second row inside its time is dropped whole; its first half is not rescued as a
  // bar.
  auto n = tdxAppendRows(q, kTitle, kFiveMinHeader, {bar("2026/12/15", "0935"), fiveMin[0].row}, true, clock, &skipped);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1);
  EXPECT_EQ(skipped, 1);
  // The comma in the second open would add a column, so that bar is refused. The time column may
  // be empty because daily rows do not use it.
  EXPECT_EQ(tdxWriteDaily(dir_, "index", "000300", "沪深300",
                          TdxQuote{{"20261215", "20261216"}, {}, {"1", "1,2"}, {"2", "2"}, {"0.5", "0.5"}, {"1", "1"},
                                   {"100", "100"}, {"1", "1"}},
                          clock, &skipped)
                .value_or(-1),
            1);
  // This call and the one before each skip one row, and the count is still 1: it is set afresh per
  // call, not added up.
  EXPECT_EQ(skipped, 1);
}

// A file already holding such a line ends, for the importers, at its last
// sound bar: the next append goes on from there instead of waiting for 9999.
TEST_F(QuoteFileTest, LastDatePassesOverRowsNoQuoteFileMayHold) {
  const FixedClock clock(LocalTime{{2026, 12, 18}, 10, 0, 0});
  const std::string sound = kHead + dayLine("2026/12/14") + "\n";
  for (const char* bad : {"9999/12/31", "2026/13/99", "2030010199", "20261219"}) {
    SCOPED_TRACE(bad);
    // Stored under index/daily so that tdxLocalLatestDate reads the same file as tdxFileLastDate.
    const fs::path p = put("index/daily/SH#000001.txt", sound + dayLine(bad) + "\n");
    EXPECT_EQ(tdxFileLastDate(p, clock), "20261214");
    EXPECT_EQ(tdxLocalLatestDate(dir_, clock), "20261214");
    auto n = tdxAppendRows(p, kTitle, kDailyHeader, {day("2026/12/15")}, false, clock);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 1);
    // The bad line stays in the file, now followed by a sound one, and the reader stops at the new
    // day.
    EXPECT_EQ(tdxFileLastDate(p, clock), "20261215");

    // The bad row also has the later time, so accepting it would change the result.
    const fs::path m = put("m.txt", kHead + "2026/12/14,0935,1,2,0.5,1,100,1000\n" + bad + ",0940,1,2,0.5,1,100,1000\n");
    EXPECT_EQ(tdxFileLastDateTime(m, clock), "20261214_0935");
  }
}

// The reader walks back in chunks, 1 KiB first and 64 KiB after; a line that
// straddles a chunk border must be judged whole, never by the half in the
// later chunk.
TEST_F(QuoteFileTest, LastDateAcrossTheChunkBorder) {
  constexpr std::size_t kChunk = 64 * 1024;
  const std::string older = kHead + dayLine("2024/01/05") + "\n";
  const std::string fakeRow = dayLine("20240106") + "\n";
  // Distances from the end of the file at which the first and the second chunk begin: 1024 and
  // 66560 bytes.
  for (std::size_t border : {std::size_t{1024}, 1024 + kChunk}) {
    // A positive shift starts the chunk a byte or two before the row-like text, a negative one
    // inside it.
    for (std::ptrdiff_t shift = -2; shift <= 2; ++shift) {
      SCOPED_TRACE(std::to_string(border) + " " + std::to_string(shift));
      // A note line whose end looks like a row. With no shift the border falls
      // just before the row-like end; otherwise a little to either side.
      const std::string filler = std::string(border - fakeRow.size() - 1 - shift, 'x') + "\n";
      const fs::path p = put("f.txt", older + "note----" + fakeRow + filler);
      // Guards the arithmetic. The row-like text takes 32 bytes, so at border 1024 without shift
      // the filler is 991 letters and a line feed, 1024 bytes together. The 8 subtracted are the
      // length of "note----".
      ASSERT_EQ(fs::file_size(p) - (older.size() + 8), border - shift);
      // Taking the chunk's first bytes for the start of a line would give 20240106 when the shift
      // is 0.
      EXPECT_EQ(tdxFileLastDate(p), "20240105");
    }
  }

  // A dated row longer than two chunks.
  const std::string longRow = "2024/01/09,1,2,0.5,1,100," + std::string(3 * kChunk, '7') + "\n";
  EXPECT_EQ(tdxFileLastDate(put("long.txt", older + longRow)), "20240109");
  // The note is 65537 bytes with its line feed, so the reader passes more than a whole chunk
  // before it reaches the long row, whose date lies about three chunks further back.
  EXPECT_EQ(tdxFileLastDate(put("long_then_notes.txt", older + longRow + std::string(kChunk, 'n') + "\n")), "20240109");

  // Rows over many chunks: the last one is found.
  std::string many = kHead;
  // Each line is 34 bytes, so 6000 of them make 204000 bytes, more than three chunks. The
  // differing date at the very end shows that the search runs from the end and not from the start.
  for (int i = 0; i < 6000; ++i) many += dayLine("2024/01/05") + "\n";
  many += dayLine("2024/02/01") + "\n";
  EXPECT_EQ(tdxFileLastDate(put("many.txt", many)), "20240201");
}

TEST_F(QuoteFileTest, LocalLatestDateLooksAtTheFirstThreeTextFiles) {
  const fs::path daily = dir_ / "index" / "daily";
  // A missing index folder gives an empty result, not an error.
  EXPECT_EQ(tdxLocalLatestDate(dir_), "");
  ASSERT_TRUE(makeDirs(daily / "SH#000000.txt"));  // a folder is no quote file
  put("index/daily/notes.csv", dayLine("2024/03/01") + "\n");
  EXPECT_EQ(tdxLocalLatestDate(dir_), "");

  // The upper-case extension counts as a text file. SH#000016.txt holds no date but still takes
  // the third place; were it passed over, SH#000088.txt would be read and the result would be
  // 20240201.
  put("index/daily/SH#000010.txt", kHead + dayLine("2024/01/04") + "\n");
  put("index/daily/SH#000015.TXT", kHead + dayLine("2024/01/08") + "\n");
  put("index/daily/SH#000016.txt", kHead);
  put("index/daily/SH#000088.txt", kHead + dayLine("2024/02/01") + "\n");
  EXPECT_EQ(tdxLocalLatestDate(dir_), "20240108");
}

TEST_F(QuoteFileTest, WriteDailyAndFiveMinuteRowsOfAQuote) {
  // One quote feeds both writers, with stray spaces and gaps in its columns to show what each
  // makes of them.
  TdxQuote q;
  q.Date = {"20240104", "20240105", "20240108"};
  q.Open = {" 10.1", "10.2", "10.3"};
  q.High = {"11", "11", "11"};
  q.Low = {"9", "9", "9"};
  q.Close = {"10.5 ", "10.6", "10.7"};
  q.Volume = {"1000", "2000", "3000"};
  q.Amount = {"12.5", "", "7"};  // the third bar has no time, which only five-minute rows need
  q.Time = {"093500", "0940"};

  // The writer trims prices, turns plain dates into slashed ones and scales amounts: 12.5 becomes
  // 125000.00 and the empty amount "0". The empty name puts the code into the title twice.
  auto n = tdxWriteDaily(dir_, "etf", "159915", "", q);
  ASSERT_TRUE(n) << n.error().message;
  EXPECT_EQ(*n, 3);
  EXPECT_EQ(read(dir_ / "etf" / "daily" / "SZ#159915.txt"),
            "159915 159915 前复权\n" + std::string(kDailyHeader) +
                "\n2024/01/04,10.1,11,9,10.5,1000,125000.00\n2024/01/05,10.2,11,9,10.6,2000,0\n"
                "2024/01/08,10.3,11,9,10.7,3000,70000.00\n");

  // No kind is passed; the file goes under index/5min. The third bar has no time and is left out,
  // so two of three are written, and "093500" is stored as 0935.
  n = tdxWriteFiveMin(dir_, "399006", "创业板指", q);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 2);
  EXPECT_EQ(read(dir_ / "index" / "5min" / "SZ#399006.txt"),
            "399006 创业板指 前复权\n" + std::string(kFiveMinHeader) +
                "\n2024/01/04,0935,10.1,11,9,10.5,1000,125000.00\n2024/01/05,0940,10.2,11,9,10.6,2000,0\n");
}

TEST_F(QuoteFileTest, AppendReportsAFolderThatCannotBeMade) {
  // A plain file occupies the folder's name, so creating the path below it fails, and the append
  // has to return that as an error.
  put("blocker", "a file where a folder should be");
  auto n =
      tdxAppendRows(dir_ / "blocker" / "daily" / "SH#000300.txt", kTitle, kDailyHeader, {day("2024/01/05")}, false);
  EXPECT_FALSE(n);
}

}  // namespace
}  // namespace lv::importer
