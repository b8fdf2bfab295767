// The program started under a limit of 1,024 open files, with thousands of
// connections to each of its ports that never finish their headers. It must
// keep running and answer a fresh request on each port while they are held:
// connections beyond what its descriptors allow are closed, idlest first,
// instead of ending the process.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/base64.h"
#include "common/file.h"
#include "shell/child_process.h"
#include "shell/http_probe.h"
#include "support/raw_socket.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using lv::readUntilClosed;
using lv::ScratchDir;
using lv::sendAll;
using lv::shelltest::Child;
using lv::shelltest::freePort;
using lv::shelltest::send;
using namespace std::chrono_literals;

constexpr int kIdlePerPort = 3000;

// A connection to the port that sends `bytes` and nothing more; -1 when the
// connection could not be made. A refused send is a closed connection: the
// descriptor is still returned.
int connectAndSend(std::uint16_t port, std::string_view bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  return fd;
}

// An open connection that has sent the start of a request and nothing more.
int idleConnection(std::uint16_t port) {
  return connectAndSend(port, "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n");
}

// Raises this process's soft limit of open files to `need`; false when the
// hard limit is below it.
bool allowOpenFiles(rlim_t need) {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return false;
  if (rl.rlim_max != RLIM_INFINITY && rl.rlim_max < need) return false;
  rl.rlim_cur = std::max(rl.rlim_cur, need);
  return ::setrlimit(RLIMIT_NOFILE, &rl) == 0;
}

// The headless program on a fresh root and two ports of its own, under a
// limit of `nofile` open files.
struct LimitedProgram {
  fs::path root;
  std::uint16_t servicePort = freePort();
  std::uint16_t hostPort = freePort();
  std::optional<Child> child;

  LimitedProgram(const ScratchDir& base, int nofile) : root(base / "root") {
    if (!lv::makeDirs(root)) return;
    if (!lv::writeFileAtomic(root / "client.ini", "[server]\nlocal_port = " + std::to_string(servicePort) +
                                                      "\n[update]\ncheck = off\n"))
      return;
    const std::string limit = "--nofile=" + std::to_string(nofile) + ":" + std::to_string(nofile);
    child.emplace(std::vector<std::string>{"prlimit", limit, LV_PROGRAM_PATH, "--headless", "--shell-port",
                                           std::to_string(hostPort), "--data-root", root.string()},
                  base, false, std::vector<std::string>{"QUANT_TEST_DISABLE_FUNDSYNC=1"});
  }
  bool up() { return child && child->started() && lv::shelltest::waitForHttp(*child, hostPort); }
};

TEST(ProgramDescriptors, AThousandDescriptorsAndThousandsOfIdleConnectionsLeaveItServingOnBothPorts) {
  // This process holds every connection itself.
  const rlim_t need = 2 * kIdlePerPort + 256;
  if (!allowOpenFiles(need)) GTEST_SKIP() << "the hard limit of open files is below " << need;

  const ScratchDir base("lv_descriptor_test");
  LimitedProgram program(base, 1024);
  ASSERT_TRUE(program.up()) << (program.child ? program.child->err() : std::string());
  Child& child = *program.child;
  const std::uint16_t servicePort = program.servicePort;
  const std::uint16_t hostPort = program.hostPort;

  std::vector<int> held;
  int refused = 0;
  for (std::uint16_t port : {servicePort, hostPort}) {
    for (int i = 0; i < kIdlePerPort; ++i) {
      const int fd = idleConnection(port);
      if (fd < 0) ++refused;
      else held.push_back(fd);
      if (i % 500 == 499) std::this_thread::sleep_for(200ms);  // over a few seconds, as a flood would come
    }
  }
  std::printf("descriptors: %zu idle connections held, %d not made\n", held.size(), refused);

  ASSERT_TRUE(child.running()) << child.err();
  const auto health = send(servicePort, "GET", "/api/v1/health");
  EXPECT_EQ(health.status, 200) << health.body;
  EXPECT_NE(health.body.find("\"running\""), std::string::npos) << health.body;
  const auto page = send(hostPort, "GET", "/");
  EXPECT_EQ(page.status, 200);
  const auto proxied = send(hostPort, "GET", "/api/v1/health");
  EXPECT_EQ(proxied.status, 200) << proxied.body;

  for (int fd : held) ::close(fd);
  EXPECT_EQ(send(servicePort, "GET", "/api/v1/health").status, 200);
  EXPECT_TRUE(child.running()) << child.err();
  child.terminate();
  EXPECT_EQ(child.err().find("terminate called"), std::string::npos) << child.err();
}

// The page's token, read from the host's main page; empty when none.
std::string pageToken(std::uint16_t hostPort) {
  const auto page = send(hostPort, "GET", "/");
  const std::regex hex64("[0-9a-f]{64}");
  std::smatch m;
  return std::regex_search(page.body, m, hex64) ? m.str() : std::string();
}

// Hundreds of whole export requests at once to the service port of a program
// with fewer descriptors than clients: it closes connections to make room,
// and a connection it closed must not run its request. Every export written
// is one whose client was told so; no handler runs for a reply nobody gets.
TEST(ProgramDescriptors, AFloodOfExportsUnderFewDescriptorsWritesOnlyWhatItAnswers) {
  constexpr int kClients = 600;
  const rlim_t need = kClients + 256;
  if (!allowOpenFiles(need)) GTEST_SKIP() << "the hard limit of open files is below " << need;

  const ScratchDir base("lv_export_flood_test");
  LimitedProgram program(base, 96);
  ASSERT_TRUE(program.up()) << (program.child ? program.child->err() : std::string());
  Child& child = *program.child;
  const fs::path& root = program.root;
  const std::uint16_t servicePort = program.servicePort;
  const std::uint16_t hostPort = program.hostPort;
  const std::string token = pageToken(hostPort);
  ASSERT_EQ(token.size(), 64u);

  // Every client's whole request is sent before any reply is read.
  std::vector<int> clients;
  for (int i = 0; i < kClients; ++i) {
    const std::string body = "{\"file_name\":\"flood-" + std::to_string(i) + ".png\",\"data\":\"iVBORw0KGgo=\"}";
    const std::string request = "POST /api/v1/export/snapshot HTTP/1.1\r\nHost: 127.0.0.1:" +
                                std::to_string(servicePort) + "\r\nX-ZQ-Auth: " + token +
                                "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    const int fd = connectAndSend(servicePort, request);
    if (fd >= 0) clients.push_back(fd);
  }

  // Each connection ends with the program's reply or its close.
  std::vector<std::string> replies(clients.size());
  std::vector<pollfd> open;
  for (int fd : clients) open.push_back({fd, POLLIN, 0});
  std::size_t left = open.size();
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (left > 0 && std::chrono::steady_clock::now() < deadline) {
    if (::poll(open.data(), open.size(), 1000) <= 0) continue;
    for (std::size_t i = 0; i < open.size(); ++i) {
      if (open[i].fd < 0 || open[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::recv(open[i].fd, buf, sizeof buf, 0);
      if (n > 0) {
        replies[i].append(buf, static_cast<std::size_t>(n));
        continue;
      }
      ::close(open[i].fd);
      open[i].fd = -1;
      --left;
    }
  }
  for (auto& p : open)
    if (p.fd >= 0) ::close(p.fd);
  ASSERT_EQ(left, 0u) << "connections neither answered nor closed";

  int answered = 0;
  for (const auto& r : replies) answered += r.starts_with("HTTP/1.1 200 OK") && r.find("\"code\":0") != std::string::npos;
  int written = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(root / "export", ec))
    written += e.path().filename().string().starts_with("flood-");
  std::printf("export flood: %zu clients connected, %d answered with success, %d exports written\n", clients.size(),
              answered, written);
  EXPECT_GT(answered, 0);
  EXPECT_EQ(written, answered);

  ASSERT_TRUE(child.running()) << child.err();
  EXPECT_EQ(send(servicePort, "GET", "/api/v1/health").status, 200);
  child.terminate();
  EXPECT_EQ(child.err().find("terminate called"), std::string::npos) << child.err();
}

// A large export sent in pieces over a few seconds, as a slow page sends it,
// while connections that never finish their header keep arriving, six times
// as many as the service keeps open under 96 descriptors. The upload is busy,
// not idle: the half-sent ones make room for each other, and the export is
// written whole and answered.
TEST(ProgramDescriptors, ASlowExportIsWrittenWholeWhileHalfSentConnectionsFloodTheCap) {
  constexpr int kHalfSent = 150;
  constexpr int kPieces = 30;
  const rlim_t need = kHalfSent + 256;
  if (!allowOpenFiles(need)) GTEST_SKIP() << "the hard limit of open files is below " << need;

  const ScratchDir base("lv_slow_export_test");
  LimitedProgram program(base, 96);
  ASSERT_TRUE(program.up()) << (program.child ? program.child->err() : std::string());
  Child& child = *program.child;
  const std::uint16_t servicePort = program.servicePort;
  const std::string token = pageToken(program.hostPort);
  ASSERT_EQ(token.size(), 64u);

  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string data(600'000, 'A');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = alphabet[(i * 37 + i / 64) % 64];
  const auto image = lv::decodeBase64Strict(data);
  ASSERT_TRUE(image);
  const std::string body = "{\"file_name\":\"slow.png\",\"data\":\"" + data + "\"}";
  const std::string head = "POST /api/v1/export/snapshot HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(servicePort) +
                           "\r\nX-ZQ-Auth: " + token +
                           "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n";

  const int upload = connectAndSend(servicePort, head);
  ASSERT_GE(upload, 0);
  std::vector<int> held;
  bool delivered = true;
  const std::size_t piece = body.size() / kPieces + 1;
  for (int i = 0; i < kPieces; ++i) {
    delivered = delivered && sendAll(upload, std::string_view(body).substr(std::min(body.size(), static_cast<std::size_t>(i) * piece), piece));
    for (int k = 0; k < kHalfSent / kPieces; ++k) {
      const int fd = idleConnection(servicePort);
      if (fd >= 0) held.push_back(fd);
    }
    std::this_thread::sleep_for(100ms);  // about three seconds for the whole body
  }
  EXPECT_TRUE(delivered) << "the program closed the upload";
  const std::string reply = readUntilClosed(upload, 60s);
  ::close(upload);
  std::printf("slow export: %zu half-sent connections made meanwhile\n", held.size());

  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK")) << reply;
  const fs::path written = fs::absolute(program.root) / "export" / "slow.png";
  EXPECT_NE(reply.find("\"code\":0"), std::string::npos) << reply;
  EXPECT_NE(reply.find("\"path\":\"" + written.string() + "\""), std::string::npos) << reply;
  const auto stored = lv::readFile(written);
  ASSERT_TRUE(stored) << "no export file";
  EXPECT_EQ(stored->size(), image->size());
  EXPECT_TRUE(*stored == *image);

  for (int fd : held) ::close(fd);
  ASSERT_TRUE(child.running()) << child.err();
  EXPECT_EQ(send(servicePort, "GET", "/api/v1/health").status, 200);
  child.terminate();
  EXPECT_EQ(child.err().find("terminate called"), std::string::npos) << child.err();
}

// Heads that announce a body and never send it, forty of them under a limit
// of 64 open files (a cap of 16 connections), each one opened again as soon
// as the program drops it. A silent body holds its place only for a moment:
// the health requests made meanwhile are answered, nearly all of them.
TEST(ProgramDescriptors, HeadsThatAnnounceABodyAndSendNoneLeaveHealthAnswered) {
  constexpr int kHeads = 40;
  constexpr auto kProbing = 8s;
  const ScratchDir base("lv_silent_body_test");
  LimitedProgram program(base, 64);
  ASSERT_TRUE(program.up()) << (program.child ? program.child->err() : std::string());
  Child& child = *program.child;
  const std::uint16_t servicePort = program.servicePort;
  const std::string head = "POST /api/v1/export/snapshot HTTP/1.1\r\nHost: 127.0.0.1:" +
                           std::to_string(servicePort) +
                           "\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n";
  // True once the program has closed `fd` (end of stream or reset).
  auto dropped = [](int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    char c;
    const ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  };

  std::vector<int> heads;
  for (int i = 0; i < kHeads; ++i) heads.push_back(connectAndSend(servicePort, head));
  int asked = 0;
  int answered = 0;
  int reopened = 0;
  const auto end = std::chrono::steady_clock::now() + kProbing;
  while (std::chrono::steady_clock::now() < end) {
    for (int& fd : heads) {
      if (fd >= 0 && !dropped(fd)) continue;
      if (fd >= 0) ::close(fd);
      fd = connectAndSend(servicePort, head);
      ++reopened;
    }
    const auto health = send(servicePort, "GET", "/api/v1/health");
    ++asked;
    answered += health.status == 200 && health.body.find("\"running\"") != std::string::npos;
    std::this_thread::sleep_for(20ms);
  }
  for (int fd : heads)
    if (fd >= 0) ::close(fd);
  std::printf("silent bodies: %d of %d health requests answered, %d heads opened again\n", answered, asked,
              reopened);
  ASSERT_GT(asked, 0);
  EXPECT_GE(answered * 10, asked * 9) << answered << " of " << asked << " answered";

  ASSERT_TRUE(child.running()) << child.err();
  EXPECT_EQ(send(servicePort, "GET", "/api/v1/health").status, 200);
  child.terminate();
  EXPECT_EQ(child.err().find("terminate called"), std::string::npos) << child.err();
}

}  // namespace
