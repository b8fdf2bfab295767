/*
 * Tests the quote line parser from its parts up: dates, then single numbers, then whole lines and
 * the percentage change between two closes. Numbers are checked against parseFiniteDouble as the
 * reference, since the quick route for plain decimals must not change a result. Line tests that
 * need only the outcome go through a small helper returning an optional bar; those about what
 * happens to the caller's bar call parseLine directly.
 */
#include "core/data/quote_line.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>

#include "common/strings.h"

namespace lv::data {
namespace {

TEST(QuoteDate, AcceptsTheTwoFormsAndNormalisesThem) {
  struct Case {
    const char* text;
    bool valid;
    const char* normalised;  // only for valid dates
  };
  const Case cases[] = {
      {"2024/01/05", true, "2024-01-05"},
      {"2024-01-05", true, "2024-01-05"},
      {"2024-01/05", true, "2024-01-05"},  // mixed separators
      {"20240105", true, "2024-01-05"},
      {" 20240105\t", true, "2024-01-05"},
      {"2024/ab/cd", true, "2024-ab-cd"},  // month and day are not checked
      {"2024.01.05", false, nullptr},
      {"2024/1/5", false, nullptr},
      {"2O24/01/05", false, nullptr},
      {"2024010", false, nullptr},
      {"2024010a", false, nullptr},
      {"\xEF\xBB\xBF" "2024/01/05", false, nullptr},  // byte-order mark
      {"日期", false, nullptr},
      {"", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(isValidDate(c.text), c.valid);
    // parseDate hands back invalid text trimmed but otherwise unchanged, so only valid rows have a
    // normalised form to compare.
    if (c.valid) {
      EXPECT_EQ(parseDate(c.text), c.normalised);
    }
  }
}

void expectSameNumber(std::string_view text) {
  SCOPED_TRACE(std::string(text));
  auto fast = parseQuoteNumber(text);
  auto general = parseFiniteDouble(text);
  // A failed ASSERT leaves only this helper, so the caller goes on to its next text. Once it
  // passes, checking fast alone is enough before both are dereferenced.
  ASSERT_EQ(fast.has_value(), general.has_value());
  if (!fast) return;
  // Compared as bytes because == holds 0 and -0 equal, and the sign of "-0" must survive too.
  EXPECT_EQ(std::memcmp(&*fast, &*general, sizeof(double)), 0) << *fast << " vs " << *general;
}

TEST(QuoteNumber, GivesTheGeneralParsersResultBitForBit) {
  // Several rows sit at the limits of the quick route. 9007199254740992 is 2^53 and still takes
  // it; one more goes to the general parser. 0.1234567890123456789 has 20 digits, as the leading
  // zero counts, and is refused for its length.
  const char* cases[] = {
      "0", "-0", "+0", "10.00", "250000000.00", "0.1", "0.3", "3.01", "9.875", "-1.25", "+7.5", "5.", ".5", "-.5",
      "9007199254740992", "9007199254740993", "9007199254740993.5", "1234567890123456789", "12345678901234567890",
      "0.000000000000000000001", "0.1234567890123456789", "1e8", "2.5E-3", "1e400", "1e-400", "inf", "-Infinity",
      "nan", "", "-", "+", ".", "..5", "1.2.3", "1,5", "+-1", "-+1", "--1", "0x10", "1 ", " 1", "12a", "1_000",
  };
  for (const char* c : cases) expectSameNumber(c);
  // Prices and amounts as the importers write them, and some longer ones.
  std::mt19937_64 rng(20240105);
  // The generator's seed is fixed, so a failing text turns up again on the next run.
  for (int i = 0; i < 20000; ++i) {
    // Odd rounds stay below 100000, which with up to seven decimals is at most 12 digits and fits
    // the quick route. Even rounds can reach 21 digits, so many of them exceed 2^53 and fall back.
    std::uint64_t whole = rng() % (i % 2 ? 100000 : 100000000000000ull);
    int decimals = static_cast<int>(rng() % 8);
    std::string text = (rng() % 5 == 0 ? "-" : "") + std::to_string(whole);
    if (decimals) {
      text += '.';
      for (int d = 0; d < decimals; ++d) text += static_cast<char>('0' + rng() % 10);
    }
    expectSameNumber(text);
  }
}

// Without a previous bar the line counts as the first of its file, which leaves ChangePct at 0.
std::optional<models::MarketData> parse(std::string_view line, const models::MarketData* previous = nullptr) {
  models::MarketData bar;
  if (!parseLine(line, previous, bar)) return std::nullopt;
  return bar;
}

TEST(QuoteLine, SplitsAtRunsOfSeparatorsAndReadsTheFields) {
  struct Case {
    const char* line;
    // Turnover is the seventh field divided by 1e8, so 250000000.00 is expected as 2.5, and a line
    // of six fields gives 0.
    double open, high, low, close, volume, turnover;
  };
  const Case cases[] = {
      {"2024/01/05,10,11,9,10.5,1000", 10, 11, 9, 10.5, 1000, 0},
      {"20240105 10 11 9 10.5 1000 2.5e8", 10, 11, 9, 10.5, 1000, 2.5},
      {"2024/01/05\t10.00\t11.00\t9.00\t10.50\t1000\t250000000.00", 10, 11, 9, 10.5, 1000, 2.5},
      {"2024-01-05, \t10 ,, 11,9 ,\t10.5,1000,,100000000", 10, 11, 9, 10.5, 1000, 1},
      {"2024/01/05,10,11,,9,10.5,1000", 10, 11, 9, 10.5, 1000, 0},  // empty field vanishes
      {"2024/01/05,10,11,9,10.5,1000,1e8,extra,fields", 10, 11, 9, 10.5, 1000, 1},
      {"2024/01/05,+10,-1,9,10.5,1000", 10, -1, 9, 10.5, 1000, 0},
      // Fields after the first price that do not parse, or are not finite, give 0.
      {"2024/01/05,10,x,9,10.5,1000,y", 10, 0, 9, 10.5, 1000, 0},
      {"2024/01/05,10,NaN,inf,-Infinity,nan,1e999", 10, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto bar = parse(c.line);
    // Stops the test before an empty optional is dereferenced; the remaining rows are then not
    // run.
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->Date, "2024-01-05");
    EXPECT_EQ(bar->Open, c.open);
    EXPECT_EQ(bar->High, c.high);
    EXPECT_EQ(bar->Low, c.low);
    EXPECT_EQ(bar->Close, c.close);
    EXPECT_EQ(bar->Volume, c.volume);
    // The division by 1e8 may round, so this one allows a few units in the last place; the other
    // fields must match exactly.
    EXPECT_DOUBLE_EQ(bar->Turnover, c.turnover);
    EXPECT_EQ(bar->ChangePct, 0);
  }
}

TEST(QuoteLine, RejectsLinesThatAreNotBars) {
  // The first two are header lines, which fail on the date. A first price that is not finite
  // rejects the line, whereas in later fields it only becomes 0.
  const char* lines[] = {
      "000300 沪深300 日线 不复权",
      "日期\t开盘\t最高\t最低\t收盘\t成交量\t成交额",
      "2024/01/05,10,,11,9,10.5",  // five fields once the empty one vanishes
      "2024/01/05,10,11,9,10.5",
      "\xEF\xBB\xBF" "2024/01/05,10,11,9,10.5,1000",
      "2024.01.05,10,11,9,10.5,1000",
      "2024/01/05,x,11,9,10.5,1000",
      "2024/01/05,NaN,11,9,10.5,1000",
      "2024/01/05,inf,11,9,10.5,1000",
      "2024/01/05,-Infinity,11,9,10.5,1000",
      "2024/01/05,1e999,11,9,10.5,1000",  // overflows to infinity
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    models::MarketData bar;
    // A marker to show that nothing is written before all checks pass: the lines with a good date
    // but five fields would overwrite it if the date were stored early.
    bar.Date = "untouched";
    EXPECT_FALSE(parseLine(line, nullptr, bar));
    EXPECT_EQ(bar.Date, "untouched");
  }
}

TEST(QuoteLine, ChangePctAgainstThePreviousCloseRoundsHalvesAwayFromZero) {
  struct Case {
    double previousClose;
    double close;
    double changePct;
  };
  // For 3 to 3.01 the ratio times 10000 is about 33.3, which rounds to 33 and gives 0.33. A
  // previous close of zero or below yields 0 instead of a division.
  const Case cases[] = {
      {10, 10.125, 1.25},   {10, 9.875, -1.25}, {3, 3.01, 0.33},
      {10000, 10000.5, 0.01},  // exactly half a basis point: up
      {10000, 9999.5, -0.01},  // and down, not to the even neighbour
      {0, 10, 0},           {-5, 10, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.previousClose << " -> " << c.close);
    models::MarketData previous;
    previous.Close = c.previousClose;
    // The date and five numbers are the fewest fields parseLine accepts. to_string writes six
    // decimals, enough to carry each close here unchanged.
    std::string line = "2024/01/05,1,1,1," + std::to_string(c.close) + ",1";
    auto bar = parse(line, &previous);
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->ChangePct, c.changePct);
  }
  // The same bar may serve as the previous one and the target.
  models::MarketData bar;
  bar.Close = 10;
  ASSERT_TRUE(parseLine("2024/01/06,1,1,1,10.125,1", &bar, bar));
  // Had the new close been stored before the old one was read, 10.125 would be compared with
  // itself and give 0.
  EXPECT_EQ(bar.ChangePct, 1.25);
}

}  // namespace
}  // namespace lv::data
