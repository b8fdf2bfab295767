/*
 * Turns date texts into the eight-digit form and steps through the calendar with them.
 * normalizeDate8 and ymd8toDash only move bytes, while the others parse the text to a Date first,
 * so an impossible date is caught there.
 */
#include "app/funddata/fund_dates.h"


#include "common/date.h"
#include "common/strings.h"

namespace lv::funddata {

std::string normalizeDate8(std::string_view text) {
  std::string_view s = trimSpace(text);
  // Only the fifth byte is tested before bytes 0-3, 5-6 and 8-9 are copied, so the result may
  // still be no real date.
  if (s.size() >= 10 && (s[4] == '-' || s[4] == '/')) {
    std::string out;
    out.reserve(8);
    out.append(s.substr(0, 4)).append(s.substr(5, 2)).append(s.substr(8, 2));
    return out;
  }
  if (s.size() >= 8) {
    // A short form such as 2024-1-5 also has eight bytes and is turned away here at its first
    // dash.
    for (std::size_t i = 0; i < 8; ++i)
      if (s[i] < '0' || s[i] > '9') return {};
    return std::string(s.substr(0, 8));
  }
  return {};
}

int weekdayOf(std::string_view date8) {
  auto d = parseCompactDate(date8);
  // 0 already means Sunday, so failure needs a value outside 0 to 6.
  return d ? weekday(*d) : -1;
}

std::string addDays(std::string_view date8, int n) {
  auto d = parseCompactDate(date8);
  if (!d) return std::string(date8);
  return formatCompact(lv::addDays(*d, n));
}

std::string addMonths(std::string_view date8, int n) {
  auto d = parseCompactDate(date8);
  if (!d) return std::string(date8);
  return formatCompact(lv::addMonths(*d, n));
}

std::string ymd8toDash(std::string_view text) {
  if (text.size() != 8) return std::string(text);
  std::string out;
  out.reserve(10);
  out.append(text.substr(0, 4)).append("-").append(text.substr(4, 2)).append("-").append(text.substr(6, 2));
  return out;
}

std::vector<std::string> weekdayList(std::string_view from, std::string_view to) {
  // Both ends must be real dates: a stored table with a broken last date
  // would otherwise keep the walk from ever reaching its end.
  auto first = parseCompactDate(from);
  auto last = parseCompactDate(to);
  std::vector<std::string> out;
  if (!first || !last) return out;
  for (Date d = *first; d <= *last; d = lv::addDays(d, 1)) {
    int w = weekday(d);
    // 0 is Sunday and 6 is Saturday.
    if (w != 0 && w != 6) out.push_back(formatCompact(d));
  }
  return out;
}

}  // namespace lv::funddata
