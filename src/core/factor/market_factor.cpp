#include "core/factor/market_factor.h"

#include <future>
#include <utility>

#include "common/log.h"
#include "common/number.h"
#include "common/parallel.h"
#include "common/strings.h"
#include "core/factor/market_internal.h"

namespace lv::factor {

MarketFactorGenerator::MarketFactorGenerator(data::Reader& reader, const std::filesystem::path& outputRoot,
                                             int dataYears, double minFunding, const Clock& clock)
    : dataReader_(reader),
      outputDir_(outputRoot / "market" / "plain"),
      dataYears_(dataYears < 1 ? 2 : dataYears),
      minFunding_(minFunding),
      clock_(clock) {}

void MarketFactorGenerator::SetDistortionTrendWindowDays(int days) {
  distortionTrendWindowDays_ = days <= 0 ? 20 : days;
  progress(strprintf("[全市场因子] 指数失真分析因子滚动窗口大小设置为: %d天", distortionTrendWindowDays_));
}

std::vector<models::FactorFileResult> MarketFactorGenerator::GenerateAllMarketFactors(const std::string& endDate,
                                                                                 const data::StockQuotes* quotes) {
  const std::string generateTime = formatDateTime(clock_.now());
  std::vector<models::FactorFileResult> results;

  auto addOne = [&](const Result<WrittenTable>& r, const char* failedName) {
    if (r) results.push_back(successRecord(*r, generateTime));
    else results.push_back(failureRecord(failedName, r.error().message, generateTime));
  };

  // The distortion table reads every stock file and takes about as long as
  // the four others together, which read only indexes, sectors and ETFs: it
  // is made beside them (both sides spread their reading over the workers).
  // No table reads or writes anything of another's; the records keep this
  // order.
  auto volatility = std::async(std::launch::async, [&] { return GenerateVolatilityStructure(endDate, quotes); });
  auto rotation = GenerateRotationRhythm(endDate);
  auto flow = GenerateCapitalFlow(endDate);
  auto share = GenerateSectorShareFactors(endDate);
  auto etfClose = GenerateEtfCloseData(endDate);

  addOne(volatility.get(), "market_index_distortion.csv");
  addOne(rotation, "market_rotation_rhythm.csv");
  addOne(flow, "market_capital_flow.csv");
  if (share) {
    for (const auto& t : *share) results.push_back(successRecord(t, generateTime));
  } else {
    results.push_back(failureRecord("market_sector_concentration.csv / market_sector_share.csv",
                                    share.error().message, generateTime));
  }
  addOne(etfClose, "market_etf_close.csv");
  return results;
}

namespace market_internal {

double r2(double x) { return roundTo(x, 2); }

std::string lookBackStart(const Clock& clock, int years) {
  return formatIso(addYears(clock.today(), -(years < 1 ? 2 : years)));
}

std::vector<Result<std::vector<models::SectorData>>> readSectorBars(data::Reader& reader,
                                                                     const std::vector<data::SectorFileInfo>& list,
                                                                     const std::string& start) {
  std::vector<Result<std::vector<models::SectorData>>> out(list.size());
  parallelFor(list.size(), [&](std::size_t i) {
    out[i] = reader.ReadSectorData(list[i].Code, list[i].Name);
    if (!out[i]) return;
    std::erase_if(*out[i], [&](const models::SectorData& b) { return b.Date < start; });
  });
  return out;
}

std::vector<SectorSeries> keepSectors(const std::vector<data::SectorFileInfo>& list,
                                      std::vector<Result<std::vector<models::SectorData>>>& bars) {
  std::vector<SectorSeries> kept;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!bars[i] || bars[i]->empty()) continue;
    kept.push_back({list[i].Code, list[i].Name, std::move(*bars[i])});
  }
  return kept;
}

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
