// The server's own connection rules, over raw loopback sockets: at its cap
// of open connections the idlest one waiting for a request is closed for a
// new one, one being answered never is, and running out of descriptors only
// holds up accepting until a connection gives one back.
#include "app/service/http_server.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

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
  server.start([&](Request& r, bool&) {
    if (r.target == "/slow") {
      ++slowInside;
      while (!release) std::this_thread::sleep_for(5ms);
    }
    return okReply();
  });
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
  server.start([](Request&, bool&) { return okReply(); });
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
  server.start([&](Request&, bool&) {
    inside = true;
    std::this_thread::sleep_for(300ms);
    finished = true;
    return okReply();
  });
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

}  // namespace
}  // namespace lv::service
