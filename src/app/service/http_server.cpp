#include "app/service/http_server.h"

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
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

// A connection's stream as its requests are read from it: every piece that
// arrives, of a header or of a body, stamps `heard`. Beast reads a whole
// header or body in one call, so without this a large upload would look as
// silent as a connection that stopped sending when its head came in.
class HeardStream {
 public:
  using executor_type = beast::tcp_stream::executor_type;

  HeardStream(beast::tcp_stream& next, SteadyClock::time_point& heard) : next_(next), heard_(heard) {}
  executor_type get_executor() noexcept { return next_.get_executor(); }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return next_.async_read_some(buffers, asio::deferred([this](beast::error_code ec, std::size_t n) {
      if (n > 0) heard_ = SteadyClock::now();
      return asio::deferred.values(ec, n);
    }))(std::forward<Token>(token));
  }

 private:
  beast::tcp_stream& next_;
  SteadyClock::time_point& heard_;
};

// The method and target of a request line that could not be parsed, from
// the bytes as they came: as much of the target as arrived, cut where the
// line ends or the buffer does.
void requestLineStart(const beast::flat_buffer& buffer, Request& head) {
  std::string_view raw(static_cast<const char*>(buffer.data().data()), buffer.size());
  raw = raw.substr(0, raw.find_first_of("\r\n"));
  const auto space = raw.find(' ');
  if (space == std::string_view::npos) return;
  head.method = std::string(raw.substr(0, space));
  raw.remove_prefix(space + 1);
  head.target = std::string(raw.substr(0, raw.find(' ')));
}

// The server's own answer to a request it could not read whole; none when
// nobody is left to answer (a time-out, or the client went away).
std::optional<Reply> refusalFor(const beast::error_code& ec, const HttpServerOptions& cfg, const Request& head) {
  if (ec == http::error::header_limit) return cfg.refusal(431, "431 Request Header Fields Too Large", head);
  if (ec == http::error::body_limit) return cfg.refusal(413, "413 Request Entity Too Large", head);
  if (ec.category() == http::make_error_code(http::error::bad_target).category() && ec != http::error::end_of_stream &&
      ec != http::error::partial_message)
    return cfg.refusal(400, "400 Bad Request", head);
  return std::nullopt;
}

// A reply as it goes on the wire, with what it says about the connection.
struct Answer {
  Reply reply;
  unsigned version = 11;
  bool keepAlive = false;
  bool head = false;  // a HEAD request: the length without the body
};

}  // namespace

struct HttpServer::Impl {
  // One open connection as the listener sees it. Touched only on the I/O
  // thread, but for `closed`, which a worker reads before it runs a queued
  // request.
  struct Connection {
    beast::tcp_stream* stream = nullptr;
    // Its last byte in or its last reply out: the longer ago, the sooner it
    // goes to make room.
    SteadyClock::time_point lastActive;
    // Its request's body is being read. While the body keeps coming (within
    // the grace) it goes for room only after every connection waiting for a
    // request, in its header or with a body gone silent.
    bool receiving = false;
    // Being answered: never closed to make room.
    bool answering = false;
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
  Connection* nextToClose(bool spareShielded);
  bool makeRoom();
  void closeConnection(Connection& c);

  // One connection, request after request, in these steps.
  asio::awaitable<void> session(tcp::socket socket);
  asio::awaitable<bool> awaitRequest(Connection& self, HeardStream& in, beast::flat_buffer& buffer);
  asio::awaitable<beast::error_code> readHeader(Connection& self, HeardStream& in, beast::flat_buffer& buffer,
                                                RequestParser& parser, Request& head);
  asio::awaitable<beast::error_code> readBody(Connection& self, HeardStream& in, beast::flat_buffer& buffer,
                                              RequestParser& parser);
  asio::awaitable<std::optional<Answer>> runHandler(Connection& self, RequestParser& parser, Request request);
  asio::awaitable<void> drainRefused(beast::tcp_stream& stream, beast::flat_buffer& buffer);
};

void HttpServer::Impl::closeConnection(Connection& c) {
  if (c.closed.exchange(true)) return;
  --openCount;
  if (c.stream) c.stream->close();
}

// The connection that goes for room: of those not being answered, the one
// silent longest, where a body heard within the grace comes after all the
// rest. A body that stopped holds its place no longer than the grace, so
// heads that announce a body and send none cannot keep newcomers out; and
// at the cap, when nothing else is left, even such bodies give way to a
// newcomer, the longest silent first, and one that keeps coming is the last
// to go. `spareShielded` keeps those bodies out of the choice altogether.
HttpServer::Impl::Connection* HttpServer::Impl::nextToClose(bool spareShielded) {
  const auto now = SteadyClock::now();
  Connection* next = nullptr;
  bool nextShielded = false;
  for (auto& c : connections) {
    if (c.closed || c.answering) continue;
    const bool shielded = c.receiving && now - c.lastActive < options.bodyGrace;
    if (shielded && spareShielded) continue;
    if (!next || (nextShielded && !shielded) || (nextShielded == shielded && c.lastActive < next->lastActive)) {
      next = &c;
      nextShielded = shielded;
    }
  }
  return next;
}

// At the cap, one connection goes for the new one; false when every one is
// being answered.
bool HttpServer::Impl::makeRoom() {
  if (openCount < cap) return true;
  Connection* silent = nextToClose(false);
  if (!silent) return false;
  closeConnection(*silent);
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
        // Out of descriptors or memory: the connection silent longest gives
        // its descriptor back, and the pending one waits in the backlog. A
        // body within its grace stays: this repeats every pause for as long
        // as accepting fails, and would take one live upload after another
        // for a newcomer that may never get in.
        if (Connection* silent = nextToClose(true)) closeConnection(*silent);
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

  HeardStream in(stream, self.lastActive);
  beast::flat_buffer buffer;
  for (;;) {
    self.answering = false;
    if (!co_await awaitRequest(self, in, buffer)) break;
    RequestParser parser(options.maxHeaderFields);
    Request request;
    beast::error_code ec = co_await readHeader(self, in, buffer, parser, request);
    if (!ec && !self.closed && !parser.is_done()) ec = co_await readBody(self, in, buffer, parser);
    self.receiving = false;
    if (self.closed) break;
    std::optional<Reply> refusal;
    if (ec) {
      refusal = refusalFor(ec, options, request);
      if (!refusal) break;
    }

    self.answering = true;
    std::optional<Answer> answered;
    if (refusal) answered = Answer{std::move(*refusal)};
    else answered = co_await runHandler(self, parser, std::move(request));
    if (!answered) break;  // closed while its request waited or ran
    const bool keepAlive = answered->keepAlive;
    auto res = toWire(std::move(answered->reply), answered->version, keepAlive, answered->head);
    stream.expires_after(options.writeTimeout);
    auto [wec, wn] = co_await http::async_write(stream, res, kTuple);
    self.lastActive = SteadyClock::now();
    if (!wec && refusal) {
      co_await drainRefused(stream, buffer);
      co_return;
    }
    if (wec || !keepAlive) break;
  }
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
}

// Until the first byte of the next request, unless it is in the buffer
// already; false when the connection ends first.
asio::awaitable<bool> HttpServer::Impl::awaitRequest(Connection& self, HeardStream& in, beast::flat_buffer& buffer) {
  if (buffer.size() > 0) co_return true;
  self.stream->expires_after(options.idleTimeout);
  auto [ec, n] = co_await in.async_read_some(buffer.prepare(16 * 1024), kTuple);
  if (ec || self.closed) co_return false;
  buffer.commit(n);
  co_return true;
}

// The head of a request into `head` (method, target, headers), with its body
// cap judged once it is in. The read time-out runs from here to the body's
// last byte.
asio::awaitable<beast::error_code> HttpServer::Impl::readHeader(Connection& self, HeardStream& in,
                                                                beast::flat_buffer& buffer, RequestParser& parser,
                                                                Request& head) {
  parser.header_limit(options.maxHeaderBytes);
  // With a cap per request the announced length is judged once the head is
  // in; until then nothing limits it.
  if (options.bodyLimit) parser.body_limit(boost::none);
  else parser.body_limit(options.maxBodyBytes);
  self.stream->expires_after(options.readTimeout);
  auto [ec, n] = co_await http::async_read_header(in, buffer, parser, kTuple);
  // A header that was in the buffer already is "read" even after a close.
  if (self.closed) co_return ec;
  const auto& h = parser.get();
  head.method = std::string(h.method_string());
  head.target = std::string(h.target());
  for (const auto& field : h) head.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  // A fault in the request line itself, or a header over its limit, leaves
  // the line unread but still in the buffer.
  if (ec && head.target.empty()) requestLineStart(buffer, head);
  if (ec) co_return ec;
  if (options.bodyLimit) {
    const std::size_t limit = options.bodyLimit(head);
    if (auto length = parser.content_length(); length && *length > limit) co_return http::error::body_limit;
    parser.body_limit(limit);
  }
  co_return ec;
}

// The rest of the request, under the deadline its header began. Each piece
// that arrives marks the connection active: an upload that keeps coming is
// kept at the cap over connections that wait or went silent, however long it
// takes within that deadline.
asio::awaitable<beast::error_code> HttpServer::Impl::readBody(Connection& self, HeardStream& in,
                                                              beast::flat_buffer& buffer, RequestParser& parser) {
  self.receiving = true;
  // A client that waits for the go-ahead before sending a body.
  const auto& h = parser.get();
  if (h.version() >= 11 && beast::iequals(h[http::field::expect], "100-continue")) {
    http::response<http::empty_body> cont{http::status::continue_, h.version()};
    auto [ec, n] = co_await http::async_write(*self.stream, cont, kTuple);
    if (ec || self.closed) co_return ec;
  }
  auto [ec, n] = co_await http::async_read(in, buffer, parser, kTuple);
  co_return ec;
}

// The handler's reply to a whole request, or a refusal when it could not run
// or wrote what cannot be sent; none when the connection was closed
// meanwhile.
asio::awaitable<std::optional<Answer>> HttpServer::Impl::runHandler(Connection& self, RequestParser& parser,
                                                                    Request request) {
  auto msg = parser.release();
  Answer a;
  a.keepAlive = msg.keep_alive();
  a.head = msg.method() == http::verb::head;
  a.version = msg.version();
  request.body = std::move(msg.body());
  // The frame waits for the worker, so what the work points at lives until
  // it is done. A request that waited for a worker while a stop closed its
  // connection is not run.
  const bool ran = co_await runOnWorker(
      pool,
      [this, &self, &request, &a] {
        if (self.closed) return;
        try {
          a.reply = handler(request, a.keepAlive);
        } catch (...) {
          logLine(options.name + "处理请求异常: " + request.method + " " + request.target.substr(0, 200) + ": " +
                  exceptionText(std::current_exception()));
          a.keepAlive = false;
          a.reply = options.refusal(500, "500 Internal Server Error", request);
        }
      },
      asio::use_awaitable);
  if (self.closed) co_return std::nullopt;
  if (!ran) {
    a.keepAlive = false;
    a.reply = options.refusal(503, "503 Service Unavailable", request);
  }
  if (!replyIsWritable(a.reply)) {
    logLine(options.name + "响应头无效: " + request.method + " " + request.path);
    a.reply = options.refusal(500, "500 Internal Server Error", request);
  }
  co_return a;
}

// The client may still be sending what was refused. Closing on unread bytes
// would reset the connection and could destroy the answer before the client
// reads it, so the rest is read and dropped for a moment.
asio::awaitable<void> HttpServer::Impl::drainRefused(beast::tcp_stream& stream, beast::flat_buffer& buffer) {
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream.expires_after(std::chrono::seconds(1));
  for (;;) {
    auto [dec, dn] = co_await stream.async_read_some(buffer.prepare(64 * 1024), kTuple);
    if (dec) break;
  }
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
