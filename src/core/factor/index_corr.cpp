// 60-day correlation: for each pair of the six main indexes and each trading
// day, the correlation of their daily changes over the last (up to) 60
// common trading days.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "common/number.h"
#include "core/factor/by_date.h"
#include "core/factor/index_factor.h"
#include "core/factor/index_internal.h"

namespace lv::factor {

namespace ii = index_internal;

const std::array<FixedIndex, 6> kCorrIndexes = {{
    {"999999", "上证综指"},
    {"399001", "深证成指"},
    {"399006", "创业板指"},
    {"000300", "沪深300"},
    {"000688", "科创50"},
    {"000016", "上证50"},
}};

namespace {

constexpr std::size_t kCorrWindow = 60;
constexpr std::size_t kCorrMinPoints = 20;

// Centred sums, so nearly equal changes do not cancel into noise. No value
// when there is nothing to correlate: fewer than two points, a series that
// never moves, or input that is not a number.
std::optional<double> correlation(const double* x, const double* y, std::size_t n) {
  if (n <= 1) return std::nullopt;
  double sx = 0, sy = 0;
  bool xMoves = false, yMoves = false;
  for (std::size_t i = 0; i < n; ++i) {
    sx += x[i];
    sy += y[i];
    xMoves = xMoves || x[i] != x[0];
    yMoves = yMoves || y[i] != y[0];
  }
  // Tested on the values themselves: the mean of a constant series need not
  // be exactly that constant, which would leave a tiny spurious variance.
  if (!xMoves || !yMoves) return std::nullopt;
  const double mx = sx / static_cast<double>(n), my = sy / static_cast<double>(n);
  double sxx = 0, syy = 0, sxy = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double dx = x[i] - mx, dy = y[i] - my;
    sxx += dx * dx;
    syy += dy * dy;
    sxy += dx * dy;
  }
  if (!(sxx > 0) || !(syy > 0)) return std::nullopt;
  const double r = sxy / (std::sqrt(sxx) * std::sqrt(syy));
  if (!std::isfinite(r)) return std::nullopt;
  return std::clamp(r, -1.0, 1.0);
}

}  // namespace

double pearsonCorr(const std::vector<double>& x, const std::vector<double>& y) {
  return correlation(x.data(), y.data(), std::min(x.size(), y.size())).value_or(0);
}

Result<WrittenTable> IndexFactorGenerator::GenerateIndexCorr60() {
  ii::BarCache bars(dataReader_);
  return writeTable(layout::kIndexCorr60d.fileName(), buildIndexCorr60(bars, dataYears_));
}

Result<std::string> IndexFactorGenerator::buildIndexCorr60(ii::BarCache& cache, int years) const {
  const std::string start = yearsBack(years);

  // Each index's changes by ascending date; of a repeated date, the later bar
  // (the importer writes dates in order: only other files pay for the sort).
  using Dated = std::pair<std::string_view, double>;
  struct Available {
    std::string code;
    std::vector<Dated> change;
  };
  std::vector<Available> avail;
  for (const auto& f : kCorrIndexes) {
    const Result<ii::Bars>& r = cache.get(f.code, f.name);
    if (!r || r->empty()) continue;  // a missing index just drops out of the table
    Available a{f.code, {}};
    a.change.reserve(r->size());
    for (const auto& b : *r) a.change.emplace_back(b.Date, b.ChangePct);
    ascendingLastOfEachDate(a.change);
    avail.push_back(std::move(a));
  }
  if (avail.size() < 2) return fail("可用指数不足 2 个，无法生成相关性表");

  // Every date of any of them, once, ascending.
  std::vector<std::string_view> dates, merged;
  for (const auto& a : avail) {
    merged.clear();
    merged.reserve(dates.size() + a.change.size());
    auto c = a.change.begin();
    for (auto d = dates.begin(); d != dates.end() || c != a.change.end();) {
      if (c == a.change.end() || (d != dates.end() && *d < c->first)) {
        merged.push_back(*d++);
      } else {
        if (d != dates.end() && *d == c->first) ++d;
        merged.push_back((c++)->first);
      }
    }
    dates.swap(merged);
  }

  // Each index's dates by their place among all: the pairs compare places,
  // not texts.
  std::vector<std::vector<std::uint32_t>> places(avail.size());
  for (std::size_t i = 0; i < avail.size(); ++i) {
    std::size_t d = 0;
    places[i].reserve(avail[i].change.size());
    for (const Dated& c : avail[i].change) {
      while (dates[d] != c.first) ++d;
      places[i].push_back(static_cast<std::uint32_t>(d));
    }
  }

  struct PairSeries {
    std::vector<std::uint32_t> dates;  // places of the common dates, ascending
    std::vector<double> xa, xb;
  };
  std::vector<PairSeries> pairs;
  std::string out = "tradeDate";
  for (std::size_t i = 0; i < avail.size(); ++i) {
    for (std::size_t j = i + 1; j < avail.size(); ++j) {
      out += ",corr_" + avail[i].code + "_" + avail[j].code;
      PairSeries s;
      const std::vector<std::uint32_t>& a = places[i];
      const std::vector<std::uint32_t>& b = places[j];
      for (std::size_t p = 0, q = 0; p < a.size() && q < b.size();) {
        if (a[p] < b[q]) {
          ++p;
        } else if (b[q] < a[p]) {
          ++q;
        } else {
          s.dates.push_back(a[p]);
          s.xa.push_back(avail[i].change[p].second);
          s.xb.push_back(avail[j].change[q].second);
          ++p;
          ++q;
        }
      }
      pairs.push_back(std::move(s));
    }
  }
  out += '\n';

  // The window may reach back before the start date: the first rows of the
  // table are then as well founded as the later ones.
  // The dates ascend, and so do each pair's: a cursor per pair follows them.
  std::vector<std::size_t> at(pairs.size(), 0);
  const auto first = std::lower_bound(dates.begin(), dates.end(), std::string_view(start)) - dates.begin();
  for (auto d = static_cast<std::uint32_t>(first); d < dates.size(); ++d) {
    out += dates[d];
    for (std::size_t k = 0; k < pairs.size(); ++k) {
      const PairSeries& s = pairs[k];
      std::size_t& p = at[k];
      while (p < s.dates.size() && s.dates[p] < d) ++p;
      if (p == s.dates.size() || s.dates[p] != d) {
        out += ",0";
        continue;
      }
      const std::size_t from = p + 1 >= kCorrWindow ? p + 1 - kCorrWindow : 0;
      const std::size_t count = p + 1 - from;
      out += ',';
      // A full enough window is always printed as a correlation, 0.0000 for
      // a series that does not move; only a short window stays a bare 0.
      out += count >= kCorrMinPoints
                 ? formatFixed(correlation(s.xa.data() + from, s.xb.data() + from, count).value_or(0), 4)
                 : "0";
    }
    out += '\n';
  }
  return out;
}

}  // namespace lv::factor
