#include "core/data/quote_format.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "common/strings.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lv::data {

namespace {

bool isDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }
bool isDateSeparator(char c) { return c == '-' || c == '/'; }
bool isFieldSeparator(char c) { return isQuoteFieldSeparator(c); }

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

// The number of eight ASCII digits loaded little-endian, the first the most
// significant.
[[gnu::always_inline]] inline std::uint64_t eightDigits(std::uint64_t chunk) {
  std::uint64_t v = chunk - 0x3030303030303030;
  v = v * 10 + (v >> 8);
  return (((v & 0x000000FF000000FF) * (100 + (1000000ULL << 32))) +
          (((v >> 16) & 0x000000FF000000FF) * (1 + (10000ULL << 32)))) >>
         32;
}

// Powers of ten that a double holds exactly, and as integers.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                             1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19};
constexpr auto kPow10Int = [] {
  std::array<std::uint64_t, std::size(kPow10)> powers{};
  std::uint64_t power = 1;
  for (auto& p10 : powers) p10 = std::exchange(power, power * 10);
  return powers;
}();

// Adds the run of digits at p to the mantissa as mantissa · 10 + digit for
// each (wrapping as that does), leaving p after them. Where eight bytes are
// there to read, they are taken together: the digits among them up to the
// first byte that is none, in one step.
[[gnu::always_inline]] inline void addDigits(const char*& p, const char* end, std::uint64_t& mantissa) {
  if constexpr (std::endian::native == std::endian::little) {
    while (end - p >= 8) {
      std::uint64_t chunk;
      std::memcpy(&chunk, p, 8);
      // The top bit of each byte that is no digit: its value less '0' is 10
      // or more (bytes never carry into each other here).
      const std::uint64_t x = chunk ^ 0x3030303030303030;
      const std::uint64_t notDigits = (((x & 0x7F7F7F7F7F7F7F7F) + 0x7676767676767676) | x) & 0x8080808080808080;
      if (notDigits == 0) {
        mantissa = mantissa * 100000000 + eightDigits(chunk);
        p += 8;
        continue;
      }
      const int n = std::countr_zero(notDigits) / 8;  // the digits before the first that is none
      if (n > 0) {
        // The n digits moved to the end of the eight, with '0's before them.
        const int shift = 8 * (8 - n);
        mantissa = mantissa * kPow10Int[static_cast<std::size_t>(n)] +
                   eightDigits((chunk << shift) | (0x3030303030303030 >> (64 - shift)));
        p += n;
      }
      return;
    }
  }
  while (p < end && isDigit(*p)) mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p++ - '0');
}

// Reads a plain decimal ([+-]digits[.digits]) from p and leaves p after it.
// True when the value it stores is exact: at most 19 digits whose integer is
// at most 2^53. Both that integer and the power of ten are then doubles without
// error, so one division rounds the decimal correctly, to the same double the
// general parser gives. False means "ask the general parser".
[[gnu::always_inline]] inline bool plainDecimal(const char*& pos, const char* end, double& out) {
  constexpr std::uint64_t kMaxExact = std::uint64_t{1} << 53;
  const char* p = pos;
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
  // Past 19 digits the mantissa may wrap; such a number is refused below.
  std::uint64_t mantissa = 0;
  const char* wholeStart = p;
  addDigits(p, end, mantissa);
  std::size_t digits = static_cast<std::size_t>(p - wholeStart);
  std::size_t decimals = 0;
  if (p < end && *p == '.') {
    const char* fractionStart = ++p;
    addDigits(p, end, mantissa);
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

std::string tdxStockMkt(std::string_view code) {
  if (code.empty()) return "SZ";
  // 92xxxx are the Beijing exchange's new codes; the rest of 9 stays with Shenzhen.
  if (startsWith(code, "92")) return "BJ";
  switch (code.front()) {
    case '6':
      return "SH";
    case '0':
    case '3':
      return "SZ";
    case '4':
    case '8':
      return "BJ";
    default:
      return "SZ";
  }
}

std::string tdxIndexMkt(std::string_view code) {
  if (startsWith(code, "399")) return "SZ";
  if (startsWith(code, "899")) return "BJ";
  return "SH";
}

std::string tdxEtfMkt(std::string_view code) {
  if (!code.empty() && (code.front() == '5' || code.front() == '6')) return "SH";
  return "SZ";
}

std::string tdxCatMkt(std::string_view kind, std::string_view code) {
  if (kind == "index") return tdxIndexMkt(code);
  if (kind == "sector") return "SH";
  if (kind == "etf") return tdxEtfMkt(code);
  return tdxStockMkt(code);
}

std::string tdxQuoteFileName(std::string_view kind, std::string_view code) {
  return tdxCatMkt(kind, code) + "#" + std::string(code) + ".txt";
}

std::string_view quoteFileMarket(std::string_view fileName) {
  for (std::string_view mkt : kQuoteMarkets)
    if (fileName.size() > mkt.size() && startsWith(fileName, mkt) && fileName[mkt.size()] == '#') return mkt;
  return {};
}

std::string tdxTitleLine(std::string_view code, std::string_view name) {
  return std::string(code) + " " + std::string(name.empty() ? code : name) + " 前复权";
}

std::string_view nextQuoteField(std::string_view line, std::size_t& pos) {
  const char* begin = line.data();
  const char* end = begin + line.size();
  const char* p = skipSeparators(begin + std::min(pos, line.size()), end);
  const char* q = fieldEnd(p, end);
  pos = static_cast<std::size_t>(q - begin);
  return std::string_view(p, static_cast<std::size_t>(q - p));
}

std::string normalizeYMD(std::string_view text) {
  const std::string_view t = trimSpace(text);
  if (t.size() == 10) {
    std::string out;
    out.reserve(8);
    out.append(t.substr(0, 4)).append(t.substr(5, 2)).append(t.substr(8, 2));
    return out;
  }
  return std::string(t);
}

bool isAllDigits(std::string_view text) { return std::all_of(text.begin(), text.end(), isDigit); }

bool isYMD(std::string_view text) {
  const std::string n = normalizeYMD(trimSpace(text));
  return n.size() == 8 && isAllDigits(n);
}

std::string tdxFormatDate(std::string_view text) {
  if (text.size() == 8 && isAllDigits(text)) {
    std::string out;
    out.reserve(10);
    out.append(text.substr(0, 4)).append("/").append(text.substr(4, 2)).append("/").append(text.substr(6, 2));
    return out;
  }
  return std::string(text);
}

bool isQuoteDate(std::string_view text, const Date& today) {
  const std::string_view t = trimSpace(text);
  const auto d = parseAnyDate(t);
  return d && *d <= today;
}

bool QuoteDayParser::parse(std::string_view f, std::int32_t& day) {
  auto digits = [&](std::size_t at, std::size_t n, int& out) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (!isDigit(f[i])) return false;
      v = v * 10 + (f[i] - '0');
    }
    out = v;
    return true;
  };
  std::size_t monthLen, dayAt;
  if (f.size() == 10) {
    if (f[4] != f[7] || !isDateSeparator(f[4])) return false;
    monthLen = 7;  // YYYY-MM
    dayAt = 8;
  } else if (f.size() == 8) {
    monthLen = 6;  // YYYYMM
    dayAt = 6;
  } else {
    return false;
  }
  // The year and month are read only when their text differs from the
  // field before.
  if (monthLen != monthLen_ || std::memcmp(f.data(), monthText_, monthLen) != 0) {
    int y, m;
    if (!digits(0, 4, y) || !digits(monthLen - 2, 2, m) || !isRealDate(y, m, 1)) return false;
    std::memcpy(monthText_, f.data(), monthLen);
    monthLen_ = monthLen;
    monthStart_ = static_cast<std::int32_t>(daysFromCivil(Date{y, m, 1}));
    monthDays_ =
        static_cast<int>(daysFromCivil(m == 12 ? Date{y + 1, 1, 1} : Date{y, m + 1, 1}) - monthStart_);
  }
  int d;
  if (!digits(dayAt, 2, d) || d < 1 || d > monthDays_) return false;
  day = monthStart_ + d - 1;
  return true;
}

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

namespace {

// scanLine for the importer's own line: a date of ten digits and separators,
// then six plain decimals after single commas, and nothing after them but a
// separator. Read left to right once; false for any other line (scanLine then
// reads it field by field), with `values` untouched.
[[gnu::always_inline]] inline bool scanCommaLine(std::string_view line, std::string_view& date, double (&values)[6]) {
  const char* p = line.data();
  const char* const end = p + line.size();
  if (line.size() < 12 || p[10] != ',' || !isDateSeparator(p[4]) || !isDateSeparator(p[7])) return false;
  for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!isDigit(p[i])) return false;
  p += 11;
  double read[6];
  for (int f = 0; f < 6; ++f) {
    if (!plainDecimal(p, end, read[f])) return false;
    if (f < 5 && (p == end || *p++ != ',')) return false;
  }
  if (p != end && !isFieldSeparator(*p)) return false;
  date = line.substr(0, 10);
  std::copy(std::begin(read), std::end(read), std::begin(values));
  return true;
}

// The fields of a quote line as parseLine reads them: the trimmed date, and
// the numbers of fields 2 to 7 (0 where a field is missing or no number).
// With kAll false only the open and the amount are read as numbers (the
// others are only passed over), which decides the same about the line.
// False for a line that is not a bar.
template <bool kAll>
bool scanLine(std::string_view line, std::string_view& date, double (&values)[6]) {
  if (scanCommaLine(line, date, values)) return true;
  // One pass over the line: the fields are split and their numbers read
  // together. Only the first seven fields mean anything.
  const char* p = line.data();
  const char* end = p + line.size();
  p = skipSeparators(p, end);
  if (p == end) return false;
  const char* dateStart = p;
  p = fieldEnd(p, end);
  date = trimSpace(std::string_view(dateStart, static_cast<std::size_t>(p - dateStart)));
  if (!validTrimmedDate(date)) return false;

  // Fields 2 to 7. NaN and infinities count as unparsable: they would poison
  // every sum and band computed from the bar.
  int fields = 1;
  for (; fields < 7; ++fields) {
    p = skipSeparators(p, end);
    if (p == end) break;
    if (!kAll && fields != 1 && fields != 6) {
      p = fieldEnd(p, end);
      continue;
    }
    auto v = fieldNumber(p, end);
    if (v) {
      values[fields - 1] = *v;
    } else if (fields == 1) {
      return false;  // the open must be a number: this is what skips header lines
    }
  }
  return fields >= 6;
}

}  // namespace

bool parseLine(std::string_view line, const models::MarketData* previous, models::MarketData& bar) {
  std::string_view date;
  double values[6] = {0, 0, 0, 0, 0, 0};
  if (!scanLine<true>(line, date, values)) return false;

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
  bar.ChangePct = hasPrevious ? quoteChangePct(bar.Close, previousClose) : 0;
  return true;
}

std::optional<double> quoteLineTurnover(std::string_view line) {
  std::string_view date;
  double values[6] = {0, 0, 0, 0, 0, 0};
  if (!scanLine<false>(line, date, values)) return std::nullopt;
  return values[5] / 1e8;
}

double quoteChangePct(double close, double previousClose) {
  if (!(previousClose > 0)) return 0;
  // Two decimals, halves away from zero, in exactly this order of operations:
  // scaling the ratio by 100 twice would round differently on some closes.
  return std::round((close - previousClose) / previousClose * 10000) / 100;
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

namespace {

// Passes over a plain decimal whose value is not wanted, leaving p after it;
// false where plainDecimal would refuse it. No integer of 15 digits reaches
// 2^53, so up to there the digits need not be added up (most of a line's
// time would go on that).
[[gnu::always_inline]] inline bool skipPlainDecimal(const char*& p, const char* end) {
  const char* q = p;
  if (q < end && (*q == '-' || *q == '+')) ++q;
  const char* digitsStart = q;
  while (q < end && isDigit(*q)) ++q;
  std::size_t digits = static_cast<std::size_t>(q - digitsStart);
  if (q < end && *q == '.') {
    const char* fractionStart = ++q;
    while (q < end && isDigit(*q)) ++q;
    digits += static_cast<std::size_t>(q - fractionStart);
  }
  if (digits == 0) return false;
  if (digits > 15) {
    double ignored;
    return plainDecimal(p, end, ignored);
  }
  p = q;
  return true;
}

// A plain data line from p (see PlainQuotes): its day, close and amount, and
// the position just after its seventh field; nullptr when the text at p is
// not one. The caller decides what may follow.
const char* plainDataLine(const char* p, const char* end, QuoteDayParser& days, std::int32_t& day, double& close,
                          double& amount) {
  if (end - p < 11 || p[10] != ',' || (p[4] != '/' && p[4] != '-')) return nullptr;
  if (!days.read(std::string_view(p, 10), day)) return nullptr;
  p += 11;
  auto comma = [&] { return p < end && *p++ == ','; };
  // open, high, low; close; volume; amount
  if (!skipPlainDecimal(p, end) || !comma() || !skipPlainDecimal(p, end) || !comma() ||
      !skipPlainDecimal(p, end) || !comma() || !plainDecimal(p, end, close) || !comma() ||
      !skipPlainDecimal(p, end) || !comma() || !plainDecimal(p, end, amount))
    return nullptr;
  return p;
}

#if defined(__SSE2__)
// Bit i for byte i of the 64 compared.
[[gnu::always_inline]] inline std::uint64_t bits64(__m128i a, __m128i b, __m128i c, __m128i d) {
  auto half = [](__m128i lo, __m128i hi) {
    return static_cast<std::uint32_t>(_mm_movemask_epi8(lo)) | (static_cast<std::uint32_t>(_mm_movemask_epi8(hi)) << 16);
  };
  const std::uint32_t low = half(a, b), high = half(c, d);
  return low | (static_cast<std::uint64_t>(high) << 32);
}

// The number of the n (at most 8) digits that end just before `to`, with at
// least 8 bytes before `to` to read.
[[gnu::always_inline]] inline std::uint64_t digitsBefore(const char* to, int n) {
  std::uint64_t chunk;
  std::memcpy(&chunk, to - 8, 8);
  // The bytes before the digits count as leading zeros.
  const std::uint64_t before = n == 8 ? 0 : (std::uint64_t{1} << (8 * (8 - n))) - 1;
  return eightDigits((chunk & ~before) | (0x3030303030303030 & before));
}

// The number of the n (at most 16) digits before `to`, with at least 16
// bytes before it to read.
[[gnu::always_inline]] inline std::uint64_t runBefore(const char* to, int n) {
  if (n == 0) return 0;
  if (n <= 8) return digitsBefore(to, n);
  return digitsBefore(to - 8, n - 8) * 100000000 + digitsBefore(to, 8);
}

// plainDataLine for the usual line, 64 bytes at a time: the line's commas,
// dots, digits and end are found for all its bytes at once instead of one
// byte after another. It takes only a line that ends within the 64 bytes
// at p, whose six numbers are unsigned, of 1 to 15 bytes and at most one
// dot; those plainDataLine reads to the same day, close and amount. Any
// other line (and one too near the end of the text) gives nullptr, and is
// left to plainDataLine.
const char* plainDataLineWide(const char* p, const char* end, QuoteDayParser& days, std::int32_t& day, double& close,
                              double& amount) {
  if (end - p < 64) return nullptr;
  const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  const __m128i b2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
  const __m128i b3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
  const __m128i lf = _mm_set1_epi8('\n');
  const std::uint64_t lineFeeds =
      bits64(_mm_cmpeq_epi8(b0, lf), _mm_cmpeq_epi8(b1, lf), _mm_cmpeq_epi8(b2, lf), _mm_cmpeq_epi8(b3, lf));
  if (lineFeeds == 0) return nullptr;
  const int e = std::countr_zero(lineFeeds);  // the line's end
  // Past the date and its comma, up to the end.
  const std::uint64_t numbers = ((std::uint64_t{1} << e) - 1) & ~((std::uint64_t{1} << 11) - 1);
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i period = _mm_set1_epi8('.');
  const std::uint64_t commas = bits64(_mm_cmpeq_epi8(b0, comma), _mm_cmpeq_epi8(b1, comma), _mm_cmpeq_epi8(b2, comma),
                                      _mm_cmpeq_epi8(b3, comma));
  const std::uint64_t dots = bits64(_mm_cmpeq_epi8(b0, period), _mm_cmpeq_epi8(b1, period),
                                    _mm_cmpeq_epi8(b2, period), _mm_cmpeq_epi8(b3, period)) &
                             numbers;
  const __m128i zero = _mm_set1_epi8('0');
  const __m128i nine = _mm_set1_epi8(9);
  auto digit = [&](__m128i v) {
    const __m128i d = _mm_sub_epi8(v, zero);
    return _mm_cmpeq_epi8(_mm_min_epu8(d, nine), d);
  };
  const std::uint64_t digits = bits64(digit(b0), digit(b1), digit(b2), digit(b3));
  // Nothing but digits, dots and commas, and the comma after the date.
  bool bad = ((commas | dots | digits) & numbers) != numbers || ((commas >> 10) & 1) == 0;
  // The ends of the six fields (open, high, low, close, volume, amount): the
  // five commas after the date's and the line's end. A missing comma counts
  // as 64, past the end.
  std::uint64_t rest = commas & numbers;
  auto nextComma = [&rest] {
    const int at = std::countr_zero(rest);
    rest &= rest - 1;
    return at;
  };
  const int s1 = nextComma(), s2 = nextComma(), s3 = nextComma(), s4 = nextComma(), s5 = nextComma();
  if (bad || rest != 0 || s5 >= e) return nullptr;
  // The dots of the field after the comma at `from`, up to `to`.
  auto dotsOf = [dots](int from, int to) { return dots & ((std::uint64_t{1} << to) - (std::uint64_t{2} << from)); };
  // Each field of 1 to 15 bytes, at most one of them a dot, and not a dot
  // alone; for all six fields at once. The fields' bytes are digits and
  // dots; adding each field's first bit to its digits carries up to the
  // field's first byte that is no digit, so a dot that is not such a first
  // stop has another dot before it in its field.
  const std::uint64_t ends = (commas & numbers) | (std::uint64_t{1} << 10) | (std::uint64_t{1} << e);
  const std::uint64_t inFields = numbers & ~commas;
  const std::uint64_t fieldDigits = inFields & ~dots;
  const std::uint64_t firstStops = (fieldDigits + (inFields & ~(inFields << 1))) & ~fieldDigits;
  const int longest = (s1 - 11) | (s2 - s1 - 1) | (s3 - s2 - 1) | (s4 - s3 - 1) | (s5 - s4 - 1) | (e - s5 - 1);
  if ((dots & ~firstStops) != 0 || (ends & (ends << 1)) != 0 || (dots & (ends << 1) & (ends >> 1)) != 0 ||
      (longest & ~15) != 0)
    return nullptr;
  if (p[4] != '/' && p[4] != '-') return nullptr;
  if (!days.read(std::string_view(p, 10), day)) return nullptr;
  // The field after the comma at `from` up to `to`. A run of more than 8
  // digits ends past byte 19, so there are 16 bytes before it.
  auto number = [&](int from, int to) __attribute__((always_inline)) {
    const std::uint64_t dot = dotsOf(from, to);
    if (!dot) return static_cast<double>(runBefore(p + to, to - from - 1));
    const int at = std::countr_zero(dot);
    const int decimals = to - at - 1;
    const std::uint64_t mantissa = runBefore(p + at, at - from - 1) * kPow10Int[decimals] + runBefore(p + to, decimals);
    // As plainDecimal: the integer of all the digits over the power of ten.
    double v = static_cast<double>(mantissa);
    if (decimals) v /= kPow10[decimals];
    return v;
  };
  close = number(s3, s4);
  amount = number(s5, e);
  return p + e;
}
#endif

// plainDataLine, by plainDataLineWide where that takes the line.
const char* plainDataLineAny(const char* p, const char* end, QuoteDayParser& days, std::int32_t& day, double& close,
                             double& amount) {
#if defined(__SSE2__)
  if (const char* q = plainDataLineWide(p, end, days, day, close, amount)) return q;
#endif
  return plainDataLine(p, end, days, day, close, amount);
}

}  // namespace

bool parsePlainQuotes(std::string_view text, PlainQuotes& out) {
  out.day.clear();
  out.close.clear();
  out.amount.clear();
  // A data line is rarely shorter than 40 bytes.
  const std::size_t guess = text.size() / 40 + 1;
  out.day.reserve(guess);
  out.close.reserve(guess);
  out.amount.reserve(guess);
  QuoteDayParser days;
  const char* p = text.data();
  const char* const end = p + text.size();
  std::int32_t day;
  double close, amount;
  auto keep = [&]() __attribute__((always_inline)) {
    out.day.push_back(day);
    out.close.push_back(close);
    out.amount.push_back(amount);
  };
  for (std::size_t index = 0; p < end; ++index) {
    // The importer's own lines end right after the seventh field.
    if (index >= 2) {
      if (const char* q = plainDataLineAny(p, end, days, day, close, amount); q && (q == end || *q == '\n')) {
        keep();
        p = q == end ? q : q + 1;
        continue;
      }
    }
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const char* eol = nl ? nl : end;
    if (static_cast<std::size_t>(eol - p) >= kMaxQuoteLine) return false;
    const std::string_view line = trimSpace(std::string_view(p, static_cast<std::size_t>(eol - p)));
    p = nl ? nl + 1 : end;
    if (line.empty()) continue;
    if (index < 2) {
      std::size_t at = 0;
      if (isValidDate(nextQuoteField(line, at))) return false;
      continue;
    }
    const char* lineEnd = line.data() + line.size();
    if (plainDataLine(line.data(), lineEnd, days, day, close, amount) != lineEnd) return false;
    keep();
  }
  return true;
}

}  // namespace lv::data
