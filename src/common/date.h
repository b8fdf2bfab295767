// Civil dates without time zones, and the one clock every "today" comes from.
#pragma once

#include <compare>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace lv {

struct Date {
  int year = 1970;
  int month = 1;
  int day = 1;
  auto operator<=>(const Date&) const = default;
};

bool isRealDate(int year, int month, int day);

// Parsers check the layout and that the day exists in the calendar.
std::optional<Date> parseIsoDate(std::string_view s);      // YYYY-MM-DD
std::optional<Date> parseSlashDate(std::string_view s);    // YYYY/MM/DD
std::optional<Date> parseCompactDate(std::string_view s);  // YYYYMMDD
// Any of the three layouts above.
std::optional<Date> parseAnyDate(std::string_view s);

std::string formatIso(const Date& d);      // YYYY-MM-DD
std::string formatSlash(const Date& d);    // YYYY/MM/DD
std::string formatCompact(const Date& d);  // YYYYMMDD

// Days since 1970-01-01 and back (proleptic Gregorian).
std::int64_t daysFromCivil(const Date& d);
Date civilFromDays(std::int64_t days);

// Dates as numbers that order as their texts do: the eight characters of a
// YYYYMMDD text, or of a YYYY-MM-DD text around its dashes, the first the
// most significant byte. Whatever characters stand in the places (quote lines
// may carry dates that are no real day), two texts compare as their keys.
std::uint64_t dateKey(std::string_view yyyymmdd);  // a shorter text is padded with zero bytes
std::uint64_t isoDateKey(std::string_view yyyyMmDd);
std::string dateKeyText(std::uint64_t key);     // YYYYMMDD
std::string isoDateKeyText(std::uint64_t key);  // YYYY-MM-DD
// The key of a day (days since 1970-01-01) of a year from 0 to 9999.
// Successive calls mostly stay in one month, which is kept from the last.
class DayKeys {
 public:
  std::uint64_t operator()(std::int64_t days);

 private:
  std::int64_t first_ = 1, end_ = 0;  // the kept month's days [first_, end_)
  std::uint64_t firstKey_ = 0;
};

Date addDays(const Date& d, std::int64_t n);
// Month and year steps keep the day of the month; a day that does not exist
// rolls into the next month (29 Feb minus one year is 1 Mar).
Date addMonths(const Date& d, int months);
Date addYears(const Date& d, int years);
// 0 = Sunday … 6 = Saturday.
int weekday(const Date& d);

struct LocalTime {
  Date date;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;  // only the few records that need it read it
};

std::string formatDateTime(const LocalTime& t);  // YYYY-MM-DD HH:MM:SS

// Every "now" and "today" of the program comes from a Clock so that date rules
// can be tested. The system clock reads local time.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime now() const = 0;
  Date today() const { return now().date; }
};

class SystemClock final : public Clock {
 public:
  LocalTime now() const override;
};

// A clock that stands still until it is set again; for tests and tools.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(LocalTime t) : t_(t) {}
  LocalTime now() const override {
    std::lock_guard lock(mu_);
    return t_;
  }
  void set(LocalTime t) {
    std::lock_guard lock(mu_);
    t_ = t;
  }

 private:
  mutable std::mutex mu_;
  LocalTime t_;
};

const Clock& systemClock();

}  // namespace lv
