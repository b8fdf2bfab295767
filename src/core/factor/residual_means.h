// The spread of a series around a fitted line, shared by the regression
// bands of the index turnover and of the sector pools.
#pragma once

#include <cstddef>
#include <span>

namespace lv::factor {

struct ResidualMeans {
  double up = 0;    // mean of the residuals above the line, 0 without any
  double down = 0;  // mean of those below it, 0 without any
};

struct FittedLine {
  double slope = 0;
  double intercept = 0;
};

// The sums of residualMeans, value by value.
struct ResidualSums {
  double up = 0, down = 0;
  std::size_t upN = 0, downN = 0;

  // y(i+1), the value at x = i + 1.
  void add(double y, std::size_t i, const FittedLine& line) {
    const double r = y - (static_cast<double>(i + 1) * line.slope + line.intercept);
    if (r > 0) {
      up += r;
      ++upN;
    } else if (r < 0) {
      down += r;
      ++downN;
    }
  }
  ResidualMeans means() const {
    ResidualMeans m;
    if (upN) m.up = up / static_cast<double>(upN);
    if (downN) m.down = down / static_cast<double>(downN);
    return m;
  }
};

// Residuals of y1 … yn against slope·x + intercept at x = 1 … n, summed in
// order; a residual of exactly 0 counts on neither side.
inline ResidualMeans residualMeans(std::span<const double> y, double slope, double intercept) {
  ResidualSums sums;
  for (std::size_t i = 0; i < y.size(); ++i) sums.add(y[i], i, FittedLine{slope, intercept});
  return sums.means();
}

// The residual means of consecutive prefixes of y, each against its own
// line: out[k] is residualMeans of y1 … y(first + k) against lines[k], to the
// bit, for every k < lines.size() (out holds as many; first + lines.size() - 1
// is at most y.size()). A band that grows by one value a day needs them all,
// and one prefix at a time waits on every addition of its sums: here several
// prefixes are summed side by side in one pass over the values they share,
// each still in order.
void residualMeansOfPrefixes(std::span<const double> y, std::size_t first, std::span<const FittedLine> lines,
                             std::span<ResidualMeans> out);

}  // namespace lv::factor
