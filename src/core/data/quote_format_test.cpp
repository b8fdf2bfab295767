#include "core/data/quote_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/date.h"
#include "common/strings.h"

namespace lv::data {
namespace {

TEST(QuoteFileMarket, FollowsTheRuleOfEachKind) {
  struct Case {
    const char* kind;
    const char* code;
    const char* mkt;
  };
  const Case cases[] = {
      {"etf", "159915", "SZ"},    {"etf", "510300", "SH"},    {"etf", "588000", "SH"},   {"etf", "", "SZ"},
      {"index", "399006", "SZ"},  {"index", "899050", "BJ"},  {"index", "000300", "SH"}, {"index", "999999", "SH"},
      {"sector", "881001", "SH"}, {"sector", "399001", "SH"}, {"stock", "600000", "SH"}, {"stock", "000001", "SZ"},
      {"stock", "300750", "SZ"},  {"stock", "830001", "BJ"},  {"stock", "430047", "BJ"}, {"stock", "920001", "BJ"},
      {"stock", "900901", "SZ"},  {"stock", "", "SZ"},        {"other", "920002", "BJ"}, {"other", "200002", "SZ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.code);
    EXPECT_EQ(tdxCatMkt(c.kind, c.code), c.mkt);
  }
  EXPECT_EQ(tdxQuoteFileName("sector", "881002"), "SH#881002.txt");
}

TEST(QuoteFileMarket, IsReadBackFromTheFileName) {
  const std::pair<const char*, const char*> cases[] = {
      {"SH#600000.txt", "SH"}, {"SZ#000001.txt", "SZ"}, {"BJ#830001.txt", "BJ"}, {"SH#.txt", "SH"},
      {"sh#600000.txt", ""},   {"SH600000.txt", ""},    {"XX#600000.txt", ""},   {"600000.txt", ""},
      {"SH", ""},              {"", ""},
  };
  for (const auto& [name, market] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(quoteFileMarket(name), market);
  }
  // Every name the writers give carries its market back.
  for (const char* kind : {"index", "sector", "stock", "etf"})
    for (const char* code : {"000001", "399006", "899050", "159915", "920001"})
      EXPECT_EQ(quoteFileMarket(tdxQuoteFileName(kind, code)), tdxCatMkt(kind, code)) << kind << " " << code;
}

TEST(QuoteLine, FieldsSplitAsTheLineParserSplitsThem) {
  const char* line = " 2024/01/05,\t10.5  11,,9.5\t10 ";
  std::size_t at = 0;
  std::vector<std::string> fields;
  for (auto f = nextQuoteField(line, at); !f.empty(); f = nextQuoteField(line, at)) fields.emplace_back(f);
  EXPECT_EQ(fields, (std::vector<std::string>{"2024/01/05", "10.5", "11", "9.5", "10"}));
  EXPECT_EQ(nextQuoteField(line, at), "");  // past the end stays there
  std::size_t none = 0;
  EXPECT_EQ(nextQuoteField(" ,\t", none), "");
}

TEST(QuoteDay, TakesRealDaysInTheThreeFormsOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"2024-01-05", true},  {"2024/01/05", true},  {"20240105", true},   {"2024-02-29", true},
      {"2023-02-29", false}, {"2024-02-30", false}, {"2024-13-01", false}, {"2024-00-10", false},
      {"2024-01-00", false}, {"2024-01/05", false}, {"2024.01.05", false}, {"2024/1/5", false},
      {"2024010a", false},   {"", false},           {"日期", false},
  };
  for (const auto& [text, real] : cases) {
    SCOPED_TRACE(text);
    QuoteDayParser parse;
    auto day = parse(text);
    ASSERT_EQ(day.has_value(), real);
    if (real) {
      EXPECT_EQ(*day, daysFromCivil(*parseAnyDate(text)));
    }
  }
}

TEST(QuoteDay, OneParserGivesTheSameDaysAcrossMonthsAndBack) {
  QuoteDayParser parse;
  for (const char* text : {"2024-01-31", "2024-02-01", "2024-02-29", "2024-01-15", "2023-12-31", "2024-03-01"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse(text), daysFromCivil(*parseAnyDate(text)));
  }
  // A day past the end of the month held from the line before.
  EXPECT_FALSE(parse("2024-03-32"));
  EXPECT_FALSE(parse("2024-02-30"));
  // The month is held by its text: the same month in another form, or a
  // field of another form after it, reads as from a fresh parser.
  for (const char* text : {"2024/02/01", "2024-02-15", "20240216", "2024/02/29", "2024/03/01", "20240229"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse(text), daysFromCivil(*parseAnyDate(text)));
  }
  EXPECT_FALSE(parse("20240230"));
  EXPECT_FALSE(parse("2024-02/05"));
  EXPECT_FALSE(parse("2024/ab/05"));
  EXPECT_EQ(parse("2024/02/05"), daysFromCivil(Date{2024, 2, 5}));
}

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
    if (c.valid) {
      EXPECT_EQ(parseDate(c.text), c.normalised);
    }
  }
}

void expectSameNumber(std::string_view text) {
  SCOPED_TRACE(std::string(text));
  auto fast = parseQuoteNumber(text);
  auto general = parseFiniteDouble(text);
  ASSERT_EQ(fast.has_value(), general.has_value());
  if (!fast) return;
  EXPECT_EQ(std::memcmp(&*fast, &*general, sizeof(double)), 0) << *fast << " vs " << *general;
}

TEST(QuoteNumber, GivesTheGeneralParsersResultBitForBit) {
  const char* cases[] = {
      "0", "-0", "+0", "10.00", "250000000.00", "0.1", "0.3", "3.01", "9.875", "-1.25", "+7.5", "5.", ".5", "-.5",
      "9007199254740992", "9007199254740993", "9007199254740993.5", "1234567890123456789", "12345678901234567890",
      "0.000000000000000000001", "0.1234567890123456789", "1e8", "2.5E-3", "1e400", "1e-400", "inf", "-Infinity",
      "nan", "", "-", "+", ".", "..5", "1.2.3", "1,5", "+-1", "-+1", "--1", "0x10", "1 ", " 1", "12a", "1_000",
      // Runs of eight digits and more, next to the characters around '0' to '9'.
      "12345678", "1234567/8", "12345678:", "123456789:0", "01234567.89012345", "9999999999999999.9", "1234567a",
      "1\x80", "1234567\xE4\xB8\x80", "12.3456789\xFF",
  };
  for (const char* c : cases) expectSameNumber(c);
  // Prices and amounts as the importers write them, and some longer ones.
  std::mt19937_64 rng(20240105);
  for (int i = 0; i < 20000; ++i) {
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

std::optional<models::MarketData> parse(std::string_view line, const models::MarketData* previous = nullptr) {
  models::MarketData bar;
  if (!parseLine(line, previous, bar)) return std::nullopt;
  return bar;
}

TEST(QuoteLine, SplitsAtRunsOfSeparatorsAndReadsTheFields) {
  struct Case {
    const char* line;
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
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->Date, "2024-01-05");
    EXPECT_EQ(bar->Open, c.open);
    EXPECT_EQ(bar->High, c.high);
    EXPECT_EQ(bar->Low, c.low);
    EXPECT_EQ(bar->Close, c.close);
    EXPECT_EQ(bar->Volume, c.volume);
    EXPECT_DOUBLE_EQ(bar->Turnover, c.turnover);
    EXPECT_EQ(bar->ChangePct, 0);
  }
}

// Random lines of the importer's comma form, now and then with a field or
// date of another form, a sign, a field more or less or something after the
// last: each reads to the same bar, bit for bit, as the same line with tabs
// for its commas, which is read field by field.
TEST(QuoteLine, TheCommaFormReadsAsTheFieldByFieldRead) {
  std::mt19937_64 rng(20261220);
  const char* dates[] = {"2024/01/05", "2024-01-05", "20240105", "2024/1a/05", "2024/01/05 "};
  const char* odd[] = {"", "x", "1e8", "-", "+3", "-2.5", "1.2.3", ".", "5.", ".5", "nan", "12345678901234567890"};
  int fast = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string line = rng() % 8 == 0 ? dates[rng() % std::size(dates)] : dates[0];
    const std::size_t fields = rng() % 8 == 0 ? 5 + rng() % 4 : 6;
    bool plain = line.size() == 10 && line[4] == '/';
    for (std::size_t f = 0; f < fields; ++f) {
      line += ',';
      if (rng() % 16 == 0) {
        line += odd[rng() % std::size(odd)];
        plain = false;
        continue;
      }
      const std::size_t whole = 1 + rng() % 14, decimals = rng() % 3 == 0 ? 0 : rng() % 5;
      for (std::size_t i = 0; i < whole; ++i) line += static_cast<char>('0' + rng() % 10);
      if (decimals) line += '.';
      for (std::size_t i = 1; i < decimals; ++i) line += static_cast<char>('0' + rng() % 10);
    }
    if (rng() % 8 == 0) line += rng() % 2 ? ",9" : " x";
    fast += plain && fields == 6;
    std::string tabs = line;
    std::replace(tabs.begin(), tabs.end(), ',', '\t');
    SCOPED_TRACE(line);
    models::MarketData previous;
    previous.Close = 10;
    const auto byComma = parse(line, &previous), byTab = parse(tabs, &previous);
    ASSERT_EQ(byComma.has_value(), byTab.has_value());
    if (!byComma) continue;
    EXPECT_EQ(byComma->Date, byTab->Date);
    for (auto field : {&models::MarketData::Open, &models::MarketData::High, &models::MarketData::Low,
                       &models::MarketData::Close, &models::MarketData::Volume, &models::MarketData::Turnover,
                       &models::MarketData::ChangePct})
      ASSERT_EQ(std::bit_cast<std::uint64_t>(*byComma.*field), std::bit_cast<std::uint64_t>(*byTab.*field));
  }
  EXPECT_GT(fast, 10000);
}

TEST(QuoteLine, RejectsLinesThatAreNotBars) {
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
    std::string line = "2024/01/05,1,1,1," + std::to_string(c.close) + ",1";
    auto bar = parse(line, &previous);
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->ChangePct, c.changePct);
  }
  // The same bar may serve as the previous one and the target.
  models::MarketData bar;
  bar.Close = 10;
  ASSERT_TRUE(parseLine("2024/01/06,1,1,1,10.125,1", &bar, bar));
  EXPECT_EQ(bar.ChangePct, 1.25);
}

constexpr const char* kPlainHead = "600000 浦发银行 前复权\n日期,开盘,最高,最低,收盘,成交量,成交额\n";

TEST(PlainQuotes, ReadsTheImportersFormAsEveryRuleReadsIt) {
  const std::string text = std::string(kPlainHead) +
                           "2024/01/05,10.00,11.00,9.00,10.50,1000,2500000.00\n"
                           "2024/01/08,10.5,11,9,0,0,0\r\n"              // CRLF, whole numbers, a zero close
                           "  2024-01-09,+1.234567890123456,1,1,-1.5,1,.5  \n"  // dashes, signs, 16 digits
                           "\n   \n"                                     // blank lines
                           "2024/01/08,1,1,1,12.25,1,3\n"                  // a date again, out of order
                           "2023/12/29,1,1,1,7,1,4";                       // no line feed after the last
  PlainQuotes q;
  ASSERT_TRUE(parsePlainQuotes(text, q));
  auto day = [](int y, int m, int d) { return static_cast<std::int32_t>(daysFromCivil(Date{y, m, d})); };
  EXPECT_EQ(q.day, (std::vector<std::int32_t>{day(2024, 1, 5), day(2024, 1, 8), day(2024, 1, 9), day(2024, 1, 8),
                                              day(2023, 12, 29)}));
  EXPECT_EQ(q.close, (std::vector<double>{10.5, 0, -1.5, 12.25, 7}));
  EXPECT_EQ(q.amount, (std::vector<double>{2500000, 0, 0.5, 3, 4}));

  // The buffers are emptied for the next file; the head alone has no line.
  ASSERT_TRUE(parsePlainQuotes(kPlainHead, q));
  EXPECT_EQ(q.size(), 0u);
  ASSERT_TRUE(parsePlainQuotes("", q));
  EXPECT_EQ(q.size(), 0u);
}

TEST(PlainQuotes, AnyOtherLineLeavesTheFileToEachRule) {
  // Each line in place of the plain data line of a file; those marked plain
  // keep the file plain.
  const std::pair<std::string, bool> cases[] = {
      {"2024/01/05,10,11,9,10.5,1000,2500", true},
      {"2024/01/05\t10\t11\t9\t10.5\t1000\t2500", false},  // the reader's separators, not the comma fields'
      {"2024/01/05,10,11,9,10.5,1000", false},                // no amount
      {"2024/01/05,10,11,9,10.5,1000,2500,7", false},         // an eighth field
      {"2024/01/05,10,,11,9,10.5,1000,2500", false},          // an empty field
      {"2024/01/05, 10,11,9,10.5,1000,2500", false},          // a blank inside
      {"2024/01/05,10,11,9,1.05e1,1000,2500", false},         // an exponent
      {"2024/01/05,10,11,9,10.5,1000,12345678901234567", false},  // past 2^53
      {"2024/01/05,10,11,9,10.5,1000,12345678901234567890", false},  // past 19 digits
      {"2024/01/05,abc,11,9,10.5,1000,2500", false},          // an open that is no number
      {"2024/02/30,10,11,9,10.5,1000,2500", false},           // no real day
      {"2024/ab/05,10,11,9,10.5,1000,2500", false},           // the reader's date, not the distortion's
      {"abcd/01/05,10,11,9,10.5,1000,2500", false},           // the chip's date, not the reader's
      {"2024/01-05,10,11,9,10.5,1000,2500", false},           // two separators
      {"20240105,10,11,9,10.5,1000,2500", false},             // eight digits
      {"2024/01/05,10,11,9,.,1000,2500", false},              // a dot alone
      {"2024/01/05,10,1.1.1,9,10.5,1000,2500", false},        // two dots
      {"2024/01/05,10.,11,.9,10.5,1000,2500.", true},         // a dot at either end
      {"2024/01/05,-10,+11,9,10.5,1000,2500", true},          // signs
      {"2024/01/05,123456789012345,1234567890123456,9,10.5,1000,2500", true},  // 15 and 16 digits
      {"2024/01/05,10,11,9,10.5,1000,2500,", false},          // a comma at the end
      {"2024/01/05,10,11,9,10.5,1000,2500\r", true},          // a carriage return
      {"2024/01/05,10,11,9,10.5,1000,2500 ", true},           // a blank at the end
      {"2024/01/05,10.25,11.125,9.5,10.75,100000000,2500000000.25", true},  // a line of over 64 bytes
      {"not a bar", false},
      {"2024/01/05,10,11,9,10.5,1000,2500" + std::string(kMaxQuoteLine, ' '), false},  // over the reader's limit
  };
  // Followed by the end of the text or by more lines (most lines of a file
  // are read with at least 64 bytes after them).
  const std::string more = "2024/01/08,1,1,1,1,1,1\n2024/01/09,1,1,1,1,1,1\n2024/01/10,1,1,1,1,1,1\n";
  for (const auto& [line, plain] : cases) {
    SCOPED_TRACE(line.substr(0, 60));
    for (const std::string& after : {std::string("\n"), "\n" + more}) {
      PlainQuotes q;
      EXPECT_EQ(parsePlainQuotes(std::string(kPlainHead) + "2024/01/04,1,1,1,1,1,1\n" + line + after, q), plain);
    }
  }

  // The first two lines are the title and the header: anything but a date
  // there, which the other rules would take for a bar and the chip's would
  // pass over.
  const std::pair<std::string, bool> heads[] = {
      {kPlainHead, true},
      {"\n\n", true},
      {"\xEF\xBB\xBF" "600000 浦发银行 前复权\n日期\n", true},
      {"20240105 浦发银行 前复权\n日期\n", false},
      {"600000 浦发银行 前复权\n2024/01/03,1,1,1,1,1,1\n", false},
      {"600000 浦发银行 前复权\n" + std::string(kMaxQuoteLine, 'x') + "\n", false},
  };
  for (const auto& [head, plain] : heads) {
    SCOPED_TRACE(head.substr(0, 60));
    PlainQuotes q;
    EXPECT_EQ(parsePlainQuotes(head + "2024/01/04,1,1,1,1,1,1\n", q), plain);
  }
}

// Random lines of six fields of digits and dots (empty, long, with several
// dots or a dot alone now and then, and now and then a comma more or less): a
// line read with 64 bytes after it (by the wide read, where that takes it) is
// taken, and read to the same values, exactly when the same line at the end
// of the text (read byte by byte) is.
TEST(PlainQuotes, TheWideReadTakesTheLinesTheByteWiseReadTakes) {
  std::mt19937_64 rng(20261219);
  const std::string head = std::string(kPlainHead) + "2024/01/04,1,1,1,1,1,1\n";
  const std::string more = "2024/01/08,1,1,1,1,1,1\n2024/01/09,1,1,1,1,1,1\n2024/01/10,1,1,1,1,1,1\n";
  int taken = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string line = "2024/01/05";
    const std::size_t fields = rng() % 16 == 0 ? 5 + rng() % 3 : 6;
    for (std::size_t f = 0; f < fields; ++f) {
      line += ',';
      const std::size_t length = rng() % 8 == 0 ? rng() % 18 : 1 + rng() % 12;
      for (std::size_t i = 0; i < length; ++i) line += rng() % 7 == 0 ? '.' : static_cast<char>('0' + rng() % 10);
    }
    SCOPED_TRACE(line);
    PlainQuotes wide, narrow;
    const bool plain = parsePlainQuotes(head + line + "\n" + more, wide);
    ASSERT_EQ(parsePlainQuotes(head + line + "\n", narrow), plain);
    if (!plain) continue;
    ++taken;
    ASSERT_EQ(wide.day[1], narrow.day[1]);
    ASSERT_EQ(std::bit_cast<std::uint64_t>(wide.close[1]), std::bit_cast<std::uint64_t>(narrow.close[1]));
    ASSERT_EQ(std::bit_cast<std::uint64_t>(wide.amount[1]), std::bit_cast<std::uint64_t>(narrow.amount[1]));
  }
  EXPECT_GT(taken, 2000);
}

// Numbers of every length the fields may hold, with and without a sign and
// decimals, followed by more lines or by the end of the text: a file is plain
// exactly when every field is a plain decimal of at most 19 digits and an
// integer of at most 2^53, and then each close and amount is the general
// parser's number, bit for bit.
TEST(PlainQuotes, EveryLengthOfNumberReadsAsTheGeneralParserReadsIt) {
  std::uint64_t seed = 12345;
  auto next = [&](std::uint64_t n) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return (seed >> 33) % n;
  };
  auto number = [&] {
    std::string f;
    if (next(8) == 0) f += next(2) ? '-' : '+';
    const std::uint64_t whole = next(19), decimals = next(3) ? next(10) : 99;
    for (std::uint64_t i = 0; i < whole; ++i) f += static_cast<char>('0' + next(10));
    if (decimals != 99) {
      f += '.';
      for (std::uint64_t i = 0; i < decimals; ++i) f += static_cast<char>('0' + next(10));
    }
    return f;
  };
  auto plainNumber = [](std::string_view f) {
    if (!f.empty() && (f.front() == '-' || f.front() == '+')) f.remove_prefix(1);
    std::uint64_t mantissa = 0;
    int digits = 0;
    bool point = false;
    for (char c : f) {
      if (c == '.' && !point) {
        point = true;
        continue;
      }
      if (c < '0' || c > '9') return false;
      if (++digits > 19) return false;
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return digits > 0 && mantissa <= (std::uint64_t{1} << 53);
  };
  for (int round = 0; round < 3000; ++round) {
    std::string fields[6];
    bool plain = true;
    std::string line = "2024/01/05";
    for (auto& f : fields) {
      f = next(2) ? number() : std::to_string(next(100000));
      plain = plain && plainNumber(f);
      line += ',' + f;
    }
    SCOPED_TRACE(line);
    for (const char* after : {"\n2024/01/08,1,1,1,1,1,1\n2024/01/09,1,1,1,1,1,1\n2024/01/10,1,1,1,1,1,1\n",
                              "\n2024/01/08,1,1,1,1,1,1\n", "\n", ""}) {
      PlainQuotes q;
      ASSERT_EQ(parsePlainQuotes(std::string(kPlainHead) + line + after, q), plain);
      if (!plain) continue;
      const auto close = parseQuoteNumber(fields[3]);
      const auto amount = parseQuoteNumber(fields[5]);
      ASSERT_TRUE(close && amount);
      ASSERT_FALSE(q.close.empty());
      EXPECT_EQ(std::bit_cast<std::uint64_t>(q.close[0]), std::bit_cast<std::uint64_t>(*close));
      EXPECT_EQ(std::bit_cast<std::uint64_t>(q.amount[0]), std::bit_cast<std::uint64_t>(*amount));
    }
  }
}

}  // namespace
}  // namespace lv::data
