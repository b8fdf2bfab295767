// The two rounding rules, kept apart on purpose:
//  - roundTo: a value a computation rounds to k decimals, half away from zero,
//    computed exactly as "multiply by 10^k, round, divide";
//  - formatFixed: a value printed with k decimals, correctly rounded from the
//    stored double with exact halves going to the even neighbour (as "%.kf").
#pragma once

#include <string>

namespace lv {

double roundTo(double x, int k);
std::string formatFixed(double x, int k);

// Shortest decimal text that reads back to the same double, never in exponent
// form ("0.1", "1234.5", "3"); used where a table prints a value as it is.
std::string formatShortest(double x);
// The same text appended to `out`, for writers of many numbers; x is finite.
void appendShortest(std::string& out, double x);

// Shortest round-trip text in the "%v" style: exponent form for exponents
// below -4 or at least 21 ("1e-05", "1e+21"), plain decimals otherwise.
std::string formatGeneral(double x);

}  // namespace lv
