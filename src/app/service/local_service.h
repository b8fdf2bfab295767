// The local data service: an HTTP server on 127.0.0.1 that the embedded pages
// reach through the shell's asset server. Every request passes the origin
// check, then the token check, then the router.
//
// Threads: one thread accepts; every accepted connection gets a thread of
// its own that reads, runs the handler and writes, so a slow handler (a
// chart batch, a drive search) holds up only its own connection. Idle and
// read time-outs close connections that a client left open, so they cannot
// pin threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/service/envelope.h"
#include "app/service/local_source.h"
#include "app/service/router.h"
#include "common/date.h"
#include "common/error.h"

namespace lv::service {

namespace fs = std::filesystem;

inline constexpr std::uint16_t kDefaultServicePort = 18080;
inline constexpr std::size_t kMaxRequestHeaderBytes = 1 << 20;  // the chart batch sends long queries
inline constexpr std::string_view kTokenHeader = "X-ZQ-Auth";

// The port the service listens on for a configured value: below 1 means the
// default port; above 65535 is refused with "本地服务端口无效: <value>（应为
// 1-65535）". Start-up, the reverse proxy and the start-up line all take
// the port from here.
Result<std::uint16_t> effectiveServicePort(std::int64_t configured);

// The origins whose pages may call the service: the shell's web-view origin
// under http, https and the shell's own scheme, and the two loopback origins
// of the service's own port (the one it really listens on).
std::vector<std::string> allowedOriginsFor(std::string_view webViewHost, std::string_view shellScheme,
                                           std::uint16_t servicePort);

// Fills `out.path` (percent-decoded) and `out.query` from a request target in
// origin form ("/path?query") or absolute form ("http://host/path?query");
// false when it is unusable.
bool parseRequestTarget(std::string_view target, Request& out);

// 32 random bytes as 64 lower-case hex characters.
Result<std::string> newAuthToken();

// The service's body caps for a host in front of it that reads request
// bodies itself (the headless host, the window's scheme handler): the cap of
// a request, judged from its head (method, target, headers), and the
// service's own answer to a body over it, so a page reads the same refusal
// whichever way its request came.
struct BodyCaps {
  std::function<std::size_t(const Request& head)> limit;
  std::function<Reply(const Request& head)> tooLarge;
};

struct ServiceConfig {
  std::string serverUrl;  // the configured server address; kept, not used
  fs::path dataDir;       // data root; every route that reads files starts here
  std::uint16_t port = kDefaultServicePort;  // 0: any free port (tests, benchmarks)
  std::string authToken;  // empty: the token check lets everything pass
  std::vector<std::string> allowedOrigins;
  const Clock* clock = &systemClock();

  std::chrono::milliseconds idleTimeout{60'000};  // between requests on one connection
  std::chrono::milliseconds readTimeout{30'000};  // from a request's first byte to its last
  std::chrono::milliseconds writeTimeout{30'000};
  // The body cap of every route that sets none of its own.
  std::size_t maxBodyBytes = 32u << 20;
  // Called with "本地服务异常: …" when the accept loop fails for good.
  std::function<void(const std::string&)> onListenerError;
};

class LocalService {
 public:
  // Registers the frame's own routes: health, the API catch-all and the
  // notice page for every other path.
  LocalService(ServiceConfig config, LocalSource& source);
  ~LocalService();  // stops
  LocalService(const LocalService&) = delete;
  LocalService& operator=(const LocalService&) = delete;

  // Binds the listener before returning, so a taken port fails here; then
  // serves on background threads (a failure to make them fails here too).
  // A second call does nothing.
  Status start();
  // Closes the listener and every connection and waits for their threads;
  // a handler that is running finishes first.
  void stop();

  // The bound port (the OS's pick when configured as 0); 0 before start.
  std::uint16_t port() const;
  Router& router() { return router_; }
  LocalSource& source() { return source_; }
  const ServiceConfig& config() const { return config_; }

  // Quits the window; set by the start-up once the window exists and called
  // by the update-apply route.
  void setUpdateQuit(std::function<void()> quit);
  std::function<void()> updateQuit() const;

  // The whole chain a connection runs (origin check, token check, router,
  // fault guard) on one request.
  Reply serve(const Request& request) const;

  // The route's own cap, else the frame's; and the refusal of a body over
  // it: the envelope with the CORS headers, so the page can read why.
  std::size_t bodyLimit(const Request& head) const;
  Reply bodyTooLarge(const Request& head) const;
  // Both, for the hosts in front of the service. They call into this
  // service, which must outlive them.
  BodyCaps bodyCaps() const;

 private:
  struct Impl;

  Reply handleHealth(const Request& request) const;
  bool originAllowed(std::string_view origin) const;
  // What the frame answers when the server refuses a request itself; a body
  // over its cap gets bodyTooLarge.
  Reply refusal(int status, std::string_view text, const Request& head) const;
  // The frame's own refusal of `head` (`text` the status line): the
  // envelope under /api/v1/, else plain text.
  Reply frameRefusal(int status, std::string_view text, const Request& head) const;

  ServiceConfig config_;
  LocalSource& source_;
  Router router_;
  mutable std::mutex quitMu_;
  std::function<void()> updateQuit_;
  std::unique_ptr<Impl> impl_;
};

// The frame's fixed replies.
Reply apiEmptyReply();
Reply noticePageReply();

// Polls GET /api/v1/health on 127.0.0.1:port until it answers with code 0 and
// `version`. Every probe has its own time-out, and an answer from some other
// program does not count, so neither a hung port nor a foreign server can
// fake a start. Fails with "本地服务启动超时".
Status waitForService(std::uint16_t port, std::string_view version, int attempts = 50,
                      std::chrono::milliseconds probeTimeout = std::chrono::milliseconds(500),
                      std::chrono::milliseconds pause = std::chrono::milliseconds(20));

}  // namespace lv::service
