/*
 * Runs an HTTP server whose requests pass through handle: it decodes the target, logs the request,
 * lets the fault or else the fake's answer_ decide, and waits out any delay. Connection threads
 * share the log, counters, fault and stop flag under mu_, while the fault and answer_ run without
 * it.
 */
#include "fakes/fake_http.h"

#include <algorithm>
#include <boost/url.hpp>
#include <stdexcept>

#include "common/strings.h"

namespace lv::fakes {

namespace {

service::HttpServerOptions serverOptions() {
  service::HttpServerOptions o;
  o.name = "假行情服务";
  return o;
}

}  // namespace

FakeHttpReply failureReply(int status) {
  FakeHttpReply r;
  r.status = status;
  r.contentType = "text/plain";
  r.body = "service unavailable";
  return r;
}

std::string compactDate(const std::string& dash) {
  // Checks only length and dashes, not digits: 2024-03-05 becomes 20240305.
  if (dash.size() != 10 || dash[4] != '-' || dash[7] != '-') return {};
  return dash.substr(0, 4) + dash.substr(5, 2) + dash.substr(8, 2);
}

FakeHttpService::FakeHttpService(FakeHttpAnswer answer, std::uint16_t port)
    : answer_(std::move(answer)), server_(serverOptions()) {
  if (auto st = server_.listen(port); !st) throw std::runtime_error(st.error().message);
  port_ = server_.port();
  auto started = server_.start([this](service::Request& request, bool& keepAlive) {
    // One request per connection, as the services' clients make them.
    keepAlive = false;
    return handle(request);
  });
  if (!started) throw std::runtime_error(started.error().message);
}

FakeHttpService::~FakeHttpService() { stop(); }

std::string FakeHttpService::baseUrl() const { return strprintf("http://127.0.0.1:%u", static_cast<unsigned>(port_)); }

void FakeHttpService::stop() {
  {
    // The flag is set under the lock so that a handler about to wait cannot miss the wake-up.
    // Delayed handlers are woken before the server is stopped, so they need not sleep out their
    // delay.
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  stopCv_.notify_all();
  server_.stop();
}

service::Reply FakeHttpService::handle(service::Request& request) {
  if (auto parsed = boost::urls::parse_origin_form(request.target)) {
    request.path = std::string(parsed->path());
    for (auto p : parsed->params(boost::urls::encoding_opts(true))) request.query.emplace_back(p.key, p.value);
  }
  FakeHttpFault fault;
  {
    std::lock_guard lock(mu_);
    requests_.push_back(request);
    maxInFlight_ = std::max(maxInFlight_, ++inFlight_);
    // Copied so that the fault can run unlocked and may itself call requests() or setFault.
    fault = fault_;
  }
  std::optional<FakeHttpReply> decided = fault ? fault(request) : std::nullopt;
  FakeHttpReply reply = decided ? std::move(*decided) : answer_(request);
  bool stopped = false;
  {
    std::unique_lock lock(mu_);
    // The wait releases mu_, so other requests go on meanwhile; this one still counts as in
    // flight. If stop() cuts it short, the client gets a 503 without a body.
    if (reply.delay.count() > 0) stopped = stopCv_.wait_for(lock, reply.delay, [this] { return stopping_; });
    // Counted out before the reply goes: the client cannot send its next
    // request before it has this answer.
    --inFlight_;
  }
  service::Reply out;
  out.status = stopped ? 503 : reply.status;
  out.setHeader("Content-Type", reply.contentType);
  if (!stopped) out.body = std::move(reply.body);
  return out;
}

void FakeHttpService::setFault(FakeHttpFault fault) {
  std::lock_guard lock(mu_);
  fault_ = std::move(fault);
}

std::vector<FakeHttpRequest> FakeHttpService::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void FakeHttpService::clearRequests() {
  std::lock_guard lock(mu_);
  requests_.clear();
  // inFlight_ is left alone because requests still running will count themselves out.
  maxInFlight_ = 0;
}

int FakeHttpService::maxInFlight() const {
  std::lock_guard lock(mu_);
  return maxInFlight_;
}

}  // namespace lv::fakes
