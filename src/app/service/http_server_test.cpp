// The server's own connection rules, over raw loopback sockets: at its cap
// of open connections the one silent longest of those waiting for a request,
// in their header or with a body gone silent is closed for a new one, a body
// that keeps coming goes only when nothing else can, one being answered
// never does, and running out of descriptors only holds up accepting until a
// connection gives one back.
#include "app/service/http_server.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <cerrno>
#include <chrono>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/strings.h"
#include "support/raw_socket.h"

namespace lv::service {
namespace {

using namespace std::chrono_literals;

// A connected socket that has sent `bytes`; -1 when it could not be made.
int openConnection(std::uint16_t port, const std::string& bytes = {}) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  if (!bytes.empty()) (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  return fd;
}

// True once the server has closed the connection (end of stream or reset),
// waiting up to `wait`.
bool closedByServer(int fd, std::chrono::milliseconds wait) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
  char c;
  const ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// Sends a whole request on a fresh connection and reads the reply's status
// line; empty when none came within the limit.
std::string statusLine(std::uint16_t port, const std::string& path = "/") {
  const int fd = openConnection(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  if (fd < 0) return {};
  std::string got;
  char buf[4096];
  pollfd p{fd, POLLIN, 0};
  while (got.find("\r\n") == std::string::npos && ::poll(&p, 1, 15'000) > 0) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return got.substr(0, got.find("\r\n"));
}

Reply okReply() {
  Reply r;
  r.body = "ok";
  return r;
}

TEST(HttpServer, AtTheCapTheIdlestWaitingConnectionMakesRoomButOneBeingAnsweredNeverDoes) {
  HttpServerOptions options;
  options.maxConnections = 3;
  HttpServer server(options);
  ASSERT_TRUE(server.listen(0));
  std::atomic<bool> release{false};
  std::atomic<int> slowInside{0};
  ASSERT_TRUE(server.start([&](Request& r, bool&) {
    if (r.target == "/slow") {
      ++slowInside;
      while (!release) std::this_thread::sleep_for(5ms);
    }
    return okReply();
  }));
  const std::uint16_t port = server.port();

  // The oldest connection is inside a slow handler; two wait with half a
  // request each, the first of them idle the longest.
  const int answering = openConnection(port, "GET /slow HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  while (slowInside == 0) std::this_thread::sleep_for(5ms);
  const int older = openConnection(port, "GET / HTTP/1.1\r\n");
  std::this_thread::sleep_for(100ms);
  const int newer = openConnection(port, "GET / HTTP/1.1\r\n");
  std::this_thread::sleep_for(100ms);

  EXPECT_EQ(statusLine(port), "HTTP/1.1 200 OK");
  EXPECT_TRUE(closedByServer(older, 5s));
  EXPECT_FALSE(closedByServer(newer, 200ms));
  EXPECT_FALSE(closedByServer(answering, 0ms));

  release = true;
  std::string reply;
  char buf[1024];
  pollfd p{answering, POLLIN, 0};
  while (reply.find("ok") == std::string::npos && ::poll(&p, 1, 15'000) > 0) {
    const ssize_t n = ::recv(answering, buf, sizeof buf, 0);
    if (n <= 0) break;
    reply.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(reply.substr(0, 15), "HTTP/1.1 200 OK");
  for (int fd : {answering, older, newer}) ::close(fd);
}

TEST(HttpServer, OutOfDescriptorsItGivesBackTheIdlestAndServesTheNextRequest) {
  HttpServerOptions options;
  options.maxConnections = 100'000;  // only the descriptor limit counts here
  HttpServer server(options);
  ASSERT_TRUE(server.listen(0));
  ASSERT_TRUE(server.start([](Request&, bool&) { return okReply(); }));
  const std::uint16_t port = server.port();
  ASSERT_EQ(statusLine(port), "HTTP/1.1 200 OK");

  // This test runs as a process of its own: the lowered limit ends with it.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  int used = 0;
  for (int fd = 0; fd < 4096; ++fd)
    if (::fcntl(fd, F_GETFD) != -1) used = fd + 1;
  rlimit low = old;
  low.rlim_cur = static_cast<rlim_t>(used + 40);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

  // Idle connections until this process (client and server alike) has no
  // descriptor left.
  std::vector<int> idle;
  for (int i = 0; i < 400; ++i) {
    const int fd = openConnection(port);
    if (fd < 0) break;
    idle.push_back(fd);
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_LT(idle.size(), 400u);
  // One descriptor for the client's next socket.
  ::close(idle.front());
  idle.erase(idle.begin());
  EXPECT_EQ(statusLine(port), "HTTP/1.1 200 OK");

  for (int fd : idle) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
  EXPECT_EQ(statusLine(port), "HTTP/1.1 200 OK");
}

TEST(HttpServer, StopWaitsForARunningHandlerAndEndsEveryConnection) {
  HttpServer server(HttpServerOptions{});
  ASSERT_TRUE(server.listen(0));
  std::atomic<bool> inside{false};
  std::atomic<bool> finished{false};
  ASSERT_TRUE(server.start([&](Request&, bool&) {
    inside = true;
    std::this_thread::sleep_for(300ms);
    finished = true;
    return okReply();
  }));
  const int busy = openConnection(server.port(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  const int idle = openConnection(server.port(), "GET / HTTP/1.1\r\n");
  while (!inside) std::this_thread::sleep_for(5ms);
  server.stop();
  EXPECT_TRUE(finished);
  EXPECT_TRUE(closedByServer(idle, 1s));
  EXPECT_TRUE(closedByServer(busy, 1s));
  ::close(busy);
  ::close(idle);
}

// Waits for a condition that another thread brings about.
template <class F>
bool eventually(F done, std::chrono::seconds limit = 30s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// A gate a test opens once, for handlers that wait on it.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// The body cap is asked on the I/O thread, so a test can hold that thread
// there while it lines up what the server then finds at once: a request
// fully arrived on a waiting connection and a new connection at the cap.
// The new one closes the waiting one, whose request then must not run, not
// even from its buffer.
TEST(HttpServer, ARequestOfAConnectionClosedToMakeRoomIsNeverRun) {
  HttpServerOptions options;
  options.maxConnections = 2;
  Gate ioGate;
  std::atomic<int> ioHeld{0};
  options.bodyLimit = [&](const Request& head) -> std::size_t {
    if (head.target == "/hold-io") {
      ++ioHeld;
      ioGate.wait();
    }
    return 1 << 20;
  };
  HttpServer server(options);
  ASSERT_TRUE(server.listen(0));
  std::atomic<int> effects{0};
  ASSERT_TRUE(server.start([&](Request& r, bool&) {
    if (r.target == "/effect") ++effects;
    return okReply();
  }));
  const std::uint16_t port = server.port();

  // A keep-alive connection, answered once, now waiting for its next request.
  const int waiting = openConnection(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  std::string first;
  char buf[256];
  while (first.find("ok") == std::string::npos) {
    const ssize_t n = ::recv(waiting, buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    first.append(buf, static_cast<std::size_t>(n));
  }
  const int holder = openConnection(port, "GET /hold-io HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(eventually([&] { return ioHeld == 1; }));
  // Both arrive while the I/O thread is held: loopback sends and connects
  // are done once the calls return.
  const std::string pipelined = "POST /effect HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";
  ASSERT_EQ(::send(waiting, (pipelined + pipelined).data(), 2 * pipelined.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(2 * pipelined.size()));
  const int newcomer = openConnection(port, "GET /new HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  ioGate.open();

  EXPECT_EQ(readUntilClosed(newcomer).substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_EQ(readUntilClosed(holder).substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_EQ(readUntilClosed(waiting), "");
  server.stop();
  EXPECT_EQ(effects, 0);
  for (int fd : {waiting, holder, newcomer}) ::close(fd);
}

// The flood from the field: many whole requests at once on a small cap with
// one worker. Every request that runs is one whose reply arrives.
TEST(HttpServer, UnderAFloodAtTheCapOnlyRequestsThatAreAnsweredRun) {
  HttpServerOptions options;
  options.maxConnections = 2;
  options.maxHandlerThreads = 1;
  HttpServer server(options);
  ASSERT_TRUE(server.listen(0));
  std::atomic<int> handled{0};
  ASSERT_TRUE(server.start([&](Request&, bool&) {
    ++handled;
    std::this_thread::sleep_for(50ms);  // a slow export, not a synchronisation
    return okReply();
  }));
  std::vector<int> clients;
  for (int i = 0; i < 40; ++i) {
    const int fd = openConnection(server.port(), "POST /export HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n"
                                                 "Connection: close\r\n\r\n{}");
    if (fd >= 0) clients.push_back(fd);
  }
  int answered = 0;
  for (int fd : clients) {
    answered += readUntilClosed(fd).starts_with("HTTP/1.1 200 OK");
    ::close(fd);
  }
  server.stop();
  std::printf("flood: %zu clients, %d answered, %d handled\n", clients.size(), answered, handled.load());
  EXPECT_GT(answered, 0);
  EXPECT_EQ(handled, answered);
}

// An upload whose body keeps coming is kept at the cap: newcomers close the
// connections waiting in their header, the one that has sent nothing for the
// longest first, and the upload arrives whole however many of them came
// meanwhile.
TEST(HttpServer, AtTheCapAnUploadStillArrivingIsKeptAndTheLongestSilentHeaderGoes) {
  constexpr std::size_t kPieces = 16;
  constexpr std::size_t kPiece = 16 * 1024;
  std::string body;
  for (std::size_t i = 0; i < kPieces * kPiece; ++i) body += static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  auto piece = [&](std::size_t i) { return std::string_view(body).substr(i * kPiece, kPiece); };
  struct Case {
    const char* name;
    std::string head;
    std::function<std::string(std::string_view)> frame;  // one piece as sent
    std::string end;
  };
  const Case cases[] = {
      {"announced length",
       "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n",
       [](std::string_view p) { return std::string(p); }, ""},
      {"chunked", "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n",
       [](std::string_view p) { return strprintf("%zx\r\n", p.size()) + std::string(p) + "\r\n"; }, "0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServerOptions options;
    options.maxConnections = 4;
    HttpServer server(options);
    ASSERT_TRUE(server.listen(0));
    std::mutex mu;
    std::string received;
    ASSERT_TRUE(server.start([&](Request& r, bool&) {
      std::lock_guard lock(mu);
      if (r.target == "/upload") received = r.body;
      return okReply();
    }));
    const std::uint16_t port = server.port();

    const int upload = openConnection(port, c.head + c.frame(piece(0)));
    ASSERT_GE(upload, 0);
    std::size_t sent = 1;
    // Some more of the body between any two steps, so it never stops coming.
    auto step = [&] {
      std::this_thread::sleep_for(60ms);  // lets the server see the steps in their order
      ASSERT_LT(sent, kPieces);
      EXPECT_TRUE(sendAll(upload, c.frame(piece(sent++))));
      std::this_thread::sleep_for(60ms);
    };
    auto halfHeader = [&] {
      const int fd = openConnection(port, "GET / HTTP/1.1\r\n");
      EXPECT_GE(fd, 0);
      step();
      return fd;
    };
    // The upload and three waiting in their header fill the cap. The oldest
    // of them then sends another line: the second is now the one silent
    // longest.
    std::vector<int> waiting;
    for (int i = 0; i < 3; ++i) waiting.push_back(halfHeader());
    EXPECT_TRUE(sendAll(waiting[0], "Host: 127.0.0.1\r\n"));
    step();
    // Each newcomer closes one of them, in this order; the header that kept
    // coming goes too in its turn.
    std::set<std::size_t> closed;
    for (std::size_t victim : std::initializer_list<std::size_t>{1, 2, 0, 3}) {
      waiting.push_back(halfHeader());
      EXPECT_TRUE(closedByServer(waiting[victim], 5s)) << "waiting[" << victim << "] kept";
      closed.insert(victim);
      for (std::size_t i = 0; i < waiting.size(); ++i)
        if (!closed.contains(i)) {
          EXPECT_FALSE(closedByServer(waiting[i], 0ms)) << "waiting[" << i << "] closed";
        }
      EXPECT_FALSE(closedByServer(upload, 0ms)) << "the upload closed";
    }
    while (sent < kPieces) EXPECT_TRUE(sendAll(upload, c.frame(piece(sent++))));
    EXPECT_TRUE(sendAll(upload, c.end));

    EXPECT_EQ(readUntilClosed(upload).substr(0, 15), "HTTP/1.1 200 OK");
    {
      std::lock_guard lock(mu);
      EXPECT_EQ(received.size(), body.size());
      EXPECT_TRUE(received == body);
    }
    for (std::size_t i = 4; i < waiting.size(); ++i) {
      EXPECT_FALSE(closedByServer(waiting[i], 100ms)) << "waiting[" << i << "] closed";
    }
    for (int fd : waiting) ::close(fd);
    ::close(upload);
  }
}

// Connections being answered hold the cap: a newcomer is then turned away at
// once (a reset, not a hang), and served once one of them is done.
TEST(HttpServer, ConnectionsBeingAnsweredHoldTheCapAndANewcomerIsTurnedAwayAtOnce) {
  HttpServerOptions options;
  options.maxConnections = 2;
  HttpServer server(options);
  ASSERT_TRUE(server.listen(0));
  std::atomic<bool> release{false};
  std::atomic<int> inside{0};
  ASSERT_TRUE(server.start([&](Request& r, bool&) {
    if (r.target == "/slow") {
      ++inside;
      while (!release) std::this_thread::sleep_for(5ms);
    }
    return okReply();
  }));
  const std::uint16_t port = server.port();
  std::vector<int> answering;
  for (int i = 0; i < 2; ++i)
    answering.push_back(openConnection(port, "GET /slow HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
  ASSERT_TRUE(eventually([&] { return inside == 2; }));

  EXPECT_EQ(statusLine(port), "");
  release = true;
  for (int fd : answering) EXPECT_EQ(readUntilClosed(fd).substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_TRUE(eventually([&] { return statusLine(port) == "HTTP/1.1 200 OK"; }));
  for (int fd : answering) ::close(fd);
}

// While accepting fails for want of descriptors, only connections that would
// also go at the cap give theirs back: a body still within its grace is an
// upload under way and stays, and the pending connection waits in the backlog
// until a descriptor is free.
TEST(HttpServer, OutOfDescriptorsABodyWithinItsGraceIsKept) {
  HttpServerOptions options;
  options.maxConnections = 100'000;  // only the descriptor limit counts here
  options.bodyGrace = 10min;
  std::atomic<int> heads{0};
  options.bodyLimit = [&](const Request&) -> std::size_t {
    ++heads;
    return 1 << 20;
  };
  HttpServer server(options);
  ASSERT_TRUE(server.listen(0));
  std::mutex mu;
  std::string received;
  ASSERT_TRUE(server.start([&](Request& r, bool&) {
    std::lock_guard lock(mu);
    if (r.target == "/upload") received = r.body;
    return okReply();
  }));
  const std::uint16_t port = server.port();
  const int upload = openConnection(
      port, "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: 10\r\n\r\nabc");
  ASSERT_GE(upload, 0);
  ASSERT_TRUE(eventually([&] { return heads == 1; }));
  const int pending = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(pending, 0);

  // This test runs as a process of its own: the lowered limit ends with it.
  // Every descriptor below it is taken, none by a connection.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  int used = 0;
  for (int fd = 0; fd < 4096; ++fd)
    if (::fcntl(fd, F_GETFD) != -1) used = fd + 1;
  rlimit low = old;
  low.rlim_cur = static_cast<rlim_t>(used + 8);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> fillers;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);

  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  ASSERT_EQ(::connect(pending, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Accepting fails again and again meanwhile.
  EXPECT_FALSE(closedByServer(upload, 1s)) << "the upload closed for the pending connection";

  for (int fd : fillers) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
  EXPECT_TRUE(sendAll(pending, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
  EXPECT_EQ(readUntilClosed(pending).substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_TRUE(sendAll(upload, "defghij"));
  EXPECT_EQ(readUntilClosed(upload).substr(0, 15), "HTTP/1.1 200 OK");
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(received, "abcdefghij");
  }
  ::close(pending);
  ::close(upload);
}

// A head that announces a body and then sends nothing must not keep its
// place at the cap: one silent past the grace goes like a connection waiting
// in its header, the longest silent first, while a body heard within the
// grace is kept over those; and when only bodies are left, a newcomer still
// gets in, in place of the one silent longest, so the body that keeps coming
// is kept and arrives whole.
TEST(HttpServer, AtTheCapABodyThatStopsComingGivesWayAndOneThatKeepsComingStays) {
  const std::string bodyHead = "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: 10\r\n\r\n";
  struct Server {
    std::atomic<int> heads{0};
    std::mutex mu;
    std::string received;
    HttpServer server;
    explicit Server(HttpServerOptions options) : server(withHeads(std::move(options))) {}
    HttpServerOptions withHeads(HttpServerOptions options) {
      // A body is read once its head's cap is asked, on the I/O thread.
      options.bodyLimit = [this](const Request&) -> std::size_t {
        ++heads;
        return 1 << 20;
      };
      return options;
    }
    bool start() {
      return server.listen(0) && server.start([this](Request& r, bool&) {
        std::lock_guard lock(mu);
        if (r.target == "/upload") received = r.body;
        return okReply();
      });
    }
  };

  {
    SCOPED_TRACE("a body past the grace goes before a newer header, one within it after");
    HttpServerOptions options;
    options.maxConnections = 3;
    options.bodyGrace = 2s;
    Server s(options);
    ASSERT_TRUE(s.start());
    const std::uint16_t port = s.server.port();
    const int stalled = openConnection(port, bodyHead + "abc");
    ASSERT_TRUE(eventually([&] { return s.heads == 1; }));
    std::this_thread::sleep_for(2500ms);  // past the grace
    const int upload = openConnection(port, bodyHead + "abc");
    ASSERT_TRUE(eventually([&] { return s.heads == 2; }));
    std::this_thread::sleep_for(100ms);
    const int header = openConnection(port, "GET / HTTP/1.1\r\n");
    std::this_thread::sleep_for(100ms);

    EXPECT_EQ(statusLine(port), "HTTP/1.1 200 OK");
    EXPECT_TRUE(closedByServer(stalled, 5s)) << "the silent body kept";
    EXPECT_FALSE(closedByServer(header, 0ms)) << "the header closed";
    EXPECT_FALSE(closedByServer(upload, 0ms)) << "the upload closed";

    // The upload is now silent longer than the header, but within the grace.
    std::this_thread::sleep_for(100ms);  // the answered connection is gone
    const int newer = openConnection(port, "GET / HTTP/1.1\r\n");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(statusLine(port), "HTTP/1.1 200 OK");
    EXPECT_TRUE(closedByServer(header, 5s)) << "the header kept";
    EXPECT_FALSE(closedByServer(newer, 0ms)) << "the newer header closed";
    EXPECT_FALSE(closedByServer(upload, 0ms)) << "the upload closed";
    EXPECT_TRUE(sendAll(upload, "defghij"));
    EXPECT_EQ(readUntilClosed(upload).substr(0, 15), "HTTP/1.1 200 OK");
    {
      std::lock_guard lock(s.mu);
      EXPECT_EQ(s.received, "abcdefghij");
    }
    for (int fd : {stalled, upload, header, newer}) ::close(fd);
  }
  {
    SCOPED_TRACE("only bodies within the grace: the one silent longest gives way");
    HttpServerOptions options;
    options.maxConnections = 2;
    options.bodyGrace = 10min;
    Server s(options);
    ASSERT_TRUE(s.start());
    const std::uint16_t port = s.server.port();
    const int stalled = openConnection(port, bodyHead + "abc");
    ASSERT_TRUE(eventually([&] { return s.heads == 1; }));
    std::this_thread::sleep_for(100ms);
    const int upload = openConnection(port, bodyHead + "abc");
    ASSERT_TRUE(eventually([&] { return s.heads == 2; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(sendAll(upload, "def"));
    std::this_thread::sleep_for(100ms);

    EXPECT_EQ(statusLine(port), "HTTP/1.1 200 OK");
    EXPECT_TRUE(closedByServer(stalled, 5s)) << "the silent body kept";
    EXPECT_FALSE(closedByServer(upload, 0ms)) << "the upload closed";
    EXPECT_TRUE(sendAll(upload, "ghij"));
    EXPECT_EQ(readUntilClosed(upload).substr(0, 15), "HTTP/1.1 200 OK");
    {
      std::lock_guard lock(s.mu);
      EXPECT_EQ(s.received, "abcdefghij");
    }
    for (int fd : {stalled, upload}) ::close(fd);
  }
}

// Every byte of a header or a body marks its connection active, but none
// moves the read deadline that the header's first byte set: a client that
// sends one byte at a time, never reaching the end, is closed at that
// deadline all the same and cannot keep a place at the cap for good.
TEST(HttpServer, ARequestSentByteByByteIsStillClosedAtItsReadDeadline) {
  struct Case {
    const char* name;
    std::string start;
  };
  const Case cases[] = {
      {"a header", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "},
      {"a body", "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000\r\n\r\n"},
      {"a chunked body", "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n10000\r\n"},
  };
  HttpServerOptions options;
  options.readTimeout = 1s;
  HttpServer server(options);
  ASSERT_TRUE(server.listen(0));
  std::atomic<int> handled{0};
  ASSERT_TRUE(server.start([&](Request&, bool&) {
    ++handled;
    return okReply();
  }));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = openConnection(server.port(), c.start);
    ASSERT_GE(fd, 0);
    // Far more bytes, at 50 ms each, than the deadline lets in.
    bool closed = false;
    for (int i = 0; i < 400 && !closed; ++i) closed = !sendAll(fd, "a") || closedByServer(fd, 50ms);
    EXPECT_TRUE(closed) << "still open after 20 s of single bytes";
    ::close(fd);
  }
  EXPECT_EQ(handled, 0);
}

// Requests still waiting for a worker when the server stops go with their
// connections; the one running finishes.
TEST(HttpServer, AStopDropsQueuedRequestsAndLetsTheRunningOneFinish) {
  HttpServerOptions options;
  options.maxHandlerThreads = 1;
  std::atomic<int> heads{0};
  options.bodyLimit = [&](const Request&) -> std::size_t {
    ++heads;  // the request goes to the pool before the I/O thread does anything else
    return 1 << 20;
  };
  HttpServer server(options);
  ASSERT_TRUE(server.listen(0));
  Gate gate;
  std::atomic<bool> inside{false};
  std::atomic<bool> finished{false};
  std::atomic<int> effects{0};
  ASSERT_TRUE(server.start([&](Request& r, bool&) {
    if (r.target == "/effect") {
      ++effects;
    } else {
      inside = true;
      gate.wait();
      finished = true;
    }
    return okReply();
  }));
  const int running = openConnection(server.port(), "GET /slow HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_TRUE(eventually([&] { return inside.load(); }));
  std::vector<int> queued;
  for (int i = 0; i < 5; ++i)
    queued.push_back(openConnection(server.port(), "POST /effect HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n"));
  ASSERT_TRUE(eventually([&] { return heads == 6; }));

  std::thread stopping([&] { server.stop(); });
  for (int fd : queued) EXPECT_TRUE(closedByServer(fd, 15s));
  gate.open();
  stopping.join();
  EXPECT_TRUE(finished);
  EXPECT_EQ(effects, 0);
  for (int fd : queued) ::close(fd);
  ::close(running);
}

// Beast holds a header field's parts in 16 bits; a reply whose field does
// not fit, or that is no final reply at all, is answered with a 500 instead
// of a dropped connection.
TEST(HttpServer, RepliesThatCannotGoOnTheWireAsTheyAreBecomeA500) {
  struct Case {
    const char* name;
    int status;
    std::size_t nameSize;
    std::size_t valueSize;
    const char* statusLine;
  };
  const Case cases[] = {
      {"longest value that fits", 200, 5, 65533, "HTTP/1.1 200 OK"},
      {"value one byte over", 200, 5, 65534, "HTTP/1.1 500 Internal Server Error"},
      {"value far over", 200, 5, 200'000, "HTTP/1.1 500 Internal Server Error"},
      {"longest name that fits", 200, 65533, 1, "HTTP/1.1 200 OK"},
      {"name one byte over", 200, 65534, 1, "HTTP/1.1 500 Internal Server Error"},
      {"interim status", 100, 5, 1, "HTTP/1.1 500 Internal Server Error"},
      {"switching protocols", 101, 5, 1, "HTTP/1.1 500 Internal Server Error"},
  };
  HttpServer server(HttpServerOptions{});
  ASSERT_TRUE(server.listen(0));
  const Case* current = nullptr;
  std::mutex mu;
  ASSERT_TRUE(server.start([&](Request&, bool&) {
    std::lock_guard lock(mu);
    Reply r = okReply();
    r.status = current->status;
    r.headers.emplace_back(std::string(current->nameSize, 'X'), std::string(current->valueSize, 'v'));
    return r;
  }));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(mu);
      current = &c;
    }
    EXPECT_EQ(statusLine(server.port()), c.statusLine);
  }
}

// Address space for a little more than what the process maps now leaves no
// room for a thread's stack. The stack asked for is larger than any the C
// library keeps from threads that ended, so a new one must be mapped.
TEST(HttpServer, AStartThatCannotMakeItsThreadFailsAndTheServerStopsAtOnce) {
  constexpr std::size_t kStack = std::size_t{256} << 20;
  pthread_attr_t attr;
  ASSERT_EQ(::pthread_getattr_default_np(&attr), 0);
  std::size_t oldStack = 0;
  ASSERT_EQ(::pthread_attr_getstacksize(&attr, &oldStack), 0);
  ASSERT_EQ(::pthread_attr_setstacksize(&attr, kStack), 0);
  ASSERT_EQ(::pthread_setattr_default_np(&attr), 0);

  auto server = std::make_unique<HttpServer>(HttpServerOptions{});
  ASSERT_TRUE(server->listen(0));
  auto mapped = [] {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (f && std::fscanf(f, "%lu", &pages) != 1) pages = 0;
    if (f) std::fclose(f);
    return static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
  };
  // Limit and stack size are put back before anything is checked.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_AS, &old), 0);
  rlimit low = old;
  low.rlim_cur = mapped() + kStack / 4;
  ASSERT_EQ(::setrlimit(RLIMIT_AS, &low), 0);
  Status started = server->start([](Request&, bool&) { return okReply(); });
  ASSERT_EQ(::setrlimit(RLIMIT_AS, &old), 0);
  ASSERT_EQ(::pthread_attr_setstacksize(&attr, oldStack), 0);
  ASSERT_EQ(::pthread_setattr_default_np(&attr), 0);
  ::pthread_attr_destroy(&attr);

  ASSERT_FALSE(started);
  EXPECT_NE(started.error().message.find("本地服务无法创建线程"), std::string::npos) << started.error().message;
  server->stop();
  server.reset();  // neither waits for a loop that nothing runs
}

}  // namespace
}  // namespace lv::service
