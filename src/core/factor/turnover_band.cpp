// Turnover bands: a smoothed turnover per trading day with a regression band
// over all smoothed values so far.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "common/csv.h"
#include "common/number.h"
#include "core/config/config.h"
#include "core/factor/index_factor.h"
#include "core/factor/index_internal.h"
#include "core/factor/residual_means.h"

namespace lv::factor {

namespace ii = index_internal;

namespace {
// The band needs this many rows of turnover history before its first row.
constexpr std::size_t kBandWarmUp = 22;
// Extra calendar days read before the look-back so the smoothing has history.
constexpr int kBandLeadDays = 60;
}  // namespace

SLRBand CalcSLR(const std::vector<double>& y) { return CalcSLR(y, config::BandCoef(), config::DevCoef()); }

namespace {

// The five band ends of n values around the rounded line, given the means of
// their residuals around it.
void setBandEnds(SLRBand& b, std::size_t n, const ResidualMeans& means, double bandCoef, double devCoef) {
  const double up = roundTo(means.up, 2);
  const double down = roundTo(means.down, 2);

  const double g = static_cast<double>(n) * b.slope;  // the fitted rise at the last point
  b.endSLR = roundTo(g + b.intercept, 2);
  b.endSLRUP = roundTo(g + roundTo(bandCoef * up + b.intercept, 2), 2);
  b.endSLRDOWN = roundTo(g + roundTo(bandCoef * down + b.intercept, 2), 2);
  b.endUPDifMean = roundTo(g + roundTo(devCoef * up + b.intercept, 2), 2);
  b.endDownDifMean = roundTo(g + roundTo(devCoef * down + b.intercept, 2), 2);
}

// The residual means around the rounded line and the five band ends, the
// part of CalcSLR that must look at every value again whenever the line moves.
void addBandEnds(SLRBand& b, const std::vector<double>& y, double bandCoef, double devCoef) {
  setBandEnds(b, y.size(), residualMeans(y, b.slope, b.intercept), bandCoef, devCoef);
}

double roundedSlope(double sxy, double sxx) { return roundTo(sxy / sxx, 3); }

// CalcSLR's centred sum of x·y, term by term.
double centredSxy(const std::vector<double>& y, double xBar, double yBar) {
  double sxy = 0;
  for (std::size_t i = 0; i < y.size(); ++i) sxy += (static_cast<double>(i + 1) - xBar) * (y[i] - yBar);
  return sxy;
}

}  // namespace

namespace {

// CalcSLR without the band ends: the rounded line and the spread.
SLRBand slrLine(const std::vector<double>& y) {
  SLRBand b;
  const std::size_t n = y.size();
  if (n == 0) return b;
  const double nd = static_cast<double>(n);

  double sumX = 0, sumY = 0;
  for (std::size_t i = 0; i < n; ++i) {
    sumX += static_cast<double>(i + 1);
    sumY += y[i];
  }
  const double xBar = sumX / nd, yBar = sumY / nd;
  double sxx = 0, syy = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double dx = static_cast<double>(i + 1) - xBar;
    const double dy = y[i] - yBar;
    sxx += dx * dx;
    syy += dy * dy;
  }
  const double sxy = centredSxy(y, xBar, yBar);
  b.slope = sxx > 0 ? roundedSlope(sxy, sxx) : 0;
  b.intercept = roundTo(yBar - xBar * b.slope, 3);
  b.sd = roundTo(std::sqrt(syy / nd), 2);
  return b;
}

}  // namespace

SLRBand CalcSLR(const std::vector<double>& y, double bandCoef, double devCoef) {
  SLRBand b = slrLine(y);
  if (!y.empty()) addBandEnds(b, y, bandCoef, devCoef);
  return b;
}

SLRBand SLRBandFitter::add(double y) {
  SLRBand b = addLine(y);
  addBandEnds(b, y_, bandCoef_, devCoef_);
  return b;
}

void SLRBandFitter::setEnds(SLRBand& b, std::size_t n, const ResidualMeans& means) const {
  setBandEnds(b, n, means, bandCoef_, devCoef_);
}

SLRBand SLRBandFitter::addLine(double y) {
  y_.push_back(y);
  const std::size_t n = y_.size();
  const double nd = static_cast<double>(n);
  sumY_ += y;
  sumAbsY_ += std::fabs(y);
  sumXY_ += nd * y;
  sumAbsXY_ += nd * std::fabs(y);

  // x = 1 … n: the mean and the centred square sum are exact, as CalcSLR's
  // sums of them are (small whole and half numbers). Beyond 2^17 values the
  // cube below would no longer be exact; the full sums take over there.
  constexpr std::size_t kExactLimit = std::size_t{1} << 17;
  if (n >= kExactLimit) return slrLine(y_);
  SLRBand b;
  const double xBar = (nd + 1) / 2;
  const double yBar = sumY_ / nd;
  const double sxx = (nd * nd * nd - nd) / 12;
  if (sxx > 0) {
    // CalcSLR's centred sum equals sum(x·y) - xBar·sum(y) in exact
    // arithmetic; both computed forms lie within the bound below of it, so
    // when the rounded slope is the same at both ends of the interval it is
    // CalcSLR's slope.
    constexpr double u = 0x1p-53;
    const double gamma = 1.01 * (nd + 2) * u;
    const double guess = sumXY_ - xBar * sumY_;
    const double spread = xBar * sumAbsY_ + std::fabs(yBar) * nd * nd / 4;  // bounds sum(|dx|·|y - yBar|)
    const double bound =
        2 * (gamma * (sumAbsXY_ + xBar * sumAbsY_ + spread) + 4 * u * (std::fabs(guess) + xBar * std::fabs(sumY_)));
    // Compared with their signs: a slope of -0 and one of 0 print apart.
    const double low = roundedSlope(guess - bound, sxx);
    const double high = roundedSlope(guess + bound, sxx);
    b.slope = low == high && std::signbit(low) == std::signbit(high) ? low
                                                                       : roundedSlope(centredSxy(y_, xBar, yBar), sxx);
  }
  b.intercept = roundTo(yBar - xBar * b.slope, 3);
  return b;
}

std::vector<models::IndexData> fillMissingByIndexCalendar(const std::vector<models::IndexData>& bars,
                                                          const std::string& start,
                                                          const std::vector<models::IndexData>& shBars) {
  std::vector<models::IndexData> kept;
  for (const auto& b : bars)
    if (b.Date >= start) kept.push_back(b);
  if (kept.empty()) return kept;

  std::vector<const std::string*> tradingDays;
  for (const auto& b : shBars)
    if (b.Date >= start) tradingDays.push_back(&b.Date);
  if (tradingDays.empty()) return kept;

  std::unordered_map<std::string, std::size_t> byDate;
  for (std::size_t i = 0; i < kept.size(); ++i) byDate[kept[i].Date] = i;  // a repeated date keeps the later bar

  std::vector<models::IndexData> out;
  out.reserve(tradingDays.size());
  const models::IndexData* last = nullptr;
  for (const std::string* day : tradingDays) {
    if (auto it = byDate.find(*day); it != byDate.end()) {
      last = &kept[it->second];
      out.push_back(*last);
    } else if (last) {
      // A day the index has no bar: it stands still at its last close and
      // turnover, with no change, so the band carries on smoothly.
      models::IndexData filler;
      filler.Date = *day;
      filler.Close = last->Close;
      filler.Turnover = last->Turnover;
      out.push_back(std::move(filler));
    }
  }
  return out.empty() ? kept : out;
}

std::string writeBandCSV(const std::vector<BandRecord>& rows) {
  std::string out;
  appendCsvRecord(out, layout::headerOf(layout::kTurnoverRhythm));
  CsvRecord rec(7);
  for (const auto& r : rows) {
    rec[0] = r.TradeDate;
    rec[1] = formatFixed(r.CurIndex, 0);
    rec[2] = formatFixed(r.EndSLRUPPrice, 0);
    rec[3] = formatFixed(r.EndUPDifMeanPrice, 0);
    rec[4] = formatFixed(r.EndDownDifMeanPrice, 0);
    rec[5] = formatFixed(r.EndSLRDOWNPrice, 0);
    rec[6] = formatFixed(r.UpMeanDevPct, 1);
    appendCsvRecord(out, rec);
  }
  return out;
}

Result<WrittenTable> IndexFactorGenerator::GenerateIndexBand(const std::string& code, const std::string& name) {
  ii::BarCache bars(dataReader_);
  return writeTable(layout::kTurnoverRhythm.fileName(code), buildIndexBand(bars, code, name, dataYears_));
}

Result<std::string> IndexFactorGenerator::buildIndexBand(ii::BarCache& cache, const std::string& code,
                                                         const std::string& name, int years) const {
  const Result<ii::Bars>& bars = cache.get(code, name);
  if (!bars) return std::unexpected(wrap("读取" + name + "数据失败", bars.error()));
  if (bars->empty()) return fail(name + "数据为空");

  const std::string start = formatIso(addDays(addYears(clock_.today(), -years), -kBandLeadDays));
  const Result<ii::Bars>& sh = cache.get(ii::kShCode, ii::kShName);
  static const ii::Bars kNoBars;
  std::vector<models::IndexData> filled = fillMissingByIndexCalendar(*bars, start, sh ? *sh : kNoBars);
  const std::vector<models::IndexData>& rows = filled.empty() ? *bars : filled;

  const std::size_t smoothWin = static_cast<std::size_t>(std::max(1, config::SmoothWin()));
  const double bandCoef = config::BandCoef(), devCoef = config::DevCoef();
  std::vector<double> turnovers;
  turnovers.reserve(rows.size());
  SLRBandFitter fit(bandCoef, devCoef);
  // Every row's line first, then the residual means of every length at once.
  std::vector<SLRBand> bands;  // of rows kBandWarmUp on
  double prevMean = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const models::IndexData& row = rows[i];
    turnovers.push_back(row.Turnover);
    if (i < kBandWarmUp) continue;

    const std::size_t w = std::min(smoothWin, turnovers.size());
    double sum = 0;
    for (std::size_t k = turnovers.size() - w; k < turnovers.size(); ++k) sum += turnovers[k];
    const double mean = sum / static_cast<double>(w);

    // On a falling day the band follows yesterday's level down rather than
    // today's mean, which a single heavy day can lift.
    const double chg = row.ChangePct;
    const double cur = (chg < 0 && prevMean != 0) ? prevMean * (1 + chg / 100) : mean * (1 + chg / 100);
    bands.push_back(fit.addLine(cur));
    prevMean = mean;
  }
  std::vector<FittedLine> lines;
  lines.reserve(bands.size());
  for (const SLRBand& b : bands) lines.push_back({b.slope, b.intercept});
  std::vector<ResidualMeans> means(bands.size());
  residualMeansOfPrefixes(fit.values(), 1, lines, means);
  std::vector<BandRecord> out;
  out.reserve(bands.size());
  for (std::size_t j = 0; j < bands.size(); ++j) {
    SLRBand& b = bands[j];
    fit.setEnds(b, j + 1, means[j]);
    const double cur = fit.values()[j];
    const double dev = b.endUPDifMean != 0 ? (cur - b.endUPDifMean) / b.endUPDifMean * 100 : 0;
    out.push_back({rows[kBandWarmUp + j].Date, roundTo(cur, 0), roundTo(b.endSLRUP, 0), roundTo(b.endUPDifMean, 0),
                   roundTo(b.endDownDifMean, 0), roundTo(b.endSLRDOWN, 0), dev});
  }
  return writeBandCSV(out);
}

}  // namespace lv::factor
