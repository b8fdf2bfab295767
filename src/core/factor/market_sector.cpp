// market_sector_concentration.csv and market_sector_share.csv: how much of the
// two-market turnover the busiest sectors take each day, and each sector's
// share of it. Both always span five years.
#include <algorithm>
#include <string>
#include <vector>

#include "common/csv.h"
#include "common/file.h"
#include "common/number.h"
#include "common/strings.h"
#include "core/dataobfuscator/rfx1.h"
#include "core/factor/market_factor.h"
#include "core/factor/market_internal.h"

namespace lv::factor {

namespace mi = market_internal;

namespace {

constexpr int kShareYears = mi::kFixedLookBackYears;

// The column is the sector's index in both cols.names and cols.turnover, so name and daily values
// can still be looked up after sorting.
struct SectorTurnover {
  std::size_t column;
  double turnover;
};

// The sectors with a turnover above 0 at t, busiest first; equal turnovers
// keep the sector order.
std::vector<SectorTurnover> activeSectors(const mi::SectorColumns& cols, std::size_t t) {
  std::vector<SectorTurnover> out;
  for (std::size_t c = 0; c < cols.names.size(); ++c) {
    const auto& s = cols.turnover[c];
    // A day without a bar and a day with turnover 0 are both left out, so an idle sector takes no
    // top-five place and no share column.
    if (s.has[t] && s.value[t] > 0) out.push_back({c, s.value[t]});
  }
  // An unstable sort could order ties differently from run to run, and with them top5_names and
  // the share columns.
  std::stable_sort(out.begin(), out.end(),
                   [](const SectorTurnover& a, const SectorTurnover& b) { return a.turnover > b.turnover; });
  return out;
}

// Appends the rows of days 0 … n - 1 to `csv`, in day order: row(t, out)
// appends day t's. The days' blocks are made on the workers, each into its
// own text.
template <class Row>
void appendRowsOfDays(std::size_t n, std::string& csv, Row&& row) {
  // Each block writes to its own string, so the workers need no lock. `row` runs on several
  // workers at once and may only read what it shares.
  std::vector<std::string> blocks(mi::dayBlocks(n));
  mi::forDaysInBlocks(n, [&](std::size_t block, std::size_t t) { row(t, blocks[block]); });
  std::size_t size = csv.size();
  for (const auto& b : blocks) size += b.size();
  csv.reserve(size);
  // Joining by block index keeps the dates ascending whichever worker finishes first.
  for (const auto& b : blocks) csv += b;
}

}  // namespace

Result<std::vector<WrittenTable>> MarketFactorGenerator::GenerateSectorShareFactors(const std::string& /*endDate*/) {
  mi::MarketBars bars(dataReader_, sectorBarsFrom());
  return sectorShareFactors(bars);
}

// Both tables are built in memory before anything is written, so an empty sector list, a failed
// calendar or an idle last day leaves no file behind.
Result<std::vector<WrittenTable>> MarketFactorGenerator::sectorShareFactors(mi::MarketBars& bars) {
  const std::string start = mi::lookBackStart(clock_, kShareYears);
  if (bars.sectorList().empty()) return fail("板块清单为空");
  const auto sectors = bars.sectorsFrom(start);

  LV_ASSIGN_OR_RETURN(const mi::Calendar calendar, mi::shanghaiCalendar(bars, start, "行业资金结构因子"));
  const std::size_t n = calendar.size();

  std::map<std::string, double> szByDate;
  // Shenzhen is optional: without its bars the map stays empty and the run goes on, whereas a
  // failed Shanghai calendar ends it.
  if (const auto& szBars = bars.index(mi::kSzCode, mi::kSzName)) szByDate = mi::turnoverFrom(*szBars, start);
  const std::vector<double> totals = mi::twoMarketTotals(calendar, mi::carryAlong(calendar, szByDate));
  const mi::SectorColumns cols = mi::sectorTurnovers(calendar, sectors);

  WrittenTable concentration{outputDir_ / layout::kMarketSectorConcentration.fileName(), {}};
  appendCsvRecord(concentration.csv, layout::headerOf(layout::kMarketSectorConcentration));
  appendRowsOfDays(n, concentration.csv, [&](std::size_t t, std::string& out) {
    double cr5 = 0, cr10 = 0;
    std::vector<std::string> names;
    // A day with total 0 would divide by zero; it keeps its row, with zeros and no names.
    if (totals[t] > 0) {
      const auto active = activeSectors(cols, t);
      double s5 = 0, s10 = 0;
      // With fewer than ten active sectors the sums take what there is: 70, 60, 50, 40, 30, 20 and
      // 10 of 1000 give cr5 = 25 and cr10 = 28.
      for (std::size_t k = 0; k < active.size() && k < 10; ++k) {
        if (k < 5) {
          s5 += active[k].turnover;
          names.push_back(cols.names[active[k].column]);
        }
        s10 += active[k].turnover;
      }
      cr5 = s5 / totals[t] * 100;
      cr10 = s10 / totals[t] * 100;
    }
    appendCsvRecord(out, {calendar.dates[t], formatFixed(mi::r2(totals[t]), 2), formatFixed(mi::r2(cr5), 2),
                          formatFixed(mi::r2(cr10), 2), join(names, "|")});
  });

  // The last day alone fixes the columns and their order for all dates. A sector idle that day
  // gets no column, however much it traded before. n must be at least 1 here.
  const auto lastActive = activeSectors(cols, n - 1);
  if (lastActive.empty())
    return fail(strprintf("最新交易日 %s 无任何行业成交额数据，无法生成行业成交占比宽表", calendar.dates[n - 1].c_str()));

  WrittenTable share{outputDir_ / layout::kMarketSectorShare.fileName(), {}};
  CsvRecord rec = layout::headerOf(layout::kMarketSectorShare);
  for (const auto& a : lastActive) rec.push_back(cols.names[a.column]);
  appendCsvRecord(share.csv, rec);
  appendRowsOfDays(n, share.csv, [&](std::size_t t, std::string& out) {
    CsvRecord row{calendar.dates[t]};
    row.reserve(lastActive.size() + 1);
    for (const auto& a : lastActive) {
      const auto& s = cols.turnover[a.column];
      // A missing value becomes an empty cell, not 0, which keeps each record as wide as the
      // header. 30 of 1000 prints as 3.000.
      if (totals[t] > 0 && s.has[t] && s.value[t] > 0) row.push_back(formatFixed(s.value[t] / totals[t] * 100, 3));
      else row.emplace_back();
    }
    appendCsvRecord(out, row);
  });

  if (auto st = makeDirs(outputDir_); !st) return std::unexpected(wrap("创建输出目录失败", st.error()));
  // Concentration goes first, so it stays on disk when the share write fails.
  if (auto st = obf::WriteCSVOutput(concentration.path, concentration.csv); !st)
    return std::unexpected(wrap("写入集中度CSV失败", st.error()));
  if (auto st = obf::WriteCSVOutput(share.path, share.csv); !st)
    return std::unexpected(wrap("写入份额CSV失败", st.error()));
  return std::vector<WrittenTable>{std::move(concentration), std::move(share)};
}

}  // namespace lv::factor
