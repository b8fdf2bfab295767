/*
 * Pins the exact bytes of JSON envelopes and of the plain-text reply. The envelope cases sit in
 * one table, each holding a reply that is already built, and a single loop compares status, body
 * and content type. The text reply is checked apart, as it has no envelope.
 */
#include "app/service/envelope.h"

#include <gtest/gtest.h>

#include <limits>

namespace lv::service {
namespace {

// Whole strings are compared because parsing the body first would hide key order, escapes and the
// closing line feed.
TEST(Envelope, IsWrittenByteForByte) {
  json mapData = json::object();
  // Both objects get zeta before alpha, so sorted and declared order give different text.
  mapData["zeta"] = 1;
  mapData["alpha"] = "<b>&</b>";
  ordered_json record = ordered_json::object();
  record["zeta"] = 1;
  record["alpha"] = 0.5;

  struct Case {
    const char* what;
    Reply reply;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"no data", successReply(), 200, "{\"code\":0,\"message\":\"success\"}\n"},
      {"map data sorted and escaped", successReply(mapData), 200,
       "{\"code\":0,\"data\":{\"alpha\":\"\\u003cb\\u003e\\u0026\\u003c/b\\u003e\",\"zeta\":1},\"message\":\"success\"}\n"},
      {"record keeps its order", successReply(record), 200,
       "{\"code\":0,\"data\":{\"zeta\":1,\"alpha\":0.5},\"message\":\"success\"}\n"},
      {"text data", successReply(json("a,b\n1,2\n")), 200, "{\"code\":0,\"data\":\"a,b\\n1,2\\n\",\"message\":\"success\"}\n"},
      {"refusal", errorReply(404, "文件不存在: a<b"), 404, "{\"code\":404,\"message\":\"文件不存在: a\\u003cb\"}\n"},
      {"own code", envelopeReply(200, 1, "失败", json{{"map", json::object()}}), 200,
       "{\"code\":1,\"data\":{\"map\":{}},\"message\":\"失败\"}\n"},
      {"value that cannot be written", successReply(json{{"x", std::numeric_limits<double>::quiet_NaN()}}), 500,
       "{\"code\":500,\"message\":\"服务内部错误\"}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.reply.status, c.status);
    EXPECT_EQ(c.reply.body, c.body);
    EXPECT_EQ(c.reply.header("content-type"), "application/json; charset=utf-8");
  }
}

TEST(Envelope, TextReplyCarriesItsOwnType) {
  // The body must come back as given, without the line feed that JSON replies add.
  Reply r = textReply(200, "a,b\n");
  EXPECT_EQ(r.body, "a,b\n");
  EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
}

}  // namespace
}  // namespace lv::service
