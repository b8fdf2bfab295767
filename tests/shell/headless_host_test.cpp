// The shell's page side in one process: the headless host with the asset
// server and the reverse proxy in front of a real local service on loopback.
#include "app/shell/headless_host.h"

#include <gtest/gtest.h>

#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <mutex>
#include <thread>

#include "app/service/envelope.h"
#include "app/service/local_service.h"
#include "app/shell/asset_server.h"
#include "app/shell/reverse_proxy.h"
#include "common/file.h"
#include "common/strings.h"
#include "shell/http_probe.h"
#include "support/scratch_dir.h"

namespace lv::shell {
namespace {

using shelltest::send;

// The asset server writes this into the page and the service checks it on calls, so both must be
// given the same value or the page's own requests would be refused.
const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// 48 MiB, or 50331648 bytes. It must stay above the 40 MiB body of the cap test, or that upload
// would be refused on the big route too.
constexpr std::size_t kBigCap = 48u << 20;

// The page holds the placeholder whose replacement by the token is tested below. The script's text
// is compared whole, so a change here must be made there as well.
const EmbeddedFile kFiles[] = {
    {"/index.html", "<script>window.OVN_AUTH_TOKEN = \"__OVN_AUTH_TOKEN__\";</script>", "text/html; charset=utf-8"},
    {"/js/app.js", "app()", "text/javascript; charset=utf-8"},
};

TEST(HostAllowList, OnlyTheHostsOwnNamesOnItsPort) {
  struct Case {
    const char* host;
    bool allowed;
  };
  // Name and port are matched as a whole, with letter case ignored in the name. A right name with
  // another port or none is refused, a name that merely begins with the address is too, and so is
  // the IPv6 loopback.
  const Case cases[] = {
      {"127.0.0.1:8123", true}, {"localhost:8123", true},      {"LocalHost:8123", true},
      {"127.0.0.1:8124", false}, {"127.0.0.1", false},         {"localhost", false},
      {"evil.example:8123", false}, {"127.0.0.1.evil:8123", false}, {"", false},
      {"[::1]:8123", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(hostAllowed(c.host, 8123), c.allowed);
  }
}

TEST(SplitTarget, DecodesThePathAndKeepsTheTargetForTheProxy) {
  struct Case {
    const char* target;
    const char* path;
    const char* originForm;
  };
  // The path is unescaped and loses its query, while the origin form keeps both as they were sent.
  // Broken escapes such as %zz stay as they stand. An absolute target loses its scheme and
  // authority, and an empty path becomes "/".
  const Case cases[] = {
      {"/js/app.js", "/js/app.js", "/js/app.js"},
      {"/a%20b/%E4%B8%AD.js?x=%20&y", "/a b/\xE4\xB8\xAD.js", "/a%20b/%E4%B8%AD.js?x=%20&y"},
      {"/bad%zz%4", "/bad%zz%4", "/bad%zz%4"},
      {"http://127.0.0.1:1/p?q=1", "/p", "/p?q=1"},
      {"http://127.0.0.1:1", "/", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    SplitTarget t = splitTarget(c.target);
    EXPECT_EQ(t.path, c.path);
    EXPECT_EQ(t.originForm, c.originForm);
  }
}

// A request enters at the host, is offered to the embedded files, and goes on through the proxy to
// the service if they pass it on. Host and service each pick a free port, so neither address is
// known before SetUp has run.
class HeadlessStack : public ::testing::Test {
 protected:
  // The order matters. The host listens first because its origins, port included, go into the
  // service's configuration; the service starts next because the proxy needs its port; the host
  // starts last because its handler uses the proxy.
  void SetUp() override {
    source_ = std::make_unique<service::LocalSource>(root_);
    // The handler looks proxy_ up on each call, so it can be built here while that pointer is
    // still null.
    host_ = std::make_unique<HeadlessHost>([this](const service::Request& r) {
      return assets_.serve(r, [this](const service::Request& q) { return proxy_->forward(q); });
    });
    ASSERT_TRUE(host_->listen(0));

    service::ServiceConfig cfg;
    cfg.dataDir = root_;
    cfg.port = 0;
    cfg.authToken = kToken;
    cfg.allowedOrigins = host_->origins();
    service_ = std::make_unique<service::LocalService>(cfg, *source_);
    // Runs on a thread of the service, not the test's, so seen_ is written under the lock. The
    // reply gives back the body and the decoded x, which lets a test compare both ends of the
    // trip.
    ASSERT_TRUE(service_->router().add("POST", "/api/v1/test/echo", [this](const service::Request& r) {
      std::lock_guard lock(mu_);
      seen_ = r;
      json data = json::object();
      data["body"] = r.body;
      data["x"] = r.queryValue("x");
      return service::successReply(data);
    }));
    // A route whose own cap lies above the frame's, as the export's does.
    ASSERT_TRUE(service_->router().add(
        "POST", "/api/v1/test/big",
        [](const service::Request& r) { return service::successReply(json{{"body_size", r.body.size()}}); },
        kBigCap));
    ASSERT_TRUE(service_->start());
    proxy_ = std::make_unique<ReverseProxy>(service_->port());
    // Taken after both routes are added, so the caps handed to the host can include the big
    // route's own.
    host_->limitBodies(service_->bodyCaps());
    ASSERT_TRUE(host_->start());
    port_ = host_->port();
  }
  // The host stops first, so it is not left taking requests for a service already gone. The
  // service must bear a second stop, since one test stops it itself.
  void TearDown() override {
    host_->stop();
    service_->stop();
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  // Members are destroyed from the last to the first: the host goes before the proxy its handler
  // uses, and the service before the source it was built on. The lock and seen_ go earlier still,
  // so the service's threads must have ended in TearDown.
  ScratchDir root_{"headless"};
  const AssetServer assets_{kFiles, kToken};
  std::unique_ptr<service::LocalSource> source_;
  std::unique_ptr<service::LocalService> service_;
  std::unique_ptr<ReverseProxy> proxy_;
  std::unique_ptr<HeadlessHost> host_;
  std::uint16_t port_ = 0;
  std::mutex mu_;
  // The latest request to reach the echo route. Empty means none got that far, which is how the
  // refusal tests show that a check came before the handler.
  std::optional<service::Request> seen_;
};

TEST_F(HeadlessStack, TokenPageGoesOnlyToRequestsNamingThisHost) {
  const std::string p = std::to_string(port_);
  for (const std::string& h : std::vector<std::string>{"127.0.0.1:" + p, "localhost:" + p}) {
    SCOPED_TRACE(h);
    auto a = send(port_, "GET", "/", {}, {}, h);
    EXPECT_EQ(a.status, 200);
    EXPECT_NE(a.body.find(kToken), std::string::npos);
    // With the placeholder gone and the token present, the value was replaced and not merely added
    // beside it.
    EXPECT_EQ(a.body.find("__OVN_AUTH_TOKEN__"), std::string::npos);
    EXPECT_EQ(a.headers["cache-control"], "no-cache, no-store, must-revalidate");
    EXPECT_EQ(a.headers["x-frame-options"], "DENY");
    EXPECT_EQ(a.headers["content-security-policy"], "frame-ancestors 'none'");
  }
  // A page of another site whose name was rebound to 127.0.0.1 sends its own name.
  for (const std::string& h : std::vector<std::string>{"evil.example:" + p, "evil.example", "127.0.0.1:1"}) {
    SCOPED_TRACE(h);
    // One page by two names, a script and an API path: the host check has to cover embedded files
    // and proxied calls alike. The health route answers 200 without a token elsewhere in these
    // tests, so its 403 here comes from the Host name alone.
    for (const char* target : {"/", "/index.html", "/js/app.js", "/api/v1/health"}) {
      auto a = send(port_, "GET", target, {}, {}, h);
      EXPECT_EQ(a.status, 403) << target;
      EXPECT_EQ(a.body.find(kToken), std::string::npos);
    }
  }
}

TEST_F(HeadlessStack, PostWithTokenReachesTheServiceThroughTheProxy) {
  auto a = send(port_, "POST", "/api/v1/test/echo?x=%E4%B8%AD",
                {{"X-ZQ-Auth", kToken}, {"Content-Type", "application/json"}, {"Origin", "http://" + host()}},
                "{\"n\":1}");
  ASSERT_EQ(a.status, 200) << a.body;
  auto reply = parseJson(a.body);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["code"], 0);
  EXPECT_EQ((*reply)["data"]["body"], "{\"n\":1}");
  EXPECT_EQ((*reply)["data"]["x"], "\xE4\xB8\xAD");
  EXPECT_EQ(a.headers["access-control-allow-origin"], "http://" + host());
  std::lock_guard lock(mu_);
  ASSERT_TRUE(seen_);
  EXPECT_EQ(seen_->header("Content-Type"), "application/json");
  // The service decodes x for its handler, yet the target still carries the escapes: the proxy
  // must pass it on as received and not rebuild it from the decoded path.
  EXPECT_EQ(seen_->target, "/api/v1/test/echo?x=%E4%B8%AD");
}

// curl asks for the go-ahead before every body over 1 KiB. The host gives it
// and reads the body; the expectation ends there, so the client gets one
// 100 Continue and then the service's answer, whether it waited for the
// go-ahead or sent the body anyway.
TEST_F(HeadlessStack, ExpectContinueGetsOneGoAheadAndThenTheServicesAnswer) {
  // 9 + 2000 + 2 = 2011 bytes, above the 1 KiB from which curl asks first.
  const std::string body = "{\"file\":\"" + std::string(2000, 'x') + "\"}";
  const std::string head = "POST /api/v1/test/echo HTTP/1.1\r\nHost: " + host() + "\r\nX-ZQ-Auth: " + kToken +
                           "\r\nContent-Type: application/json\r\nExpect: 100-continue\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  auto countOf = [](const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  };

  // Waiting for the go-ahead.
  {
    namespace asio = boost::asio;
    asio::io_context ioc;
    asio::ip::tcp::socket socket(ioc);
    socket.connect({asio::ip::address_v4::loopback(), port_});
    asio::write(socket, asio::buffer(head));
    asio::streambuf got;
    asio::read_until(socket, got, "\r\n\r\n");
    // read_until may take in more than the blank line, so the whole buffer is compared: anything
    // sent after the go-ahead and before the body would show up here.
    const std::string interim(asio::buffers_begin(got.data()), asio::buffers_end(got.data()));
    EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
    // Emptied so that what is read next holds only what followed the go-ahead; otherwise the count
    // of zero below would fail.
    got.consume(got.size());
    asio::write(socket, asio::buffer(body));
    boost::system::error_code ec;
    // Reading to the end reports end of file as an error; without ec the call would throw.
    asio::read(socket, got, ec);  // to the end: the reply closes the connection
    const std::string rest(asio::buffers_begin(got.data()), asio::buffers_end(got.data()));
    EXPECT_TRUE(rest.starts_with("HTTP/1.1 200 OK\r\n")) << rest.substr(0, 200);
    EXPECT_EQ(countOf(rest, "100 Continue"), 0u);
    EXPECT_NE(rest.find("\"code\":0"), std::string::npos) << rest.substr(0, 200);
  }
  // Sending the body without waiting, as curl does after a second.
  const std::string all = shelltest::sendRaw(port_, head + body);
  // sendRaw returns all that came back, the interim reply included, so the count is one here and
  // the 200 is searched for, not expected at the start.
  EXPECT_EQ(countOf(all, "100 Continue"), 1u) << all.substr(0, 300);
  EXPECT_NE(all.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << all.substr(0, 300);
  EXPECT_NE(all.find("\"code\":0"), std::string::npos);

  std::lock_guard lock(mu_);
  ASSERT_TRUE(seen_);
  EXPECT_EQ(seen_->body, body);
  EXPECT_EQ(seen_->header("Expect"), "");  // answered at the host
}

TEST_F(HeadlessStack, ServiceChecksStillApplyBehindTheProxy) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  };
  // A missing token without an origin gives 403 and a wrong token 401. The right token does not
  // make up for a foreign origin, nor for "null", which browsers send for pages with an opaque
  // origin.
  const Case cases[] = {
      {"no token, no origin", {}, 403},
      {"wrong token", {{"X-ZQ-Auth", std::string(64, '0')}}, 401},
      {"foreign origin", {{"X-ZQ-Auth", kToken}, {"Origin", "http://evil.example"}}, 403},
      {"null origin", {{"X-ZQ-Auth", kToken}, {"Origin", "null"}}, 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(send(port_, "POST", "/api/v1/test/echo", c.headers, "{}").status, c.status);
  }
  std::lock_guard lock(mu_);
  EXPECT_FALSE(seen_);
}

TEST_F(HeadlessStack, MissingFilesAndLongQueriesGoToTheService) {
  auto health = send(port_, "GET", "/api/v1/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_NE(health.body.find("\"status\":\"running\""), std::string::npos);

  // The target alone is over 204800 bytes, far more than the 70000-byte header refused in the next
  // test, so the limit on headers must not be applied to the request line.
  const std::string longQuery = "/api/v1/test/echo?x=" + std::string(200 * 1024, 'q');
  auto a = send(port_, "POST", longQuery, {{"X-ZQ-Auth", kToken}}, "{}");
  ASSERT_EQ(a.status, 200);
  EXPECT_NE(a.body.find(std::string(200 * 1024, 'q')), std::string::npos);

  // The service's own cache header wins over the middleware's.
  auto js = send(port_, "GET", "/js/missing.js");
  EXPECT_EQ(js.status, 200);
  // The embedded page is sent with "no-cache, no-store, must-revalidate", so this shorter value
  // shows that the answer came from the service.
  EXPECT_EQ(js.headers["cache-control"], "no-store, must-revalidate");
}

TEST_F(HeadlessStack, HugeOrCountlessHeadersAreRefusedAndServingGoesOn) {
  const std::string head = "GET /api/v1/health HTTP/1.1\r\nHost: " + host() + "\r\n";
  std::string many;
  // Ten thousand headers of 9 to 12 bytes, 118890 bytes in all: none is large by itself, unlike
  // the single 70000-byte value in the other request.
  for (int i = 0; i < 10000; ++i) many += "X-H" + std::to_string(i) + ": v\r\n";
  const std::string requests[] = {head + "X-Big: " + std::string(70000, 'a') + "\r\n\r\n", head + many + "\r\n"};
  for (const auto& r : requests) {
    SCOPED_TRACE(r.size());
    EXPECT_TRUE(shelltest::sendRaw(port_, r).starts_with("HTTP/1.1 431"));
  }
  EXPECT_EQ(send(port_, "GET", "/api/v1/health").status, 200);
}

// The pages' API calls come through the host too: its own refusals there
// are the envelope, as the service's are, and its page files keep their
// plain text.
TEST_F(HeadlessStack, TheHostsOwnRefusalsUnderTheApiAreEnvelopes) {
  const std::string head = "GET /api/v1/health HTTP/1.1\r\nHost: " + host() + "\r\n";
  struct Case {
    const char* what;
    std::string request;
    std::string reply;  // its start
    std::string body;   // its end
  };
  const Case cases[] = {
      {"foreign Host", "GET /api/v1/health HTTP/1.1\r\nHost: evil.example\r\nConnection: close\r\n\r\n", "HTTP/1.1 403",
       "{\"code\":403,\"message\":\"请求的主机名不是本机地址\"}\n"},
      {"huge header", head + "X-Big: " + std::string(70000, 'a') + "\r\n\r\n", "HTTP/1.1 431",
       "{\"code\":431,\"message\":\"请求头过大\"}\n"},
      {"NUL in a header", head + std::string("X-A: a\0b\r\n\r\n", 11), "HTTP/1.1 400",
       "{\"code\":400,\"message\":\"请求格式错误\"}\n"},
      {"bad escape, answered by the service", "GET /api/v1/data/raw_csv?file=%zz HTTP/1.1\r\nHost: " + host() +
           "\r\nX-ZQ-Auth: " + kToken + "\r\nConnection: close\r\n\r\n", "HTTP/1.1 400",
       "{\"code\":400,\"message\":\"请求格式错误\"}\n"},
      {"foreign Host on a page file", "GET /index.html HTTP/1.1\r\nHost: evil.example\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 403",
       "\r\n\r\n403 Forbidden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string reply = shelltest::sendRaw(port_, c.request);
    EXPECT_TRUE(reply.starts_with(c.reply)) << reply.substr(0, 200);
    // Only the start and end are compared, as the headers between may vary. The page file's case
    // includes the blank line before its text, so that text must be the entire body.
    EXPECT_TRUE(reply.ends_with(c.body)) << reply.substr(0, 300);
  }
  EXPECT_EQ(send(port_, "GET", "/api/v1/health").status, 200);
}

// A service that sends interim replies before its answer, as any HTTP/1.1
// server may: the proxy passes on the final one.
TEST(ReverseProxyInterim, InterimRepliesOfTheServiceAreNotTheAnswer) {
  namespace asio = boost::asio;
  asio::io_context ioc;
  // The port accepts connections from here on, so the proxy can connect even before the thread
  // reaches accept.
  asio::ip::tcp::acceptor acceptor(ioc, {asio::ip::address_v4::loopback(), 0});
  // Written by the thread and read by the test only after join, so it needs no lock.
  std::string request;
  std::thread service([&] {
    asio::ip::tcp::socket socket(ioc);
    acceptor.accept(socket);
    asio::streambuf got;
    asio::read_until(socket, got, "\r\n\r\n");
    request.assign(asio::buffers_begin(got.data()), asio::buffers_end(got.data()));
    const std::string reply =
        "HTTP/1.1 100 Continue\r\n\r\n"
        "HTTP/1.1 103 Early Hints\r\nLink: </js/app.js>; rel=preload\r\n\r\n"
        "HTTP/1.1 201 Created\r\nContent-Type: text/plain\r\nContent-Length: 4\r\nConnection: close\r\n\r\ndone";
    asio::write(socket, asio::buffer(reply));
    boost::system::error_code ec;
    // Ends the sending side only. Closing with unread request bytes could reset the connection and
    // lose the reply, so the thread goes on reading until the proxy closes.
    socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    asio::read(socket, got, ec);  // until the proxy closes
  });
  service::Request r;
  r.method = "POST";
  r.target = "/api/v1/test/echo";
  // Expect is set on purpose: it must not be sent on, as the check on the captured request shows.
  r.headers = {{"Expect", "100-continue"}, {"Content-Type", "text/plain"}};
  r.body = "body";
  const service::Reply reply = ReverseProxy(acceptor.local_endpoint().port()).forward(r);
  service.join();
  EXPECT_EQ(reply.status, 201);
  EXPECT_EQ(reply.body, "done");
  // Link belonged to the 103 reply; headers of an interim reply must not be merged into the final
  // one.
  EXPECT_EQ(reply.header("Link"), "");
  EXPECT_EQ(toLower(request).find("expect:"), std::string::npos) << request;
}

TEST(EndToEndHeaders, DropsHopByHopAndConnectionNamedHeadersKeepingTheRest) {
  // Names listed in Connection count whatever their case or surrounding spaces, so "X-Trace "
  // removes x-trace, and a second Connection header counts too. Whole names are compared: x-other2
  // does not take X-Other with it. Host and Content-Length are dropped as well.
  const service::HeaderList in = {
      {"Host", "x"},           {"Connection", "keep-alive, X-Trace , Upgrade"},
      {"X-ZQ-Auth", "t"},      {"x-trace", "1"},
      {"Keep-Alive", "5"},     {"Content-Type", "application/json"},
      {"TE", "trailers"},      {"Content-Length", "2"},
      {"Transfer-Encoding", "chunked"}, {"Proxy-Authorization", "p"},
      {"X-Other", "v"},        {"connection", "x-other2"},
      {"X-Other2", "gone"},
  };
  const service::HeaderList want = {{"X-ZQ-Auth", "t"}, {"Content-Type", "application/json"}, {"X-Other", "v"}};
  EXPECT_EQ(endToEndHeaders(in), want);
}

// The host reads the body before the service does, so it must hold the
// route's own cap, not its server's default, and refuse as the service would.
TEST_F(HeadlessStack, EachRoutesBodyCapHoldsThroughTheHost) {
  // The fixture leaves this cap at its default, so a default configuration tells its value. If the
  // default rose to 40 MiB or more, the refusal below would prove nothing, and the assertion stops
  // the test.
  const service::ServiceConfig frame;
  ASSERT_GT(std::size_t{40} << 20, frame.maxBodyBytes);
  // 41943040 bytes, between the frame's cap and the big route's 50331648, so the same body must
  // pass on one route and fail on the other.
  const std::string body(std::size_t{40} << 20, 'A');
  const std::vector<std::pair<std::string, std::string>> page = {{"X-ZQ-Auth", kToken}, {"Origin", "http://" + host()}};

  auto big = send(port_, "POST", "/api/v1/test/big", page, body);
  ASSERT_EQ(big.status, 200) << big.body.substr(0, 200);
  EXPECT_EQ(big.body, "{\"code\":0,\"data\":{\"body_size\":41943040},\"message\":\"success\"}\n");

  // Over the frame's cap on a route without one of its own: the service's
  // envelope, with the CORS headers the page needs to read it.
  auto refused = send(port_, "POST", "/api/v1/test/echo", page, body);
  EXPECT_EQ(refused.status, 413);
  EXPECT_EQ(refused.body, "{\"code\":413,\"message\":\"请求体过大\"}\n");
  EXPECT_EQ(refused.headers["access-control-allow-origin"], "http://" + host());
  EXPECT_EQ(refused.headers["content-type"], "application/json; charset=utf-8");
  std::lock_guard lock(mu_);
  EXPECT_FALSE(seen_);  // refused before the proxy
}

TEST_F(HeadlessStack, ServiceGoneIsABadGateway) {
  // The proxy keeps the port it was given, where nothing listens any more; the failed forward has
  // to become a 502 with an empty body while the host itself goes on serving.
  service_->stop();
  auto a = send(port_, "GET", "/api/v1/health");
  EXPECT_EQ(a.status, 502);
  EXPECT_EQ(a.body, "");
  EXPECT_EQ(send(port_, "GET", "/js/app.js").body, "app()");  // embedded files need no service
}

}  // namespace
}  // namespace lv::shell
