#include "common/base64.h"

#include <gtest/gtest.h>

namespace lv {
namespace {

TEST(DecodeBase64Strict, AcceptsOnlyTheCanonicalSpelling) {
  struct Case {
    const char* text;
    const char* want;  // null: refused
  };
  const Case cases[] = {
      {"", ""},
      {"TWFu", "Man"},
      {"TWE=", "Ma"},
      {"TQ==", "M"},
      {"+/+/", "\xfb\xff\xbf"},
      {"TWE", nullptr},        // no padding
      {"TQ=", nullptr},
      {"TWF u", nullptr},      // white space
      {"TWFu\n", nullptr},
      {"TW-_", nullptr},       // URL-safe letters
      {"TR==", nullptr},       // stray bits after the last byte
      {"TWF=", nullptr},
      {"T===", nullptr},       // too much padding
      {"TQ==TWFu", nullptr},   // padding in the middle
      {"=QTW", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = decodeBase64Strict(c.text);
    if (c.want) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, c.want);
    } else {
      EXPECT_FALSE(got.has_value());
    }
  }
}

}  // namespace
}  // namespace lv
