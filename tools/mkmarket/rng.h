// Random numbers that come out the same on every machine and library version.
//
// The standard engines are portable but the standard distributions (normal,
// shuffle, uniform_int) are not: their algorithms are left to the library.
// libm's exp and log may also pick different code paths (with or without FMA)
// on different CPUs. So every transform here is written out with plain
// arithmetic, which -ffp-contract=off keeps bit for bit.
#pragma once

#include <cmath>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace mkmarket {

inline std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// A seed of its own for every named thing (an instrument, a year's holidays),
// so that adding an instrument or changing the order of work never changes
// the numbers of another.
inline std::uint64_t deriveSeed(std::uint64_t base, std::string_view tag) {
  std::uint64_t h = 0xCBF29CE484222325ULL;  // FNV-1a
  for (unsigned char c : tag) {
    h ^= c;
    h *= 0x100000001B3ULL;
  }
  std::uint64_t s = base ^ (h * 0x9E3779B97F4A7C15ULL);
  splitmix64(s);
  return splitmix64(s);
}

// exp and log from range reduction and short series; relative error near
// 1e-16, plenty for prices that are rounded to ticks.
inline constexpr double kLn2Hi = 6.93147180369123816490e-01;
inline constexpr double kLn2Lo = 1.90821492927058770002e-10;

inline double detExp(double x) {
  if (x > 709.0) return HUGE_VAL;
  if (x < -745.0) return 0.0;
  double k = std::nearbyint(x * 1.4426950408889634);
  double r = (x - k * kLn2Hi) - k * kLn2Lo;  // |r| <= 0.35
  // Taylor series to r^13 / 13!, by Horner's rule.
  static constexpr double kInvFactorial[] = {
      1.0,           1.0,           1.0 / 2,          1.0 / 6,           1.0 / 24,
      1.0 / 120,     1.0 / 720,     1.0 / 5040,       1.0 / 40320,       1.0 / 362880,
      1.0 / 3628800, 1.0 / 39916800, 1.0 / 479001600, 1.0 / 6227020800.0};
  double p = kInvFactorial[13];
  for (int n = 12; n >= 0; --n) p = p * r + kInvFactorial[n];
  return std::ldexp(p, static_cast<int>(k));
}

inline double detLog(double x) {
  if (!(x > 0.0)) return x == 0.0 ? -HUGE_VAL : NAN;
  int e = 0;
  double m = std::frexp(x, &e);  // [0.5, 1)
  if (m < 0.70710678118654752) {
    m *= 2.0;
    --e;
  }
  // log(m) = 2 atanh(s), |s| <= 0.172
  double s = (m - 1.0) / (m + 1.0);
  double s2 = s * s;
  static constexpr double kInvOdd[] = {1.0,      1.0 / 3,  1.0 / 5,  1.0 / 7,  1.0 / 9,  1.0 / 11, 1.0 / 13,
                                       1.0 / 15, 1.0 / 17, 1.0 / 19, 1.0 / 21, 1.0 / 23, 1.0 / 25};
  double sum = kInvOdd[12];
  for (int k = 11; k >= 0; --k) sum = sum * s2 + kInvOdd[k];
  return e * kLn2Hi + (e * kLn2Lo + 2.0 * s * sum);
}

// xoshiro256**, seeded through splitmix64.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) {
    for (auto& w : s_) w = splitmix64(seed);
  }

  std::uint64_t next() {
    const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
  }

  // [0, 1) with 53 random bits.
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
  bool chance(double p) { return uniform() < p; }

  // [0, n), unbiased by rejection.
  std::uint64_t below(std::uint64_t n) {
    if (n <= 1) return 0;
    const std::uint64_t limit = ~std::uint64_t{0} - (~std::uint64_t{0} % n);
    for (;;) {
      std::uint64_t v = next();
      if (v < limit) return v % n;
    }
  }

  // Standard normal by the polar method (needs only log and sqrt, and sqrt
  // is exact in IEEE arithmetic).
  double normal() {
    if (hasSpare_) {
      hasSpare_ = false;
      return spare_;
    }
    double u, v, q;
    do {
      u = 2.0 * uniform() - 1.0;
      v = 2.0 * uniform() - 1.0;
      q = u * u + v * v;
    } while (q >= 1.0 || q == 0.0);
    double f = std::sqrt(-2.0 * detLog(q) / q);
    spare_ = v * f;
    hasSpare_ = true;
    return u * f;
  }
  double normal(double mean, double sd) { return mean + sd * normal(); }
  // exp(N(mu, sigma)): the median is exp(mu).
  double logNormal(double mu, double sigma) { return detExp(mu + sigma * normal()); }

  template <class T>
  void shuffle(std::vector<T>& v) {
    for (std::size_t i = v.size(); i > 1; --i) std::swap(v[i - 1], v[below(i)]);
  }

 private:
  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::uint64_t s_[4];
  double spare_ = 0.0;
  bool hasSpare_ = false;
};

}  // namespace mkmarket
