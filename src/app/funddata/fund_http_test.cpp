/*
 * Checks the query encoding against fixed strings and the way the two fetcher slots hand calls on.
 * No request leaves the process: the slots hold lambdas, and the one call that reaches the
 * built-in fetcher fails while its URL is parsed.
 */
#include "app/funddata/fund_http.h"

#include <gtest/gtest.h>

namespace lv::funddata {
namespace {

TEST(FormEncode, KeepsUnreservedBytesOnly) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"AZaz09-_.~", "AZaz09-_.~"},
      {"a b", "a+b"},
      {"(DATE='2024-01-05')", "%28DATE%3D%272024-01-05%27%29"},
      {"a+b&c=d/e?f#g%h", "a%2Bb%26c%3Dd%2Fe%3Ff%23g%25h"},
      {"*!$,;:@", "%2A%21%24%2C%3B%3A%40"},
      {"沪", "%E6%B2%AA"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(formEncode(c.in), c.out);
  }
}

TEST(EncodeQuery, SortsKeysByBytesAndKeepsRepeatedKeysInOrder) {
  // Capitals sort before small letters, so "B" (0x42) comes before "a" (0x61), and pageNumber
  // before pageSize. The two "a" pairs stay as given, 1 before 0.
  EXPECT_EQ(encodeQuery({{"b", "2"}, {"a", "1"}, {"B", "0"}, {"a", "0"}, {"pageSize", "1"}, {"pageNumber", "x y"}}),
            "B=0&a=1&a=0&b=2&pageNumber=x+y&pageSize=1");
  EXPECT_EQ(encodeQuery({}), "");
  EXPECT_EQ(requestUrl("http://h/p", {{"k y", "v"}}), "http://h/p?k+y=v");
}

TEST(HttpSlots, ReplacedFetchersAreCalledAndRestored) {
  std::vector<std::string> seen;
  // The lambda refers to the local list, so the old fetcher must be back in the slot before this
  // test returns.
  auto oldReferer = replaceHttpGetWithReferer([&](const std::string& url, const std::string& referer) {
    seen.push_back(url + "|" + referer);
    return Result<std::string>("body");
  });
  // The built-in httpGet goes through the referer slot with no referer.
  EXPECT_EQ(httpGet("http://x/a").value(), "body");
  EXPECT_EQ(httpGetWithReferer("http://x/b", "http://r/").value(), "body");
  auto oldGet = replaceHttpGet([](const std::string&) { return Result<std::string>(fail("HTTP 503")); });
  EXPECT_EQ(httpGet("http://x/c").error().message, "HTTP 503");
  EXPECT_EQ(seen, (std::vector<std::string>{"http://x/a|", "http://x/b|http://r/"}));
  replaceHttpGet(oldGet);
  replaceHttpGetWithReferer(oldReferer);

  // A URL the client cannot parse fails before any connection.
  auto bad = httpGet("http://[::1");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("parse http://[::1: ")) << bad.error().message;
  EXPECT_GT(bad.error().message.size(), std::string_view("parse http://[::1: ").size());
}

}  // namespace
}  // namespace lv::funddata
