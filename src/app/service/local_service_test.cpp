// These tests run the service on a loopback port picked by the OS and talk
// to it through libcurl or a raw socket, as the pages and the shell would.
#include "app/service/local_service.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>

#include "common/build_config.h"
#include "common/file.h"
#include "common/strings.h"
#include "support/raw_socket.h"
#include "support/scratch_dir.h"

namespace lv::service {
namespace {

// Sixty-four lower-case hex digits, the same form the ServiceToken test demands of newAuthToken().
constexpr const char* kToken = "5f0c3a9e2b7d41c8a6e9f0b3d2c1a4e7f8b9c0d1e2f3a4b5c6d7e8f9a0b1c2d3";
constexpr const char* kPageOrigin = "lanvue://app.local";
// Not in the list that baseConfig() allows, so a request carrying it is refused whatever token
// comes with it.
constexpr const char* kForeignOrigin = "http://evil.example";

// What one Client::send() brought back. A status of -1 means the transfer itself failed, and body
// then holds curl's error text instead of a reply.
struct HttpReply {
  long status = 0;
  // A name sent twice keeps its last value. Reading a missing name with [] inserts an empty entry,
  // so a test for absence has to use count(), and before any [] on that name.
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  // Whether curl carried the request over a connection it already had open.
  bool reusedConnection = false;
};

// One curl handle: requests on it reuse the connection when the server keeps it.
class Client {
 public:
  // The client owns the handle and frees it in the destructor. Copying is deleted because two
  // owners would free it twice.
  Client() : curl_(curl_easy_init()) {}
  ~Client() { curl_easy_cleanup(curl_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends one request and blocks until the reply is complete or curl gives up. The body goes out
  // only with POST; for other methods the argument is ignored.
  HttpReply send(const std::string& method, const std::string& url, const std::vector<std::string>& headers = {},
                 const std::string& body = {}) {
    HttpReply reply;
    // Reset drops the options of the last request, so the no-body flag of a HEAD cannot leak into
    // the next GET, but it keeps live connections, which the checks on reusedConnection rely on.
    curl_easy_reset(curl_);
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    // A server that hangs gives a status of -1 after 20 seconds instead of blocking the test run.
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT, 20L);
    // Clients also run on several threads at once, where curl must not use signals for its
    // timeouts.
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    if (method == "HEAD") {
      // Naming HEAD as a custom method would leave curl waiting for the body that Content-Length
      // announces; this option makes it stop after the headers.
      curl_easy_setopt(curl_, CURLOPT_NOBODY, 1L);
    } else if (method != "GET") {
      // This changes only the method word on the request line; what makes curl send a body is the
      // POST block below.
      curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (method == "POST") {
      // curl keeps the pointer and does not copy the bytes, so body has to live until the transfer
      // ends. The explicit size lets a body contain NUL bytes.
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    // With no headers the list stays null, which curl takes as no extra headers.
    curl_slist* list = nullptr;
    for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &Client::onBody);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &Client::onHeader);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &reply);
    CURLcode rc = curl_easy_perform(curl_);
    // curl refers to the list during the transfer, so it can be freed only once perform has
    // returned. The stale pointer left in the handle is cleared by the reset in the next send().
    curl_slist_free_all(list);
    if (rc != CURLE_OK) {
      reply.status = -1;
      // Replaces whatever part of a body had arrived, so that a failed expectation prints the
      // reason.
      reply.body = curl_easy_strerror(rc);
      return reply;
    }
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &reply.status);
    // Zero new connections means an old one was reused. Starting from -1 keeps a failed query from
    // looking like reuse.
    long connects = -1;
    curl_easy_getinfo(curl_, CURLINFO_NUM_CONNECTS, &connects);
    reply.reusedConnection = connects == 0;
    return reply;
  }

 private:
  static size_t onBody(char* p, size_t size, size_t n, void* user) {
    // curl may deliver a body in several pieces, hence append. Returning any number other than the
    // one received would make curl abort the transfer.
    static_cast<HttpReply*>(user)->body.append(p, size * n);
    return size * n;
  }
  // curl calls this once per header line, with the status line and the closing blank line among
  // them; those two hold no colon and are skipped.
  static size_t onHeader(char* p, size_t size, size_t n, void* user) {
    auto* reply = static_cast<HttpReply*>(user);
    std::string_view line(p, size * n);
    if (line.starts_with("HTTP/")) reply->headers.clear();  // a 100 Continue came first
    auto colon = line.find(':');
    if (colon != std::string_view::npos)
      reply->headers[toLower(line.substr(0, colon))] = std::string(trimSpace(line.substr(colon + 1)));
    return size * n;
  }

  CURL* curl_;
};

// Returns a connected socket that the caller must close, or -1 when the connect fails.
int connectLoopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{10, 0};  // a server that never closes fails the test instead of hanging it
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// Sends `bytes` as they are and reads until the server closes. `closed` tells
// whether the server closed (rather than the client giving up).
std::string rawExchange(std::uint16_t port, std::string_view bytes, bool* closed = nullptr) {
  int fd = connectLoopback(port);
  // *closed is left as it was here, so callers set it to false beforehand.
  if (fd < 0) return "connect failed";
  (void)sendAll(fd, bytes);  // a server that stops reading early still has its reply read
  std::string out;
  char buf[16384];
  bool sawClose = false;
  // A recv of 0 is an orderly close by the server. A negative result, such as the ten-second
  // timeout or a reset, also ends the loop but leaves sawClose false; what arrived before it is
  // still returned.
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0) sawClose = true;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (closed) *closed = sawClose;
  return out;
}

// The Host line of a request naming the service as it expects to be named.
std::string hostLine(std::uint16_t port) { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

// `n` distinct header lines.
std::string manyHeaders(int n) {
  std::string out;
  // For n = 300 this gives X-H0 to X-H299. The blank line that ends the header block is left to
  // the caller.
  for (int i = 0; i < n; ++i) out += strprintf("X-H%d: v\r\n", i);
  return out;
}

// Gives each test a running service with its own folder, clock and port. Tests that need other
// settings change a copy of baseConfig(), pass it to makeService() and start the result beside
// service_ or in its place.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The source has to exist first, because makeService() dereferences it.
    source_ = std::make_unique<LocalSource>(root_);
    service_ = makeService(baseConfig());
    ASSERT_TRUE(service_->start());
  }
  void TearDown() override {
    // The service goes first, while the source, the clock and the folder it was given still exist.
    service_.reset();
  }

  ServiceConfig baseConfig() {
    ServiceConfig c;
    c.dataDir = root_;
    // Zero goes to the service as it is. effectiveServicePort() would turn it into 18080, so that
    // function is not applied here; the real port is read from port() after the start.
    c.port = 0;
    c.authToken = kToken;
    c.allowedOrigins = allowedOriginsFor("app.local", "lanvue", 18080);
    c.clock = &clock_;
    return c;
  }

  // Builds a service with extra routes for the tests and returns it unstarted, so a caller can
  // still add routes of its own. Each add() must succeed, which a path registered twice in the
  // router might not.
  std::unique_ptr<LocalService> makeService(ServiceConfig config) {
    auto s = std::make_unique<LocalService>(std::move(config), *source_);
    Router& r = s->router();
    // Reports the size of the body rather than its text; the two bytes "{}" come back as body_size
    // 2.
    EXPECT_TRUE(r.add("POST", "/api/v1/test/echo", [](const Request& q) {
      return successReply(json{{"method", q.method}, {"body_size", q.body.size()}});
    }));
    // Returns the query values and the path as the handler sees them, so a test can check how they
    // were decoded.
    EXPECT_TRUE(r.add("GET", "/api/v1/test/query", [](const Request& q) {
      return successReply(json{{"s", q.queryValue("s")}, {"p", q.queryValue("p")}, {"path", q.path}});
    }));
    // The return type is spelled out because a body that only throws would be deduced as void.
    EXPECT_TRUE(r.add("GET", "/api/v1/test/throw", [](const Request&) -> Reply { throw std::runtime_error("boom"); }));
    EXPECT_TRUE(r.add("GET", "/api/v1/test/badheader", [](const Request&) {
      Reply reply = successReply();
      // Written out as it is, the line break in this value would start a second header named
      // Injected.
      reply.setHeader("Content-Disposition", "attachment; filename=a\r\nInjected: 1");
      return reply;
    }));
    return s;
  }

  // Builds an address on the service given, or on the fixture's own when s is null. Call it only
  // after the start, since the port is not settled before.
  std::string url(std::string_view pathAndQuery, const LocalService* s = nullptr) const {
    return strprintf("http://127.0.0.1:%u", static_cast<unsigned>((s ? s : service_.get())->port())) +
           std::string(pathAndQuery);
  }

  // A clock that stands still makes the time in the health answer predictable: these numbers
  // appear as 2024-03-05 09:08:07 in kHealthBody.
  FixedClock clock_{LocalTime{{2024, 3, 5}, 9, 8, 7}};
  // Declared before the source and the service, so it is destroyed after both of them.
  ScratchDir root_{"local_service"};
  std::unique_ptr<LocalSource> source_;
  std::unique_ptr<LocalService> service_;
};

// The expected bodies are compared byte for byte, so the alphabetical order of the keys and the
// closing newline are part of what the tests fix.
const std::string kSuccess = "{\"code\":0,\"message\":\"success\"}\n";
const std::string kHealthBody = std::string("{\"code\":0,\"data\":{\"status\":\"running\",\"time\":\"2024-03-05 09:08:07\",\"version\":\"") +
                                LV_VERSION + "\"},\"message\":\"ok\"}\n";
const std::string kForbiddenOrigin = "{\"code\":403,\"message\":\"跨域请求被拒绝\"}\n";
const std::string kNoSource = "{\"code\":403,\"message\":\"副作用接口拒绝无来源请求\"}\n";
const std::string kBadToken = "{\"code\":401,\"message\":\"本地服务访问令牌缺失或无效\"}\n";
// The size of 2 is that of the "{}" which the tests post.
const std::string kEcho = "{\"code\":0,\"data\":{\"body_size\":2,\"method\":\"POST\"},\"message\":\"success\"}\n";

// Each row combines an origin, a token and a path so that the answer shows which check spoke
// first. A foreign origin with a good token gets 403, so the origin comes before the token; an
// allowed page without a token gets 401 even for a POST route that exists, so the token comes
// before the router.
TEST_F(ServiceTest, OriginThenTokenThenRouter) {
  const std::string token = std::string("X-ZQ-Auth: ") + kToken;
  // The digit at index 10 is a 7 and becomes 0, which gives a token of the right length that
  // differs in one place.
  const std::string wrongToken = std::string("X-ZQ-Auth: ") + std::string(kToken).replace(10, 1, "0");
  const std::string page = std::string("Origin: ") + kPageOrigin;
  const std::string foreign = std::string("Origin: ") + kForeignOrigin;
  struct Case {
    const char* what;
    std::string method;
    std::string path;
    std::vector<std::string> headers;
    long status;
    std::string body;  // compared when not empty
    // True when the reply must name the caller's origin in access-control-allow-origin.
    bool echoesOrigin;
  };
  // Health is exempt from the token only as a GET of the exact path: a trailing slash or a HEAD
  // loses the exemption. A missing origin is accepted on a POST when the token is right, and
  // refused with 403 when there is none. Preflights are answered with 204 without a token, since
  // browsers do not attach custom headers to them.
  const std::vector<Case> cases = {
      {"health needs no token", "GET", "/api/v1/health", {}, 200, kHealthBody, false},
      {"health with a slash is an api path", "GET", "/api/v1/health/", {}, 401, kBadToken, false},
      {"and with the token lands in the catch-all", "GET", "/api/v1/health/", {token}, 200, kSuccess, false},
      {"HEAD of health is not exempt", "HEAD", "/api/v1/health", {page}, 401, "", true},
      {"HEAD without origin or token", "HEAD", "/api/v1/health", {}, 403, "", false},
      {"preflight from the page", "OPTIONS", "/api/v1/compute/start", {page}, 204, "", true},
      {"preflight without origin", "OPTIONS", "/api/v1/compute/start", {}, 204, "", false},
      {"preflight from elsewhere", "OPTIONS", "/api/v1/compute/start", {foreign}, 403, kForbiddenOrigin, false},
      {"foreign origin before the token", "POST", "/api/v1/test/echo", {foreign, token}, 403, kForbiddenOrigin, false},
      {"foreign origin on a GET", "GET", "/favicon.ico", {foreign}, 403, kForbiddenOrigin, false},
      {"page without token", "POST", "/api/v1/test/echo", {page}, 401, kBadToken, true},
      {"page with token", "POST", "/api/v1/test/echo", {page, token}, 200, kEcho, true},
      {"loopback default-port origin", "POST", "/api/v1/test/echo", {"Origin: http://localhost:18080", token}, 200, kEcho, true},
      {"no origin, no token", "POST", "/api/v1/test/echo", {}, 403, kNoSource, false},
      {"no origin, token", "POST", "/api/v1/test/echo", {token}, 200, kEcho, false},
      {"wrong token", "POST", "/api/v1/test/echo", {page, wrongToken}, 401, kBadToken, true},
      {"short token", "POST", "/api/v1/test/echo", {page, "X-ZQ-Auth: 5f0c"}, 401, kBadToken, true},
      {"unknown api path", "GET", "/api/v1/nothing/here", {token}, 200, kSuccess, false},
      {"known path, other method", "GET", "/api/v1/test/echo", {token}, 200, kSuccess, false},
      {"other method outside the api", "PUT", "/anything", {page}, 200, "", true},
  };
  Client client;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The "{}" leaves only with the POST rows, as send() drops it for the rest.
    HttpReply r = client.send(c.method, url(c.path), c.headers, "{}");
    EXPECT_EQ(r.status, c.status) << r.body;
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body);
    }
    // This count has to run before anything reads the name with [], which would create the entry.
    EXPECT_EQ(r.headers.count("access-control-allow-origin"), c.echoesOrigin ? 1u : 0u);
    if (c.echoesOrigin) {
      // The reply differs by origin, so a cache must not hand one origin's answer to another.
      EXPECT_EQ(r.headers["vary"], "Origin");
    }
    // The refusal of a foreign origin is told by its body, not by 403 alone, because the 403 for a
    // missing origin does carry the allow-methods header.
    const bool refusedOrigin = c.body == kForbiddenOrigin;
    EXPECT_EQ(r.headers.count("access-control-allow-methods"), refusedOrigin ? 0u : 1u);
    if (!refusedOrigin) {
      EXPECT_EQ(r.headers["access-control-allow-methods"], "GET, POST, OPTIONS");
      EXPECT_EQ(r.headers["access-control-allow-headers"], "Content-Type, Authorization, X-ZQ-Auth");
    }
    if (c.status == 204) {
      EXPECT_EQ(r.body, "");
    }
    // Rows without an expected body are left out: a HEAD has none, and the PUT outside the API
    // names no body to compare.
    if (c.status != 204 && !c.body.empty()) {
      EXPECT_EQ(r.headers["content-type"], "application/json; charset=utf-8");
    }
  }
}

// A page of another site whose name was rebound to 127.0.0.1 sends its own
// name as Host; the service answers only requests that name it.
TEST_F(ServiceTest, OnlyRequestsNamingThisHostAndPortAreServed) {
  // Every request here carries the right token and no Origin, so a 403 can come only from the Host
  // check.
  const std::string p = std::to_string(service_->port());
  struct Case {
    std::string host;
    const char* statusLine;
  };
  // The name matches in any letter case, but the port must be there and be the real one. In the
  // last row a dot stands where the colon belongs, so that value has no port at all.
  const Case cases[] = {
      {"127.0.0.1:" + p, "HTTP/1.1 200"},    {"localhost:" + p, "HTTP/1.1 200"},
      {"LocalHost:" + p, "HTTP/1.1 200"},    {"evil.example:" + p, "HTTP/1.1 403"},
      {"evil.example", "HTTP/1.1 403"},      {"127.0.0.1", "HTTP/1.1 403"},
      {"127.0.0.1:1", "HTTP/1.1 403"},       {"127.0.0.1." + p, "HTTP/1.1 403"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    // An exempt path, the notice page and a path that needs the token, to show that the Host check
    // covers all three.
    for (const char* target : {"/api/v1/health", "/", "/api/v1/test/query?s=1"}) {
      // Connection: close makes the server end the connection after its reply; otherwise
      // rawExchange() would sit until a timeout.
      const std::string reply = rawExchange(
          service_->port(), std::string("GET ") + target + " HTTP/1.1\r\nHost: " + c.host +
                                "\r\nConnection: close\r\nX-ZQ-Auth: " + kToken + "\r\n\r\n");
      EXPECT_TRUE(reply.starts_with(c.statusLine)) << target << "\n" << reply.substr(0, 120);
    }
  }
  // HTTP/1.0 lets a client omit Host, but the service refuses the request all the same, and
  // answers in the client's own version.
  EXPECT_TRUE(rawExchange(service_->port(), "GET /api/v1/health HTTP/1.0\r\n\r\n").starts_with("HTTP/1.0 403"));
}

// The loopback origins are those of the port the service really serves, not
// always the default one.
TEST_F(ServiceTest, LoopbackOriginsFollowTheRealPort) {
  const std::uint16_t port = service_->port();  // picked by the system, so not 18080 in practice
  ASSERT_NE(port, kDefaultServicePort);
  const std::string p = std::to_string(port);
  // The comparison below covers the order of the list as well as its entries.
  const auto origins = allowedOriginsFor("app.local", "lanvue", port);
  EXPECT_EQ(origins, (std::vector<std::string>{"http://app.local", "https://app.local", "lanvue://app.local",
                                               "http://127.0.0.1:" + p, "http://localhost:" + p}));
  // The port must be free before a second service can be started on the same number.
  service_->stop();
  ServiceConfig config = baseConfig();
  config.port = port;
  config.allowedOrigins = origins;
  service_ = makeService(config);
  ASSERT_TRUE(service_->start());
  Client client;
  const std::string token = std::string("X-ZQ-Auth: ") + kToken;
  for (const std::string& origin : {"http://127.0.0.1:" + p, "http://localhost:" + p}) {
    SCOPED_TRACE(origin);
    HttpReply r = client.send("POST", url("/api/v1/test/echo"), {token, "Origin: " + origin}, "{}");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers["access-control-allow-origin"], origin);
  }
  // With the list built for the real port, the default one is as foreign as any other, and a valid
  // token does not help.
  for (const char* origin : {"http://127.0.0.1:18080", "http://localhost:18080"}) {
    SCOPED_TRACE(origin);
    HttpReply r = client.send("POST", url("/api/v1/test/echo"), {token, std::string("Origin: ") + origin}, "{}");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, kForbiddenOrigin);
  }
}

TEST_F(ServiceTest, EveryRequestPassesWithAnEmptyToken) {
  // The fixture's service keeps running with its token; the one under test listens on a port of
  // its own, which is why each url() call names it.
  ServiceConfig config = baseConfig();
  config.authToken.clear();
  auto open = makeService(config);
  ASSERT_TRUE(open->start());
  Client client;
  EXPECT_EQ(client.send("POST", url("/api/v1/test/echo", open.get()), {std::string("Origin: ") + kPageOrigin}, "{}").body,
            kEcho);
  // With a token configured, an unknown path under the API would give 401 here; without one it
  // reaches the catch-all.
  EXPECT_EQ(client.send("GET", url("/api/v1/data/x", open.get())).body, kSuccess);
  // The origin check still holds.
  EXPECT_EQ(client.send("POST", url("/api/v1/test/echo", open.get()), {}, "{}").status, 403);
}

TEST_F(ServiceTest, NoticePageForEveryPathOutsideTheApi) {
  Client client;
  // "/api/v1" without the closing slash counts as outside the API, so it gets the page and needs
  // no token.
  for (const char* path : {"/", "/favicon.ico", "/api/v1", "/index.html?x=1"}) {
    SCOPED_TRACE(path);
    HttpReply r = client.send("GET", url(path));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers["content-type"], "text/html; charset=utf-8");
    EXPECT_EQ(r.headers["cache-control"], "no-store, must-revalidate");
    EXPECT_EQ(r.headers["x-content-type-options"], "nosniff");
    EXPECT_NE(r.body.find("<title>岚澈工具软件</title>"), std::string::npos);
    EXPECT_NE(r.body.find("本服务仅供桌面客户端调用"), std::string::npos);
  }
}

TEST_F(ServiceTest, HeadOfAGetRouteSendsTheHeadersAlone) {
  Client client;
  // Both requests send the token because HEAD of health, unlike GET, is not exempt from it.
  const std::vector<std::string> headers = {std::string("Origin: ") + kPageOrigin, std::string("X-ZQ-Auth: ") + kToken};
  HttpReply get = client.send("GET", url("/api/v1/health"), headers);
  HttpReply head = client.send("HEAD", url("/api/v1/health"), headers);
  EXPECT_EQ(get.body, kHealthBody);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  // The length is the one the GET body would have, though no body follows.
  EXPECT_EQ(head.headers["content-length"], std::to_string(kHealthBody.size()));
  EXPECT_EQ(head.headers["content-type"], "application/json; charset=utf-8");
  // Body bytes sent after the HEAD headers would spoil the connection for later requests; reuse
  // here shows that it outlived the GET before it.
  EXPECT_TRUE(head.reusedConnection);
}

TEST_F(ServiceTest, LongQueriesAndLooseQueryBytesArrive) {
  const std::string token = std::string("X-ZQ-Auth: ") + kToken;
  // A chart batch selection well over 40 KB once escaped.
  std::string selections = "{\"selections\":[";
  // Stops once the text passes 20,000 bytes. Each entry ends in a comma, and the "{}" added after
  // the loop follows the last one so that the text stays valid JSON.
  for (int i = 0; selections.size() < 20000; ++i) selections += strprintf("{\"factor_id\":\"f%d\",\"target_ids\":[\"000001\"]},", i);
  selections += "{}]}";
  std::string escaped;
  // Every byte turns into three characters, so 20,000 bytes become more than 60,000.
  for (unsigned char c : selections) escaped += strprintf("%%%02X", c);
  ASSERT_GT(escaped.size(), 40000u);

  Client client;
  // In p the plus sign decodes to a space and %2B to a plus, so "a+b%2Bc" arrives as "a b+c".
  HttpReply r = client.send("GET", url("/api/v1/test/query?p=a+b%2Bc&s=" + escaped), {token});
  ASSERT_EQ(r.status, 200) << r.body;
  auto j = parseJson(r.body);
  ASSERT_TRUE(j);
  EXPECT_EQ((*j)["data"]["s"], selections);
  EXPECT_EQ((*j)["data"]["p"], "a b+c");

  // Bytes that a strict parser would refuse are taken as they came.
  std::string raw = rawExchange(service_->port(),
                                std::string("GET /api/v1/test/query?s={\"a\":[1|2]}&p=%E4%B8%AD HTTP/1.1\r\n" + hostLine(service_->port()) + ""
                                            "Connection: close\r\nX-ZQ-Auth: ") + kToken + "\r\n\r\n");
  ASSERT_TRUE(raw.starts_with("HTTP/1.1 200")) << raw.substr(0, 200);
  // The value comes back inside JSON, so its quotes carry backslashes while the bracket and the
  // bar are unchanged.
  EXPECT_NE(raw.find("\"s\":\"{\\\"a\\\":[1|2]}\""), std::string::npos) << raw;
  EXPECT_NE(raw.find("\"p\":\"中\""), std::string::npos) << raw;

  // The decoded path is what the token check and the router see.
  r = client.send("GET", url("/api%2Fv1/test/query"), {});
  // An escaped slash does not slip past the token check: %2F is decoded before the path is judged
  // to be under the API.
  EXPECT_EQ(r.status, 401);
  r = client.send("GET", url("/api%2Fv1/test/query"), {token});
  EXPECT_EQ(r.status, 200);
  j = parseJson(r.body);
  ASSERT_TRUE(j);
  EXPECT_EQ((*j)["data"]["path"], "/api/v1/test/query");
}

// Rows that expect a refusal send no Connection: close, since the server has to close by itself
// after those. Rows that expect 200 do send it, as a served connection would otherwise stay open
// and rawExchange() would not see the close at once.
TEST_F(ServiceTest, OversizedOrMalformedRequestsAreAnsweredAndClosed) {
  ServiceConfig config = baseConfig();
  // A small cap keeps the body rows short: 1024 bytes pass and 2000 do not.
  config.maxBodyBytes = 1024;
  auto small = makeService(config);
  ASSERT_TRUE(small->start());

  struct Case {
    const char* what;
    std::string request;
    std::string statusLine;
  };
  // Ends without a line break, so each row begins with one and then adds its own headers.
  const std::string post = std::string("POST /api/v1/test/echo HTTP/1.1\r\n" + hostLine(small->port()) + "X-ZQ-Auth: ") + kToken;
  // The limits are probed on both sides. A header value of 65,533 bytes passes and one of 65,534
  // does not; the whole header may come close to 1 MiB, the 200 bytes left free making room for
  // the rest of the request line and the other headers.
  const std::vector<Case> cases = {
      {"header over 1 MiB", "GET /?q=" + std::string((1 << 20) + 10, 'a') + " HTTP/1.1\r\n" + hostLine(small->port()) + "\r\n", "HTTP/1.1 431"},
      {"header just under 1 MiB", "GET /?q=" + std::string((1 << 20) - 200, 'a') + " HTTP/1.1\r\n" + hostLine(small->port()) + "Connection: close\r\n\r\n",
       "HTTP/1.1 200"},
      {"body over the cap", post + "\r\nContent-Length: 2000\r\n\r\n" + std::string(2000, 'x'), "HTTP/1.1 413"},
      {"body at the cap", post + "\r\nConnection: close\r\nContent-Length: 1024\r\n\r\n" + std::string(1024, 'x'),
       "HTTP/1.1 200"},
      // Each of these used to end the whole process from inside the header read.
      {"one header value of 65,534 bytes", "GET /api/v1/health HTTP/1.1\r\n" + hostLine(small->port()) + "X-Big: " + std::string(65534, 'a') + "\r\n\r\n",
       "HTTP/1.1 431"},
      {"one header value of 200,000 bytes", "GET /api/v1/health HTTP/1.1\r\n" + hostLine(small->port()) + "X-Big: " + std::string(200000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431"},
      {"one header name of 65,534 bytes", "GET /api/v1/health HTTP/1.1\r\n" + hostLine(small->port()) + std::string(65534, 'n') + ": 1\r\n\r\n",
       "HTTP/1.1 431"},
      {"header value just fits", "GET /api/v1/health HTTP/1.1\r\n" + hostLine(small->port()) + "Connection: close\r\nX-Big: " + std::string(65533, 'a') + "\r\n\r\n",
       "HTTP/1.1 200"},
      {"too many headers", "GET /api/v1/health HTTP/1.1\r\n" + hostLine(small->port()) + manyHeaders(300) + "\r\n", "HTTP/1.1 431"},
      {"bad escape in the path", "GET /a%zz HTTP/1.1\r\n" + hostLine(small->port()) + "\r\n", "HTTP/1.1 400"},
      {"garbage", "HELLO\r\n\r\n", "HTTP/1.1 400"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool closed = false;
    std::string reply = rawExchange(small->port(), c.request, &closed);
    EXPECT_TRUE(reply.starts_with(c.statusLine)) << reply.substr(0, 120);
    EXPECT_TRUE(closed);
  }
  Client client;
  // One more plain request shows that the service outlived all the rows.
  EXPECT_EQ(client.send("GET", url("/api/v1/health", small.get())).status, 200);
}

// A page reads every answer under /api/v1/ as JSON, the frame's own refusals
// of a request it cannot read or will not serve among them: there they are
// the envelope with the same status (and the CORS headers for an allowed
// origin); elsewhere they stay plain text.
TEST_F(ServiceTest, TheFramesOwnRefusalsUnderTheApiAreEnvelopes) {
  const std::string host = hostLine(service_->port());
  const std::string token = std::string("X-ZQ-Auth: ") + kToken + "\r\n";
  const std::string origin = "Origin: http://127.0.0.1:18080\r\n";
  // Builds the same shape as the service's own refusals, closing newline included.
  auto envelope = [](int code, const char* message) {
    return strprintf("{\"code\":%d,\"message\":\"%s\"}\n", code, message);
  };
  struct Case {
    const char* what;
    std::string request;
    int status;
    std::string body;
    // Off by default, so only the row that sends an allowed origin has to set it.
    bool cors = false;
  };
  // Several API rows carry no token and still expect 400 or 431 rather than 401, since a request
  // that cannot be read is refused before the token is looked at. In the row with an absolute
  // target, the path after the host decides that it belongs to the API.
  const std::vector<Case> cases = {
      {"bad escape in the query", "GET /api/v1/data/raw_csv?file=%zz HTTP/1.1\r\n" + host + token + "\r\n", 400,
       envelope(400, "请求格式错误")},
      {"bad escape in the path", "GET /api/v1/a%zz HTTP/1.1\r\n" + host + token + "\r\n", 400,
       envelope(400, "请求格式错误")},
      {"bad escape in an absolute target",
       "GET http://127.0.0.1:1/api/v1/data/raw_csv?file=%zz HTTP/1.1\r\n" + host + token + "\r\n", 400,
       envelope(400, "请求格式错误")},
      {"bad escape from an allowed origin", "GET /api/v1/data/raw_csv?file=%zz HTTP/1.1\r\n" + host + origin + token + "\r\n",
       400, envelope(400, "请求格式错误"), true},
      {"NUL in a header", "GET /api/v1/health HTTP/1.1\r\n" + host + std::string("X-A: a\0b\r\n\r\n", 11), 400,
       envelope(400, "请求格式错误")},
      {"URL over the header limit",
       "GET /api/v1/data/factor_chart_batch?selections=" + std::string((1 << 20) + 10, 'a') + " HTTP/1.1\r\n" + host + "\r\n",
       431, envelope(431, "请求头过大")},
      {"too many headers", "GET /api/v1/health HTTP/1.1\r\n" + host + manyHeaders(300) + "\r\n", 431,
       envelope(431, "请求头过大")},
      {"foreign Host", "GET /api/v1/health HTTP/1.1\r\nHost: evil.example\r\n" + token + "\r\n", 403,
       envelope(403, "请求的主机名不是本机地址")},
      {"bad escape outside the API", "GET /a%zz HTTP/1.1\r\n" + host + "\r\n", 400, "400 Bad Request\n"},
      {"foreign Host outside the API", "GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n", 403, "403 Forbidden\n"},
      {"URL over the limit outside the API", "GET /?q=" + std::string((1 << 20) + 10, 'a') + " HTTP/1.1\r\n" + host + "\r\n",
       431, "431 Request Header Fields Too Large\n"},
      {"garbage", "HELLO\r\n\r\n", 400, "400 Bad Request\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string reply = rawExchange(service_->port(), c.request);
    EXPECT_TRUE(reply.starts_with(strprintf("HTTP/1.1 %d ", c.status))) << reply.substr(0, 200);
    const auto split = reply.find("\r\n\r\n");
    ASSERT_NE(split, std::string::npos) << reply.substr(0, 200);
    // Lower-cased because header names may come in any letter case. The body is compared from the
    // untouched reply.
    const std::string head = toLower(reply.substr(0, split));
    // Skips the four bytes of the blank line; everything after them must be the body and nothing
    // more.
    EXPECT_EQ(reply.substr(split + 4), c.body);
    const bool isEnvelope = c.body.starts_with("{");
    EXPECT_NE(head.find(isEnvelope ? "content-type: application/json; charset=utf-8"
                                   : "content-type: text/plain; charset=utf-8"),
              std::string::npos)
        << head;
    // Checked both ways: the header must be there for the allowed origin and missing from every
    // other row.
    EXPECT_EQ(head.find("access-control-allow-origin: http://127.0.0.1:18080") != std::string::npos, c.cors) << head;
  }
  Client client;
  EXPECT_EQ(client.send("GET", url("/api/v1/health")).status, 200);
}

TEST_F(ServiceTest, LargeBodyAfterExpectContinue) {
  Client client;
  const std::string body(2 << 20, 'x');  // curl asks for the go-ahead first
  // The interim 100 reply has a status line of its own, which onHeader() uses to drop its headers
  // before the final ones arrive. The config leaves maxBodyBytes at its default, so this also
  // shows that the default admits 2 MiB.
  HttpReply r = client.send("POST", url("/api/v1/test/echo"), {std::string("X-ZQ-Auth: ") + kToken}, body);
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find(strprintf("\"body_size\":%zu", body.size())), std::string::npos) << r.body;
}

TEST_F(ServiceTest, HandlerFaultsAnswerFiveHundredAndServingGoesOn) {
  Client client;
  const std::vector<std::string> headers = {std::string("X-ZQ-Auth: ") + kToken};
  const std::string internal = "{\"code\":500,\"message\":\"服务内部错误\"}\n";

  HttpReply thrown = client.send("GET", url("/api/v1/test/throw"), headers);
  EXPECT_EQ(thrown.status, 500);
  EXPECT_EQ(thrown.body, internal);

  HttpReply bad = client.send("GET", url("/api/v1/test/badheader"), headers);
  EXPECT_EQ(bad.status, 500);
  EXPECT_EQ(bad.body, internal);
  // The whole reply is replaced by the 500, so no part of the broken header reaches the client.
  EXPECT_EQ(bad.headers.count("injected"), 0u);

  HttpReply after = client.send("GET", url("/api/v1/health"), headers);
  EXPECT_EQ(after.body, kHealthBody);
  // Neither fault cost the connection: the health request still travels on the one opened earlier.
  EXPECT_TRUE(after.reusedConnection);
}

TEST_F(ServiceTest, ConcurrentClientsAreServedSideBySide) {
  // A handler that waits for a second request proves two connections run at once.
  std::atomic<int> inside{0};
  ASSERT_TRUE(service_->router().add("GET", "/api/v1/test/meet", [&](const Request&) {
    // Never counted down, so a handler that arrives second sees 2 at once, even if the first has
    // already left.
    inside.fetch_add(1);
    // Waits at most 2000 times 5 ms, about ten seconds. That is under the client's 20-second
    // limit, so a server that handled one connection at a time would answer met:false rather than
    // time out.
    for (int i = 0; i < 2000 && inside.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return successReply(json{{"met", inside.load() >= 2}});
  }));
  // Sized before the threads start, so each writes its own element and no lock is needed.
  std::vector<std::string> bodies(2);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&, i] {
      // Each thread has its own client because one curl handle must not be used by two threads at
      // a time.
      Client c;
      bodies[i] = c.send("GET", url("/api/v1/test/meet"), {std::string("X-ZQ-Auth: ") + kToken}).body;
    });
  // The bodies may be read only after the join, and the handler's references to locals stay valid
  // until then.
  for (auto& t : threads) t.join();
  for (const auto& b : bodies) EXPECT_EQ(b, "{\"code\":0,\"data\":{\"met\":true},\"message\":\"success\"}\n");
}

TEST_F(ServiceTest, IdleAndHalfSentConnectionsAreClosed) {
  ServiceConfig config = baseConfig();
  // Both limits are far below the ten seconds rawExchange() waits, so a close that is seen comes
  // from the server.
  config.idleTimeout = std::chrono::milliseconds(100);
  config.readTimeout = std::chrono::milliseconds(100);
  auto quick = makeService(config);
  ASSERT_TRUE(quick->start());
  struct Case {
    const char* name;
    std::string_view sent;
  };
  // The last row announces 10 bytes and sends 3. The host name x would be refused in a complete
  // request, but these are cut off before any answer is given.
  const Case cases[] = {
      {"idle", ""},
      {"half a header", "GET / HTTP/1.1\r\nHost: x\r\n"},
      {"a body that stops", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc"},
  };
  for (const auto& [name, sent] : cases) {
    SCOPED_TRACE(name);
    bool closed = false;
    // The server closes without a word. A failed connect would return "connect failed" and so fail
    // here too.
    EXPECT_EQ(rawExchange(quick->port(), sent, &closed), "");
    EXPECT_TRUE(closed);
  }
}

TEST_F(ServiceTest, StartFailsOnATakenPortAndStopReleasesIt) {
  ServiceConfig config = baseConfig();
  // The port the fixture's service is holding, so the second start must fail with an error value.
  config.port = service_->port();
  auto second = makeService(config);
  auto st = second->start();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, strprintf("本地服务端口%u已被占用", static_cast<unsigned>(config.port)));

  // An idle keep-alive connection does not hold up the stop.
  Client client;
  ASSERT_EQ(client.send("GET", url("/api/v1/health")).status, 200);
  service_->stop();
  // A status of -1 means that curl could neither use its old connection nor open a new one.
  EXPECT_EQ(client.send("GET", url("/api/v1/health")).status, -1);

  // Uses the very same port again, right after connections on it were closed.
  auto third = makeService(config);
  EXPECT_TRUE(third->start());
}

TEST_F(ServiceTest, BodyCapsArePerRouteAndAnOverCapBodyGetsAReadableRefusal) {
  ServiceConfig config = baseConfig();
  config.maxBodyBytes = 1024;
  auto svc = makeService(config);
  // The last argument gives this route a cap of 4096 bytes, above the 1024 set for the service.
  ASSERT_TRUE(svc->router().add(
      "POST", "/api/v1/test/big", [](const Request& q) { return successReply(json{{"body_size", q.body.size()}}); },
      4096));
  ASSERT_TRUE(svc->start());
  EXPECT_EQ(svc->router().maxBodyBytes("POST", "/api/v1/test/big"), 4096u);
  // Zero means the route has no cap of its own; the 2000-byte row below shows that the 1024 of the
  // service then applies.
  EXPECT_EQ(svc->router().maxBodyBytes("POST", "/api/v1/test/echo"), 0u);

  const std::string token = std::string("X-ZQ-Auth: ") + kToken;
  const std::string page = std::string("Origin: ") + kPageOrigin;
  const std::string tooLarge = "{\"code\":413,\"message\":\"请求体过大\"}\n";
  struct Case {
    const char* what;
    std::string path;
    std::size_t size;
    std::vector<std::string> headers;
    long status;
    std::string body;
  };
  // The 3000-byte row passes only because the route's cap replaces the general one instead of
  // adding to it. The last two rows fix the order: a foreign origin is refused before the size
  // counts, and the size is refused before a missing token.
  const std::vector<Case> cases = {
      {"within its own cap", "/api/v1/test/big", 3000, {page, token}, 200,
       "{\"code\":0,\"data\":{\"body_size\":3000},\"message\":\"success\"}\n"},
      {"over the frame's cap", "/api/v1/test/echo", 2000, {page, token}, 413, tooLarge},
      {"over its own cap", "/api/v1/test/big", 5000, {page, token}, 413, tooLarge},
      {"over the cap without a token", "/api/v1/test/big", 5000, {page}, 413, tooLarge},
      {"over the cap from elsewhere", "/api/v1/test/big", 5000, {std::string("Origin: ") + kForeignOrigin, token}, 403,
       kForbiddenOrigin},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new client per row, so no row depends on whether a refusal closed the connection before
    // it.
    Client client;
    HttpReply r = client.send("POST", url(c.path, svc.get()), c.headers, std::string(c.size, 'x'));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    if (c.status == 413) {
      // The page reads the refusal only with the CORS headers on it.
      EXPECT_EQ(r.headers["access-control-allow-origin"], kPageOrigin);
      EXPECT_EQ(r.headers["content-type"], "application/json; charset=utf-8");
    }
  }

  // A chunked body has no announced length and is stopped at the cap, and an
  // announced one over it is refused before the body is sent.
  const std::string head = std::string("POST /api/v1/test/big HTTP/1.1\r\n" + hostLine(svc->port()) + "X-ZQ-Auth: ") + kToken + "\r\n";
  std::string chunked = head + "Transfer-Encoding: chunked\r\n\r\n";
  // Chunk sizes are in hex: 400 is 1024 bytes, and five chunks make 5120, which passes the 4096
  // cap only in the last one.
  for (int i = 0; i < 5; ++i) chunked += "400\r\n" + std::string(1024, 'y') + "\r\n";
  chunked += "0\r\n\r\n";
  std::string raw = rawExchange(svc->port(), chunked);
  EXPECT_TRUE(raw.starts_with("HTTP/1.1 413")) << raw.substr(0, 120);
  EXPECT_NE(raw.find(tooLarge), std::string::npos);
  // No body is sent, so the refusal must come from the announced length alone. An interim 100
  // reply would fail the check below, since the first status line has to be 413.
  raw = rawExchange(svc->port(), head + "Expect: 100-continue\r\nContent-Length: 900000000\r\n\r\n");
  EXPECT_TRUE(raw.starts_with("HTTP/1.1 413")) << raw.substr(0, 120);
}

// Both ends of the valid range, 1 and 65535, come back unchanged; zero and negative numbers fall
// back to 18080.
TEST(ServicePort, BelowOneMeansTheDefaultAboveTheRangeIsRefused) {
  EXPECT_EQ(*effectiveServicePort(0), 18080);
  EXPECT_EQ(*effectiveServicePort(-1), 18080);
  EXPECT_EQ(*effectiveServicePort(-7), 18080);
  EXPECT_EQ(*effectiveServicePort(1), 1);
  EXPECT_EQ(*effectiveServicePort(18090), 18090);
  EXPECT_EQ(*effectiveServicePort(65535), 65535);
  // Both values become 0 when cut down to 16 bits, and 0 would pass for the default, so the range
  // must be checked on the full number.
  for (std::int64_t bad : {std::int64_t{65536}, std::int64_t{1} << 40}) {
    SCOPED_TRACE(bad);
    auto r = effectiveServicePort(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "本地服务端口无效: " + std::to_string(bad) + "（应为 1-65535）");
  }
}

TEST(ServiceToken, IsSixtyFourLowerHexAndFresh) {
  auto a = newAuthToken();
  auto b = newAuthToken();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 64u);
  // No character outside the set may be found, which also rules out upper-case digits.
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
}

// A listener that answers every request with `reply`, or never reads when
// `reply` is empty (the kernel still completes the connect).
class FakePeer {
 public:
  // The zeroed address asks for port 0, so the system picks one and getsockname() reads it back.
  // The thread starts last, when the socket is already listening.
  explicit FakePeer(std::string reply) : reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (!reply_.empty()) thread_ = std::thread([this] { serve(); });
  }
  ~FakePeer() {
    // The order matters: the flag is set, the shutdown wakes a blocked accept(), and the socket is
    // closed only after the join, so the thread cannot call accept() on a closed descriptor.
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  void serve() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      // Reached when the destructor shuts the listener down, which ends the thread.
      if (c < 0) return;
      // One read is enough for a short request; its content is not looked at and the same reply
      // goes to everyone.
      char buf[4096];
      ::recv(c, buf, sizeof buf, 0);
      ::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }
  std::string reply_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  // Written by the destructor and read by the serving thread, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(ServiceTest, WaitTrustsOnlyOurOwnHealthAnswer) {
  using std::chrono::milliseconds;
  EXPECT_TRUE(waitForService(service_->port(), LV_VERSION, 3, milliseconds(2000), milliseconds(10)));
  // The service is up and healthy, but its version is not the one asked for, so the wait fails.
  EXPECT_FALSE(waitForService(service_->port(), "0.0.0", 2, milliseconds(500), milliseconds(10)));

  // A valid envelope with status 200 and code 0 but no data, hence no version: a success code
  // alone must not be taken for our service.
  const std::string foreignBody = "{\"code\":0,\"message\":\"ok\"}";
  FakePeer foreign("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(foreignBody.size()) +
                   "\r\nConnection: close\r\n\r\n" + foreignBody);
  // Connections to this one succeed and then get no answer, so only the time limit can end each
  // attempt.
  FakePeer silent("");
  for (std::uint16_t port : {foreign.port(), silent.port()}) {
    SCOPED_TRACE(port);
    // An unrelated answer and no answer at all end in the same message.
    auto st = waitForService(port, LV_VERSION, 2, milliseconds(200), milliseconds(10));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, "本地服务启动超时");
  }
}

}  // namespace
}  // namespace lv::service
