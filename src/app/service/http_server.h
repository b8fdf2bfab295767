// The HTTP/1.1 server under the local service and the headless shell host:
// it listens on 127.0.0.1 only and turns every request it reads into a
// `Request` for a handler, then writes the handler's `Reply`.
//
// Threads: one I/O thread per server runs the listener and every connection
// on one shared I/O context, so an open connection costs one descriptor and
// no thread. Handlers run on a pool of worker threads that grows while every
// worker is busy, so a slow handler holds up only its own connection. Idle
// and read time-outs close connections that a client left open, and a cap on
// open connections keeps a flood of them from using up the process's
// descriptors: at the cap, a connection that is not being answered makes
// room, the one silent longest first. A body that keeps coming goes only
// after every connection waiting for a request, in its header or with a body
// silent past a short grace; one being answered always stays.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/service/router.h"
#include "common/error.h"

namespace lv::service {

// Why binding the listener failed, for the owner's error text.
struct BindFailure {
  std::string_view step;  // "创建监听", "设置监听", "绑定端口" or "监听"
  bool addressInUse = false;
  std::uint16_t port = 0;  // the port asked for
  std::string reason;      // the system's text
};

struct HttpServerOptions {
  // Starts every log line and error text: "本地服务", "页面服务", …
  std::string name = "本地服务";
  std::size_t maxHeaderBytes = 1 << 20;  // the chart batch sends long queries
  std::size_t maxHeaderFields = 256;     // a browser sends a few dozen
  std::size_t maxBodyBytes = 32u << 20;  // the snapshot export posts whole images
  // The body cap of one request, asked once its head is in (method, target
  // and headers filled in), on the I/O thread. Empty: maxBodyBytes for
  // every request.
  std::function<std::size_t(const Request& head)> bodyLimit;
  std::chrono::milliseconds idleTimeout{60'000};  // between requests on one connection
  std::chrono::milliseconds readTimeout{30'000};  // from a request's first byte to its last
  std::chrono::milliseconds writeTimeout{30'000};
  // Open connections at most; at the cap the one that has sent nothing for
  // longest among those not being answered is closed for a new one, and runs
  // no request it had not begun to answer, so running and waiting handlers
  // stay within the cap. A body heard within `bodyGrace` is closed only when
  // no other connection can be; one being answered never is, and when every
  // one is, a new connection is closed at once. 0: a quarter of the
  // descriptor limit (at least 16, at most 4,096), since the service and the
  // page host share it.
  std::size_t maxConnections = 0;
  // How long a request body may stay silent and still be kept over
  // connections waiting for a request or in their header. A page sends its
  // body at once; a head that announces a body and sends none must not hold
  // its place for longer than this.
  std::chrono::milliseconds bodyGrace{2'000};
  // Handlers running at once at most; more wait for a free worker.
  std::size_t maxHandlerThreads = 256;

  // The answer when the server itself refuses a request (400, 413, 431) or
  // must replace a reply whose headers cannot be written (500). `text` is the
  // status line's number and phrase, e.g. "413 Request Entity Too Large";
  // `head` holds what was read of the request: when its head was the fault,
  // only the method and target of its request line as far as they came
  // (empty when not even that was read), so a refusal can still tell which
  // part of the server was asked.
  std::function<Reply(int status, std::string_view text, const Request& head)> refusal;
  // The error text of a failed listen; empty: "<name>端口N已被占用" for a
  // taken port and "<name><step>失败 127.0.0.1:N: <reason>" otherwise.
  std::function<std::string(const BindFailure&)> bindErrorText;
  // Called with "<name>异常: …" when accepting fails for a reason other than
  // a passing shortage (descriptors, memory), once per run of such failures;
  // the listener keeps trying.
  std::function<void(const std::string&)> onListenerError;
};

// The handler sees `method`, `target` (exactly as sent), `headers` and `body`
// filled in, `path` and `query` left to it. `keepAlive` comes in as the
// client asked; clearing it closes the connection after the reply. It runs
// on a worker thread and may block.
using HttpHandler = std::function<Reply(Request& request, bool& keepAlive)>;

// True when `host` (a Host header) names this machine's loopback by address
// or as localhost, on `port`. Both servers answer only such requests: a page
// of some other site whose name was rebound to 127.0.0.1 sends its own name.
bool hostAllowed(std::string_view host, std::uint16_t port);

class HttpServer {
 public:
  explicit HttpServer(HttpServerOptions options);
  ~HttpServer();  // stops
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds 127.0.0.1:port (0: a free port) before returning, so a taken port
  // fails here; serves nothing yet. A second call does nothing; a call after
  // stop() fails.
  Status listen(std::uint16_t port);
  // Serves on background threads once listening; otherwise, or a second
  // time, does nothing. Fails when its I/O thread cannot be made; the server
  // then serves nothing and stops at once.
  Status start(HttpHandler handler);
  // Closes the listener and every connection and waits for their threads;
  // a handler that is running finishes first, and requests still waiting for
  // a worker are dropped with their connections, not run.
  void stop();

  // The bound port (the OS's pick when asked for 0); 0 before listen().
  std::uint16_t port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lv::service
