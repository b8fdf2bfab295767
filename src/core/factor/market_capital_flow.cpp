// market_capital_flow.csv: the two-market turnover with its moving averages,
// and each day the sectors and indexes whose turnover stands out most against
// their own last ten trading days.
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/csv.h"
#include "common/file.h"
#include "common/log.h"
#include "common/number.h"
#include "common/strings.h"
#include "core/dataobfuscator/rfx1.h"
#include "core/factor/market_factor.h"
#include "core/factor/market_internal.h"

namespace lv::factor {

namespace mi = market_internal;

namespace {

constexpr std::size_t kZLookBack = 10;
constexpr std::size_t kZMinValues = 5;

// z of the value at t against the values at t-10 … t-1 that exist; none when
// fewer than five exist or they do not vary.
std::optional<double> turnoverZ(const mi::DaySeries& s, std::size_t t) {
  if (t < kZLookBack || !s.has[t]) return std::nullopt;
  double sum = 0;
  std::size_t n = 0;
  double lo = 0, hi = 0;
  for (std::size_t k = t - kZLookBack; k < t; ++k) {
    if (!s.has[k]) continue;
    double v = s.value[k];
    if (n == 0) lo = hi = v;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
    sum += v;
    ++n;
  }
  // Equal values must count as no deviation even when their mean is not
  // exactly representable and the computed deviation comes out a hair above 0.
  if (n < kZMinValues || lo == hi) return std::nullopt;
  double mean = sum / static_cast<double>(n);
  double sq = 0;
  for (std::size_t k = t - kZLookBack; k < t; ++k)
    if (s.has[k]) sq += (s.value[k] - mean) * (s.value[k] - mean);
  double sd = std::sqrt(sq / static_cast<double>(n));
  if (sd == 0) return std::nullopt;
  return (s.value[t] - mean) / sd;
}

struct NamedZ {
  std::string name;
  double z;
};

// Mean of the positive totals in [from, to]; 0 when there is none.
double positiveMean(const std::vector<double>& totals, std::size_t from, std::size_t to) {
  double sum = 0;
  int n = 0;
  for (std::size_t k = from; k <= to; ++k)
    if (totals[k] > 0) {
      sum += totals[k];
      ++n;
    }
  return n ? sum / n : 0;
}

std::string capitalFlowCsv(const std::vector<CapitalFlowRecord>& rows) {
  std::string out;
  appendCsvRecord(out, layout::headerOf(layout::kMarketCapitalFlow));
  auto f = [](double x) { return formatFixed(x, 2); };
  for (const auto& r : rows) {
    appendCsvRecord(out, {r.TradeDate,        f(r.TotalTurnover),  f(r.TurnoverMA5),     f(r.TurnoverMA20),
                          r.InflowTop1,       f(r.InflowAmount1),  r.InflowTop2,         f(r.InflowAmount2),
                          r.InflowTop3,       f(r.InflowAmount3),  r.OutflowTop1,        f(r.OutflowAmount1),
                          r.OutflowTop2,      f(r.OutflowAmount2), r.OutflowTop3,        f(r.OutflowAmount3),
                          r.IndexInflowTop,   f(r.IndexInflowPct), r.IndexOutflowTop,    f(r.IndexOutflowPct)});
  }
  return out;
}

struct IndexColumn {
  std::string name;
  mi::DaySeries turnover;
};
// Index turnovers along the calendar, in a fixed order so that ties between
// indexes always resolve the same way, and the Shenzhen component's turnover
// by date, which the total adds.
struct IndexTurnovers {
  std::vector<IndexColumn> columns;
  std::map<std::string, double> szByDate;
};
IndexTurnovers indexTurnovers(mi::MarketBars& bars, const mi::Calendar& calendar, const std::string& start) {
  const std::size_t n = calendar.size();
  std::vector<IndexColumn> indexes;
  indexes.push_back({mi::kShName, mi::DaySeries(n)});
  for (std::size_t t = 0; t < n; ++t) indexes[0].turnover.set(t, calendar.shTurnover[t]);

  std::map<std::string, double> szByDate;
  const std::pair<const char*, const char*> others[] = {
      {mi::kSzCode, mi::kSzName}, {"399006", "创业板指"}, {"000688", "科创50"}};
  for (const auto& [code, name] : others) {
    const auto& read = bars.index(code, name);
    if (!read) {
      progressWarning(strprintf("读取指数 %s(%s) 失败: %s", name, code, read.error().message.c_str()));
      continue;
    }
    if (read->empty()) {
      progressWarning(strprintf("指数 %s(%s) 无任何数据（文件缺失或内容为空）", name, code));
      continue;
    }
    IndexColumn col{name, mi::DaySeries(n)};
    for (const auto& b : *read) {
      if (b.Date < start) continue;
      if (auto t = calendar.find(b.Date)) col.turnover.set(*t, b.Turnover);
    }
    indexes.push_back(std::move(col));
    if (std::string_view(code) == mi::kSzCode) szByDate = mi::turnoverFrom(*read, start);
  }
  return {std::move(indexes), std::move(szByDate)};
}

// The three sectors whose turnover stands furthest above their own last ten
// days (z above 0), and the three furthest below (z of 0 or less).
void sectorFlows(const mi::SectorColumns& sectorCols, std::size_t t, CapitalFlowRecord& r) {
  std::vector<NamedZ> inflow, outflow;
  for (std::size_t c = 0; c < sectorCols.names.size(); ++c) {
    auto z = turnoverZ(sectorCols.turnover[c], t);
    if (!z) continue;
    (*z > 0 ? inflow : outflow).push_back({sectorCols.names[c], *z});
  }
  std::stable_sort(inflow.begin(), inflow.end(), [](const NamedZ& a, const NamedZ& b) { return a.z > b.z; });
  std::stable_sort(outflow.begin(), outflow.end(), [](const NamedZ& a, const NamedZ& b) { return a.z < b.z; });
  std::string* inNames[] = {&r.InflowTop1, &r.InflowTop2, &r.InflowTop3};
  double* inZ[] = {&r.InflowAmount1, &r.InflowAmount2, &r.InflowAmount3};
  std::string* outNames[] = {&r.OutflowTop1, &r.OutflowTop2, &r.OutflowTop3};
  double* outZ[] = {&r.OutflowAmount1, &r.OutflowAmount2, &r.OutflowAmount3};
  for (std::size_t k = 0; k < 3; ++k) {
    if (k < inflow.size()) {
      *inNames[k] = inflow[k].name;
      *inZ[k] = mi::r2(inflow[k].z);
    }
    if (k < outflow.size()) {
      *outNames[k] = outflow[k].name;
      *outZ[k] = mi::r2(outflow[k].z);
    }
  }
}

// The index whose turnover stands furthest above its own last ten days, and
// the one furthest below; a lone index with a z names both sides.
void indexFlows(const std::vector<IndexColumn>& indexes, std::size_t t, CapitalFlowRecord& r) {
  const IndexColumn* top = nullptr;
  const IndexColumn* bottom = nullptr;
  double topZ = 0, bottomZ = 0;
  for (const auto& col : indexes) {
    auto z = turnoverZ(col.turnover, t);
    if (!z) continue;
    if (!top || *z > topZ) {
      top = &col;
      topZ = *z;
    }
    if (!bottom || *z < bottomZ) {
      bottom = &col;
      bottomZ = *z;
    }
  }
  if (top) {
    r.IndexInflowTop = top->name;
    r.IndexInflowPct = mi::r2(topZ);
    r.IndexOutflowTop = bottom->name;
    r.IndexOutflowPct = mi::r2(bottomZ);
  }
}

// One record per calendar day: the total with its averages, and from the
// eleventh day on the flows. The days stand each on their own, so they are
// made in blocks on the workers.
std::vector<CapitalFlowRecord> flowRecords(const mi::Calendar& calendar, const std::vector<double>& totals,
                                           const mi::SectorColumns& sectorCols,
                                           const std::vector<IndexColumn>& indexes) {
  auto flowOfDay = [&](std::size_t t, CapitalFlowRecord& r) {
    r.TradeDate = calendar.dates[t];
    r.TotalTurnover = mi::r2(totals[t]);
    if (t >= 4) r.TurnoverMA5 = mi::r2(positiveMean(totals, t - 4, t));
    if (t >= 19) r.TurnoverMA20 = mi::r2(positiveMean(totals, t - 19, t));
    if (t < kZLookBack) return;
    sectorFlows(sectorCols, t, r);
    indexFlows(indexes, t, r);
  };
  std::vector<CapitalFlowRecord> rows(calendar.size());
  mi::forDaysInBlocks(rows.size(), [&](std::size_t, std::size_t t) { flowOfDay(t, rows[t]); });
  return rows;
}

}  // namespace

Result<WrittenTable> MarketFactorGenerator::GenerateCapitalFlow(const std::string& /*endDate*/) {
  mi::MarketBars bars(dataReader_, sectorBarsFrom());
  return capitalFlow(bars);
}

Result<WrittenTable> MarketFactorGenerator::capitalFlow(mi::MarketBars& bars) {
  progress("[调试] 资金流因子生成 被调用");
  const std::string start = mi::lookBackStart(clock_, dataYears_);
  progress(strprintf("[调试] 资金体量跟踪数据时间范围: 最近%d年, 起始日期: %s", dataYears_, start.c_str()));

  const auto& list = bars.sectorList();
  if (list.empty()) return fail("板块清单为空");
  progress(strprintf("[调试] 板块清单数量: %zu", list.size()));
  const auto sectors = bars.sectorsFrom(start);
  progress(strprintf("[调试] 成功读取板块数据: %zu/%zu", sectors.size(), list.size()));

  LV_ASSIGN_OR_RETURN(const mi::Calendar calendar, mi::shanghaiCalendar(bars, start, "资金体量因子"));
  progress(strprintf("[调试] 总交易日数(以上证综指为准): %zu", calendar.size()));
  const IndexTurnovers indexes = indexTurnovers(bars, calendar, start);
  // The total is Shanghai's plus Shenzhen's carried over the days it lacks
  // from its first day on.
  const mi::CarriedSeries sz = mi::carryAlong(calendar, indexes.szByDate);
  if (!sz.any) progressWarning("深证成指在统计区间内无任何数据，两市成交额仅含上证综指");
  else if (sz.carriedDays > 0)
    progressWarning(strprintf("深证成指缺失 %d 个交易日，已用前一交易日成交额兜底", sz.carriedDays));
  const std::vector<double> totals = mi::twoMarketTotals(calendar, sz);
  const mi::SectorColumns sectorCols = mi::sectorTurnovers(calendar, sectors);
  const std::vector<CapitalFlowRecord> rows = flowRecords(calendar, totals, sectorCols, indexes.columns);

  WrittenTable table{outputDir_ / layout::kMarketCapitalFlow.fileName(), capitalFlowCsv(rows)};
  // The earlier steps normally leave the folder behind, but when they fail
  // before writing it must not be missing here.
  (void)makeDirs(outputDir_);  // a failure shows in the write below
  if (auto st = obf::WriteCSVOutput(table.path, table.csv); !st)
    return std::unexpected(wrap("写出产物失败", st.error()));
  progress(strprintf("[调试] 资金体量跟踪因子生成完成: %s, 共%zu条记录", table.path.string().c_str(), rows.size()));
  return table;
}

}  // namespace lv::factor
