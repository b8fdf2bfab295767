/*
 * Turns an index's daily bars into a table of its rises, each from a confirmed low to the first
 * confirmed high after it. buildWaveBand cuts the bars to the look-back and sorts them,
 * identifyWaveBands walks the swing points found in them, and writeWaveBandCSV formats the result.
 * A single index is written straight through the generator. The whole list goes in two phases
 * instead: tables are prepared in parallel, then committed in list order. Both routes share
 * buildWaveBand, so their checks and error texts agree, and both draw paths, list and clock from
 * the referenced generator.
 */
#include "core/factor/wave_band.h"

#include <algorithm>
#include <optional>

#include "common/csv.h"
#include "common/file.h"
#include "common/number.h"
#include "common/parallel.h"
#include "common/strings.h"
#include "core/factor/index_internal.h"

namespace lv::factor {

namespace ii = index_internal;

namespace {
constexpr int kDefaultConfirmDays = 12;
}

// A negative confirmDays counts as 0. The window is then the bar alone, nothing contradicts it,
// and each bar comes out as a swing low.
std::vector<SwingPoint> findSwingPoints(const std::vector<models::IndexData>& bars, int confirmDays) {
  std::vector<SwingPoint> points;
  const std::size_t n = static_cast<std::size_t>(std::max(confirmDays, 0));
  const std::size_t len = bars.size();
  // With 12 confirm days this needs 25 bars, which leaves position 12 as the only candidate.
  // Starting j at n also keeps the unsigned j - n below from wrapping.
  if (len < 2 * n + 1) return points;
  for (std::size_t j = n; j + n < len; ++j) {
    bool low = true;
    // The bar itself is skipped because a strict comparison with its own Low would reject it. The
    // scan ends at the first bar that is as low or lower.
    for (std::size_t k = j - n; k <= j + n && low; ++k) low = k == j || bars[j].Low < bars[k].Low;
    if (low) {
      points.push_back({static_cast<int>(j), bars[j].Date, bars[j].Low, false});
      // A bar that is both the lowest low and the highest high of its window is recorded as a low
      // only, so one position yields at most one point.
      continue;
    }
    bool high = true;
    for (std::size_t k = j - n; k <= j + n && high; ++k) high = k == j || bars[j].High > bars[k].High;
    if (high) points.push_back({static_cast<int>(j), bars[j].Date, bars[j].High, true});
  }
  return points;
}

// Keeps one pending low while walking the points in bar order. Lows of 10 and then 9 followed by a
// high of 12 give one band from 9, with a gain of (12 - 9) / 9 * 100 = 33.33.
std::vector<WaveBandRecord> identifyWaveBands(const std::vector<models::IndexData>& bars, int confirmDays) {
  std::vector<WaveBandRecord> bands;
  std::optional<SwingPoint> low;
  for (const SwingPoint& p : findSwingPoints(bars, confirmDays)) {
    if (!p.isHigh) {
      // An equal price does not replace the pending low, so the earlier of two equal lows dates
      // the band.
      if (!low || p.price < low->price) low = p;
      continue;
    }
    if (!low) continue;
    // Only the first high after a low closes a band; later highs before the
    // next low extend nothing.
    bands.push_back({low->date, low->price, p.date, p.price, (p.price - low->price) / low->price * 100,
                     p.index - low->index});
    // Clearing the low makes the next band wait for a new one, even if that new low is higher than
    // the one just used.
    low.reset();
  }
  return bands;
}

// The coverage dates and the bar count describe the bars examined, not a single band, so they
// repeat on each row. The field order must match the columns of layout::kWaveBand.
std::string writeWaveBandCSV(const std::string& code, const std::string& name, const std::string& coverageStart,
                             const std::vector<WaveBandRecord>& bands, const std::string& coverageEnd,
                             int barCount) {
  std::string out;
  appendCsvRecord(out, layout::headerOf(layout::kWaveBand));
  const std::string days = strprintf("%d", barCount);
  for (const auto& b : bands) {
    appendCsvRecord(out, {code, name, b.StartDate, formatFixed(b.StartPrice, 2), b.EndDate,
                          formatFixed(b.EndPrice, 2), formatFixed(b.GainPercent, 2),
                          strprintf("%d", b.DurationDays), coverageStart, coverageEnd, days});
  }
  return out;
}

WaveBandGenerator::WaveBandGenerator(IndexFactorGenerator& gen, int confirmDays)
    : gen_(gen), confirmDays_(confirmDays < 1 ? kDefaultConfirmDays : confirmDays) {}

Result<std::vector<models::FactorFileResult>> WaveBandGenerator::GenerateAllWaveBands(const std::string& endDate) {
  // The cache lives for this call only; generateAll takes it by reference so that a caller can
  // pass in one it already holds.
  ii::BarCache bars(gen_.dataReader_);
  return generateAll(bars, endDate);
}

Result<std::vector<models::FactorFileResult>> WaveBandGenerator::generateAll(ii::BarCache& cache,
                                                                            const std::string& endDate) {
  (void)makeDirs(gen_.outputDir_);  // a failure shows up as each index's write error
  const std::vector<IndexConfig>& list = gen_.indexList_;
  if (list.empty()) return fail("指数清单为空，请检查indexlist.csv");

  // Flushed in parallel, put in place in list order (see GenerateAll).
  std::vector<std::optional<Result<PreparedTable>>> prepared(list.size());
  // Each task assigns only its own slot of a vector sized beforehand, so the slots need no lock.
  // The cache is shared between the tasks and must bear concurrent get calls.
  parallelFor(list.size(), [&](std::size_t i) { prepared[i] = prepareWaveBand(cache, i, endDate, gen_.dataYears_); });
  return commitWaveBands(prepared);
}

Result<WaveBandGenerator::PreparedTable> WaveBandGenerator::prepareWaveBand(ii::BarCache& cache, std::size_t i,
                                                                           const std::string& endDate,
                                                                           int years) const {
  const std::string& code = gen_.indexList_[i].Code;
  return gen_.prepareTable(layout::kWaveBand.fileName(code),
                           buildWaveBand(cache.get(code, gen_.nameOf(code)), gen_.indexList_[i].Name, code, endDate,
                                         years));
}

// Dereferences each slot unchecked, so it may run only once all of them are filled. The slots are
// moved from, which makes this a one-time step.
std::vector<models::FactorFileResult> WaveBandGenerator::commitWaveBands(
    std::vector<std::optional<Result<PreparedTable>>>& prepared) const {
  // Read once, so the records of one run share the same time.
  const std::string generateTime = formatDateTime(gen_.clock_.now());
  const std::vector<IndexConfig>& list = gen_.indexList_;
  std::vector<models::FactorFileResult> results;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string fileName = layout::kWaveBand.fileName(list[i].Code);
    // The whole Result is handed over, failed or not, so an index whose table could not be built
    // still gets its record.
    auto written = IndexFactorGenerator::commitTable(std::move(*prepared[i]));
    results.push_back(written ? successRecord(*written, generateTime, kWaveBandFactorName)
                              : failureRecord(fileName, written.error().message, generateTime, kWaveBandFactorName));
  }
  return results;
}

Result<WrittenTable> WaveBandGenerator::GenerateWaveBand(const std::string& code, const std::string& name,
                                                         const std::string& endDate) {
  return gen_.writeTable(layout::kWaveBand.fileName(code),
                         buildWaveBand(gen_.loadIndexDailyData(code), name, code, endDate, gen_.dataYears_));
}

Result<std::string> WaveBandGenerator::buildWaveBand(const Result<std::vector<models::IndexData>>& bars,
                                                     const std::string& name, const std::string& code,
                                                     const std::string& endDate, int years) const {
  // The read error arrives as an argument and is reported here, which gives the cached and the
  // direct route the same message.
  if (!bars) return std::unexpected(wrap("读取指数数据失败", bars.error()));
  if (bars->empty()) return fail("指数 " + name + " 没有数据");

  // Cutting to the look-back first and sorting only what is kept gives the
  // same bars as sorting the whole file first.
  const std::string start = gen_.yearsBack(years);
  std::vector<models::IndexData> kept;
  // Dates compare as text, which is date order for the year-month-day form. Both limits are
  // inclusive.
  for (const auto& b : *bars)
    if (b.Date >= start && (endDate.empty() || b.Date <= endDate)) kept.push_back(b);
  // Swing detection works by position, so the bars must be in date order first. Bars with the same
  // date keep their order from the file.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const models::IndexData& a, const models::IndexData& b) { return a.Date < b.Date; });

  // Fewer bars than this leave too few candidates between the two
  // unconfirmable edges for a low and a later high.
  if (kept.size() < 2 * static_cast<std::size_t>(confirmDays_) + 10)
    return fail("指数 " + name + " 数据量不足，无法识别波段");

  auto bands = identifyWaveBands(kept, confirmDays_);
  if (bands.empty()) return fail("指数 " + name + " 在指定时间范围内没有识别到波段");
  // The coverage comes from the first and last bars kept, so it can be narrower than the range
  // asked for.
  return writeWaveBandCSV(code, name, kept.front().Date, bands, kept.back().Date, static_cast<int>(kept.size()));
}

}  // namespace lv::factor
