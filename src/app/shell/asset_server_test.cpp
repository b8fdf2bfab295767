/*
 * Runs AssetServer over a small set of made-up files and checks which requests it answers itself,
 * which reach the fallback, and which headers end up on the result. The fallback proxied() sends a
 * fixed body and no headers, so a header seen on its reply must come from the server. The last
 * test drops the token or the index file to reach the paths without a prepared page.
 */
#include "app/shell/asset_server.h"

#include <gtest/gtest.h>

#include <vector>

namespace lv::shell {
namespace {

// Parentheses matter: braces would make a two-character string instead of 64 copies of 'e'.
const std::string kToken(64, 'e');

// index.html must stay first: the last test reads it as kFiles[0] and skips it with begin + 1. The
// "/js/" and "/JS/" entries differ only in case, to show that lookup and cache prefixes both tell
// them apart.
const EmbeddedFile kFiles[] = {
    {"/index.html", "<p>__OVN_AUTH_TOKEN__|__OVN_AUTH_TOKEN__</p>", "text/html; charset=utf-8"},
    {"/js/app.js", "app()", "text/javascript; charset=utf-8"},
    {"/JS/app.js", "upper()", "text/javascript; charset=utf-8"},
    {"/css/site.css", "body{}", "text/css; charset=utf-8"},
    {"/img/logo.png", "PNG", "image/png"},
};

service::Request req(std::string method, std::string path) {
  service::Request r;
  r.method = std::move(method);
  r.path = path;
  r.target = path;
  return r;
}

service::Reply proxied(const service::Request&) {
  service::Reply r;
  r.status = 404;
  r.body = "from the service";
  return r;
}

TEST(AssetServer, MainPageGetsTheTokenOnceAndNoCaching) {
  const AssetServer server(kFiles, kToken);
  // The page reads the first placeholder only; the second stays as a marker
  // that the replacement was done once.
  const std::string page = "<p>" + kToken + "|__OVN_AUTH_TOKEN__</p>";
  // The nested paths are not in kFiles; they get the page because their ending alone decides.
  for (const char* path : {"", "/", "/index.html", "/sub/index.html", "/deep/er/index.html"}) {
    SCOPED_TRACE(path);
    AssetAnswer a = server.answer(req("GET", path));
    ASSERT_TRUE(a.reply);
    EXPECT_EQ(a.reply->status, 200);
    EXPECT_EQ(a.reply->body, page);
    EXPECT_EQ(a.reply->header("Cache-Control"), kMainPageCache);
    EXPECT_EQ(a.reply->header("Content-Type"), "text/html; charset=utf-8");
  }
}

TEST(AssetServer, ServesFilesWithCacheRulesAndPassesTheRestOn) {
  const AssetServer server(kFiles, kToken);
  struct Case {
    const char* method;
    const char* path;
    const char* body;  // null: passed on to the proxy
    // Empty means no Cache-Control header, which header() reports as an empty view.
    const char* cache;
  };
  const Case cases[] = {
      {"GET", "/js/app.js", "app()", "no-store"},
      {"GET", "/css/site.css", "body{}", "no-store"},
      {"GET", "/JS/app.js", "upper()", ""},  // the prefixes are case-sensitive
      {"GET", "/img/logo.png", "PNG", ""},
      {"GET", "/js/missing.js", nullptr, "no-store"},
      {"GET", "/api/v1/health", nullptr, ""},
      {"POST", "/api/v1/compute/start", nullptr, ""},
      {"POST", "/index.html", nullptr, ""},  // only GETs are looked at
      {"HEAD", "/js/app.js", nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    AssetAnswer a = server.answer(req(c.method, c.path));
    if (c.body) {
      ASSERT_TRUE(a.reply);
      EXPECT_EQ(a.reply->body, c.body);
      EXPECT_EQ(a.reply->header("Cache-Control"), c.cache);
      continue;
    }
    EXPECT_FALSE(a.reply);
    // Goes through serve() as well, because the pass headers only show once they are merged into
    // the fallback's reply.
    service::Reply r = server.serve(req(c.method, c.path), proxied);
    EXPECT_EQ(r.body, "from the service");
    EXPECT_EQ(r.header("Cache-Control"), c.cache);
  }
}

// The main page, the embedded files and whatever the proxy brings back, for
// every method: no reply of the page side may be framed by another site.
TEST(AssetServer, NoReplyMayBeFramed) {
  const AssetServer server(kFiles, kToken);
  struct Case {
    const char* method;
    const char* path;
  };
  const Case cases[] = {{"GET", "/"},           {"GET", "/index.html"},     {"GET", "/js/app.js"},
                        {"GET", "/img/logo.png"}, {"GET", "/api/v1/health"}, {"POST", "/api/v1/compute/start"},
                        {"HEAD", "/"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    service::Reply r = server.serve(req(c.method, c.path), proxied);
    EXPECT_EQ(r.header("X-Frame-Options"), "DENY");
    EXPECT_EQ(r.header("Content-Security-Policy"), "frame-ancestors 'none'");
  }
  // With no token the index goes out as a plain file, a separate path through answer() that must
  // carry the header too.
  const AssetServer noToken(kFiles, "");
  EXPECT_EQ(noToken.serve(req("GET", "/"), proxied).header("X-Frame-Options"), "DENY");
}

TEST(AssetServer, ProxiedReplyKeepsItsOwnCacheHeader) {
  service::Reply own;
  own.setHeader("Cache-Control", "max-age=5");
  EXPECT_EQ(withPassHeaders(own, {{"Cache-Control", "no-store"}}).header("Cache-Control"), "max-age=5");
}

TEST(AssetServer, WithoutTokenOrPageTheFileIsServedAsItIs) {
  const AssetServer noToken(kFiles, "");
  AssetAnswer a = noToken.answer(req("GET", "/"));
  ASSERT_TRUE(a.reply);
  // Unchanged bytes mean both placeholders are still in the body.
  EXPECT_EQ(a.reply->body, kFiles[0].bytes);
  EXPECT_EQ(a.reply->header("Cache-Control"), kMainPageCache);

  // Copies every entry but index.html; the vector must live as long as noIndex, which points into
  // it.
  const std::vector<EmbeddedFile> noPage(std::begin(kFiles) + 1, std::end(kFiles));
  const AssetServer noIndex(noPage, kToken);
  service::Reply r = noIndex.serve(req("GET", "/index.html"), proxied);
  EXPECT_EQ(r.body, "from the service");
  // The page's cache rule follows the path, so it holds even when the fallback answers.
  EXPECT_EQ(r.header("Cache-Control"), kMainPageCache);
}

}  // namespace
}  // namespace lv::shell
