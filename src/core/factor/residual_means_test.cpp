#include "core/factor/residual_means.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace lv::factor {
namespace {

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every prefix's means, taken several at a time, are the one-at-a-time
// means to the bit: on random walks (signs in runs), on noise (signs at
// random), on values lying exactly on their lines (residuals of 0, counted on
// neither side), and with infinities and NaNs among the values; for every
// first length and every count of lines, so that blocks and what is left
// over after them are both checked.
TEST(ResidualMeans, PrefixesTakenTogetherAreTheOnesTakenAlone) {
  std::mt19937_64 rng(7);
  std::normal_distribution<double> noise(0, 1);
  std::vector<std::pair<std::string, std::vector<double>>> series;
  {
    std::vector<double> walk;
    double level = 5000;
    for (int i = 0; i < 300; ++i) walk.push_back(level += 40 * noise(rng) + 3);
    series.emplace_back("walk", walk);
    std::vector<double> random;
    for (int i = 0; i < 300; ++i) random.push_back(noise(rng));
    series.emplace_back("noise", random);
    std::vector<double> exact;
    for (int i = 0; i < 300; ++i) exact.push_back(i % 7 == 3 ? 2.0 * (i + 1) + 1 + (i % 2 ? 0.5 : -0.5) : 2.0 * (i + 1) + 1);
    series.emplace_back("on the line", exact);
    std::vector<double> odd = random;
    odd[10] = std::numeric_limits<double>::infinity();
    odd[40] = -std::numeric_limits<double>::infinity();
    odd[70] = std::numeric_limits<double>::quiet_NaN();
    odd[71] = -0.0;
    series.emplace_back("odd values", odd);
  }
  for (const auto& [name, y] : series) {
    SCOPED_TRACE(name);
    // A line per prefix: the walk's a rough fit, the exact series' its own
    // line (so that its residuals are exactly 0 on most values).
    std::vector<FittedLine> lines(y.size() + 1);
    for (std::size_t n = 0; n <= y.size(); ++n)
      lines[n] = name == "on the line" ? FittedLine{2, 1} : FittedLine{0.01 * static_cast<double>(n) + noise(rng), 5000 * noise(rng)};
    for (std::size_t first : {1u, 2u, 3u, 17u, 120u}) {
      for (std::size_t count : {0u, 1u, 3u, 4u, 5u, 8u, 11u, 12u, 15u, 64u}) {
        if (first + count > y.size() + 1) continue;
        std::vector<ResidualMeans> got(count, ResidualMeans{-1, -1});
        residualMeansOfPrefixes(y, first, std::span(lines).subspan(first, count), got);
        for (std::size_t k = 0; k < count; ++k) {
          const ResidualMeans want =
              residualMeans(std::span(y).first(first + k), lines[first + k].slope, lines[first + k].intercept);
          ASSERT_TRUE(sameBits(got[k].up, want.up) && sameBits(got[k].down, want.down))
              << "first " << first << ", count " << count << ", prefix " << first + k << ": " << got[k].up << " "
              << got[k].down << " against " << want.up << " " << want.down;
        }
      }
    }
  }
}

}  // namespace
}  // namespace lv::factor
