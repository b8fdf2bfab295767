#include "app/update/version.h"

#include <cstdint>
#include <limits>
#include <vector>

#include "common/strings.h"

namespace lv::update {

namespace {

// A signed decimal number; anything else reads as 0, and a number beyond the
// 64-bit range reads as the nearest end of it.
std::int64_t versionPart(std::string_view s) {
  s = trimSpace(s);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  for (char c : s)
    if (c < '0' || c > '9') return 0;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // Accumulate towards the negative end, which holds one value more.
  std::int64_t acc = 0;
  for (char c : s) {
    int d = c - '0';
    if (acc < (kMin + d) / 10) return negative ? kMin : kMax;
    acc = acc * 10 - d;
  }
  if (negative) return acc;
  return acc == kMin ? kMax : -acc;
}

}  // namespace

int compareVersions(std::string_view a, std::string_view b) {
  const std::vector<std::string> pa = split(trimSpace(a), '.');
  const std::vector<std::string> pb = split(trimSpace(b), '.');
  const std::size_t n = pa.size() > pb.size() ? pa.size() : pb.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t x = i < pa.size() ? versionPart(pa[i]) : 0;
    const std::int64_t y = i < pb.size() ? versionPart(pb[i]) : 0;
    if (x != y) return x > y ? 1 : -1;
  }
  return 0;
}

bool isValidVersion(std::string_view v) {
  int groups = 0;
  std::size_t digits = 0;
  for (char c : v) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.') {
      if (digits == 0) return false;
      ++groups;
      digits = 0;
    } else {
      return false;
    }
  }
  if (digits == 0) return false;
  return groups + 1 <= 4;
}

}  // namespace lv::update
