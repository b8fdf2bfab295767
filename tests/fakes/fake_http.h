// The frame of the loopback fakes of the market-data services: the
// program's own HTTP server on a free loopback port, a request log, a count
// of requests answered at once, an override for any answer, and delays that
// stop() cuts short. Each fake supplies its normal answer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/service/http_server.h"

namespace lv::fakes {

// One request as it arrived: target and headers as sent, path and query
// decoded ('+' as a blank).
using FakeHttpRequest = service::Request;

struct FakeHttpReply {
  int status = 200;
  std::string contentType = "application/json; charset=utf-8";
  std::string body;
  std::chrono::milliseconds delay{0};
};

using FakeHttpAnswer = std::function<FakeHttpReply(const FakeHttpRequest&)>;
// Decides the answer of a request instead of the fake; nullopt leaves it to
// the fake.
using FakeHttpFault = std::function<std::optional<FakeHttpReply>(const FakeHttpRequest&)>;

// What a failing service answers: the status and a short text.
FakeHttpReply failureReply(int status);
// YYYYMMDD of a YYYY-MM-DD query value, else "".
std::string compactDate(const std::string& dash);

class FakeHttpService {
 public:
  // Listens (on a free port unless one is given) before returning; throws
  // when it cannot. `answer` runs on the connection's thread, without any
  // lock of the frame held.
  explicit FakeHttpService(FakeHttpAnswer answer, std::uint16_t port = 0);
  ~FakeHttpService();
  FakeHttpService(const FakeHttpService&) = delete;
  FakeHttpService& operator=(const FakeHttpService&) = delete;

  std::string baseUrl() const;  // "http://127.0.0.1:<port>"
  void stop();

  void setFault(FakeHttpFault fault);  // an empty function takes it back
  std::vector<FakeHttpRequest> requests() const;
  void clearRequests();  // also resets maxInFlight
  // The most requests that were being answered at one time.
  int maxInFlight() const;

 private:
  service::Reply handle(service::Request& request);

  FakeHttpAnswer answer_;
  service::HttpServer server_;
  std::uint16_t port_ = 0;

  mutable std::mutex mu_;
  std::condition_variable stopCv_;
  bool stopping_ = false;
  FakeHttpFault fault_;
  std::vector<FakeHttpRequest> requests_;
  int inFlight_ = 0;
  int maxInFlight_ = 0;
};

}  // namespace lv::fakes
