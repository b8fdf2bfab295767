// Pieces shared by the market steps: look-back dates, the sector and index
// reads, the Shanghai trading calendar and turnover series laid out along it;
// the tables' names come from core/layout/tables.h.
#pragma once

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/date.h"
#include "common/error.h"
#include "common/parallel.h"
#include "core/data/quote_layout.h"
#include "core/data/reader.h"
#include "core/layout/tables.h"
#include "core/models/models.h"

namespace lv::factor::market_internal {

inline constexpr const char* kShCode = data::kCompositeCode;
inline constexpr const char* kShName = "上证综指";
inline constexpr const char* kSzCode = "399001";
inline constexpr const char* kSzName = "深证成指";

// The look-back of the rotation's data and of the concentration and share
// tables, whatever the configured data years.
inline constexpr int kFixedLookBackYears = 5;

// Two decimals, half away from zero: the rounding the tables apply before printing.
double r2(double x);

// Today minus `years` calendar years as YYYY-MM-DD; below 1 counts as 2.
std::string lookBackStart(const Clock& clock, int years);

// A sector's daily bar as the market steps use it: the fields of the full
// record they read, and no more (the full one is four times its size).
struct SectorBar {
  std::string Date;  // YYYY-MM-DD
  double Close = 0;
  double Turnover = 0;   // amount / 1e8
  double ChangePct = 0;  // against the previous bar of the file
};

// A sector of the list with its bars on or after a start date: a view of the
// bars as read when they are in date order, else a copy of those bars.
struct SectorSeries {
  std::string Code;
  std::string Name;
  std::span<const SectorBar> Data;
  std::vector<SectorBar> own;
};

// The sector and index bars of the market steps, read once for all of them:
// every listed sector's daily bars, read in parallel when the record is made
// (slot i belongs to list entry i, so the outcome does not depend on the
// thread count; a failed read keeps its error), and each index the first
// time a step asks for it. The steps may ask from several threads at once.
class MarketBars {
 public:
  // Bars dated before `keepFrom` (YYYY-MM-DD) are dropped as they are read:
  // the steps ask for no earlier start.
  MarketBars(data::Reader& reader, const std::string& keepFrom);
  MarketBars(const MarketBars&) = delete;
  MarketBars& operator=(const MarketBars&) = delete;

  const std::vector<data::SectorFileInfo>& sectorList() const { return list_; }
  const Result<std::vector<SectorBar>>& sectorRead(std::size_t i) const { return sectors_[i]; }
  // The sectors whose read succeeded and left a bar dated on or after
  // `start`, in list order, with those bars.
  std::vector<SectorSeries> sectorsFrom(const std::string& start) const;
  // The reader's ReadIndexData(code, name), read once.
  const Result<std::vector<models::IndexData>>& index(const std::string& code, const std::string& name);

 private:
  data::Reader& reader_;
  std::vector<data::SectorFileInfo> list_;
  std::vector<Result<std::vector<SectorBar>>> sectors_;
  std::mutex indexMutex_;  // guards indexes_ while an index is read
  std::map<std::pair<std::string, std::string>, std::unique_ptr<Result<std::vector<models::IndexData>>>> indexes_;
};

// Turnover of the bars dated on or after `start`; a repeated date keeps the later bar.
std::map<std::string, double> turnoverFrom(const std::vector<models::IndexData>& bars, const std::string& start);

// The trading calendar: the Shanghai composite's dates on or after the start,
// ascending, with its turnover on each.
struct Calendar {
  std::vector<std::string> dates;
  std::vector<double> shTurnover;
  std::unordered_map<std::string, std::size_t> position;

  std::optional<std::size_t> find(const std::string& date) const;
  std::size_t size() const { return dates.size(); }
};
Calendar buildCalendar(const std::map<std::string, double>& shTurnoverByDate);
// The calendar of a step that writes `table` ("资金体量因子" …), from `start`
// on. Fails when the composite cannot be read, has no bar, or none from the
// start on; the last two name the table that cannot be made.
Result<Calendar> shanghaiCalendar(MarketBars& bars, const std::string& start, std::string_view table);

// A value per calendar position, with the positions that have one marked.
struct DaySeries {
  std::vector<double> value;
  std::vector<char> has;
  explicit DaySeries(std::size_t n = 0) : value(n, 0.0), has(n, 0) {}
  void set(std::size_t t, double v) {
    value[t] = v;
    has[t] = 1;
  }
};

// The Shenzhen turnover along the calendar: from its first date on, a date
// without a bar repeats the last turnover met; dates before it have none.
struct CarriedSeries {
  DaySeries series;
  bool any = false;
  int carriedDays = 0;
};
CarriedSeries carryAlong(const Calendar& calendar, const std::map<std::string, double>& byDate);
// The two-market turnover of each calendar day: Shanghai's, plus Shenzhen's
// on the days it has one.
std::vector<double> twoMarketTotals(const Calendar& calendar, const CarriedSeries& sz);

// Sector turnover along the calendar, one column per distinct sector name in
// first-seen order; a later sector of the same name overwrites the days it has.
struct SectorColumns {
  std::vector<std::string> names;
  std::vector<DaySeries> turnover;
};
SectorColumns sectorTurnovers(const Calendar& calendar, const std::vector<SectorSeries>& sectors);

// The days 0 … n - 1 of a table whose rows stand each on their own, in
// blocks of kDaysPerBlock on the workers: fn(block, t) for every day t of
// every block.
constexpr std::size_t kDaysPerBlock = 64;
inline std::size_t dayBlocks(std::size_t n) { return (n + kDaysPerBlock - 1) / kDaysPerBlock; }
template <class Fn>
void forDaysInBlocks(std::size_t n, Fn&& fn) {
  parallelFor(dayBlocks(n), [&](std::size_t block) {
    for (std::size_t t = block * kDaysPerBlock; t < std::min(n, (block + 1) * kDaysPerBlock); ++t) fn(block, t);
  });
}

}  // namespace lv::factor::market_internal
