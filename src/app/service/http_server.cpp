#include "app/service/http_server.h"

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
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "common/log.h"
#include "common/strings.h"

namespace lv::service {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Beast keeps a field's name and value lengths in 16 bits and throws
// std::length_error from deep inside the read when one does not fit; that
// would end the whole process. Such fields, and a flood of fields, are
// refused here as an oversized header instead.
class RequestParser : public http::request_parser<http::string_body> {
 public:
  explicit RequestParser(std::size_t maxFields) : maxFields_(maxFields) {}

 private:
  void on_field_impl(http::field name, beast::string_view nameString, beast::string_view value,
                     beast::error_code& ec) override {
    constexpr std::size_t kMaxFieldPart = std::numeric_limits<std::uint16_t>::max() - 2;
    if (++fields_ > maxFields_ || nameString.size() > kMaxFieldPart || value.size() > kMaxFieldPart) {
      ec = http::error::header_limit;
      return;
    }
    get().insert(name, nameString, value);
  }

  std::size_t maxFields_;
  std::size_t fields_ = 0;
};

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

// A reply whose headers could break the message (a line break from a file
// name, say) is not sent as it is.
bool replyIsWritable(const Reply& reply) {
  if (reply.status < 100 || reply.status > 999) return false;
  for (const auto& [name, value] : reply.headers)
    if (!validHeaderName(name) || !validHeaderValue(value)) return false;
  return true;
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

std::string exceptionText(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "未知异常";
  }
}

Reply defaultRefusal(int status, std::string_view text, const Request&) {
  Reply r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  r.body = std::string(text);
  return r;
}

std::string defaultBindErrorText(const std::string& name, const BindFailure& f) {
  if (f.addressInUse) return strprintf("%s端口%u已被占用", name.c_str(), static_cast<unsigned>(f.port));
  return strprintf("%s%.*s失败 127.0.0.1:%u: %s", name.c_str(), static_cast<int>(f.step.size()), f.step.data(),
                   static_cast<unsigned>(f.port), f.reason.c_str());
}

}  // namespace

struct HttpServer::Impl {
  struct Connection {
    asio::io_context ioc{1};
    std::thread thread;
    std::atomic<bool> done{false};
  };

  explicit Impl(HttpServerOptions o) : options(std::move(o)) {
    if (!options.refusal) options.refusal = defaultRefusal;
  }

  HttpServerOptions options;
  HttpHandler handler;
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

void HttpServer::Impl::accept() {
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
      const std::string text = options.name + "异常: " + ec.message();
      logLine(text);
      if (options.onListenerError) options.onListenerError(text);
      return;
    }
    launch(conn, std::move(socket));
    accept();
  });
}

void HttpServer::Impl::reapLocked() {
  for (auto it = connections.begin(); it != connections.end();) {
    if ((*it)->done.load()) {
      if ((*it)->thread.joinable()) (*it)->thread.join();
      it = connections.erase(it);
    } else {
      ++it;
    }
  }
}

void HttpServer::Impl::launch(const std::shared_ptr<Connection>& conn, tcp::socket socket) {
  std::lock_guard lock(mu);
  reapLocked();
  if (stopped) return;
  try {
    conn->thread = std::thread([this, conn, s = std::move(socket)]() mutable {
      asio::co_spawn(conn->ioc, session(std::move(s)), [this](const std::exception_ptr& e) {
        if (e) logLine(options.name + "连接异常: " + exceptionText(e));
      });
      // Nothing a client sends may end the process: a fault that escapes the
      // session costs only this connection.
      for (;;) {
        try {
          conn->ioc.run();
          break;
        } catch (...) {
          logLine(options.name + "连接异常: " + exceptionText(std::current_exception()));
        }
      }
      conn->done.store(true);
    });
  } catch (const std::system_error& e) {
    // No thread to be had: the socket closes with the lambda and the client
    // sees a reset rather than a hang.
    logLine(options.name + "无法为连接创建线程: " + e.what());
    return;
  }
  connections.push_back(conn);
}

asio::awaitable<void> HttpServer::Impl::session(tcp::socket socket) {
  const HttpServerOptions& cfg = options;
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    if (buffer.size() == 0) {
      stream.expires_after(cfg.idleTimeout);
      auto [ec, n] = co_await stream.async_read_some(buffer.prepare(16 * 1024), kTuple);
      if (ec) break;
      buffer.commit(n);
    }

    RequestParser parser(cfg.maxHeaderFields);
    parser.header_limit(cfg.maxHeaderBytes);
    // With a cap per request the announced length is judged once the head is
    // in; until then nothing limits it.
    if (cfg.bodyLimit) parser.body_limit(boost::none);
    else parser.body_limit(cfg.maxBodyBytes);
    stream.expires_after(cfg.readTimeout);
    auto [hec, hn] = co_await http::async_read_header(stream, buffer, parser, kTuple);
    Request requestHead;
    if (!hec) {
      const auto& h = parser.get();
      requestHead.method = std::string(h.method_string());
      requestHead.target = std::string(h.target());
      for (const auto& field : h)
        requestHead.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    if (!hec && cfg.bodyLimit) {
      const std::size_t cap = cfg.bodyLimit(requestHead);
      if (auto length = parser.content_length(); length && *length > cap) hec = http::error::body_limit;
      else parser.body_limit(cap);
    }
    std::optional<Reply> failure;
    if (!hec && !parser.is_done()) {
      // A client that waits for the go-ahead before sending a body.
      const auto& h = parser.get();
      if (h.version() >= 11 && beast::iequals(h[http::field::expect], "100-continue")) {
        http::response<http::empty_body> cont{http::status::continue_, h.version()};
        auto [cec, cn] = co_await http::async_write(stream, cont, kTuple);
        if (cec) break;
      }
      auto [bec, bn] = co_await http::async_read(stream, buffer, parser, kTuple);
      hec = bec;
    }
    if (hec) {
      if (hec == http::error::header_limit)
        failure = cfg.refusal(431, "431 Request Header Fields Too Large", requestHead);
      else if (hec == http::error::body_limit) failure = cfg.refusal(413, "413 Request Entity Too Large", requestHead);
      else if (hec.category() == http::make_error_code(http::error::bad_target).category() &&
               hec != http::error::end_of_stream && hec != http::error::partial_message)
        failure = cfg.refusal(400, "400 Bad Request", requestHead);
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
      Request request = std::move(requestHead);
      request.body = std::move(msg.body());
      try {
        reply = handler(request, keepAlive);
      } catch (...) {
        logLine(cfg.name + "处理请求异常: " + request.method + " " + request.target.substr(0, 200) + ": " +
                exceptionText(std::current_exception()));
        keepAlive = false;
        reply = cfg.refusal(500, "500 Internal Server Error", request);
      }
      if (!replyIsWritable(reply)) {
        logLine(cfg.name + "响应头无效: " + request.method + " " + request.path);
        reply = cfg.refusal(500, "500 Internal Server Error", request);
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

bool hostAllowed(std::string_view host, std::uint16_t port) {
  const std::string h = toLower(trimSpace(host));
  const std::string p = strprintf(":%u", static_cast<unsigned>(port));
  return h == "127.0.0.1" + p || h == "localhost" + p;
}

HttpServer::HttpServer(HttpServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

HttpServer::~HttpServer() { stop(); }

Status HttpServer::listen(std::uint16_t port) {
  std::lock_guard lock(impl_->mu);
  if (impl_->stopped) return fail(impl_->options.name + "已停止");
  if (impl_->acceptor.is_open()) return ok();

  boost::system::error_code ec;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  auto failed = [&](std::string_view step) {
    boost::system::error_code ignored;
    impl_->acceptor.close(ignored);
    const BindFailure f{step, ec == asio::error::address_in_use, port, ec.message()};
    return fail(impl_->options.bindErrorText ? impl_->options.bindErrorText(f)
                                             : defaultBindErrorText(impl_->options.name, f));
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
  return ok();
}

void HttpServer::start(HttpHandler handler) {
  std::lock_guard lock(impl_->mu);
  if (impl_->started || impl_->stopped || !impl_->acceptor.is_open()) return;
  impl_->started = true;
  impl_->handler = std::move(handler);
  impl_->accept();
  impl_->acceptThread = std::thread([impl = impl_.get()] { impl->acceptIoc.run(); });
}

void HttpServer::stop() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopped) return;
    impl_->stopped = true;
  }
  asio::post(impl_->acceptIoc, [impl = impl_.get()] {
    boost::system::error_code ec;
    impl->acceptor.close(ec);
    impl->retryTimer.cancel();
  });
  if (impl_->acceptThread.joinable()) impl_->acceptThread.join();
  // Listening but never started: nothing ran the close above.
  boost::system::error_code ec;
  impl_->acceptor.close(ec);

  std::list<std::shared_ptr<Impl::Connection>> all;
  {
    std::lock_guard lock(impl_->mu);
    all.swap(impl_->connections);
  }
  for (auto& c : all) c->ioc.stop();
  for (auto& c : all)
    if (c->thread.joinable()) c->thread.join();
}

std::uint16_t HttpServer::port() const { return impl_->port.load(); }

}  // namespace lv::service
