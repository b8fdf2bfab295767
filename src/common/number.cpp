#include "common/number.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace lv {

double roundTo(double x, int k) {
  double p = std::pow(10.0, k);
  return std::round(x * p) / p;
}

std::string formatFixed(double x, int k) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "+Inf" : "-Inf";
  char buf[400];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, k);
  if (ec != std::errc()) return std::string();
  return std::string(buf, ptr);
}

std::string formatShortest(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "+Inf" : "-Inf";
  char buf[400];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  if (ec != std::errc()) return std::string();
  return std::string(buf, ptr);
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
