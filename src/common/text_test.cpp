#include "common/text.h"

#include <gtest/gtest.h>

namespace lv {

TEST(Text, GbkRoundTripOfChineseText) {
  const std::string utf8 = "股票代码,股票名称,细分行业\n600000,浦发银行,股份制银行";
  auto gbk = utf8ToGbk(utf8);
  ASSERT_TRUE(gbk) << gbk.error().message;
  EXPECT_NE(*gbk, utf8);
  EXPECT_EQ(static_cast<unsigned char>((*gbk)[0]), 0xB9);  // 股 in GBK is B9 C9
  EXPECT_FALSE(isValidUtf8(*gbk));
  auto back = gbkToUtf8(*gbk);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, utf8);
}

TEST(Text, Utf8ChecksAndBom) {
  EXPECT_TRUE(isValidUtf8("abc中文\xEF\xBF\xBD"));
  EXPECT_FALSE(isValidUtf8("\xC0\x80"));      // overlong
  EXPECT_FALSE(isValidUtf8("\xED\xA0\x80"));  // surrogate
  EXPECT_FALSE(isValidUtf8("\xE4\xB8"));      // cut
  EXPECT_EQ(stripBom("\xEF\xBB\xBFhead"), "head");
  EXPECT_EQ(stripBom("head"), "head");
  EXPECT_FALSE(utf8ToGbk("\xF0\x9F\x98\x80"));  // emoji has no GBK form
}

}  // namespace lv
