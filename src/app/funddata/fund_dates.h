// Dates of the fund-data tables: eight-digit YYYYMMDD texts throughout.
// These work on the texts as stored; the calendar itself is common/date.h.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lv::funddata {

// Trimmed; "YYYY-MM-DD…" or "YYYY/MM/DD…" (ten bytes or more, the fifth a
// separator; the rest is not checked) becomes YYYYMMDD, so do eight leading
// digits; anything else gives "".
std::string normalizeDate8(std::string_view text);

// 0 (Sunday) to 6 (Saturday) of a valid YYYYMMDD date, else -1.
int weekdayOf(std::string_view date8);

// n days or n months later (earlier for negative n). An invalid date comes
// back unchanged. Months keep the day of the month and let a day the month
// lacks run into the next one: 20240131 plus one month is 20240302.
std::string addDays(std::string_view date8, int n);
std::string addMonths(std::string_view date8, int n);

// An eight-byte text as YYYY-MM-DD; any other text unchanged.
std::string ymd8toDash(std::string_view text);

// The Mondays to Fridays from `from` to `to`, both included, ascending.
// Public holidays are not known here and stay in. A `from` after `to`, or
// either end empty or not a valid date, gives an empty list.
std::vector<std::string> weekdayList(std::string_view from, std::string_view to);

}  // namespace lv::funddata
