#include "core/data/quote_line.h"

#include <cmath>
#include <cstdint>

#include "common/strings.h"

namespace lv::data {

namespace {

bool isDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }
bool isDateSeparator(char c) { return c == '-' || c == '/'; }
bool isFieldSeparator(char c) { return c == ',' || c == '\t' || c == ' '; }

bool allDigits(std::string_view s) {
  for (char c : s)
    if (!isDigit(c)) return false;
  return true;
}

bool validTrimmedDate(std::string_view t) {
  if (t.size() == 10) return allDigits(t.substr(0, 4)) && isDateSeparator(t[4]) && isDateSeparator(t[7]);
  if (t.size() == 8) return allDigits(t);
  return false;
}

// Writes YYYY-MM-DD into out without going through a temporary, so a bar's
// date stays in the string's own small buffer.
void assignDate(std::string_view t, std::string& out) {
  char d[10];
  if (t.size() == 10) {
    d[0] = t[0], d[1] = t[1], d[2] = t[2], d[3] = t[3], d[4] = '-';
    d[5] = t[5], d[6] = t[6], d[7] = '-', d[8] = t[8], d[9] = t[9];
  } else if (t.size() == 8) {
    d[0] = t[0], d[1] = t[1], d[2] = t[2], d[3] = t[3], d[4] = '-';
    d[5] = t[4], d[6] = t[5], d[7] = '-', d[8] = t[6], d[9] = t[7];
  } else {
    out.assign(t);
    return;
  }
  out.assign(d, sizeof d);
}

// Reads a plain decimal ([+-]digits[.digits]) from p and leaves p after it.
// True when the value it stores is exact: at most 19 digits whose integer is
// at most 2^53. Both that integer and the power of ten are then doubles without
// error, so one division rounds the decimal correctly, to the same double the
// general parser gives. False means "ask the general parser".
bool plainDecimal(const char*& pos, const char* end, double& out) {
  // Powers of ten that a double holds exactly.
  static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                                      1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19};
  constexpr std::uint64_t kMaxExact = std::uint64_t{1} << 53;
  const char* p = pos;
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
  // Past 19 digits the mantissa may wrap; such a number is refused below.
  std::uint64_t mantissa = 0;
  const char* wholeStart = p;
  while (p < end && isDigit(*p)) mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p++ - '0');
  std::size_t digits = static_cast<std::size_t>(p - wholeStart);
  std::size_t decimals = 0;
  if (p < end && *p == '.') {
    const char* fractionStart = ++p;
    while (p < end && isDigit(*p)) mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p++ - '0');
    decimals = static_cast<std::size_t>(p - fractionStart);
    digits += decimals;
  }
  pos = p;
  if (digits == 0 || digits > 19 || mantissa > kMaxExact) return false;
  double v = static_cast<double>(mantissa);
  if (decimals) v /= kPow10[decimals];
  out = negative ? -v : v;
  return true;
}

const char* skipSeparators(const char* p, const char* end) {
  while (p < end && isFieldSeparator(*p)) ++p;
  return p;
}

const char* fieldEnd(const char* p, const char* end) {
  while (p < end && !isFieldSeparator(*p)) ++p;
  return p;
}

// The number of the field starting at p, leaving p at the field's end. The
// field is read once for the usual plain decimal; anything else (exponents,
// long mantissas, stray characters) goes to the general parser.
std::optional<double> fieldNumber(const char*& p, const char* end) {
  const char* start = p;
  double v;
  if (plainDecimal(p, end, v) && (p == end || isFieldSeparator(*p))) return v;
  p = fieldEnd(p, end);
  return parseFiniteDouble(std::string_view(start, static_cast<std::size_t>(p - start)));
}

}  // namespace

std::optional<double> parseQuoteNumber(std::string_view s) {
  const char* p = s.data();
  const char* end = p + s.size();
  double v;
  if (plainDecimal(p, end, v) && p == end) return v;
  return parseFiniteDouble(s);
}

bool isValidDate(std::string_view s) { return validTrimmedDate(trimSpace(s)); }

std::string parseDate(std::string_view s) {
  std::string out;
  assignDate(trimSpace(s), out);
  return out;
}

bool parseLine(std::string_view line, const models::MarketData* previous, models::MarketData& bar) {
  // One pass over the line: the fields are split and their numbers read
  // together. Only the first seven fields mean anything.
  const char* p = line.data();
  const char* end = p + line.size();
  p = skipSeparators(p, end);
  if (p == end) return false;
  const char* dateStart = p;
  p = fieldEnd(p, end);
  std::string_view date = trimSpace(std::string_view(dateStart, static_cast<std::size_t>(p - dateStart)));
  if (!validTrimmedDate(date)) return false;

  // Fields 2 to 7. NaN and infinities count as unparsable: they would poison
  // every sum and band computed from the bar.
  double values[6] = {0, 0, 0, 0, 0, 0};
  int fields = 1;
  for (; fields < 7; ++fields) {
    p = skipSeparators(p, end);
    if (p == end) break;
    auto v = fieldNumber(p, end);
    if (v) {
      values[fields - 1] = *v;
    } else if (fields == 1) {
      return false;  // the open must be a number: this is what skips header lines
    }
  }
  if (fields < 6) return false;

  // Read before writing: a caller may pass the same bar as both.
  const bool hasPrevious = previous != nullptr;
  const double previousClose = hasPrevious ? previous->Close : 0;

  assignDate(date, bar.Date);
  bar.Open = values[0];
  bar.High = values[1];
  bar.Low = values[2];
  bar.Close = values[3];
  bar.Volume = values[4];
  bar.Turnover = values[5] / 1e8;  // 0 without a seventh field
  bar.ChangePct = 0;
  if (hasPrevious && previousClose > 0) {
    // Two decimals, halves away from zero, in exactly this order of operations:
    // scaling the ratio by 100 twice would round differently on some closes.
    bar.ChangePct = std::round((bar.Close - previousClose) / previousClose * 10000) / 100;
  }
  return true;
}

std::optional<double> quoteLineAmount(std::string_view line) {
  const char* p = line.data();
  const char* end = p + line.size();
  for (int field = 1; field < 7; ++field) {
    p = skipSeparators(p, end);
    if (p == end) return std::nullopt;
    p = fieldEnd(p, end);
  }
  p = skipSeparators(p, end);
  if (p == end) return std::nullopt;
  return fieldNumber(p, end);
}

}  // namespace lv::data
