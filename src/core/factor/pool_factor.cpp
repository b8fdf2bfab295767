// The pool tables (data1: indexes and turnover; data2: the turnover channel)
// and the market-wide deviation summary built from them.

#include <algorithm>
#include <cmath>
#include <exception>
#include <iterator>
#include <limits>
#include <mutex>
#include <numeric>
#include <optional>
#include <set>
#include <unordered_set>
#include <utility>

#include "common/csv.h"
#include "common/date.h"
#include "common/file.h"
#include "common/log.h"
#include "common/number.h"
#include "common/parallel.h"
#include "common/strings.h"
#include "core/config/config.h"
#include "core/data/quote_format.h"
#include "core/dataobfuscator/rfx1.h"
#include "core/factor/residual_means.h"
#include "core/factor/sector_factor.h"
#include "core/factor/stock_list.h"
#include "core/layout/tables.h"

namespace lv::factor {

namespace {

// data2 begins once this many data1 rows lie behind it.
constexpr std::size_t kChannelWarmup = 22;
// Pools looked at by the summary: the first 31 of the pool list.
constexpr std::size_t kSummaryCandidates = 31;
constexpr double kTrendEpsilon = 1e-9;

double r0(double x) { return roundTo(x, 0); }

// Running sums of a least-squares fit over x = 1 … n. They are added in index
// order whether built at once or one value at a time, so the channel's
// step-by-step fit and a fit of the whole series agree to the bit.
struct LineSums {
  double sx = 0, sy = 0, sxy = 0, sxx = 0;
  std::size_t n = 0;
  void add(double x, double y) {
    sx += x;
    sy += y;
    sxy += x * y;
    sxx += x * x;
    ++n;
  }
  // Slope and intercept; both 0 when the denominator is 0.
  FittedLine line() const {
    double nd = static_cast<double>(n);
    double den = nd * sxx - sx * sx;
    if (den == 0) return {0, 0};
    double slope = (nd * sxy - sx * sy) / den;
    double intercept = (sy - sx * slope) / nd;
    return {slope, intercept};
  }
};

// The band ends of n >= 2 values fitted by `line`, around which their
// residuals have the means `means`.
BandEnds bandEnds(std::size_t n, const FittedLine& line, const ResidualMeans& means) {
  const auto [slope, intercept] = line;
  const auto [up, down] = means;
  double g = static_cast<double>(n) * slope;
  double band = config::BandCoef(), dev = config::DevCoef();
  BandEnds e;
  e.EndSLRPrice = r0(intercept + g);
  e.EndSLRUPPrice = r0(band * up + intercept + g);
  e.EndSLRDOWNPrice = r0(band * down + intercept + g);
  e.EndUPDifMeanPrice = r0(dev * up + intercept + g);
  e.EndDownDifMeanPrice = r0(dev * down + intercept + g);
  return e;
}

}  // namespace

std::string poolTableName(std::string_view poolName, std::string_view suffix) {
  return std::string(layout::kPoolTablePrefix) + sanitizeFileName(poolName) + std::string(suffix);
}

std::int64_t qxxsOf(double capitalChange, double turnoverChange) {
  double product = capitalChange * turnoverChange;
  // Clamp before converting: a double beyond the integer range has no
  // defined conversion, and a tiny previous day can make K x J enormous.
  constexpr double kLimit = 9223372036854775807.0;  // 2^63 as a double
  std::int64_t v = 0;
  if (std::isnan(product)) v = 0;
  else if (product >= kLimit) v = std::numeric_limits<std::int64_t>::max();
  else if (product <= -kLimit) v = -std::numeric_limits<std::int64_t>::max();
  else v = static_cast<std::int64_t>(product);
  std::int64_t a = v < 0 ? -v : v;
  if (capitalChange > 0) return a;
  if (capitalChange < 0) return -a;
  return 0;
}

std::vector<PoolFactorRecord> mergePoolSeries(const std::vector<std::vector<stockDailyData>>& members) {
  std::vector<std::vector<memberBar>> bars(members.size());
  for (std::size_t m = 0; m < members.size(); ++m)
    for (const auto& d : members[m]) bars[m].push_back(memberBar{isoDateKey(d.TradeDate), d.StockShiZhi, d.XTO, d.CpPct});
  return mergeMemberBars(bars);
}

std::vector<PoolFactorRecord> mergeMemberBars(const std::vector<std::vector<memberBar>>& members) {
  // For each member the bars it contributes, one per date (the first in file
  // order) and in date order. Files the importer wrote are already sorted and
  // are taken as they are; anything else is sorted here once.
  std::vector<std::vector<memberBar>> sorted(members.size());
  std::vector<const std::vector<memberBar>*> series(members.size());
  for (std::size_t m = 0; m < members.size(); ++m) {
    const auto& s = members[m];
    auto later = [](const memberBar& a, const memberBar& b) { return a.date >= b.date; };
    series[m] = &s;
    if (std::adjacent_find(s.begin(), s.end(), later) == s.end()) continue;
    auto& own = sorted[m];
    own = s;
    std::stable_sort(own.begin(), own.end(), [](const memberBar& a, const memberBar& b) { return a.date < b.date; });
    own.erase(std::unique(own.begin(), own.end(), [](const memberBar& a, const memberBar& b) { return a.date == b.date; }),
              own.end());
    series[m] = &own;
  }

  // Every date of every member once, ascending: the members mostly share
  // their dates, so the union grows by merging one series after another.
  std::vector<std::uint64_t> dates, merged;
  for (const auto* bars : series) {
    merged.clear();
    auto bar = bars->begin();
    for (auto d = dates.begin(); d != dates.end() || bar != bars->end();) {
      if (bar == bars->end() || (d != dates.end() && *d < bar->date)) {
        merged.push_back(*d++);
      } else {
        if (d != dates.end() && *d == bar->date) ++d;
        merged.push_back((bar++)->date);
      }
    }
    dates.swap(merged);
  }

  // The sums of each date, the members added in member order: the same sums
  // as a scan of every member for every date.
  struct DaySums {
    double capital = 0, turnover = 0, changeSum = 0;
    std::size_t members = 0;
  };
  std::vector<DaySums> sums(dates.size());
  for (const auto* bars : series) {
    std::size_t t = 0;
    for (const memberBar& bar : *bars) {
      while (dates[t] != bar.date) ++t;
      DaySums& day = sums[t];
      day.capital += bar.capital;
      day.turnover += bar.turnover;
      day.changeSum += bar.changePct;
      ++day.members;
    }
  }

  std::vector<PoolFactorRecord> rows;
  rows.reserve(dates.size());
  double thisIndex = 100, toWeightIndex = 100, prevCapital = 0, prevTurnover = 0;
  for (std::size_t t = 0; t < dates.size(); ++t) {
    const double capital = sums[t].capital, turnover = sums[t].turnover;
    double n = static_cast<double>(sums[t].members);
    double s = sums[t].changeSum / 100;
    double k = 0, j = 0;
    if (prevCapital > 0 && prevTurnover > 0) {
      toWeightIndex = toWeightIndex * capital / prevCapital;
      k = (capital - prevCapital) / prevCapital * 100;
      j = (turnover - prevTurnover) / prevTurnover * 100;
    }
    thisIndex = thisIndex * (1 + s / n);
    rows.push_back(PoolFactorRecord{isoDateKeyText(dates[t]), thisIndex, toWeightIndex, turnover, k, j, qxxsOf(k, j)});
    prevCapital = capital;
    prevTurnover = turnover;
  }
  return rows;
}

LineRegression simpleLineregression(std::span<const double> x, std::span<const double> y) {
  std::size_t n = std::min(x.size(), y.size());
  LineRegression r;
  if (n == 0) return r;
  LineSums sums;
  for (std::size_t i = 0; i < n; ++i) sums.add(x[i], y[i]);
  const FittedLine line = sums.line();
  r.Slope = line.slope;
  r.Intercept = line.intercept;
  double sq = 0, abs = 0;
  for (std::size_t i = 0; i < n; ++i) {
    double res = y[i] - (x[i] * r.Slope + r.Intercept);
    sq += res * res;
    abs += std::fabs(res);
  }
  r.ResidualStd = std::sqrt(sq / static_cast<double>(n));
  r.MeanAbsResidual = abs / static_cast<double>(n);
  return r;
}

std::optional<BandEnds> useSLRFloatArr(std::span<const double> y, int /*kind*/) {
  if (y.size() <= 1) return std::nullopt;
  LineSums sums;
  for (std::size_t i = 0; i < y.size(); ++i) sums.add(static_cast<double>(i + 1), y[i]);
  const FittedLine line = sums.line();
  return bandEnds(y.size(), line, residualMeans(y, line.slope, line.intercept));
}

std::vector<PoolFactorData2Record> calculateData2(const std::vector<PoolFactorRecord>& rows) {
  std::vector<PoolFactorData2Record> out;
  if (rows.size() < kChannelWarmup) return out;
  std::size_t window = static_cast<std::size_t>(std::max(1, config::SmoothWin()));
  // The channel and its fitted line at every length first; then the
  // residual means of every length at once. Each end is the one that
  // useSLRFloatArr gives of the channel so far, without summing the whole
  // channel again for its line at every row.
  std::vector<double> turnovers, channel;
  std::vector<FittedLine> lines;
  turnovers.reserve(rows.size());
  channel.reserve(rows.size());
  lines.reserve(rows.size());
  LineSums sums;
  double prevMean = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    turnovers.push_back(row.XTOSum);
    if (i < kChannelWarmup) continue;
    std::size_t from = turnovers.size() > window ? turnovers.size() - window : 0;
    double sum = 0;
    for (std::size_t k = from; k < turnovers.size(); ++k) sum += turnovers[k];
    double mean = sum / static_cast<double>(turnovers.size() - from);
    double k = row.XShiZhiUpFall;
    // On a falling day the channel moves from the previous mean rather than
    // today's, so one day's turnover burst does not lift it.
    double cur = (k < 0 && prevMean != 0) ? prevMean * (1 + k / 100) : mean * (1 + k / 100);
    channel.push_back(cur);
    sums.add(static_cast<double>(channel.size()), cur);
    lines.push_back(sums.line());
    prevMean = mean;
  }
  // A channel of one value has no band.
  std::vector<ResidualMeans> means(channel.size());
  if (channel.size() > 1)
    residualMeansOfPrefixes(channel, 2, std::span(lines).subspan(1), std::span(means).subspan(1));
  out.reserve(channel.size());
  for (std::size_t j = 0; j < channel.size(); ++j) {
    const double cur = channel[j];
    BandEnds ends = j > 0 ? bandEnds(j + 1, lines[j], means[j]) : BandEnds{};
    double dev = ends.EndSLRPrice != 0 ? (cur - ends.EndSLRPrice) / ends.EndSLRPrice * 100 : 0;
    out.push_back(PoolFactorData2Record{rows[kChannelWarmup + j].TradeDate, cur, ends.EndSLRPrice, ends.EndSLRUPPrice,
                                        ends.EndSLRDOWNPrice, ends.EndDownDifMeanPrice, ends.EndUPDifMeanPrice, dev});
  }
  return out;
}

std::vector<SectorDeviationRow> buildSectorDeviationRows(const DeviationCollector& collector,
                                                         const std::vector<std::string>& candidates, int topN) {
  if (topN <= 0) topN = 5;
  std::unordered_set<std::string> wanted(candidates.begin(), candidates.end());

  // Each pool's history in date order (the collector is keyed by date), and
  // for every entry (numbered in the order of the walk) its pool's history
  // and the place of its date in it: the first point of that date, should a
  // name occur twice on one day.
  std::vector<std::vector<double>> history;
  std::vector<std::string_view> historyName;  // by history
  std::unordered_map<std::string_view, std::size_t> historyOf;
  struct Place {
    std::size_t history;
    std::size_t at;
  };
  std::vector<Place> placeOf;
  std::vector<std::size_t> seenToday;  // by history: the walk's date number + 1 when last seen
  std::vector<std::size_t> firstToday;  // by history: its first place of that date
  // The pools come in the same order on most dates: the history of the
  // entry at the same place the date before is tried before the lookup.
  std::vector<std::size_t> historyAt;
  std::size_t dateNo = 0;
  for (const auto& [date, entries] : collector) {
    ++dateNo;
    for (std::size_t k = 0; k < entries.size(); ++k) {
      const auto& e = entries[k];
      if (k == historyAt.size()) historyAt.push_back(history.size());
      std::size_t h = historyAt[k];
      if (h == history.size() || historyName[h] != e.SectorName) {
        auto [it, added] = historyOf.try_emplace(e.SectorName, history.size());
        if (added) {
          history.emplace_back();
          historyName.push_back(e.SectorName);
          seenToday.push_back(0);
          firstToday.push_back(0);
        }
        h = historyAt[k] = it->second;
      }
      if (seenToday[h] != dateNo) {
        seenToday[h] = dateNo;
        firstToday[h] = history[h].size();
      }
      placeOf.push_back(Place{h, firstToday[h]});
      history[h].push_back(e.DevPct);
    }
  }

  // Whether each history's name is a candidate, asked once per name.
  std::vector<char> wantedHistory(history.size());
  for (std::size_t h = 0; h < history.size(); ++h) wantedHistory[h] = wanted.count(std::string(historyName[h])) > 0;

  // The dates' rows are made apart, on the workers, and joined in date order.
  // They are the end of the sector step, which the run waits for: they go
  // before what is computed beside them.
  std::vector<DeviationCollector::const_iterator> dates;
  std::vector<std::size_t> firstEntry;  // by date: the number of its first entry
  dates.reserve(collector.size());
  firstEntry.reserve(collector.size());
  std::size_t entryCount = 0;
  for (auto it = collector.begin(); it != collector.end(); ++it) {
    dates.push_back(it);
    firstEntry.push_back(entryCount);
    entryCount += it->second.size();
  }
  std::vector<std::vector<SectorDeviationRow>> rowsOf(dates.size());
  parallelFor(dates.size(), [&](std::size_t d) {
    const auto& [date, entries] = *dates[d];
    std::size_t entryNo = firstEntry[d];
    std::vector<std::pair<const SectorDeviationEntry*, std::size_t>> day;  // entry, its number
    for (const auto& e : entries) {
      if (wantedHistory[placeOf[entryNo].history]) day.emplace_back(&e, entryNo);
      ++entryNo;
    }
    std::stable_sort(day.begin(), day.end(),
                     [](const auto& a, const auto& b) { return a.first->DevPct > b.first->DevPct; });
    if (day.size() > static_cast<std::size_t>(topN)) day.resize(static_cast<std::size_t>(topN));
    for (std::size_t k = 0; k < day.size(); ++k) {
      const Place place = placeOf[day[k].second];
      const auto& h = history[place.history];
      std::size_t m = place.at;
      auto meanOf = [&](std::size_t first, std::size_t last) {  // inclusive, clipped at 0
        double sum = 0;
        for (std::size_t i = first; i <= last; ++i) sum += h[i];
        return sum / static_cast<double>(last - first + 1);
      };
      double recent = meanOf(m >= 4 ? m - 4 : 0, m);
      double previous = m == 0 ? recent : meanOf(m >= 5 ? m - 5 : 0, m - 1);
      std::string trend = recent - previous > kTrendEpsilon   ? "增大"
                          : previous - recent > kTrendEpsilon ? "减小"
                                                              : "持平";
      rowsOf[d].push_back(
          SectorDeviationRow{date, static_cast<int>(k + 1), day[k].first->SectorName, day[k].first->DevPct, trend});
    }
  }, Priority::High);
  std::size_t count = 0;
  for (const auto& r : rowsOf) count += r.size();
  std::vector<SectorDeviationRow> rows;
  rows.reserve(count);
  for (auto& r : rowsOf) std::move(r.begin(), r.end(), std::back_inserter(rows));
  // The collector is walked in date order and ranks are made in order, so
  // the rows already stand by date, then rank.
  return rows;
}

std::string formatPoolFactorCsv(const std::vector<PoolFactorRecord>& rows) {
  std::string out;
  appendCsvRecord(out, layout::headerOf(layout::kPoolFactor));
  for (const auto& r : rows)
    appendCsvRecord(out, {r.TradeDate, formatFixed(r.ThisIndex, 2), formatFixed(r.ToWeightIndex, 2),
                          formatFixed(r.XTOSum, 2), formatFixed(r.XShiZhiUpFall, 2), formatFixed(r.XTOUpFall, 2),
                          std::to_string(r.Qxxs)});
  return out;
}

std::string formatPoolFactorData2Csv(const std::vector<PoolFactorData2Record>& rows) {
  std::string out;
  appendCsvRecord(out, layout::headerOf(layout::kPoolChannel));
  // curIndex is printed from the unrounded channel value: the print rounds
  // it (ties to even), unlike the band ends, which are already whole.
  for (const auto& r : rows)
    appendCsvRecord(out, {r.TradeDate, formatFixed(r.CurIndex, 0), formatFixed(r.EndSLRPrice, 0),
                          formatFixed(r.EndSLRUPPrice, 0), formatFixed(r.EndSLRDOWNPrice, 0),
                          formatFixed(r.EndDownDifMeanPrice, 0), formatFixed(r.EndUPDifMeanPrice, 0),
                          formatFixed(r.UpMeanDevPct, 1)});
  return out;
}

std::string formatSectorDeviationCsv(const std::vector<SectorDeviationRow>& rows) {
  std::string out;
  appendCsvRecord(out, layout::headerOf(layout::kMarketSectorDeviation));
  for (const auto& r : rows)
    appendCsvRecord(out, {r.TradeDate, std::to_string(r.Rank), r.SectorName, formatFixed(r.DevPct, 1), r.Trend});
  return out;
}

Status savePoolFactor(const fs::path& path, const std::vector<PoolFactorRecord>& rows) {
  return obf::WriteCSVOutput(path, formatPoolFactorCsv(rows));
}

Status savePoolFactorData2(const fs::path& path, const std::vector<PoolFactorData2Record>& rows) {
  return obf::WriteCSVOutput(path, formatPoolFactorData2Csv(rows));
}

Status writeSectorDeviationCSV(const fs::path& path, const std::vector<SectorDeviationRow>& rows) {
  return obf::WriteCSVOutput(path, formatSectorDeviationCsv(rows));
}

// ---------------------------------------------------------------------------

struct SectorFactorGenerator::PoolRun {
  std::optional<Error> error;  // the pool failed; nothing of it was written
  fs::path data1Path;
  std::vector<SectorDeviationEntry> deviations;  // of its data2 rows, for the summary
  std::vector<std::string> notes;  // progress lines of this pool, printed in pool order
};

std::string SectorFactorGenerator::startDate() const {
  int years = dataYears_ < 1 ? 2 : dataYears_;
  return formatIso(addYears(clock_.today(), -years));
}

Result<std::vector<PoolFactorRecord>> SectorFactorGenerator::computePoolRows(
    const std::vector<models::StockPoolItem>& members, const data::StockQuotes* quotes) {
  const std::string startText = startDate();
  const std::uint64_t start = isoDateKey(startText);
  const auto startDay = static_cast<std::int32_t>(daysFromCivil(*parseIsoDate(startText)));
  DayKeys dayKeys;
  std::vector<std::vector<memberBar>> series;
  for (const auto& m : members) {
    // Each bar after the first from the start on, when the bar before it
    // closed above 0.
    auto add = [&](std::uint64_t date, double close, double turnover, double changePct, double previousClose,
                   std::vector<memberBar>& out) {
      if (date < start || !(previousClose > 0)) return;
      out.push_back(memberBar{date, m.WholeCapital * close, turnover, changePct});
    };
    auto file = quotes ? dataReader_.StockFile(m.Code, *quotes) : std::nullopt;
    // A plain file's lines are the bars the reader gives, in the same order;
    // those from the start on, and the one before each, are what counts.
    if (const data::StockQuotes::File* plain = file ? quotes->find(*file) : nullptr;
        plain && plain->holdsFrom(startDay)) {
      if (plain->skipped + plain->size() < 2) continue;
      auto& out = series.emplace_back();
      out.reserve(plain->size());
      for (std::size_t k = 1; k < plain->size(); ++k) {
        const double close = plain->close[k], previous = plain->close[k - 1];
        add(dayKeys(plain->day[k]), close, plain->amount[k] / 1e8, data::quoteChangePct(close, previous), previous,
            out);
      }
      continue;
    }
    auto bars = dataReader_.ReadStockData(m.Code, m.Name, data::kDailyCycle);
    if (!bars || bars->size() < 2) continue;
    auto& out = series.emplace_back();
    out.reserve(bars->size());
    for (std::size_t k = 1; k < bars->size(); ++k) {
      const auto& b = (*bars)[k];
      add(isoDateKey(b.Date), b.Close, b.Turnover, b.ChangePct, (*bars)[k - 1].Close, out);
    }
  }
  if (series.empty()) return fail("没有有效的个股数据");
  return mergeMemberBars(series);
}

SectorFactorGenerator::PoolRun SectorFactorGenerator::runPoolFactor(const std::string& poolName,
                                                                    const std::vector<models::StockPoolItem>& members,
                                                                    const data::StockQuotes* quotes,
                                                                    data::QuotesLease lease) {
  PoolRun run;
  if (members.empty()) {
    run.error = Error{"池子为空"};
    return run;
  }
  auto data1Path = fileInFolder(sectorDir_, poolTableName(poolName, layout::kPoolFactor.suffix));
  auto data2Path = fileInFolder(sectorDir_, poolTableName(poolName, layout::kPoolChannel.suffix));
  if (!data1Path || !data2Path) {
    run.error = data1Path ? data2Path.error() : data1Path.error();
    return run;
  }
  std::vector<PoolFactorRecord> rows;
  std::vector<PoolFactorData2Record> data2;
  try {
    auto computed = computePoolRows(members, quotes);
    lease.release();
    if (!computed) {
      run.error = computed.error();
      return run;
    }
    rows = std::move(*computed);
    data2 = calculateData2(rows);
  } catch (const std::exception& e) {
    run.notes.push_back(
        strprintf("PANIC in 行业池因子生成 %s: %s（已转为错误返回，不再静默成功）", poolName.c_str(), e.what()));
    run.error = Error{strprintf("行业池因子生成 %s panic: %s", poolName.c_str(), e.what())};
    return run;
  }
  if (auto st = savePoolFactor(*data1Path, rows); !st) {
    run.error = st.error();
    return run;
  }
  run.data1Path = *data1Path;
  if (!data2.empty()) {
    if (auto st = savePoolFactorData2(*data2Path, data2); !st)
      run.notes.push_back("保存data2失败: " + st.error().message);
  }
  // The summary's entries are made here, on the pool's own worker: the
  // summary then only moves them into place, in pool order.
  if (!poolName.empty()) {
    run.deviations.reserve(data2.size());
    for (auto& r : data2)
      if (!r.TradeDate.empty())
        run.deviations.push_back(SectorDeviationEntry{std::move(r.TradeDate), poolName, r.UpMeanDevPct});
  }
  return run;
}

void SectorFactorGenerator::collectDeviations(std::vector<SectorDeviationEntry> entries) {
  // A pool's rows come in date order as a rule: the next date is then found
  // next to the last one instead of from the top.
  auto at = deviationCollector_.end();
  for (auto& e : entries) {
    if (at != deviationCollector_.end() && at->first < e.TradeDate) {
      auto next = std::next(at);
      at = next != deviationCollector_.end() && next->first == e.TradeDate
               ? next
               : deviationCollector_.try_emplace(next, e.TradeDate);
    } else if (at == deviationCollector_.end() || at->first != e.TradeDate) {
      at = deviationCollector_.try_emplace(e.TradeDate).first;
    }
    at->second.push_back(std::move(e));
  }
}

Result<fs::path> SectorFactorGenerator::GeneratePoolFactor(const std::string& poolName,
                                                           const std::vector<models::StockPoolItem>& members) {
  PoolRun run = runPoolFactor(poolName, members);
  for (const auto& note : run.notes) progress(note);
  if (run.error) return std::unexpected(*run.error);
  collectDeviations(std::move(run.deviations));
  return run.data1Path;
}

Result<std::pair<fs::path, std::string>> SectorFactorGenerator::writeDeviationSummary(
    const std::vector<std::string>& candidates, int topN) {
  if (candidates.empty()) return fail("候选板块为空，跳过板块成交偏离度统计");
  auto rows = buildSectorDeviationRows(deviationCollector_, candidates, topN);
  if (rows.empty()) return fail("板块成交偏离度统计无有效数据");
  fs::path dir = layout::kindFolders(outputDir_, layout::Kind::market).plain;
  LV_RETURN_IF_ERROR(makeDirs(dir));
  fs::path path = dir / layout::kMarketSectorDeviation.fileName();
  LV_RETURN_IF_ERROR(writeSectorDeviationCSV(path, rows));
  std::set<std::string_view> days;
  for (const auto& r : rows) days.insert(r.TradeDate);
  std::string note = strprintf("[板块成交偏离度统计] 生成完成: %s, 共%zu个交易日, 行数%zu", path.string().c_str(),
                               days.size(), rows.size());
  return std::pair{std::move(path), std::move(note)};
}

Result<fs::path> SectorFactorGenerator::GenerateSectorDeviationSummary(const std::vector<std::string>& candidates,
                                                                       int topN) {
  auto written = writeDeviationSummary(candidates, topN);
  if (!written) return std::unexpected(written.error());
  progress(written->second);
  return std::move(written->first);
}

// One run of the pool step: the pool list, the plan the pools run in, their
// outcomes and the summary made from them. Pools run in parallel, except that
// pools writing the same table (two pools may share a name) run in turn in
// pool order, so the table left on disk is the one a one-by-one run leaves.
// Everything printed happens afterwards, in pool order; the summary's
// deviations are collected in pool order too, each pool's as soon as the
// pools before it are done, while the other pools still compute.
class SectorFactorGenerator::PoolsRun {
 public:
  PoolsRun(SectorFactorGenerator& gen, const data::StockQuotes* quotes, data::QuotesLease lease)
      : gen_(gen), quotes_(quotes), lease_(std::move(lease)) {}
  PoolsRun(const PoolsRun&) = delete;
  PoolsRun& operator=(const PoolsRun&) = delete;

  Result<PoolFactorRunResult> run();

 private:
  struct Outcome {
    std::optional<Error> readError;
    PoolRun run;
  };

  const std::vector<models::SectorPoolInfo>& pools() const { return *list_; }
  void groupByTable();
  void chooseCandidates();
  void schedule();
  void runPool(std::size_t i);
  void makeSummary();
  PoolFactorRunResult tell();

  SectorFactorGenerator& gen_;
  const data::StockQuotes* quotes_;
  // The step's lease, until each pool has one of its own; the quotes go with
  // the last pool's, once it has its rows (or has failed before).
  data::QuotesLease lease_;
  std::vector<data::QuotesLease> poolLeases_;
  Result<std::vector<models::SectorPoolInfo>> list_;
  std::vector<std::vector<std::size_t>> groups_;  // pools by the table they write, in pool order
  std::vector<Outcome> outcomes_;
  std::vector<std::string> candidates_;
  std::vector<char> ranked_;         // the pool is one the summary ranks
  std::vector<std::size_t> schedule_;  // the groups in the order they start
  // Made by the worker that hands on the last deviations the summary reads.
  // What it throws is thrown after the pools, where the summary once was made.
  std::optional<Result<std::pair<fs::path, std::string>>> summary_;
  std::exception_ptr summaryFailed_;
  std::optional<InOrderHandOff> toSummary_;  // the ranked pools' deviations, in pool order
};

Result<PoolFactorRunResult> SectorFactorGenerator::GenerateFactorsFromExistingPools(
    const data::StockQuotes* quotes, data::QuotesLease lease) {
  return PoolsRun(*this, quotes, std::move(lease)).run();
}

Result<PoolFactorRunResult> SectorFactorGenerator::PoolsRun::run() {
  gen_.deviationCollector_.clear();
  if (auto st = makeDirs(gen_.sectorDir_); !st)
    return std::unexpected(wrap("创建行业因子输出目录失败 " + gen_.sectorDir_.string(), st.error()));
  list_ = gen_.GetSectorPoolList();
  if (!list_) return std::unexpected(wrap("读取池子名单失败", list_.error()));
  if (pools().empty()) return fail("池子名单为空，请先点击'一键刷新行业概念池'");
  progress(strprintf("读取到 %zu 个池子，开始计算因子数据...", pools().size()));

  groupByTable();
  outcomes_.resize(pools().size());
  chooseCandidates();
  schedule();
  // Every pool's lease is taken before the first pool starts: one that ends
  // early must not let the quotes go under the pools still to come.
  for (std::size_t i = 0; i < pools().size(); ++i) poolLeases_.push_back(lease_.another());
  lease_.release();
  parallelFor(schedule_.size(), [&](std::size_t slot) {
    for (std::size_t i : groups_[schedule_[slot]]) runPool(i);
  });

  PoolFactorRunResult result = tell();
  if (!summary_ && !summaryFailed_) makeSummary();
  if (summaryFailed_) std::rethrow_exception(summaryFailed_);
  if (!*summary_) {
    progress("[板块成交偏离度统计] 生成失败: " + summary_->error().message);
    result.SectorDeviationError = summary_->error().message;
  } else {
    progress((*summary_)->second);
    result.SectorDeviationFile = (*summary_)->first.string();
    result.Factors[fs::path(layout::kMarketSectorDeviation.name).stem().string()] = (*summary_)->first.string();
  }
  return result;
}

void SectorFactorGenerator::PoolsRun::groupByTable() {
  std::unordered_map<std::string, std::size_t> groupOf;
  for (std::size_t i = 0; i < pools().size(); ++i) {
    auto [it, added] = groupOf.try_emplace(sanitizeFileName(pools()[i].Name), groups_.size());
    if (added) groups_.emplace_back();
    groups_[it->second].push_back(i);
  }
}

// The summary ranks the pools named by its candidates, the first pools of the
// list, and reads the deviations of no other pool: of every pool of such a
// name (a later pool may share one), in pool order.
void SectorFactorGenerator::PoolsRun::chooseCandidates() {
  for (std::size_t i = 0; i < pools().size() && i < kSummaryCandidates; ++i) candidates_.push_back(pools()[i].Name);
  const std::unordered_set<std::string> candidateNames(candidates_.begin(), candidates_.end());
  ranked_.resize(pools().size());
  for (std::size_t i = 0; i < pools().size(); ++i) ranked_[i] = candidateNames.count(pools()[i].Name) > 0;
  // The hand-off passes over the pools after the last ranked one, so it ends
  // with that pool.
  toSummary_.emplace(ranked_);
}

// The groups with a ranked pool start first, so that the summary is made
// while the others still compute; then, as among the others, large pools
// first so that the workers finish together.
void SectorFactorGenerator::PoolsRun::schedule() {
  schedule_.resize(groups_.size());
  std::iota(schedule_.begin(), schedule_.end(), std::size_t{0});
  auto weight = [&](std::size_t g) {
    long long w = 0;
    for (std::size_t i : groups_[g]) w += std::max(1, pools()[i].StockCount);
    return w;
  };
  auto rankedGroup = [&](std::size_t g) {
    return std::any_of(groups_[g].begin(), groups_[g].end(), [&](std::size_t i) { return ranked_[i] != 0; });
  };
  std::stable_sort(schedule_.begin(), schedule_.end(), [&](std::size_t a, std::size_t b) {
    const bool ra = rankedGroup(a), rb = rankedGroup(b);
    return ra != rb ? ra : weight(a) > weight(b);
  });
}

void SectorFactorGenerator::PoolsRun::runPool(std::size_t i) {
  const models::SectorPoolInfo& pool = pools()[i];
  Outcome& outcome = outcomes_[i];
  {
    // The pool reads the quotes no more once it has its rows, or has failed
    // before.
    data::QuotesLease lease = std::move(poolLeases_[i]);
    auto members = gen_.poolStocksFrom(list_, pool.Code, pool.Name);
    if (!members)
      outcome.readError = members.error();
    else if (members->empty())
      outcome.readError = Error{"个股清单为空"};
    else
      outcome.run = gen_.runPoolFactor(pool.Name, *members, quotes_, std::move(lease));
  }
  const bool last = toSummary_->finished(i, [this](std::size_t j) {
    Outcome& o = outcomes_[j];
    if (!o.readError && !o.run.error) gen_.collectDeviations(std::move(o.run.deviations));
  });
  if (last) makeSummary();
}

void SectorFactorGenerator::PoolsRun::makeSummary() {
  try {
    summary_ = gen_.writeDeviationSummary(candidates_, 5);
  } catch (...) {
    summaryFailed_ = std::current_exception();
  }
}

// The pools' records and result, in pool order.
PoolFactorRunResult SectorFactorGenerator::PoolsRun::tell() {
  PoolFactorRunResult result;
  result.PlannedCount = static_cast<int>(pools().size());
  for (std::size_t i = 0; i < pools().size(); ++i) {
    const auto& name = pools()[i].Name;
    auto& o = outcomes_[i];
    if (o.readError) {
      progress(strprintf("读取池子 %s 个股清单失败: %s", name.c_str(), o.readError->message.c_str()));
      result.Failed.push_back(FailedPool{name, "读取个股清单失败: " + o.readError->message});
      continue;
    }
    for (const auto& note : o.run.notes) progress(note);
    if (o.run.error) {
      progress(strprintf("生成池子 %s 因子失败: %s", name.c_str(), o.run.error->message.c_str()));
      result.Failed.push_back(FailedPool{name, "生成因子失败: " + o.run.error->message});
      continue;
    }
    result.Factors[name] = o.run.data1Path.string();
    ++result.SuccessCount;
  }
  result.FactorsCount = static_cast<int>(result.Factors.size());
  result.FailCount = static_cast<int>(result.Failed.size());
  return result;
}

}  // namespace lv::factor
