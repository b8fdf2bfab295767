#include "common/number.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <system_error>

namespace lv {

double roundTo(double x, int k) {
  double p = std::pow(10.0, k);
  return std::round(x * p) / p;
}

namespace {

// Most values a table prints lie far from a tie. x · 10^k, computed with one
// rounding, is within an ulp of the exact product; when that still leaves it
// clearly on one side of the nearest half, its nearest integer is the one the
// exact value rounds to, and the text is printed from that integer. A value
// close to a half (where the digit depends on bits the product lost), or too
// large for the integer, goes to the general printer. False then.
bool fixedFromScaled(double x, int k, std::string& out) {
  static constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
  static constexpr std::uint64_t kPow10i[] = {1,      10,      100,      1000,      10000,
                                              100000, 1000000, 10000000, 100000000, 1000000000};
  if (k < 0 || k > 9) return false;
  const double r = std::fabs(x) * kPow10[k];
  // Below 2^52 every half is a double and an ulp is at most a half.
  if (!(r < 4503599627370496.0)) return false;
  const double whole = std::floor(r);
  const double frac = r - whole;  // exact
  // The next double up, from the bits (r is not negative): nextafter is a
  // call, and this runs for most numbers a table prints.
  const double ulp = std::bit_cast<double>(std::bit_cast<std::uint64_t>(r) + 1) - r;
  if (std::fabs(frac - 0.5) <= 2 * ulp) return false;
  const std::uint64_t n = static_cast<std::uint64_t>(whole) + (frac > 0.5 ? 1 : 0);
  char buf[40];
  char* const end = buf + sizeof buf;
  char* p = end;
  std::uint64_t intPart = n / kPow10i[k], fracPart = n % kPow10i[k];
  for (int i = 0; i < k; ++i, fracPart /= 10) *--p = static_cast<char>('0' + fracPart % 10);
  if (k > 0) *--p = '.';
  do {
    *--p = static_cast<char>('0' + intPart % 10);
    intPart /= 10;
  } while (intPart != 0);
  // The general printer signs every negative value, also one printed as 0.
  if (std::signbit(x)) *--p = '-';
  out.assign(p, static_cast<std::size_t>(end - p));
  return true;
}

}  // namespace

std::string formatFixed(double x, int k) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "+Inf" : "-Inf";
  if (std::string out; fixedFromScaled(x, k, out)) return out;
  char buf[400];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, k);
  if (ec != std::errc()) return std::string();
  return std::string(buf, ptr);
}

namespace {

// Nearly every value a table holds is a whole number or a decimal of a few
// digits. When x is the double nearest to m / 10^d for an integer m of at
// most 15 digits, that decimal is its shortest round-trip text (two decimals
// of 15 digits or fewer never share a double), so it is printed from m
// without the general shortest search. Returns false when x is not such a
// value; x is finite and not 0.
bool appendShortDecimal(std::string& out, double x) {
  const double a = std::fabs(x);
  char buf[32];
  char* const end = buf + sizeof buf;
  char* p = end;
  auto finish = [&] {
    if (std::signbit(x)) *--p = '-';
    out.append(p, static_cast<std::size_t>(end - p));
    return true;
  };
  // Whole numbers below 2^53 are exact, and their digits are the text.
  if (a < 9007199254740992.0) {
    std::uint64_t whole = static_cast<std::uint64_t>(a);
    if (static_cast<double>(whole) == a) {
      do {
        *--p = static_cast<char>('0' + whole % 10);
        whole /= 10;
      } while (whole != 0);
      return finish();
    }
  }
  int decimals;
  double scale;
  if (a < 1e9) decimals = 6, scale = 1e6;
  else if (a < 1e12) decimals = 3, scale = 1e3;
  else return false;
  std::uint64_t m = static_cast<std::uint64_t>(a * scale + 0.5);
  // m and scale are exact, and the quotient is correctly rounded: equality
  // means the decimal m / 10^d reads back as x.
  if (m == 0 || static_cast<double>(m) / scale != a) return false;
  while (decimals > 0 && m % 10 == 0) m /= 10, --decimals;
  // Backwards from the end of the buffer: fraction, point, integer part.
  for (int i = 0; i < decimals; ++i, m /= 10) *--p = static_cast<char>('0' + m % 10);
  if (decimals > 0) *--p = '.';
  do {
    *--p = static_cast<char>('0' + m % 10);
    m /= 10;
  } while (m != 0);
  return finish();
}

}  // namespace

void appendShortest(std::string& out, double x) {
  if (x == 0) {
    out += std::signbit(x) ? "-0" : "0";
    return;
  }
  if (appendShortDecimal(out, x)) return;
  char buf[400];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  if (ec == std::errc()) out.append(buf, ptr);
}

std::string formatShortest(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "+Inf" : "-Inf";
  std::string out;
  appendShortest(out, x);
  return out;
}

std::string formatGeneral(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "+Inf" : "-Inf";
  if (x == 0) return std::signbit(x) ? "-0" : "0";
  // Shortest digits in scientific form tell the decimal exponent.
  char sci[64];
  auto [sp, sec] = std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific);
  if (sec != std::errc()) return std::string();
  std::string s(sci, sp);
  auto epos = s.find('e');
  int exp = std::stoi(s.substr(epos + 1));
  if (exp < -4 || exp >= 21) {
    // "1.5e-05" style: at least two exponent digits, with a sign.
    std::string mant = s.substr(0, epos);
    int a = exp < 0 ? -exp : exp;
    char e[16];
    std::snprintf(e, sizeof e, "e%c%02d", exp < 0 ? '-' : '+', a);
    return mant + e;
  }
  return formatShortest(x);
}

}  // namespace lv
