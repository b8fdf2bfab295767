/*
 * Runs the market steps side by side and turns their results into records in a fixed order, and
 * holds the helpers that the sector steps build on. The sector files are read once into a
 * MarketBars, which the rotation, capital flow and share steps then share by reference. The
 * helpers put index and sector turnover on one calendar, the dates of the Shanghai composite, so
 * that position t means the same day in each series.
 */
#include "core/factor/market_factor.h"

#include <future>
#include <utility>

#include "common/log.h"
#include "common/number.h"
#include "common/parallel.h"
#include "common/strings.h"
#include "core/factor/market_internal.h"
#include "core/layout/tables.h"

namespace lv::factor {

namespace mi = market_internal;

MarketFactorGenerator::MarketFactorGenerator(data::Reader& reader, const std::filesystem::path& outputRoot,
                                             int dataYears, double minFunding, const Clock& clock)
    : dataReader_(reader),
      outputDir_(layout::kindFolders(outputRoot, layout::Kind::market).plain),
      dataYears_(dataYears < 1 ? 2 : dataYears),
      minFunding_(minFunding),
      clock_(clock) {}

// Dates are ISO text, so the smaller string is the earlier date. With dataYears 1 the five-year
// start wins; with 7 the seven-year start does. A later start would cut bars that one of the steps
// needs.
std::string MarketFactorGenerator::sectorBarsFrom() const {
  // The rotation and share tables look back a fixed five years, the capital
  // flow dataYears.
  return std::min(mi::lookBackStart(clock_, mi::kFixedLookBackYears), mi::lookBackStart(clock_, dataYears_));
}

void MarketFactorGenerator::SetDistortionTrendWindowDays(int days) {
  distortionTrendWindowDays_ = days <= 0 ? 20 : days;
  progress(strprintf("[全市场因子] 指数失真分析因子滚动窗口大小设置为: %d天", distortionTrendWindowDays_));
}

std::vector<models::FactorFileResult> MarketFactorGenerator::GenerateAllMarketFactors(const std::string& endDate,
                                                                                 const data::StockQuotes* quotes) {
  return GenerateAllMarketFactors(endDate, data::readyQuotes(quotes));
}

std::vector<models::FactorFileResult> MarketFactorGenerator::GenerateAllMarketFactors(
    const std::string& endDate, std::shared_future<const data::StockQuotes*> quotes, data::QuotesLease lease) {
  const std::string generateTime = formatDateTime(clock_.now());
  std::vector<models::FactorFileResult> results;

  // A failure becomes a record under the table's file name instead of an early return, so one
  // failed step leaves the others' records in place.
  auto addOne = [&](const Result<WrittenTable>& r, const std::string& failedName) {
    if (r) results.push_back(successRecord(*r, generateTime));
    else results.push_back(failureRecord(failedName, r.error().message, generateTime));
  };

  // No table reads or writes anything of another's, so they are all made at
  // once, each on a thread of its own (and each spreading its reading over
  // the workers); the records keep this order. The three that read the
  // sectors take them from one read. Only the distortion reads stock files.
  auto volatility = runKeptTask([&] { return GenerateVolatilityStructure(endDate, quotes, std::move(lease)); });
  auto etf = runKeptTask([&] { return GenerateEtfCloseData(endDate); });
  // This blocks until the sectors are read, which is why the distortion and ETF tasks are started
  // before it. The tasks below hold a reference to bars, so it has to live until both are
  // collected.
  mi::MarketBars bars(dataReader_, sectorBarsFrom());
  auto rotation = runKeptTask([&] { return rotationRhythm(endDate, bars); });
  auto flow = runKeptTask([&] { return capitalFlow(bars); });
  // Runs on the calling thread while rotation and flow work on the same bars.
  auto share = sectorShareFactors(bars);

  addOne(volatility.get(), layout::kMarketIndexDistortion.fileName());
  addOne(rotation.get(), layout::kMarketRotationRhythm.fileName());
  addOne(flow.get(), layout::kMarketCapitalFlow.fileName());
  // One result covers two tables: success adds a record for each table returned, failure adds a
  // single record naming both files.
  if (share) {
    for (const auto& t : *share) results.push_back(successRecord(t, generateTime));
  } else {
    results.push_back(
        failureRecord(layout::kMarketSectorConcentration.fileName() + " / " + layout::kMarketSectorShare.fileName(),
                      share.error().message, generateTime));
  }
  addOne(etf.get(), layout::kMarketEtfClose.fileName());
  return results;
}

namespace market_internal {

double r2(double x) { return roundTo(x, 2); }

// Years below 1 count as 2, as in the constructor. On 2024-06-28, 5 years give 2019-06-28.
std::string lookBackStart(const Clock& clock, int years) {
  return formatIso(addYears(clock.today(), -(years < 1 ? 2 : years)));
}

MarketBars::MarketBars(data::Reader& reader, const std::string& keepFrom)
    : reader_(reader), list_(reader.GetSectorList()) {
  // Sized before the workers start: each writes only its own slot i, so they need no lock and the
  // list order is kept.
  sectors_.resize(list_.size());
  parallelFor(list_.size(), [&](std::size_t i) {
    std::vector<SectorBar> bars;
    auto read = reader_.ForEachSectorBar(list_[i].Code, list_[i].Name, [&](const models::MarketData& b) {
      if (!(b.Date < keepFrom)) bars.push_back({b.Date, b.Close, b.Turnover, b.ChangePct});
    });
    if (!read) {
      // The error stays with its sector, and sectorsFrom later skips that one instead of failing
      // the whole read.
      sectors_[i] = std::unexpected(read.error());
      return;
    }
    sectors_[i] = std::move(bars);
  });
}

// Series from sorted bars are views into sectors_, so this object must outlive them. Sectors that
// failed to read or have no bar from start on are left out.
std::vector<SectorSeries> MarketBars::sectorsFrom(const std::string& start) const {
  std::vector<SectorSeries> kept;
  auto byDate = [](const SectorBar& a, const SectorBar& b) { return a.Date < b.Date; };
  for (std::size_t i = 0; i < list_.size(); ++i) {
    if (!sectors_[i]) continue;
    const std::vector<SectorBar>& bars = *sectors_[i];
    SectorSeries s{list_[i].Code, list_[i].Name, {}, {}};
    // The binary search is valid only on sorted dates. Otherwise the matching bars are copied in
    // file order into own, and Data views that copy.
    if (std::is_sorted(bars.begin(), bars.end(), byDate)) {
      auto from = std::lower_bound(bars.begin(), bars.end(), start,
                                   [](const SectorBar& b, const std::string& d) { return b.Date < d; });
      s.Data = std::span(from, bars.end());
    } else {
      std::copy_if(bars.begin(), bars.end(), std::back_inserter(s.own),
                   [&](const SectorBar& b) { return b.Date >= start; });
      s.Data = s.own;
    }
    // Moving a vector hands over its buffer, so a Data that views own stays valid in the new
    // place.
    if (!s.Data.empty()) kept.push_back(std::move(s));
  }
  return kept;
}

// The lock is held during the read, so steps asking for the same index at once cause one read. A
// failed read is kept too and not tried again. The result sits behind a pointer, so the returned
// reference survives later additions.
const Result<std::vector<models::IndexData>>& MarketBars::index(const std::string& code, const std::string& name) {
  std::lock_guard lock(indexMutex_);
  auto& slot = indexes_[{code, name}];
  if (!slot)
    slot = std::make_unique<Result<std::vector<models::IndexData>>>(reader_.ReadIndexData(code, name));
  return *slot;
}

// For a repeated date the later bar wins.
std::map<std::string, double> turnoverFrom(const std::vector<models::IndexData>& bars, const std::string& start) {
  std::map<std::string, double> out;
  for (const auto& b : bars)
    if (b.Date >= start) out[b.Date] = b.Turnover;
  return out;
}

std::optional<std::size_t> Calendar::find(const std::string& date) const {
  auto it = position.find(date);
  if (it == position.end()) return std::nullopt;
  return it->second;
}

// The map iterates in date order, so dates ascend, and position gives each date its index in both
// dates and shTurnover.
Calendar buildCalendar(const std::map<std::string, double>& shTurnoverByDate) {
  Calendar c;
  c.dates.reserve(shTurnoverByDate.size());
  c.shTurnover.reserve(shTurnoverByDate.size());
  for (const auto& [date, turnover] : shTurnoverByDate) {
    c.position.emplace(date, c.dates.size());
    c.dates.push_back(date);
    c.shTurnover.push_back(turnover);
  }
  return c;
}

// Fails when the index can't be read, has no bars, or has none from start on, so callers never get
// an empty calendar.
Result<Calendar> shanghaiCalendar(MarketBars& bars, const std::string& start, std::string_view table) {
  const auto& shBars = bars.index(kShCode, kShName);
  if (!shBars) return std::unexpected(wrap("读取上证综指失败（交易日基准缺失）", shBars.error()));
  if (shBars->empty()) return fail("上证综指无任何数据（文件缺失或内容为空），无法生成" + std::string(table));
  Calendar calendar = buildCalendar(turnoverFrom(*shBars, start));
  if (calendar.size() == 0) return fail("上证综指在 " + start + " 之后无数据，无法生成" + std::string(table));
  return calendar;
}

// Fills gaps with the last known value. Over four days with 5 on day 2 and 7 on day 4, day 1 stays
// unset, day 3 gets 5 and carriedDays is 1.
CarriedSeries carryAlong(const Calendar& calendar, const std::map<std::string, double>& byDate) {
  CarriedSeries out{DaySeries(calendar.size()), false, 0};
  double last = 0;
  for (std::size_t t = 0; t < calendar.size(); ++t) {
    auto it = byDate.find(calendar.dates[t]);
    if (it != byDate.end()) {
      last = it->second;
      out.any = true;
      out.series.set(t, last);
    } else if (out.any) {
      out.series.set(t, last);
      ++out.carriedDays;
    }
  }
  return out;
}

// Days before the first Shenzhen value count as Shanghai alone: 100 with no Shenzhen value gives
// 100, with 80 it gives 180.
std::vector<double> twoMarketTotals(const Calendar& calendar, const CarriedSeries& sz) {
  std::vector<double> totals(calendar.size());
  for (std::size_t t = 0; t < calendar.size(); ++t)
    totals[t] = calendar.shTurnover[t] + (sz.series.has[t] ? sz.series.value[t] : 0.0);
  return totals;
}

// Columns follow the first appearance of each name. Sectors with the same name share a column,
// where the later one overwrites days both have. Bars on dates outside the calendar are dropped.
SectorColumns sectorTurnovers(const Calendar& calendar, const std::vector<SectorSeries>& sectors) {
  SectorColumns cols;
  std::unordered_map<std::string, std::size_t> column;
  for (const auto& s : sectors) {
    auto [it, added] = column.emplace(s.Name, cols.names.size());
    if (added) {
      cols.names.push_back(s.Name);
      cols.turnover.emplace_back(calendar.size());
    }
    DaySeries& series = cols.turnover[it->second];
    for (const auto& b : s.Data)
      if (auto t = calendar.find(b.Date)) series.set(*t, b.Turnover);
  }
  return cols;
}

}  // namespace market_internal

}  // namespace lv::factor
