/*
 * Checks route precedence, refused registrations and the value lookups of Request. Each test
 * builds its own Router or Request, and handlers from named() answer with their label in the body,
 * so comparing bodies tells which route match picked.
 */
#include "app/service/router.h"

#include <gtest/gtest.h>

namespace lv::service {
namespace {

Handler named(std::string name) {
  // The label is captured by value because the handler outlives this call.
  return [name](const Request&) {
    Reply r;
    r.body = name;
    return r;
  };
}

TEST(Router, ExactRoutesThenTheLongestSubtree) {
  Router router;
  ASSERT_TRUE(router.add("GET", "/api/v1/health", named("health")));
  ASSERT_TRUE(router.add("POST", "/api/v1/compute/start", named("start")));
  ASSERT_TRUE(router.addSubtree("/api/v1/", named("api")));
  ASSERT_TRUE(router.addSubtree("/", named("static")));

  struct Case {
    const char* method;
    const char* path;
    const char* handler;
  };
  const Case cases[] = {
      {"GET", "/api/v1/health", "health"},
      {"HEAD", "/api/v1/health", "health"},      // a GET route answers HEAD
      {"POST", "/api/v1/health", "api"},         // never a 405
      {"GET", "/api/v1/health/", "api"},         // exact means exact
      {"GET", "/api/v1/compute/start", "api"},
      {"POST", "/api/v1/compute/start", "start"},
      {"HEAD", "/api/v1/compute/start", "api"},  // HEAD borrows only GET routes
      {"DELETE", "/api/v1/", "api"},
      {"GET", "/api/v1", "static"},
      {"GET", "/favicon.ico", "static"},
      {"GET", "/", "static"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    auto h = router.match(c.method, c.path);
    // A null handler must stop the test here, since the next line calls through it.
    ASSERT_TRUE(h);
    EXPECT_EQ((*h)(Request{}).body, c.handler);
  }
}

TEST(Router, RefusesDuplicatesAndMatchesNothingWithoutACatchAll) {
  Router router;
  ASSERT_TRUE(router.add("GET", "/a", named("a")));
  EXPECT_FALSE(router.add("GET", "/a", named("again")));
  EXPECT_TRUE(router.add("POST", "/a", named("post")));
  ASSERT_TRUE(router.addSubtree("/x/", named("x")));
  EXPECT_FALSE(router.addSubtree("/x/", named("x2")));
  // Refused for the missing final slash, not as a duplicate.
  EXPECT_FALSE(router.addSubtree("/y", named("y")));
  // No "/" subtree is registered, so an unknown path finds nothing.
  EXPECT_FALSE(router.match("GET", "/b"));
  // The refused second registration must not have replaced the first handler.
  EXPECT_EQ((*router.match("GET", "/a"))(Request{}).body, "a");
}

TEST(Request, LooksUpFirstValuesAndHeadersWithoutCase) {
  Request r;
  r.query = {{"file", "a.csv"}, {"file", "b.csv"}, {"empty", ""}};
  // Both spellings are one name to header(), so position decides and "t1" is found.
  r.headers = {{"x-zq-auth", "t1"}, {"X-ZQ-Auth", "t2"}};
  EXPECT_EQ(r.queryValue("file"), "a.csv");
  EXPECT_TRUE(r.hasQuery("empty"));
  EXPECT_FALSE(r.hasQuery("missing"));
  EXPECT_EQ(r.queryValue("missing"), "");
  EXPECT_EQ(r.header("X-ZQ-AUTH"), "t1");
  EXPECT_EQ(r.header("Origin"), "");
}

}  // namespace
}  // namespace lv::service
