// The quote files under hqdata: one format for the importers that write them,
// the reader and the generators that read them, and the tools that make them.
// Where each file lies is quote_layout.h's; its name, <MKT>#<code>.txt, is
// given here with the market rule.
//
// One record per line, every line ended by a line feed. Line 1 is the title
// "<code> <name> 前复权", line 2 the column header; data lines follow in
// ascending date (and time) order. The importers join fields with commas and
// write dates as YYYY/MM/DD; the reader also takes tabs and blanks between
// fields and dates as YYYY-MM-DD or YYYYMMDD, since files exported by hand
// come in those forms. The header lines fail the date test and drop out on
// their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/date.h"
#include "core/models/models.h"

namespace lv::data {

inline constexpr std::string_view kDailyHeader = "日期,开盘,最高,最低,收盘,成交量,成交额";
inline constexpr std::string_view kFiveMinHeader = "日期,时间,开盘,最高,最低,收盘,成交量,成交额";

// The market prefixes a quote file name may carry, in name order.
inline constexpr std::string_view kQuoteMarkets[] = {"BJ", "SH", "SZ"};

// Market prefix of a code: "SH", "SZ" or "BJ".
//  index:  399… SZ, 899… BJ, else SH
//  etf:    first character 5 or 6 SH, else SZ
//  stock:  6 SH; 0 or 3 SZ; 4, 8 and 92… BJ; anything else SZ
// tdxCatMkt picks the rule by kind: "index", "etf", "sector" (always SH), and
// the stock rule for any other kind.
std::string tdxStockMkt(std::string_view code);
std::string tdxIndexMkt(std::string_view code);
std::string tdxEtfMkt(std::string_view code);
std::string tdxCatMkt(std::string_view kind, std::string_view code);

// "<MKT>#<code>.txt" with the market of tdxCatMkt(kind, code).
std::string tdxQuoteFileName(std::string_view kind, std::string_view code);
// The market of a file name that starts with "<MKT>#", else "".
std::string_view quoteFileMarket(std::string_view fileName);

// "<code> <name> 前复权"; the code stands in for an empty name.
std::string tdxTitleLine(std::string_view code, std::string_view name);

// The characters that part the fields of a data line.
inline bool isQuoteFieldSeparator(char c) { return c == ',' || c == '\t' || c == ' '; }
// The field that starts at or after pos (separators skipped), leaving pos at
// its end; empty when the line has no further field.
std::string_view nextQuoteField(std::string_view line, std::size_t& pos);

// ---- the three date forms: YYYYMMDD, YYYY/MM/DD and YYYY-MM-DD ----

// Trimmed text; a ten-character text (YYYY-MM-DD, YYYY/MM/DD or any one-character
// separators) becomes YYYYMMDD, anything else stays as trimmed.
std::string normalizeYMD(std::string_view text);
// Every character an ASCII digit (true for ""); callers test the length.
bool isAllDigits(std::string_view text);
// normalizeYMD gives eight digits.
bool isYMD(std::string_view text);
// YYYYMMDD → YYYY/MM/DD, the form the importers write; any other text unchanged.
std::string tdxFormatDate(std::string_view text);
// A bar date a quote file may hold: YYYYMMDD, YYYY/MM/DD or YYYY-MM-DD
// (blanks around it aside) naming a real calendar day no later than today.
// One bar dated 99991231 would hold every later day back for good, since
// files only take rows after their last date.
bool isQuoteDate(std::string_view text, const Date& today);

// A date field of a real calendar day as a day number (days since
// 1970-01-01): YYYY-MM-DD or YYYY/MM/DD with one separator used twice, or
// YYYYMMDD. A file's lines mostly stay within one month, so the text of the
// year and month, the month's first day and its length are kept from the
// call before; one parser serves one file.
class QuoteDayParser {
 public:
  std::optional<std::int32_t> operator()(std::string_view field) {
    std::int32_t day;
    if (read(field, day)) return day;
    return std::nullopt;
  }

  // The same, into `day`; false for no date (`day` then means nothing).
  // For the loops over every line: an optional returned through memory is
  // written in two parts and read back whole, which the processor cannot
  // forward.
  bool read(std::string_view field, std::int32_t& day) {
    // Inline, the usual case: a ten-character date in the month of the call
    // before, whose separator is known to be one.
    if (field.size() == 10 && monthLen_ == 7 && std::memcmp(field.data(), monthText_, 7) == 0 &&
        field[7] == field[4]) {
      const unsigned tens = static_cast<unsigned char>(field[8]) - '0';
      const unsigned ones = static_cast<unsigned char>(field[9]) - '0';
      const int d = static_cast<int>(tens * 10 + ones);
      day = monthStart_ + d - 1;
      return tens < 10 && ones < 10 && d >= 1 && d <= monthDays_;
    }
    return parse(field, day);
  }

 private:
  bool parse(std::string_view field, std::int32_t& day);

  char monthText_[7] = {};
  std::size_t monthLen_ = 0;  // 7 (YYYY-MM), 6 (YYYYMM), 0 before the first month
  int monthDays_ = 0;
  std::int32_t monthStart_ = 0;
};

// Longest line a quote file may hold, line feed included; a longer one ends
// the read with an error instead of being cut.
inline constexpr std::size_t kMaxQuoteLine = 1 << 20;

// A finite number, or nullopt: the result of parseFiniteDouble, reached
// without the general parser for the plain decimals that fill quote files.
std::optional<double> parseQuoteNumber(std::string_view s);

// YYYY-MM-DD or YYYY/MM/DD (separators may differ) with four leading digits,
// or eight digits; surrounding white space is ignored. Month and day are not
// checked, so "2024/ab/cd" passes.
bool isValidDate(std::string_view s);

// A valid date as YYYY-MM-DD; any other text comes back trimmed but unchanged.
std::string parseDate(std::string_view s);

// Parses one trimmed line into bar's Date, prices, Volume, Turnover and
// ChangePct; Code and Name are left alone. Fields are split at runs of commas,
// tabs and blanks. previous is the last accepted bar of the file, or null for
// the first. Returns false, leaving bar untouched, for a line that is not a bar:
// fewer than six fields, a bad date or a first price that is not a finite number.
bool parseLine(std::string_view line, const models::MarketData* previous, models::MarketData& bar);
// The Turnover parseLine gives a line, when it takes the line for a bar;
// cheaper, since the other numbers are not read.
std::optional<double> quoteLineTurnover(std::string_view line);
// The ChangePct parseLine gives a bar closing at `close` after a bar that
// closed at `previousClose`.
double quoteChangePct(double close, double previousClose);

// The seventh field of a trimmed line, the amount in yuan, split as parseLine
// splits; nullopt when the line has no seventh field or it is not a finite
// number. Unlike parseLine it does not look at the other fields.
std::optional<double> quoteLineAmount(std::string_view line);

// ---- the importers' own form, parsed once for every reader ----

// The data lines of a quote file in the form the importers write. The steps
// of a full computation that read the stock files each read a line by a rule
// of their own (the reader's separators, the index distortion's dates, the
// chip distribution's comma fields and its two skipped lines), and on a line
// of this form all of those rules come to the same date, close and amount:
// so one parse of such a file can stand for every one of them.
//
// A file is plain when
//  - neither of its first two lines starts with a date (isValidDate fails on
//    the first field, or the line is empty), as the title and the header;
//  - every later line, trimmed of white space, is empty or a data line:
//    YYYY/MM/DD or YYYY-MM-DD naming a real day, then six plain decimals
//    ([+-]digits[.digits], at most 19 digits and an integer of at most 2^53:
//    the numbers every rule reads alike), parted by single commas only;
//  - no line reaches kMaxQuoteLine (the reader's limit).
// Anything else is not plain, and each step reads that file its own way.
struct PlainQuotes {
  std::vector<std::int32_t> day;  // days since 1970-01-01, in file order
  std::vector<double> close;      // the fifth field
  std::vector<double> amount;     // the seventh, in yuan
  std::size_t size() const { return day.size(); }
};
// The data lines of a plain file into `out` (emptied first; its buffers are
// kept, so one scratch record can serve many files); false when the text is
// not plain.
bool parsePlainQuotes(std::string_view text, PlainQuotes& out);
// The largest text buffer a scratch record for many quote files keeps from
// one file to the next: a file far larger than a quote file (a stray copy,
// say) does not keep its buffers for the rest of the folder.
inline constexpr std::size_t kMaxKeptQuoteBuffer = 4 << 20;

}  // namespace lv::data
