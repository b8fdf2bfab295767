// A bounded load test of the local service: 200 keep-alive clients for 20
// seconds beside 10 connections that dribble their headers a byte at a time.
// The service must answer every request of the busy clients, keep answering
// a fresh client throughout, and still answer when the load is gone. It
// asserts no timings: how fast is the benchmarks' business.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "app/service/envelope.h"
#include "app/service/local_service.h"
#include "common/file.h"
#include "support/scratch_dir.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr const char* kToken = "1f2e3d4c5b6a79881f2e3d4c5b6a79881f2e3d4c5b6a79881f2e3d4c5b6a7988";
constexpr int kBusyClients = 200;
constexpr int kSlowClients = 10;
constexpr auto kRun = 20s;

struct Tally {
  std::atomic<long> answered{0};
  std::atomic<long> failed{0};
};

// One keep-alive client asking until the deadline; reconnects after an error.
void busyClient(std::uint16_t port, SteadyClock::time_point until, Tally& t, int n) {
  const std::string target = n % 2 ? "/api/v1/test/table" : "/api/v1/health";
  while (SteadyClock::now() < until) {
    try {
      asio::io_context ioc;
      beast::tcp_stream stream(ioc);
      stream.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
      beast::flat_buffer buffer;
      while (SteadyClock::now() < until) {
        stream.expires_after(30s);
        http::request<http::empty_body> req{http::verb::get, target, 11};
        req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
        req.set("X-ZQ-Auth", kToken);
        http::write(stream, req);
        http::response<http::string_body> res;
        http::read(stream, buffer, res);
        if (res.result_int() == 200 && !res.body().empty()) ++t.answered;
        else ++t.failed;
      }
    } catch (const std::exception&) {
      ++t.failed;
    }
  }
}

// Sends a request's header one byte every 400 ms, never reaching its end
// before the deadline: each such connection stays open on the server.
void slowClient(std::uint16_t port, SteadyClock::time_point until, std::atomic<int>& held) {
  try {
    asio::io_context ioc;
    tcp::socket socket(ioc);
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    const std::string header = "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(200, 's');
    bool counted = false;
    for (std::size_t i = 0; i < header.size() && SteadyClock::now() < until; ++i) {
      asio::write(socket, asio::buffer(&header[i], 1));
      if (!counted) {
        ++held;
        counted = true;
      }
      std::this_thread::sleep_for(400ms);
    }
  } catch (const std::exception&) {
  }
}

// A fresh connection, one request: answered at all?
bool freshProbe(std::uint16_t port) {
  try {
    asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.expires_after(15s);
    stream.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    http::request<http::empty_body> req{http::verb::get, "/api/v1/health", 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    req.keep_alive(false);
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    return res.result_int() == 200;
  } catch (const std::exception&) {
    return false;
  }
}

TEST(ServiceLoad, KeepsAnsweringTwoHundredClientsBesideSlowOnes) {
  const lv::ScratchDir root("lv_load_test");
  lv::service::LocalSource source(root);
  lv::service::ServiceConfig config;
  config.dataDir = root;
  config.port = 0;
  config.authToken = kToken;
  lv::service::LocalService service(config, source);
  // A reply of the size a table route sends.
  std::string table;
  for (int i = 0; i < 1300; ++i) table += "2024-01-02,3050.12,3040.55,3030.01,0.0113,100000,区间\n";
  ASSERT_TRUE(service.router().add("GET", "/api/v1/test/table", [&table](const lv::service::Request&) {
    return lv::service::textReply(200, table);
  }));
  ASSERT_TRUE(service.start());
  const std::uint16_t port = service.port();

  const auto until = SteadyClock::now() + kRun;
  Tally tally;
  std::atomic<int> held{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kSlowClients; ++i) threads.emplace_back(slowClient, port, until, std::ref(held));
  for (int i = 0; i < kBusyClients; ++i) threads.emplace_back(busyClient, port, until, std::ref(tally), i);

  int probes = 0;
  int probesAnswered = 0;
  while (SteadyClock::now() < until) {
    std::this_thread::sleep_for(1s);
    ++probes;
    probesAnswered += freshProbe(port);
  }
  for (auto& t : threads) t.join();

  std::printf("load: %ld requests answered, %ld failed, %d of %d fresh probes answered, %d slow connections held\n",
              tally.answered.load(), tally.failed.load(), probesAnswered, probes, held.load());
  EXPECT_EQ(tally.failed.load(), 0);
  EXPECT_GT(tally.answered.load(), kBusyClients);
  EXPECT_EQ(probesAnswered, probes);
  EXPECT_EQ(held.load(), kSlowClients);
  EXPECT_TRUE(freshProbe(port));
  service.stop();
}

}  // namespace
