/*
 * Converts calendar dates to and from text, day counts and 64-bit keys, and reads the local clock.
 * The parsers test length and layout, collect digits, then let isRealDate decide, while the
 * formatters print whatever fields they are given. Day, month and year steps and weekdays go
 * through daysFromCivil, and the steps come back through civilFromDays, so the leap-year
 * arithmetic of both must agree. DayKeys remembers a month between calls, so one object needs
 * outside locking if threads share it.
 */
#include "common/date.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace lv {

static bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

static int daysInMonth(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && isLeap(y)) return 29;
  return days[m - 1];
}

bool isRealDate(int year, int month, int day) {
  // The month is tested before daysInMonth runs, because that function indexes its table with
  // month - 1 unchecked.
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= daysInMonth(year, month);
}

// Does no bounds check: callers must have tested the length of s first. On a non-digit, out keeps
// its old value.
static bool digitsAt(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

static std::optional<Date> parseSeparated(std::string_view s, char sep) {
  if (s.size() != 10 || s[4] != sep || s[7] != sep) return std::nullopt;
  Date d;
  if (!digitsAt(s, 0, 4, d.year) || !digitsAt(s, 5, 2, d.month) || !digitsAt(s, 8, 2, d.day)) return std::nullopt;
  if (!isRealDate(d.year, d.month, d.day)) return std::nullopt;
  return d;
}

std::optional<Date> parseIsoDate(std::string_view s) { return parseSeparated(s, '-'); }
std::optional<Date> parseSlashDate(std::string_view s) { return parseSeparated(s, '/'); }

std::optional<Date> parseCompactDate(std::string_view s) {
  if (s.size() != 8) return std::nullopt;
  Date d;
  if (!digitsAt(s, 0, 4, d.year) || !digitsAt(s, 4, 2, d.month) || !digitsAt(s, 6, 2, d.day)) return std::nullopt;
  if (!isRealDate(d.year, d.month, d.day)) return std::nullopt;
  return d;
}

// The layouts exclude one another by length or separator, so the order of the attempts doesn't
// change the result.
std::optional<Date> parseAnyDate(std::string_view s) {
  if (auto d = parseIsoDate(s)) return d;
  if (auto d = parseSlashDate(s)) return d;
  return parseCompactDate(s);
}

namespace {

// YYYY, MM and DD with `sep` between them (none for 0), as "%04d%c%02d%c%02d"
// prints them into 16 bytes: digit by digit for the dates there are (a run
// formats millions of them), by printf for anything else.
std::string formatDate(const Date& d, char sep) {
  // These ranges only make sure that the fields fit in four, two and two digits. Month 0 or day 45
  // still passes and is printed as it stands.
  if (d.year >= 0 && d.year <= 9999 && d.month >= 0 && d.month <= 99 && d.day >= 0 && d.day <= 99) {
    char buf[10];
    std::size_t n = 0;
    buf[n++] = static_cast<char>('0' + d.year / 1000);
    buf[n++] = static_cast<char>('0' + d.year / 100 % 10);
    buf[n++] = static_cast<char>('0' + d.year / 10 % 10);
    buf[n++] = static_cast<char>('0' + d.year % 10);
    if (sep) buf[n++] = sep;
    buf[n++] = static_cast<char>('0' + d.month / 10);
    buf[n++] = static_cast<char>('0' + d.month % 10);
    if (sep) buf[n++] = sep;
    buf[n++] = static_cast<char>('0' + d.day / 10);
    buf[n++] = static_cast<char>('0' + d.day % 10);
    return std::string(buf, n);
  }
  // snprintf keeps at most 15 characters: year 2147483647 with month and day 99 loses its last
  // digit when a separator is used.
  char buf[16];
  if (sep) std::snprintf(buf, sizeof buf, "%04d%c%02d%c%02d", d.year, sep, d.month, sep, d.day);
  else std::snprintf(buf, sizeof buf, "%04d%02d%02d", d.year, d.month, d.day);
  return buf;
}

}  // namespace

std::string formatIso(const Date& d) { return formatDate(d, '-'); }
std::string formatSlash(const Date& d) { return formatDate(d, '/'); }
std::string formatCompact(const Date& d) { return formatDate(d, 0); }

std::uint64_t dateKey(std::string_view yyyymmdd) {
  std::uint64_t key = 0;
  for (std::size_t i = 0; i < 8; ++i)
    key = key << 8 | (i < yyyymmdd.size() ? static_cast<unsigned char>(yyyymmdd[i]) : 0);
  return key;
}

std::uint64_t isoDateKey(std::string_view s) {
  std::uint64_t key = 0;
  // Positions 4 and 7 are skipped without being checked, so "2024-01-05" gets the same key as
  // "20240105" does from dateKey.
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) key = key << 8 | (i < s.size() ? static_cast<unsigned char>(s[i]) : 0);
  return key;
}

std::string dateKeyText(std::uint64_t key) {
  std::string text(8, '\0');
  // The lowest byte is the last character, so the text is filled from its end.
  for (int i = 7; i >= 0; --i, key >>= 8) text[static_cast<std::size_t>(i)] = static_cast<char>(key & 0xff);
  return text;
}

std::string isoDateKeyText(std::uint64_t key) {
  const std::string c = dateKeyText(key);
  std::string text(10, '-');
  for (std::size_t i = 0; i < 4; ++i) text[i] = c[i];
  text[5] = c[4], text[6] = c[5], text[8] = c[6], text[9] = c[7];
  return text;
}

std::uint64_t DayKeys::operator()(std::int64_t days) {
  // The initial range [1, 0) holds no day, so the first call fills the kept month.
  if (days < first_ || days >= end_) {
    const Date d = civilFromDays(days);
    first_ = days - (d.day - 1);
    end_ = daysFromCivil(d.month == 12 ? Date{d.year + 1, 1, 1} : Date{d.year, d.month + 1, 1});
    firstKey_ = dateKey(formatCompact(Date{d.year, d.month, 1}));
  }
  // Days 1 to 31 of the month: only the last two characters change.
  const int day = static_cast<int>(days - first_) + 1;
  // Replaces the "01" at the end of firstKey_ with the day's two digits: day 17 gives the low
  // bytes 0x31 and 0x37.
  return (firstKey_ & ~std::uint64_t{0xffff}) | static_cast<std::uint64_t>('0' + day / 10) << 8 |
         static_cast<std::uint64_t>('0' + day % 10);
}

// Howard Hinnant's civil-day algorithms.
std::int64_t daysFromCivil(const Date& date) {
  std::int64_t y = date.year;
  const unsigned m = static_cast<unsigned>(date.month);
  const unsigned d = static_cast<unsigned>(date.day);
  // January and February count as the end of the year before, which puts the leap day last in the
  // shifted year. 1970-01-01 becomes year 1969, day 306 counted from 1 March.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down: year -1
  // gives era -1 and yoe 399, never a negative yoe.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Months counted from March repeat their lengths every 153 days, so the formula needs no table:
  // March starts at 0, April at 31, May at 61.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

Date civilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. On the last day of an era, 146096 - 100 + 4 -
  // 1 = 145999 gives year 399; without the final term it would give 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // Undoes the shift in daysFromCivil: January and February belong to the next calendar year.
  return Date{static_cast<int>(y + (m <= 2)), static_cast<int>(m), static_cast<int>(d)};
}

Date addDays(const Date& d, std::int64_t n) { return civilFromDays(daysFromCivil(d) + n); }

Date addMonths(const Date& d, int months) {
  // Counts months from year 0 with January as 0: 2024-01-15 minus 13 months is 24275, which splits
  // into year 2022 and month index 11, December.
  int total = d.year * 12 + (d.month - 1) + months;
  int y = total / 12;
  int m = total % 12;
  // A total below zero leaves a negative remainder; borrowing a year brings the index back to 0 to
  // 11.
  if (m < 0) {
    m += 12;
    y -= 1;
  }
  // Day 1 of the target month plus (day - 1) lets an absent day roll over.
  return addDays(Date{y, m + 1, 1}, d.day - 1);
}

Date addYears(const Date& d, int years) { return addMonths(d, years * 12); }

int weekday(const Date& d) {
  std::int64_t z = daysFromCivil(d);
  // 1970-01-01 was a Thursday (4).
  std::int64_t w = (z + 4) % 7;
  // Days before 1970 can leave a negative remainder: z = -5 gives -1, which becomes 6, Saturday.
  if (w < 0) w += 7;
  return static_cast<int>(w);
}

std::string formatDateTime(const LocalTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s %02d:%02d:%02d", formatIso(t.date).c_str(), t.hour, t.minute, t.second);
  return buf;
}

LocalTime SystemClock::now() const {
  // Seconds and milliseconds both come from this one reading, so they describe the same instant.
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&seconds, &tm);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  // tm_year counts from 1900 and tm_mon from 0. Before 1970 the millisecond remainder can be
  // negative, so it is moved into 0 to 999.
  return LocalTime{Date{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday}, tm.tm_hour, tm.tm_min, tm.tm_sec,
                   static_cast<int>(ms < 0 ? ms + 1000 : ms)};
}

const Clock& systemClock() {
  static const SystemClock clock;
  return clock;
}

}  // namespace lv
