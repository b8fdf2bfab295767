#include "app/service/local_service.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <exception>
#include <list>
#include <thread>
#include <utility>

#include "common/build_config.h"
#include "common/log.h"
#include "common/strings.h"

namespace lv::service {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace urls = boost::urls;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kApiPrefix = "/api/v1/";
constexpr std::string_view kHealthPath = "/api/v1/health";

bool isRawUriChar(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '_': case '~':                      // unreserved
    case '!': case '$': case '&': case '\'': case '(': case ')':  // sub-delims
    case '*': case '+': case ',': case ';': case '=':
    case ':': case '@': case '/': case '?': case '%':
      return true;
    default:
      return false;
  }
}

// Pages and tools put JSON straight into query strings ('{', '"', '|', raw
// UTF-8). The URL parser is strict, so such bytes are escaped first and
// decode back to themselves.
std::string escapeStrayBytes(std::string_view target) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(target.size());
  for (char ch : target) {
    auto c = static_cast<unsigned char>(ch);
    if (isRawUriChar(c)) {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Fills path and query from the request target; false when it is unusable.
bool parseTarget(std::string_view target, Request& out) {
  // An absolute-form target ("http://host/path") is served by its path.
  if (!target.starts_with('/')) {
    auto scheme = target.find("://");
    if (scheme == std::string_view::npos) return false;
    auto slash = target.find('/', scheme + 3);
    auto question = target.find('?', scheme + 3);
    if (slash == std::string_view::npos || (question != std::string_view::npos && question < slash)) {
      std::string rebuilt = "/";
      if (question != std::string_view::npos) rebuilt += target.substr(question);
      return parseTarget(rebuilt, out);
    }
    target.remove_prefix(slash);
  }
  const std::string escaped = escapeStrayBytes(target);
  auto url = urls::parse_origin_form(escaped);
  if (!url) return false;
  out.path = url->path();
  for (auto param : url->params(urls::encoding_opts(true))) out.query.emplace_back(param.key, param.value);
  return true;
}

bool validHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if (u <= ' ' || u >= 0x7F || c == ':') return false;
  }
  return true;
}

bool validHeaderValue(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool tokensEqual(std::string_view given, std::string_view expected) {
  return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

http::response<http::string_body> toWire(Reply reply, unsigned version, bool keepAlive, bool head) {
  http::response<http::string_body> res;
  res.result(static_cast<unsigned>(reply.status));
  res.version(version);
  for (auto& [name, value] : reply.headers) res.insert(name, value);
  res.keep_alive(keepAlive);
  const bool noBody = reply.status == 204 || reply.status == 304 || (reply.status >= 100 && reply.status < 200);
  if (noBody) return res;
  res.content_length(reply.body.size());
  if (!head) res.body() = std::move(reply.body);
  return res;
}

// A reply whose headers could break the message (a line break from a file
// name, say) is not sent as it is.
bool replyIsWritable(const Reply& reply) {
  if (reply.status < 100 || reply.status > 999) return false;
  for (const auto& [name, value] : reply.headers)
    if (!validHeaderName(name) || !validHeaderValue(value)) return false;
  return true;
}

Reply plainFailure(int status, std::string_view text) {
  Reply r;
  r.status = status;
  r.headers.emplace_back("Content-Type", std::string(kTextContentType));
  r.body = std::string(text) + "\n";
  return r;
}

constexpr std::string_view kNoticePage =
    "<!DOCTYPE html>\n"
    "<html lang=\"zh-CN\">\n"
    "<head>\n"
    "<meta charset=\"UTF-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<title>岚澈工具软件</title>\n"
    "<style>\n"
    "html,body{margin:0;height:100%;background:#0d1117}\n"
    "body{display:flex;align-items:center;justify-content:center;color:#c9d1d9;"
    "font-family:\"Microsoft YaHei\",sans-serif;font-size:14px;line-height:1.8}\n"
    ".box{box-sizing:border-box;max-width:560px;width:100%;margin:24px;padding:24px 32px;"
    "background:#161b22;border:1px solid #30363d;border-radius:8px}\n"
    "h1{margin:0 0 12px;font-size:20px;color:#e6edf3}\n"
    "p{margin:0;color:#8b949e}\n"
    "p.note{margin-top:14px;font-size:12px}\n"
    "code{color:#79c0ff}\n"
    "</style>\n"
    "</head>\n"
    "<body>\n"
    "<div class=\"box\">\n"
    "<h1>本服务仅供桌面客户端调用</h1>\n"
    "<p>本地数据服务已启动，但不对外提供网页界面。</p>\n"
    "<p>请从「岚澈·观潮台」客户端窗口使用全部功能。</p>\n"
    "<p class=\"note\">接口受进程级访问令牌保护，未经客户端发起的请求一律拒绝。</p>\n"
    "</div>\n"
    "</body>\n"
    "</html>\n";

}  // namespace

Result<std::uint16_t> effectiveServicePort(std::int64_t configured) {
  if (configured < 1) return kDefaultServicePort;
  if (configured > 65535) return fail(strprintf("本地服务端口无效: %lld（应为1-65535）", static_cast<long long>(configured)));
  return static_cast<std::uint16_t>(configured);
}

std::vector<std::string> allowedOriginsFor(std::string_view webViewHost, std::string_view shellScheme) {
  const std::string host(webViewHost);
  return {"http://" + host, "https://" + host, std::string(shellScheme) + "://" + host, "http://127.0.0.1:18080",
          "http://localhost:18080"};
}

Result<std::string> newAuthToken() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return fail("生成本地服务访问令牌失败");
  return hexLower(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

Reply apiEmptyReply() { return successReply(); }

Reply noticePageReply() {
  Reply r;
  r.headers = {{"Content-Type", "text/html; charset=utf-8"},
               {"Cache-Control", "no-store, must-revalidate"},
               {"X-Content-Type-Options", "nosniff"}};
  r.body = std::string(kNoticePage);
  return r;
}

// ---------------------------------------------------------------------------
// Connections

struct LocalService::Impl {
  struct Connection {
    asio::io_context ioc{1};
    std::thread thread;
    std::atomic<bool> done{false};
  };

  explicit Impl(LocalService& owner) : owner(owner) {}

  LocalService& owner;
  asio::io_context acceptIoc{1};
  tcp::acceptor acceptor{acceptIoc};
  asio::steady_timer retryTimer{acceptIoc};
  std::thread acceptThread;
  std::atomic<std::uint16_t> port{0};
  std::mutex mu;  // guards started, stopped and connections
  bool started = false;
  bool stopped = false;
  std::list<std::shared_ptr<Connection>> connections;

  void accept();
  void launch(const std::shared_ptr<Connection>& conn, tcp::socket socket);
  void reapLocked();
  asio::awaitable<void> session(tcp::socket socket);
};

void LocalService::Impl::accept() {
  auto conn = std::make_shared<Connection>();
  acceptor.async_accept(conn->ioc, [this, conn](boost::system::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (ec) {
      // Running out of descriptors or memory passes; the pending connection
      // waits in the backlog and is taken on the next try.
      const bool passing = ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
                           ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
                           ec.value() == ENFILE;
      if (passing) {
        retryTimer.expires_after(std::chrono::milliseconds(100));
        retryTimer.async_wait([this](boost::system::error_code tec) {
          if (!tec) accept();
        });
        return;
      }
      const std::string text = "本地服务异常: " + ec.message();
      logLine(text);
      if (owner.config_.onListenerError) owner.config_.onListenerError(text);
      return;
    }
    launch(conn, std::move(socket));
    accept();
  });
}

void LocalService::Impl::reapLocked() {
  for (auto it = connections.begin(); it != connections.end();) {
    if ((*it)->done.load()) {
      if ((*it)->thread.joinable()) (*it)->thread.join();
      it = connections.erase(it);
    } else {
      ++it;
    }
  }
}

void LocalService::Impl::launch(const std::shared_ptr<Connection>& conn, tcp::socket socket) {
  std::lock_guard lock(mu);
  reapLocked();
  if (stopped) return;
  try {
    conn->thread = std::thread([this, conn, s = std::move(socket)]() mutable {
      asio::co_spawn(conn->ioc, session(std::move(s)), asio::detached);
      conn->ioc.run();
      conn->done.store(true);
    });
  } catch (const std::system_error& e) {
    // No thread to be had: the socket closes with the lambda and the client
    // sees a reset rather than a hang.
    logLine(std::string("本地服务无法为连接创建线程: ") + e.what());
    return;
  }
  connections.push_back(conn);
}

asio::awaitable<void> LocalService::Impl::session(tcp::socket socket) {
  const ServiceConfig& cfg = owner.config_;
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    if (buffer.size() == 0) {
      stream.expires_after(cfg.idleTimeout);
      auto [ec, n] = co_await stream.async_read_some(buffer.prepare(16 * 1024), kTuple);
      if (ec) break;
      buffer.commit(n);
    }

    http::request_parser<http::string_body> parser;
    parser.header_limit(kMaxRequestHeaderBytes);
    parser.body_limit(cfg.maxBodyBytes);
    stream.expires_after(cfg.readTimeout);
    auto [hec, hn] = co_await http::async_read_header(stream, buffer, parser, kTuple);
    std::optional<Reply> failure;
    if (!hec && !parser.is_done()) {
      // A client that waits for the go-ahead before sending a body.
      const auto& head = parser.get();
      if (head.version() >= 11 && beast::iequals(head[http::field::expect], "100-continue")) {
        http::response<http::empty_body> cont{http::status::continue_, head.version()};
        auto [cec, cn] = co_await http::async_write(stream, cont, kTuple);
        if (cec) break;
      }
      auto [bec, bn] = co_await http::async_read(stream, buffer, parser, kTuple);
      hec = bec;
    }
    if (hec) {
      if (hec == http::error::header_limit) failure = plainFailure(431, "431 Request Header Fields Too Large");
      else if (hec == http::error::body_limit) failure = plainFailure(413, "413 Request Entity Too Large");
      else if (hec.category() == http::make_error_code(http::error::bad_target).category() &&
               hec != http::error::end_of_stream && hec != http::error::partial_message)
        failure = plainFailure(400, "400 Bad Request");
      if (!failure) break;  // time-out or the client went away: nobody to answer
    }

    bool keepAlive = false;
    bool head = false;
    unsigned version = 11;
    Reply reply;
    if (failure) {
      reply = std::move(*failure);
    } else {
      auto msg = parser.release();
      keepAlive = msg.keep_alive();
      head = msg.method() == http::verb::head;
      version = msg.version();
      Request request;
      request.method = std::string(msg.method_string());
      request.target = std::string(msg.target());
      for (const auto& field : msg) request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      request.body = std::move(msg.body());
      if (parseTarget(request.target, request)) {
        reply = owner.serve(request);
      } else {
        reply = plainFailure(400, "400 Bad Request");
        keepAlive = false;
      }
      if (!replyIsWritable(reply)) {
        logLine("本地服务响应头无效: " + request.method + " " + request.path);
        reply = internalErrorReply();
      }
    }

    auto res = toWire(std::move(reply), version, keepAlive, head);
    stream.expires_after(cfg.writeTimeout);
    auto [wec, wn] = co_await http::async_write(stream, res, kTuple);
    if (!wec && failure) {
      // The client may still be sending what was refused. Closing on unread
      // bytes would reset the connection and could destroy the answer before
      // the client reads it, so the rest is read and dropped for a moment.
      beast::error_code ec;
      stream.socket().shutdown(tcp::socket::shutdown_send, ec);
      stream.expires_after(std::chrono::seconds(1));
      for (;;) {
        auto [dec, dn] = co_await stream.async_read_some(buffer.prepare(64 * 1024), kTuple);
        if (dec) break;
      }
      co_return;
    }
    if (wec || !keepAlive) break;
  }
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
}

// ---------------------------------------------------------------------------
// The service

LocalService::LocalService(ServiceConfig config, LocalSource& source)
    : config_(std::move(config)), source_(source), impl_(std::make_unique<Impl>(*this)) {
  if (!config_.clock) config_.clock = &systemClock();
  // Fresh router: these cannot collide.
  (void)router_.add("GET", kHealthPath, [this](const Request& r) { return handleHealth(r); });
  (void)router_.addSubtree(std::string(kApiPrefix), [](const Request&) { return apiEmptyReply(); });
  (void)router_.addSubtree("/", [](const Request&) { return noticePageReply(); });
}

LocalService::~LocalService() { stop(); }

Status LocalService::start() {
  std::lock_guard lock(impl_->mu);
  if (impl_->started) return ok();
  if (impl_->stopped) return fail("本地服务已停止");

  boost::system::error_code ec;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), config_.port);
  auto failed = [&](const char* what) {
    boost::system::error_code ignored;
    impl_->acceptor.close(ignored);
    if (ec == asio::error::address_in_use)
      return fail(strprintf("本地服务端口%u已被占用", static_cast<unsigned>(config_.port)));
    return fail(strprintf("本地服务%s失败 127.0.0.1:%u: %s", what, static_cast<unsigned>(config_.port), ec.message().c_str()));
  };
  // SO_REUSEADDR only lets a restart bind over connections still closing;
  // a port that another program listens on is refused all the same.
  impl_->acceptor.open(endpoint.protocol(), ec);
  if (ec) return failed("创建监听");
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (ec) return failed("设置监听");
  impl_->acceptor.bind(endpoint, ec);
  if (ec) return failed("绑定端口");
  impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return failed("监听");
  impl_->port.store(impl_->acceptor.local_endpoint(ec).port());

  impl_->accept();
  impl_->acceptThread = std::thread([impl = impl_.get()] { impl->acceptIoc.run(); });
  impl_->started = true;
  return ok();
}

void LocalService::stop() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopped) return;
    impl_->stopped = true;
    if (!impl_->started) return;
  }
  asio::post(impl_->acceptIoc, [impl = impl_.get()] {
    boost::system::error_code ec;
    impl->acceptor.close(ec);
    impl->retryTimer.cancel();
  });
  if (impl_->acceptThread.joinable()) impl_->acceptThread.join();

  std::list<std::shared_ptr<Impl::Connection>> all;
  {
    std::lock_guard lock(impl_->mu);
    all.swap(impl_->connections);
  }
  for (auto& c : all) c->ioc.stop();
  for (auto& c : all)
    if (c->thread.joinable()) c->thread.join();
}

std::uint16_t LocalService::port() const { return impl_->port.load(); }

void LocalService::setUpdateQuit(std::function<void()> quit) {
  std::lock_guard lock(quitMu_);
  updateQuit_ = std::move(quit);
}

std::function<void()> LocalService::updateQuit() const {
  std::lock_guard lock(quitMu_);
  return updateQuit_;
}

Reply LocalService::handleHealth(const Request&) const {
  json data = json::object();
  data["status"] = "running";
  data["version"] = LV_VERSION;
  data["time"] = formatDateTime(config_.clock->now());
  return envelopeReply(200, 0, "ok", std::move(data));
}

Reply LocalService::serve(const Request& request) const {
  const std::string_view origin = request.header("Origin");
  bool allowed = origin.empty();
  for (const auto& o : config_.allowedOrigins) allowed = allowed || o == origin;
  if (!allowed) return errorReply(403, "跨域请求被拒绝");

  HeaderList cors;
  if (!origin.empty()) {
    cors.emplace_back("Access-Control-Allow-Origin", std::string(origin));
    cors.emplace_back("Vary", "Origin");
  }
  cors.emplace_back("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
  cors.emplace_back("Access-Control-Allow-Headers", "Content-Type, Authorization, X-ZQ-Auth");

  auto inner = [&]() -> Reply {
    if (request.method == "OPTIONS") {
      Reply r;
      r.status = 204;
      return r;
    }
    const std::string_view token = request.header(kTokenHeader);
    // A page always sends its origin or the token; a bare request that wants
    // a side effect comes from somewhere else.
    if (request.method != "GET" && origin.empty() && token.empty()) return errorReply(403, "副作用接口拒绝无来源请求");

    const bool needsToken = !config_.authToken.empty() && request.path.starts_with(kApiPrefix) &&
                            !(request.method == "GET" && request.path == kHealthPath);
    if (needsToken && !tokensEqual(token, config_.authToken)) return errorReply(401, "本地服务访问令牌缺失或无效");

    auto handler = router_.match(request.method, request.path);
    if (!handler) return plainFailure(404, "404 Not Found");
    try {
      return (*handler)(request);
    } catch (const std::exception& e) {
      logLine(strprintf("本地服务接口异常 [%s %s]: %s", request.method.c_str(), request.path.c_str(), e.what()));
    } catch (...) {
      logLine(strprintf("本地服务接口异常 [%s %s]: 未知异常", request.method.c_str(), request.path.c_str()));
    }
    return internalErrorReply();
  };

  Reply reply = inner();
  HeaderList own = std::move(reply.headers);
  reply.headers = std::move(cors);
  for (auto& [name, value] : own) reply.setHeader(name, std::move(value));
  return reply;
}

// ---------------------------------------------------------------------------
// Start-up wait

namespace {

// One GET of the health route; the body when it answers in time.
std::optional<std::string> probeHealth(std::uint16_t port, std::chrono::milliseconds timeout) {
  asio::io_context ioc{1};
  std::optional<std::string> body;
  auto probe = [&]() -> asio::awaitable<void> {
    beast::tcp_stream stream(ioc);
    stream.expires_after(timeout);
    auto [cec] = co_await stream.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), kTuple);
    if (cec) co_return;
    http::request<http::empty_body> req{http::verb::get, kHealthPath, 11};
    req.set(http::field::host, strprintf("127.0.0.1:%u", static_cast<unsigned>(port)));
    req.keep_alive(false);
    auto [wec, wn] = co_await http::async_write(stream, req, kTuple);
    if (wec) co_return;
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024);
    auto [rec, rn] = co_await http::async_read(stream, buffer, parser, kTuple);
    if (rec || parser.get().result() != http::status::ok) co_return;
    body = std::move(parser.get().body());
  };
  asio::co_spawn(ioc, probe(), asio::detached);
  // The stream's deadline ends every step; this only bounds the loop itself.
  ioc.run_for(timeout + std::chrono::milliseconds(200));
  return body;
}

bool isOurHealthAnswer(const std::string& body, std::string_view version) {
  auto parsed = parseJson(body);
  if (!parsed || !parsed->is_object()) return false;
  const json& j = *parsed;
  auto code = j.find("code");
  auto data = j.find("data");
  if (code == j.end() || !code->is_number_integer() || code->get<std::int64_t>() != 0) return false;
  if (data == j.end() || !data->is_object()) return false;
  auto v = data->find("version");
  return v != data->end() && v->is_string() && v->get_ref<const std::string&>() == version;
}

}  // namespace

Status waitForService(std::uint16_t port, std::string_view version, int attempts, std::chrono::milliseconds probeTimeout,
                      std::chrono::milliseconds pause) {
  for (int i = 0; i < attempts; ++i) {
    if (auto body = probeHealth(port, probeTimeout); body && isOurHealthAnswer(*body, version)) return ok();
    std::this_thread::sleep_for(pause);
  }
  return fail("本地服务启动超时");
}

}  // namespace lv::service
