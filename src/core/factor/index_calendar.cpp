// Monthly calendar: per calendar month, how often and by how much an index
// rose over the last 20, 10 and 5 years of its own history.
#include <array>

#include "common/csv.h"
#include "common/number.h"
#include "common/strings.h"
#include "core/factor/index_factor.h"
#include "core/factor/index_internal.h"

namespace lv::factor {

namespace ii = index_internal;

// Header and rows test the same three flags in the same order; a block added to one and not the
// other would shift every later column. Shares get one decimal and changes two.
std::string writeMonthlyCalendarCSV(const std::vector<MonthlyCalendarRecord>& months, bool has20, bool has10,
                                    bool has5, int barCount, const std::string& coverageStart,
                                    const std::string& coverageEnd) {
  using layout::kIndexMonthlyCalendar;
  constexpr auto window20 = layout::columns(kIndexMonthlyCalendar, "upProb20", "avgChange20");
  constexpr auto window10 = layout::columns(kIndexMonthlyCalendar, "upProb10", "avgChange10");
  constexpr auto window5 = layout::columns(kIndexMonthlyCalendar, "upProb5", "avgChange5");
  // A range runs from the first named column through the last, so this one also holds coverageEnd
  // and matches the three coverage values each row appends.
  constexpr auto coverage = layout::columns(kIndexMonthlyCalendar, "coverageStart", "coverageDays");
  std::string out;
  CsvRecord rec{std::string(layout::column(kIndexMonthlyCalendar, "month"))};
  if (has20) rec.insert(rec.end(), window20.begin(), window20.end());
  if (has10) rec.insert(rec.end(), window10.begin(), window10.end());
  if (has5) rec.insert(rec.end(), window5.begin(), window5.end());
  rec.insert(rec.end(), coverage.begin(), coverage.end());
  appendCsvRecord(out, rec);

  const std::string days = strprintf("%d", barCount);
  for (const auto& m : months) {
    // assign cuts the reused record back to the month alone, dropping the previous row's fields.
    rec.assign(1, strprintf("%d", m.Month));
    if (has20) rec.insert(rec.end(), {formatFixed(m.UpProb20, 1), formatFixed(m.AvgChange20, 2)});
    if (has10) rec.insert(rec.end(), {formatFixed(m.UpProb10, 1), formatFixed(m.AvgChange10, 2)});
    if (has5) rec.insert(rec.end(), {formatFixed(m.UpProb5, 1), formatFixed(m.AvgChange5, 2)});
    rec.insert(rec.end(), {coverageStart, coverageEnd, days});
    appendCsvRecord(out, rec);
  }
  return out;
}

// The build step only returns text or an error; writeTable receives either, and a failed build
// leaves no file.
Result<WrittenTable> IndexFactorGenerator::GenerateMonthlyCalendar(const std::string& code, const std::string& name) {
  ii::BarCache bars(dataReader_);
  return writeTable(layout::kIndexMonthlyCalendar.fileName(code), buildMonthlyCalendar(bars, code, name));
}

Result<std::string> IndexFactorGenerator::buildMonthlyCalendar(ii::BarCache& cache, const std::string& code,
                                                               const std::string& name) const {
  const Result<ii::Bars>& bars = cache.get(code, name);
  if (!bars) return std::unexpected(wrap("读取" + name + "数据失败", bars.error()));
  if (bars->empty()) return fail(name + "数据为空");

  // The windows hang off the index's own last bar, not today, so a file that
  // stopped updating still gets a full calendar.
  std::string coverageStart = bars->front().Date, coverageEnd = bars->front().Date;
  // ISO dates sort as text in date order, so plain string comparison finds the span even when the
  // bars are not in date order.
  for (const auto& b : *bars) {
    if (b.Date < coverageStart) coverageStart = b.Date;
    if (b.Date > coverageEnd) coverageEnd = b.Date;
  }
  // Only the latest date has to be a real calendar day, because the window starts are computed
  // from it; the earliest is just compared as text.
  auto last = parseIsoDate(coverageEnd);
  if (!last) return std::unexpected(wrap("解析最新交易日失败", Error{"无效的日期: " + coverageEnd}));

  constexpr int kWindows = 3;
  // A last bar of 2024-06-27 gives 2004-06-27, 2014-06-27 and 2019-06-27. This order, 20, 10, 5,
  // is the window index used below.
  const std::array<std::string, kWindows> windowStart = {
      formatIso(addYears(*last, -20)), formatIso(addYears(*last, -10)), formatIso(addYears(*last, -5))};
  // A window gets columns only if the history reaches back to its start. With that last bar, a
  // first bar of 2004-06-27 keeps the 20-year columns and 2004-06-28 loses them. A covered longer
  // window implies the shorter ones.
  const bool has20 = coverageStart <= windowStart[0];
  const bool has10 = coverageStart <= windowStart[1];
  const bool has5 = coverageStart <= windowStart[2];

  struct Tally {
    int bars = 0;
    int up = 0;
    double sum = 0;
  };
  std::array<std::array<Tally, 12>, kWindows> tally{};
  for (const auto& b : *bars) {
    // The month is characters 5 and 6, "03" in "2024-03-05"; the length check keeps substr within
    // the text.
    if (b.Date.size() <= 6) continue;
    auto month = parseInt(std::string_view(b.Date).substr(5, 2));
    if (!month || *month < 1 || *month > 12) continue;
    for (int w = 0; w < kWindows; ++w) {
      // The windows nest and include their start date, so a bar from the last five years is
      // counted in all three.
      if (windowStart[w] > b.Date) continue;
      Tally& t = tally[w][*month - 1];
      ++t.bars;
      // An unchanged bar adds to the count but not to the rises, which lowers the share.
      if (b.ChangePct > 0) ++t.up;
      t.sum += b.ChangePct;
    }
  }

  std::vector<MonthlyCalendarRecord> months(12);
  for (int m = 0; m < 12; ++m) {
    double prob[kWindows] = {}, avg[kWindows] = {};
    for (int w = 0; w < kWindows; ++w) {
      const Tally& t = tally[w][m];
      // A month without bars keeps zeros, which avoids dividing by zero and still gives the table
      // its twelve rows.
      if (t.bars == 0) continue;
      // Seven rises in nine bars give 77.8. The average is per bar: changes of 1, 2 and 0.5 give
      // 1.17.
      prob[w] = roundTo(static_cast<double>(t.up) * 100 / t.bars, 1);
      avg[w] = roundTo(t.sum / t.bars, 2);
    }
    months[m] = {m + 1, prob[0], avg[0], prob[1], avg[1], prob[2], avg[2]};
  }
  // The day count is the number of bars in the whole history, not of those inside a window.
  return writeMonthlyCalendarCSV(months, has20, has10, has5, static_cast<int>(bars->size()), coverageStart,
                                 coverageEnd);
}

}  // namespace lv::factor
