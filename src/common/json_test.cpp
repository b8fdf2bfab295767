/*
 * Checks the encoder byte for byte and the parsers at their nesting limit, through the public
 * functions alone. Each test builds its own values, so they can run in any order.
 */
#include "common/json.h"

#include <gtest/gtest.h>

#include <cmath>

namespace lv {

TEST(Json, ReplyBytesSortMapsKeepRecordsEscapeAndEndWithLineFeed) {
  json envelope;
  envelope["message"] = "success";
  envelope["code"] = 0;
  // Keys go in out of order, here and above, so the expected text shows sorting as well as
  // escaping.
  envelope["data"] = json{{"b", 1.5}, {"a", "<a href=\"x\">&</a>"}};
  auto text = encodeReply(envelope);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\"code\":0,\"data\":{\"a\":\"\\u003ca href=\\\"x\\\"\\u003e\\u0026\\u003c/a\\u003e\",\"b\":1.5},"
            "\"message\":\"success\"}\n");

  // The names are not alphabetical: a sorted container would put chart_type first.
  ordered_json record;
  record["func_id"] = "x";
  record["chart_type"] = "line";
  record["x_axis"] = json::array({"2024-01-02"});
  EXPECT_EQ(*encodeJson(record), "{\"func_id\":\"x\",\"chart_type\":\"line\",\"x_axis\":[\"2024-01-02\"]}");
}

TEST(Json, NumbersAndStringsAsTheServiceWritesThem) {
  struct Case {
    double x;
    const char* text;
  };
  // 1e21 is the first value at the upper end to take an exponent; 1e-7 covers the dropped exponent
  // zero.
  const Case cases[] = {{1.0, "1"}, {0.5, "0.5"}, {-2.25, "-2.25"}, {1e-7, "1e-7"}, {1e21, "1e+21"}, {123456789.0, "123456789"}};
  for (const auto& c : cases) EXPECT_EQ(jsonNumber(c.x), c.text);
  std::string s;
  // Covers a control byte without a short escape, one with it, a line separator and a byte that
  // cannot start a character.
  appendJsonString(s, "a\x01\n\xE2\x80\xA8\xFF");
  EXPECT_EQ(s, "\"a\\u0001\\n\\u2028\\ufffd\"");
}

TEST(Json, NonFiniteNumbersAreRefused) {
  json v = {{"x", std::nan("")}};
  EXPECT_FALSE(encodeReply(v));
  // The infinity sits inside an array, so the refusal has to travel up out of the nested write.
  json inf = json::array({INFINITY});
  EXPECT_FALSE(encodeJson(inf));
}

TEST(Json, IndentedFormForSettingsFiles) {
  ordered_json v;
  v["a"] = 1;
  v["list"] = json::array({1, 2});
  v["empty"] = json::object();
  EXPECT_EQ(*encodeJsonIndented(v), "{\n  \"a\": 1,\n  \"list\": [\n    1,\n    2\n  ],\n  \"empty\": {}\n}");
}

TEST(Json, NestingPastTheBoundIsRefusedByEveryParser) {
  auto nested = [](std::size_t depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  for (char open : {'[', '{'}) {
    SCOPED_TRACE(open);
    const char close = open == '[' ? ']' : '}';
    // Objects need keys to nest; arrays nest bare.
    auto text = [&](std::size_t depth) {
      if (open == '[') return nested(depth, open, close);
      std::string t;
      // Depth 3 gives {"a":{"a":{}}}: the innermost pair counts as a level.
      for (std::size_t i = 1; i < depth; ++i) t += "{\"a\":";
      t += "{}";
      t += std::string(depth - 1, '}');
      return t;
    };
    auto atBound = parseJson(text(kMaxJsonDepth));
    ASSERT_TRUE(atBound) << atBound.error().message;
    EXPECT_TRUE(encodeJson(*atBound));
    EXPECT_TRUE(parseOrderedJson(text(kMaxJsonDepth)));
    // 513 levels pin the exact limit; 200000 check that far deeper text gets the same message.
    for (std::size_t depth : {kMaxJsonDepth + 1, std::size_t{200000}}) {
      auto deep = parseJson(text(depth));
      ASSERT_FALSE(deep);
      EXPECT_EQ(deep.error().message, "JSON解析失败: 嵌套超过 512 层");
      EXPECT_FALSE(parseOrderedJson(text(depth)));
      EXPECT_EQ(parseJsonPlain(text(depth)).error().message, "嵌套超过 512 层");
    }
  }
  // Broken text keeps the decoder's own words, behind ours or alone.
  EXPECT_TRUE(parseJson("[1,").error().message.starts_with("JSON解析失败: [json.exception.parse_error"));
  EXPECT_TRUE(parseJsonPlain("[1,").error().message.starts_with("[json.exception.parse_error"));
  // dump() is the library's own writer, so this checks the parsed value apart from our encoder.
  EXPECT_EQ((*parseJson(R"({"b":[1,{"c":null}],"a":"x"})")).dump(), R"({"a":"x","b":[1,{"c":null}]})");
}

}  // namespace lv
