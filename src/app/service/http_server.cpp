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
#include <boost/asio/executor_work_guard.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <sys/resource.h>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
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

// Beast keeps a field's name and value lengths (each with its ": " or CRLF)
// in 16 bits and throws std::length_error where one does not fit, in a read
// and in building a reply alike.
constexpr std::size_t kMaxFieldPart = std::numeric_limits<std::uint16_t>::max() - 2;

// A request field over the limit would throw from deep inside the read and
// end the whole process. Such fields, and a flood of fields, are refused
// here as an oversized header instead.
class RequestParser : public http::request_parser<http::string_body> {
 public:
  explicit RequestParser(std::size_t maxFields) : maxFields_(maxFields) {}

 private:
  void on_field_impl(http::field name, beast::string_view nameString, beast::string_view value,
                     beast::error_code& ec) override {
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
// name, say) or not fit Beast's fields is not sent as it is. Nor is an
// interim status: the client would take it as a go-ahead and wait on for an
// answer that never comes.
bool replyIsWritable(const Reply& reply) {
  if (reply.status < 200 || reply.status > 999) return false;
  for (const auto& [name, value] : reply.headers)
    if (!validHeaderName(name) || !validHeaderValue(value) || name.size() > kMaxFieldPart ||
        value.size() > kMaxFieldPart)
      return false;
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

// Runs handlers off the I/O thread. Workers are made while more jobs wait
// than workers are free, up to a cap; a job that finds no worker and no way
// to make one is told so and answered with a refusal instead.
class HandlerPool {
 public:
  // A job is called with true on a worker, or with false on the caller's
  // thread when it could not be handed to one.
  using Job = std::move_only_function<void(bool onWorker)>;

  explicit HandlerPool(std::size_t maxThreads) : maxThreads_(std::max<std::size_t>(maxThreads, 1)) {}
  ~HandlerPool() { stop(); }

  void submit(Job job) {
    std::unique_lock lock(mu_);
    if (stopping_) {
      lock.unlock();
      job(false);
      return;
    }
    jobs_.push_back(std::move(job));
    if (jobs_.size() > idle_ && threads_.size() < maxThreads_) {
      try {
        threads_.emplace_back([this] { loop(); });
      } catch (const std::system_error& e) {
        logLine(std::string("无法为请求创建线程: ") + e.what());
        if (threads_.empty()) {
          Job refused = std::move(jobs_.back());
          jobs_.pop_back();
          lock.unlock();
          refused(false);
          return;
        }
        // The workers there are will get to it.
      }
    }
    lock.unlock();
    cv_.notify_one();
  }

  // Waits for the jobs that are running; those still queued are told they
  // were not handed on (their connections are closed by then, and running
  // them would only hold the stop up for replies nobody can get).
  void stop() {
    std::vector<std::thread> threads;
    std::deque<Job> dropped;
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      threads.swap(threads_);
      dropped.swap(jobs_);
    }
    cv_.notify_all();
    for (auto& job : dropped) job(false);
    dropped.clear();
    for (auto& t : threads) t.join();
  }

 private:
  void loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (!jobs_.empty()) {
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job(true);
        job = nullptr;  // what it holds goes before the lock is taken again
        lock.lock();
        continue;
      }
      if (stopping_) return;
      ++idle_;
      cv_.wait(lock);
      --idle_;
    }
  }

  const std::size_t maxThreads_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;  // workers waiting for a job
  bool stopping_ = false;
};

// Suspends the calling coroutine while `work` runs on a worker; resumes it
// on its own executor with whether the work ran at all.
template <class Token>
auto runOnWorker(HandlerPool& pool, std::move_only_function<void()> work, Token&& token) {
  return asio::async_initiate<Token, void(bool)>(
      [&pool](auto handler, std::move_only_function<void()> w) {
        auto guard = asio::make_work_guard(asio::get_associated_executor(handler));
        pool.submit([w = std::move(w), handler = std::move(handler), guard = std::move(guard)](bool onWorker) mutable {
          if (onWorker) w();
          auto ex = guard.get_executor();
          asio::post(ex, [handler = std::move(handler), onWorker]() mutable { std::move(handler)(onWorker); });
          guard.reset();
        });
      },
      token, std::move(work));
}

std::size_t connectionCap(std::size_t asked) {
  if (asked > 0) return asked;
  std::size_t limit = 4096 * 4;
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) limit = static_cast<std::size_t>(rl.rlim_cur);
  return std::clamp<std::size_t>(limit / 4, 16, 4096);
}

bool passingAcceptFailure(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec == asio::error::connection_aborted || ec.value() == ENFILE || ec.value() == EMFILE ||
         ec.value() == ENOBUFS || ec.value() == ENOMEM;
}

using SteadyClock = std::chrono::steady_clock;

}  // namespace

struct HttpServer::Impl {
  // One open connection as the listener sees it. Touched only on the I/O
  // thread, but for `closed`, which a worker reads before it runs a queued
  // request.
  struct Connection {
    beast::tcp_stream* stream = nullptr;
    SteadyClock::time_point lastActive;
    bool answering = false;  // a request of it is with a handler or being written
    // Closed by the server, to make room or at a stop. A read that finished
    // before, or a request already in the buffer, must not reach a handler
    // then: its reply could not be sent, and the connection no longer counts
    // against the cap, so such requests would pile up without bound.
    std::atomic<bool> closed{false};
  };
  using ConnectionList = std::list<Connection>;

  explicit Impl(HttpServerOptions o)
      : options(std::move(o)), cap(connectionCap(options.maxConnections)), pool(options.maxHandlerThreads) {
    if (!options.refusal) options.refusal = defaultRefusal;
  }

  HttpServerOptions options;
  const std::size_t cap;
  HttpHandler handler;
  // Declared before the I/O context: coroutine frames that the context
  // destroys still take themselves out of this list.
  ConnectionList connections;
  std::size_t openCount = 0;  // connections not closed to make room
  HandlerPool pool;
  asio::io_context ioc{1};
  // Keeps the I/O thread running until stop(), whatever the loops do.
  asio::executor_work_guard<asio::io_context::executor_type> running{ioc.get_executor()};
  tcp::acceptor acceptor{ioc};
  asio::steady_timer retryTimer{ioc};
  std::thread ioThread;
  std::atomic<std::uint16_t> port{0};
  std::mutex mu;  // guards started and stopped
  bool started = false;
  bool stopped = false;

  asio::awaitable<void> acceptLoop();
  Connection* idlestWaiting();
  bool makeRoom();
  void closeConnection(Connection& c);
  asio::awaitable<void> session(tcp::socket socket);
};

void HttpServer::Impl::closeConnection(Connection& c) {
  if (c.closed.exchange(true)) return;
  --openCount;
  if (c.stream) c.stream->close();
}

HttpServer::Impl::Connection* HttpServer::Impl::idlestWaiting() {
  Connection* idlest = nullptr;
  for (auto& c : connections)
    if (!c.closed && !c.answering && (!idlest || c.lastActive < idlest->lastActive)) idlest = &c;
  return idlest;
}

// At the cap, the idlest connection that is not being answered goes; false
// when every one is being answered.
bool HttpServer::Impl::makeRoom() {
  if (openCount < cap) return true;
  Connection* idlest = idlestWaiting();
  if (!idlest) return false;
  closeConnection(*idlest);
  return true;
}

asio::awaitable<void> HttpServer::Impl::acceptLoop() {
  bool reported = false;
  for (;;) {
    std::chrono::milliseconds pause{0};
    try {
      auto [ec, socket] = co_await acceptor.async_accept(kTuple);
      if (!acceptor.is_open()) co_return;
      if (!ec) {
        reported = false;
        if (makeRoom()) {
          asio::co_spawn(ioc, session(std::move(socket)), [this](const std::exception_ptr& e) {
            if (e) logLine(options.name + "连接异常: " + exceptionText(e));
          });
        }
        // Otherwise the socket closes here: every connection is being
        // answered, and the client sees a reset rather than a hang.
      } else if (passingAcceptFailure(ec)) {
        // Out of descriptors or memory: the idlest connection gives its
        // descriptor back, and the pending one waits in the backlog.
        if (Connection* idlest = idlestWaiting()) closeConnection(*idlest);
        pause = std::chrono::milliseconds(50);
      } else {
        if (!reported) {
          reported = true;
          const std::string text = options.name + "异常: " + ec.message();
          logLine(text);
          if (options.onListenerError) options.onListenerError(text);
        }
        pause = std::chrono::milliseconds(500);
      }
    } catch (...) {
      // A connection that cannot be set up costs only itself.
      logLine(options.name + "接受连接异常: " + exceptionText(std::current_exception()));
      pause = std::chrono::milliseconds(50);
    }
    if (pause.count() > 0) {
      retryTimer.expires_after(pause);
      (void)co_await retryTimer.async_wait(kTuple);  // cancelled on stop; the check below ends the loop
      if (!acceptor.is_open()) co_return;
    }
  }
}

asio::awaitable<void> HttpServer::Impl::session(tcp::socket socket) {
  const HttpServerOptions& cfg = options;
  beast::tcp_stream stream(std::move(socket));
  // The connection is listed while its frame lives, however it ends.
  struct Listing {
    Impl& impl;
    ConnectionList::iterator it;
    ~Listing() {
      if (!it->closed) --impl.openCount;
      impl.connections.erase(it);
    }
  } listing{*this, connections.emplace(connections.end())};
  Connection& self = *listing.it;
  self.stream = &stream;
  self.lastActive = SteadyClock::now();
  ++openCount;

  beast::flat_buffer buffer;
  for (;;) {
    self.answering = false;
    if (buffer.size() == 0) {
      stream.expires_after(cfg.idleTimeout);
      auto [ec, n] = co_await stream.async_read_some(buffer.prepare(16 * 1024), kTuple);
      if (ec || self.closed) break;
      buffer.commit(n);
      self.lastActive = SteadyClock::now();
    }

    RequestParser parser(cfg.maxHeaderFields);
    parser.header_limit(cfg.maxHeaderBytes);
    // With a cap per request the announced length is judged once the head is
    // in; until then nothing limits it.
    if (cfg.bodyLimit) parser.body_limit(boost::none);
    else parser.body_limit(cfg.maxBodyBytes);
    stream.expires_after(cfg.readTimeout);
    auto [hec, hn] = co_await http::async_read_header(stream, buffer, parser, kTuple);
    // A header that was in the buffer already is "read" even after a close.
    if (self.closed) break;
    self.lastActive = SteadyClock::now();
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
        if (cec || self.closed) break;
      }
      auto [bec, bn] = co_await http::async_read(stream, buffer, parser, kTuple);
      if (self.closed) break;
      hec = bec;
      self.lastActive = SteadyClock::now();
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

    self.answering = true;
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
      // The frame waits for the worker, so what the work points at lives
      // until it is done. A request that waited for a worker while a stop
      // closed its connection is not run.
      const bool ran = co_await runOnWorker(
          pool,
          [this, &self, &request, &keepAlive, &reply] {
            if (self.closed) return;
            try {
              reply = handler(request, keepAlive);
            } catch (...) {
              logLine(options.name + "处理请求异常: " + request.method + " " + request.target.substr(0, 200) +
                      ": " + exceptionText(std::current_exception()));
              keepAlive = false;
              reply = options.refusal(500, "500 Internal Server Error", request);
            }
          },
          asio::use_awaitable);
      if (self.closed) break;
      if (!ran) {
        keepAlive = false;
        reply = cfg.refusal(503, "503 Service Unavailable", request);
      }
      if (!replyIsWritable(reply)) {
        logLine(cfg.name + "响应头无效: " + request.method + " " + request.path);
        reply = cfg.refusal(500, "500 Internal Server Error", request);
      }
    }

    auto res = toWire(std::move(reply), version, keepAlive, head);
    stream.expires_after(cfg.writeTimeout);
    auto [wec, wn] = co_await http::async_write(stream, res, kTuple);
    self.lastActive = SteadyClock::now();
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

Status HttpServer::start(HttpHandler handler) {
  std::lock_guard lock(impl_->mu);
  if (impl_->started || impl_->stopped || !impl_->acceptor.is_open()) return ok();
  // The thread comes first: a server whose thread could not be made has
  // nothing queued on its context, so stop() and the destructor have no
  // loop to wait for.
  try {
    impl_->ioThread = std::thread([impl = impl_.get()] {
      // Nothing a client sends may end the process: a fault that escapes a
      // connection's handler costs only that connection.
      for (;;) {
        try {
          impl->ioc.run();
          break;
        } catch (...) {
          logLine(impl->options.name + "连接异常: " + exceptionText(std::current_exception()));
        }
      }
    });
  } catch (const std::exception& e) {  // no thread (EAGAIN) or no memory for its state
    return fail(impl_->options.name + "无法创建线程: " + e.what());
  }
  impl_->started = true;
  impl_->handler = std::move(handler);
  asio::co_spawn(impl_->ioc, impl_->acceptLoop(), [impl = impl_.get()](const std::exception_ptr& e) {
    if (e) logLine(impl->options.name + "异常: " + exceptionText(e));
  });
  return ok();
}

void HttpServer::stop() {
  bool running = false;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopped) return;
    impl_->stopped = true;
    running = impl_->started;
  }
  if (!running) {
    boost::system::error_code ec;
    impl_->acceptor.close(ec);
    return;
  }
  // The listener and every connection close on the I/O thread, which owns
  // them; handlers that are running then finish, their replies fail to be
  // written, and the I/O thread ends once nothing is left.
  std::promise<void> closed;
  asio::post(impl_->ioc, [impl = impl_.get(), &closed] {
    boost::system::error_code ec;
    impl->acceptor.close(ec);
    impl->retryTimer.cancel();
    for (auto& c : impl->connections) impl->closeConnection(c);
    closed.set_value();
  });
  closed.get_future().wait();
  impl_->pool.stop();
  impl_->running.reset();
  impl_->ioc.stop();
  if (impl_->ioThread.joinable()) impl_->ioThread.join();
}

std::uint16_t HttpServer::port() const { return impl_->port.load(); }

}  // namespace lv::service
