/*
 * Answers paged margin report queries from records held per date, over a small HTTP server of its
 * own. An accept thread runs serve, which gives each connection a thread running handle; that logs
 * the query, applies the faults set for its date, and calls answer for the normal body. answer can
 * also be called directly, without the socket part. Records, faults, the query log, the connection
 * list and the stop flag are shared under mu_, which is released before a fault function, a delay
 * or answer runs.
 */
#include "fakes/fake_margin.h"

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/url.hpp>
#include <regex>

#include "common/strings.h"

namespace lv::fakes {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct FakeMargin::Net {
  // Declared before the acceptor, which is built on it and has to be destroyed first.
  asio::io_context io;
  tcp::acceptor acceptor{io};
};

namespace {


int intParam(const FakeMarginQuery& q, const char* key, int fallback) {
  // A missing value and one that does not parse are treated alike, so pageSize=abc gives the
  // fallback.
  auto it = q.params.find(key);
  if (it == q.params.end()) return fallback;
  auto v = parseInt(it->second);
  return v ? static_cast<int>(*v) : fallback;
}

// What the real service sends when it has nothing for a query.
std::string emptyReply() {
  return R"({"version":null,"result":null,"success":false,"message":"返回数据为空","code":9201})";
}

json recordJson(const FakeMarginRecord& r, const std::string& isoDate) {
  json out = json::object();
  out["DATE"] = isoDate + " 00:00:00";
  if (!r.scode.empty()) out["SCODE"] = r.scode;
  out["RZYE"] = r.rzye;
  out["RZMRE"] = r.rzmre;
  out["RZCHE"] = r.rzche;
  out["RQYE"] = 0;
  return out;
}

}  // namespace

// ---- queries ----

std::string FakeMarginQuery::header(const std::string& name) const {
  // Names match in any letter case and the first match wins. An absent header and an empty one
  // both give an empty string; hasHeader tells them apart.
  for (const auto& [k, v] : headers)
    if (toLower(k) == toLower(name)) return v;
  return {};
}

bool FakeMarginQuery::hasHeader(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return toLower(h.first) == toLower(name); });
}

std::string FakeMarginQuery::date() const {
  auto it = params.find("filter");
  if (it == params.end()) return {};
  // The whole filter must have this form: (DATE='2024-03-05') gives 20240305, while an added
  // condition or other spacing gives an empty string. The digits are not checked against the
  // calendar.
  static const std::regex pattern(R"(^\(DATE='(\d{4})-(\d{2})-(\d{2})'\)$)");
  std::smatch m;
  if (!std::regex_match(it->second, m, pattern)) return {};
  return m[1].str() + m[2].str() + m[3].str();
}

int FakeMarginQuery::pageNumber() const { return intParam(*this, "pageNumber", 1); }
int FakeMarginQuery::pageSize() const { return intParam(*this, "pageSize", 50); }

// ---- the server ----

FakeMargin::FakeMargin() : net_(std::make_unique<Net>()) {
  const tcp::endpoint where(asio::ip::make_address("127.0.0.1"), 0);
  net_->acceptor.open(where.protocol());
  net_->acceptor.set_option(asio::socket_base::reuse_address(true));
  net_->acceptor.bind(where);
  net_->acceptor.listen();
  // Port 0 let the system choose, so the real number is known only after bind. The accept thread
  // starts last because serve uses the acceptor at once; clients connecting before that wait in
  // the listen queue.
  port_ = net_->acceptor.local_endpoint().port();
  acceptThread_ = std::thread([this] { serve(); });
}

FakeMargin::~FakeMargin() { stop(); }

std::string FakeMargin::baseUrl() const { return strprintf("http://127.0.0.1:%u", static_cast<unsigned>(port_)); }
std::string FakeMargin::url() const { return baseUrl() + std::string(kMarginReportPath); }

void FakeMargin::stop() {
  {
    std::lock_guard lock(mu_);
    // A second call, such as the destructor's after an explicit stop, has nothing left to do.
    if (stopping_) return;
    stopping_ = true;
  }
  stopCv_.notify_all();
  // A blocking accept is woken by a connection of our own.
  {
    boost::system::error_code ec;
    tcp::socket wake(net_->io);
    wake.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
  }
  // serve has to be finished before connections_ is taken, or it could still add a thread that
  // nobody joins.
  if (acceptThread_.joinable()) acceptThread_.join();
  std::vector<Connection> connections;
  {
    std::lock_guard lock(mu_);
    // Taken out under the lock but joined without it, because a running handle needs mu_ to count
    // itself out and would otherwise never end.
    connections.swap(connections_);
  }
  for (auto& c : connections) c.thread.join();
  boost::system::error_code ec;
  net_->acceptor.close(ec);
}

void FakeMargin::serve() {
  for (;;) {
    auto socket = std::make_shared<tcp::socket>(net_->io);
    boost::system::error_code ec;
    net_->acceptor.accept(*socket, ec);
    std::lock_guard lock(mu_);
    // Checked before the error code, so the connection made by stop() ends the loop whether or not
    // accept succeeded.
    if (stopping_) return;
    if (ec) continue;
    // Threads of answered connections are joined as new ones come, so a long
    // test does not pile up hundreds of them.
    for (auto it = connections_.begin(); it != connections_.end();) {
      // done is set after handle has returned, so this thread no longer needs mu_ and joining it
      // while holding the lock cannot deadlock.
      if (it->done->load()) {
        it->thread.join();
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    connections_.push_back(Connection{std::thread([this, socket, done] {
                                        handle(socket);
                                        done->store(true);
                                      }),
                                      done});
  }
}

// Returns true when stop() ended the wait and false when the full delay passed.
bool FakeMargin::waitStopping(std::chrono::milliseconds delay) {
  std::unique_lock lock(mu_);
  return stopCv_.wait_for(lock, delay, [this] { return stopping_; });
}

void FakeMargin::handle(std::shared_ptr<void> connection) {
  auto& socket = *static_cast<tcp::socket*>(connection.get());
  boost::system::error_code ec;
  beast::flat_buffer buffer;
  http::request<http::string_body> req;
  http::read(socket, buffer, req, ec);
  // A connection that closes before sending a complete request is neither logged nor counted.
  if (ec) return;

  FakeMarginQuery q;
  q.target = std::string(req.target());
  for (const auto& f : req) q.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  if (auto parsed = boost::urls::parse_origin_form(q.target)) {
    q.path = std::string(parsed->path());
    for (auto p : parsed->params(boost::urls::encoding_opts(true, false, false))) q.params[p.key] = p.value;
  }

  std::function<std::optional<FakeMarginReply>(const FakeMarginQuery&)> fault;
  FakeMarginReply reply;
  {
    std::lock_guard lock(mu_);
    queries_.push_back(q);
    maxInFlight_ = std::max(maxInFlight_, ++inFlight_);
    fault = fault_;
    const std::string date = q.date();
    if (auto it = failDates_.find(date); it != failDates_.end()) {
      reply.status = it->second;
      reply.body = "service unavailable";
    }
    // Independent of the failure above: a date with both gets its error status after the delay.
    if (auto it = slowDates_.find(date); it != slowDates_.end()) reply.delay = it->second;
  }
  // The fault runs without the lock so that it may look at the fake itself.
  std::optional<FakeMarginReply> decided = fault ? fault(q) : std::nullopt;
  // Replaces the whole reply, including any status or delay set for the date.
  if (decided) reply = *decided;
  // A fault that sets only a delay still gets the normal data, since an empty body with status 200
  // is filled in here. To send something else, it must set a body or another status.
  if (reply.status == 200 && reply.body.empty()) reply.body = answer(q);
  bool stopped = reply.delay.count() > 0 && waitStopping(reply.delay);
  {
    // Counted out before the reply goes: the client cannot send its next
    // query before it has this answer.
    std::lock_guard lock(mu_);
    --inFlight_;
  }
  // No response is written; the connection closes when the thread lets go of the socket.
  if (stopped) return;

  http::response<http::string_body> res{static_cast<http::status>(reply.status), req.version()};
  res.set(http::field::content_type, "application/json; charset=utf-8");
  res.keep_alive(false);
  res.body() = std::move(reply.body);
  // Sets the content length from the body, so it has to come after the body is in place.
  res.prepare_payload();
  http::write(socket, res, ec);
  socket.shutdown(tcp::socket::shutdown_both, ec);
}

std::string FakeMargin::answer(const FakeMarginQuery& q) const {
  if (q.path != kMarginReportPath || q.params.count("reportName") == 0 ||
      q.params.at("reportName") != "RPTA_WEB_RZRQ_GGMX")
    return R"({"version":null,"result":null,"success":false,"message":"报表不存在","code":9501})";
  const std::string date = q.date();
  // Takes mu_ itself, so callers must not hold it.
  std::lock_guard lock(mu_);
  auto it = days_.find(date);
  // A date with an empty list answers just like one that was never set.
  if (it == days_.end() || it->second.empty()) return emptyReply();
  const auto& records = it->second;
  // At least 1, which also keeps the page count below from dividing by zero. With 120 records and
  // size 50, page 3 covers 100 to 119, pages is 169 / 50 = 3, and page 4 starts at 150 and gets
  // the empty reply. The wide type keeps the product of two int values from overflowing.
  const long long size = std::max(1, q.pageSize());
  const long long page = std::max(1, q.pageNumber());
  const long long n = static_cast<long long>(records.size());
  const long long first = (page - 1) * size;
  if (first >= n) return emptyReply();
  const long long last = std::min(n, first + size);
  const std::string iso = date.substr(0, 4) + "-" + date.substr(4, 2) + "-" + date.substr(6, 2);
  json data = json::array();
  for (long long i = first; i < last; ++i) {
    json r = recordJson(records[static_cast<std::size_t>(i)], iso);
    // The first record of each page requested for such a date carries text with a comma where a
    // number belongs.
    if (i == first && malformed_.count(date)) r["RZYE"] = "12,345.6";
    data.push_back(std::move(r));
  }
  json result = json::object();
  result["pages"] = (n + size - 1) / size;
  result["data"] = std::move(data);
  result["count"] = n;
  json out = json::object();
  out["version"] = "fake";
  out["result"] = std::move(result);
  out["success"] = true;
  out["message"] = "ok";
  out["code"] = 0;
  return out.dump();
}

// ---- knobs ----

void FakeMargin::setDay(const std::string& date8, std::vector<FakeMarginRecord> records) {
  std::lock_guard lock(mu_);
  days_[date8] = std::move(records);
}

void FakeMargin::clearDay(const std::string& date8) {
  std::lock_guard lock(mu_);
  days_.erase(date8);
}

void FakeMargin::failDate(const std::string& date8, int status) {
  std::lock_guard lock(mu_);
  // Stays in force for every query of that date until clearFaults; setting it again replaces the
  // status.
  failDates_[date8] = status;
}

void FakeMargin::slowDate(const std::string& date8, std::chrono::milliseconds delay) {
  std::lock_guard lock(mu_);
  slowDates_[date8] = delay;
}

void FakeMargin::malformDate(const std::string& date8) {
  std::lock_guard lock(mu_);
  malformed_.insert(date8);
}

void FakeMargin::clearFaults() {
  std::lock_guard lock(mu_);
  // Only faults go; the records in days_ and the query log stay. A reply already being delayed
  // keeps its delay.
  failDates_.clear();
  slowDates_.clear();
  malformed_.clear();
  fault_ = nullptr;
}

void FakeMargin::setFault(std::function<std::optional<FakeMarginReply>(const FakeMarginQuery&)> fault) {
  std::lock_guard lock(mu_);
  fault_ = std::move(fault);
}

std::vector<FakeMarginQuery> FakeMargin::queries() const {
  std::lock_guard lock(mu_);
  return queries_;
}

void FakeMargin::clearQueries() {
  std::lock_guard lock(mu_);
  queries_.clear();
  // Restarts the peak only. inFlight_ must keep its value for queries still being answered.
  maxInFlight_ = 0;
}

int FakeMargin::maxInFlight() const {
  std::lock_guard lock(mu_);
  return maxInFlight_;
}

}  // namespace lv::fakes
