/*
 * Tables of cases hold the two version functions to different strictness: comparison reads an odd
 * part as 0, while validation refuses the whole text, so 1.2.0-beta equals 1.2.0 yet is not valid.
 */
#include "app/update/version.h"

#include <gtest/gtest.h>

namespace lv::update {
namespace {

TEST(CompareVersions, ComparesPartsAsNumbers) {
  struct Case {
    const char* a;
    const char* b;
    // Matched exactly, so a result of 2 for "newer" would fail.
    int want;
  };
  const Case cases[] = {
      {"1.1.10", "1.1.9", 1},
      {"1.1.9", "1.1.10", -1},
      {"1.2", "1.2.0", 0},
      {"2", "1.99.99", 1},
      {"1.10", "1.9", 1},
      {"1.2.0-beta", "1.2.0", 0},      // "0-beta" is not a number: 0
      {" 1.2.1 ", "1.2.1", 0},         // outer white space
      {"1. 3", "1.3", 0},              // white space inside a part
      {"1.x", "1.0", 0},
      {"", "0", 0},
      {"1.-1", "1.0", -1},             // signed parts
      {"1.+2", "1.2", 0},
      {"99999999999999999999", "9223372036854775807", 0},  // beyond the range: the largest value
      {"-99999999999999999999", "-9223372036854775808", 0},
      {"1.2.3.4.5", "1.2.3.4", 1},     // any number of parts
  };
  for (const auto& c : cases) {
    // The std::string is needed because two char pointers cannot be added.
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(compareVersions(c.a, c.b), c.want);
  }
}

TEST(IsValidVersion, AcceptsOnlyOneToFourDigitGroups) {
  struct Case {
    const char* v;
    bool ok;
  };
  // In 1..2 the second dot finds no digits since the first; 1. fails only after the loop, and
  // 1.2.3.4.5 has four dots, making five groups.
  const Case cases[] = {
      {"1", true},         {"1.2.0", true},     {"10.20.30.40", true}, {"1.2.3.4.5", false},
      {"", false},         {"1.", false},       {".1", false},         {"1..2", false},
      {"1.2.0-beta", false}, {"../1.2", false}, {"1.2/x", false},      {" 1.2", false},
      {"1.2\n", false},    {"v1.2", false},     {"1\\2", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(isValidVersion(c.v), c.ok);
  }
}

}  // namespace
}  // namespace lv::update
