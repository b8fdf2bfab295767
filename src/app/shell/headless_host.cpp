#include "app/shell/headless_host.h"

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include "common/log.h"
#include "common/strings.h"

namespace lv::shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kMaxHeaderBytes = 1 << 20;  // the chart batch sends long queries
constexpr std::size_t kMaxBodyBytes = 32u << 20;  // the snapshot export posts whole images
constexpr auto kIdleTimeout = std::chrono::seconds(60);
constexpr auto kReadTimeout = std::chrono::seconds(30);

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hexValue(s[i + 1]);
      const int lo = hexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

service::Reply plainReply(int status, std::string_view text) {
  service::Reply r;
  r.status = status;
  r.setHeader("Content-Type", "text/plain; charset=utf-8");
  r.body = std::string(text);
  return r;
}

}  // namespace

SplitTarget splitTarget(std::string_view target) {
  // An absolute-form target ("http://host/path") is taken by its path.
  if (!target.starts_with('/')) {
    const auto scheme = target.find("://");
    const auto slash = scheme == std::string_view::npos ? std::string_view::npos : target.find('/', scheme + 3);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  const auto q = target.find('?');
  return SplitTarget{percentDecode(target.substr(0, q)), std::string(target)};
}

bool hostAllowed(std::string_view host, std::uint16_t port) {
  const std::string h = toLower(trimSpace(host));
  const std::string p = strprintf(":%u", static_cast<unsigned>(port));
  return h == "127.0.0.1" + p || h == "localhost" + p;
}

struct HeadlessHost::Impl {
  struct Connection {
    asio::io_context ioc{1};
    std::thread thread;
    std::atomic<bool> done{false};
  };

  explicit Impl(service::Handler h) : handler(std::move(h)) {}

  service::Handler handler;
  asio::io_context acceptIoc{1};
  tcp::acceptor acceptor{acceptIoc};
  std::thread acceptThread;
  std::atomic<std::uint16_t> port{0};
  std::mutex mu;  // guards started, stopped and connections
  bool started = false;
  bool stopped = false;
  std::list<std::shared_ptr<Connection>> connections;

  void accept();
  void launch(const std::shared_ptr<Connection>& conn, tcp::socket socket);
  service::Reply handle(http::request<http::string_body>& msg) const;
  asio::awaitable<void> session(tcp::socket socket);
};

void HeadlessHost::Impl::accept() {
  auto conn = std::make_shared<Connection>();
  acceptor.async_accept(conn->ioc, [this, conn](boost::system::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (!ec) launch(conn, std::move(socket));
    accept();
  });
}

void HeadlessHost::Impl::launch(const std::shared_ptr<Connection>& conn, tcp::socket socket) {
  std::lock_guard lock(mu);
  for (auto it = connections.begin(); it != connections.end();) {
    if ((*it)->done.load()) {
      (*it)->thread.join();
      it = connections.erase(it);
    } else {
      ++it;
    }
  }
  if (stopped) return;
  try {
    conn->thread = std::thread([this, conn, s = std::move(socket)]() mutable {
      asio::co_spawn(conn->ioc, session(std::move(s)), asio::detached);
      conn->ioc.run();
      conn->done.store(true);
    });
  } catch (const std::system_error&) {
    return;  // no thread to be had: the socket closes and the client sees a reset
  }
  connections.push_back(conn);
}

service::Reply HeadlessHost::Impl::handle(http::request<http::string_body>& msg) const {
  if (!hostAllowed(msg[http::field::host], port.load())) return plainReply(403, "403 Forbidden");
  service::Request request;
  request.method = std::string(msg.method_string());
  SplitTarget t = splitTarget(msg.target());
  request.path = std::move(t.path);
  request.target = std::move(t.originForm);
  for (const auto& field : msg) request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  request.body = std::move(msg.body());
  try {
    return handler(request);
  } catch (const std::exception& e) {
    logLine(std::string("页面服务异常: ") + e.what());
  } catch (...) {
    logLine("页面服务异常");
  }
  return plainReply(500, "500 Internal Server Error");
}

asio::awaitable<void> HeadlessHost::Impl::session(tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kMaxHeaderBytes);
    parser.body_limit(kMaxBodyBytes);
    stream.expires_after(buffer.size() == 0 ? kIdleTimeout : kReadTimeout);
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, kTuple);
    std::optional<service::Reply> refused;
    if (ec == http::error::header_limit) refused = plainReply(431, "431 Request Header Fields Too Large");
    else if (ec == http::error::body_limit) refused = plainReply(413, "413 Request Entity Too Large");
    else if (ec) break;

    bool keepAlive = false;
    bool head = false;
    unsigned version = 11;
    service::Reply reply;
    if (refused) {
      reply = std::move(*refused);
    } else {
      auto msg = parser.release();
      keepAlive = msg.keep_alive();
      head = msg.method() == http::verb::head;
      version = msg.version();
      reply = handle(msg);
    }

    http::response<http::string_body> res;
    res.result(static_cast<unsigned>(reply.status));
    res.version(version);
    for (auto& [name, value] : reply.headers) res.insert(name, value);
    res.keep_alive(keepAlive);
    res.body() = std::move(reply.body);
    res.prepare_payload();
    if (head) res.body().clear();
    stream.expires_after(kReadTimeout);
    http::serializer<false, http::string_body> sr(res);
    if (head) sr.split(true);
    auto [wec, wn] = head ? co_await http::async_write_header(stream, sr, kTuple)
                          : co_await http::async_write(stream, sr, kTuple);
    if (wec || !keepAlive || refused) break;
  }
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
}

HeadlessHost::HeadlessHost(service::Handler handler) : impl_(std::make_unique<Impl>(std::move(handler))) {}

HeadlessHost::~HeadlessHost() { stop(); }

Status HeadlessHost::listen(std::uint16_t port) {
  std::lock_guard lock(impl_->mu);
  if (impl_->acceptor.is_open()) return ok();
  boost::system::error_code ec;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  impl_->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl_->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl_->acceptor.bind(endpoint, ec);
  if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    boost::system::error_code ignored;
    impl_->acceptor.close(ignored);
    return fail(strprintf("页面服务监听失败 127.0.0.1:%u: %s", static_cast<unsigned>(port), ec.message().c_str()));
  }
  impl_->port.store(impl_->acceptor.local_endpoint(ec).port());
  return ok();
}

void HeadlessHost::start() {
  std::lock_guard lock(impl_->mu);
  if (impl_->started || impl_->stopped || !impl_->acceptor.is_open()) return;
  impl_->started = true;
  impl_->accept();
  impl_->acceptThread = std::thread([impl = impl_.get()] { impl->acceptIoc.run(); });
}

void HeadlessHost::stop() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopped) return;
    impl_->stopped = true;
  }
  asio::post(impl_->acceptIoc, [impl = impl_.get()] {
    boost::system::error_code ec;
    impl->acceptor.close(ec);
  });
  if (impl_->acceptThread.joinable()) impl_->acceptThread.join();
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

std::uint16_t HeadlessHost::port() const { return impl_->port.load(); }

std::vector<std::string> HeadlessHost::origins() const {
  const unsigned p = impl_->port.load();
  return {strprintf("http://127.0.0.1:%u", p), strprintf("http://localhost:%u", p)};
}

}  // namespace lv::shell
