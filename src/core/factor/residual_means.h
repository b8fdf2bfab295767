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

// Residuals of y1 … yn against slope·x + intercept at x = 1 … n, summed in
// order; a residual of exactly 0 counts on neither side.
inline ResidualMeans residualMeans(std::span<const double> y, double slope, double intercept) {
  double upSum = 0, downSum = 0;
  std::size_t upN = 0, downN = 0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    const double r = y[i] - (static_cast<double>(i + 1) * slope + intercept);
    if (r > 0) {
      upSum += r;
      ++upN;
    } else if (r < 0) {
      downSum += r;
      ++downN;
    }
  }
  ResidualMeans m;
  if (upN) m.up = upSum / static_cast<double>(upN);
  if (downN) m.down = downSum / static_cast<double>(downN);
  return m;
}

}  // namespace lv::factor
