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
