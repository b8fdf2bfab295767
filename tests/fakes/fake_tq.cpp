/*
 * Serves a JSON request interface over loopback HTTP, with one thread taking one connection and
 * one request at a time. serve() reads and parses a request, handle() logs it, applies the test's
 * fault and any delay, and answer() picks the builder for the method. Bars, stocks, faults and the
 * log are shared with the test's thread under mu_, which is not held while a fault runs.
 * loadMarket() fills the same data from day files and a stock list through the public setters.
 * stop() sets the flag, wakes the thread and joins it before closing the port.
 */
#include "fakes/fake_tq.h"

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cmath>
#include <utility>

#include "app/importer/day_format.h"
#include "common/csv.h"
#include "common/file.h"
#include "common/number.h"
#include "common/strings.h"
#include "common/text.h"

namespace lv::fakes {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct FakeTq::Net {
  // Declared before the acceptor, which is built on it and must be destroyed first.
  asio::io_context io;
  tcp::acceptor acceptor{io};
};

namespace {

// A missing member, or an object that is not one, reads as null, so lookups can be chained on a
// malformed request without throwing. The result is a reference into the object or to the static
// null, so the object must outlive it.
const json& field(const json& object, const char* name) {
  static const json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(name);
  return it == object.end() ? kNull : *it;
}

std::string textOr(const json& v, std::string fallback) { return v.is_string() ? v.get<std::string>() : fallback; }

long long intOr(const json& v, long long fallback) {
  if (v.is_number_integer()) return v.get<long long>();
  // Fractions are cut toward zero, 2.9 giving 2; a number sent as text gets the fallback.
  if (v.is_number()) return static_cast<long long>(v.get<double>());
  return fallback;
}

json resultOnly(json result) {
  json r = json::object();
  r["result"] = std::move(result);
  return r;
}

// The fake's own market rules, kept apart from the client's so a test can
// catch the client asking under the wrong market.
bool isEtf(const std::string& mkt, const std::string& code) {
  return (mkt == "sh" && code.starts_with("5")) || (mkt == "sz" && code.starts_with("1"));
}
// The market matters as much as the code: 000001 is an index under sh but a stock under sz.
bool isIndex(const std::string& mkt, const std::string& code) {
  return (mkt == "sh" && (code.starts_with("000") || code == "999999")) || (mkt == "sz" && code.starts_with("399")) ||
         (mkt == "bj" && code.starts_with("899"));
}
std::string stockMarket(const std::string& code) {
  if (code.starts_with("6")) return "SH";
  if (code.starts_with("4") || code.starts_with("8") || code.starts_with("92")) return "BJ";
  return "SZ";
}

// 48 bars of a trading day, 09:35 to 11:30 and 13:05 to 15:00, walking from
// the day's open to its close inside its range.
std::vector<FakeBar> fiveMinOf(const FakeBar& day) {
  std::vector<std::string> times;
  // Minutes since midnight: 575 to 690 and 785 to 900 in steps of 5 give 24 bars each, and 575
  // prints as "093500".
  for (int m = 9 * 60 + 35; m <= 11 * 60 + 30; m += 5) times.push_back(strprintf("%02d%02d00", m / 60, m % 60));
  for (int m = 13 * 60 + 5; m <= 15 * 60; m += 5) times.push_back(strprintf("%02d%02d00", m / 60, m % 60));
  const double n = static_cast<double>(times.size());
  std::vector<FakeBar> out;
  double prev = day.open;
  for (std::size_t k = 0; k < times.size(); ++k) {
    FakeBar b;
    b.date = day.date;
    b.time = times[k];
    b.open = prev;
    // Equal steps along a straight line: from 10.00 to 14.80 the first bar closes at 10.10, and
    // the last, where k + 1 equals n, reaches the day's close to two decimals.
    b.close = roundTo(day.open + (day.close - day.open) * static_cast<double>(k + 1) / n, 2);
    b.high = std::min(day.high, std::max(b.open, b.close));
    b.low = std::max(day.low, std::min(b.open, b.close));
    // Rounding per bar means the sum can miss the day's volume: 100 gives 48 bars of 2, or 96.
    b.volume = std::round(day.volume / n);
    b.amount = roundTo(day.amount / n, 4);
    out.push_back(b);
    prev = b.close;
  }
  return out;
}

// One array per field instead of one object per bar; the same index in all eight arrays is the
// same bar.
json columnsOf(const std::vector<FakeBar>& bars) {
  json date = json::array(), time = json::array(), open = json::array(), high = json::array(), low = json::array(),
       close = json::array(), volume = json::array(), amount = json::array();
  for (const auto& b : bars) {
    date.push_back(b.date);
    time.push_back(b.time);
    open.push_back(b.open);
    high.push_back(b.high);
    low.push_back(b.low);
    close.push_back(b.close);
    volume.push_back(b.volume);
    amount.push_back(b.amount);
  }
  json out = json::object();
  out["Date"] = std::move(date);
  out["Time"] = std::move(time);
  out["Open"] = std::move(open);
  out["High"] = std::move(high);
  out["Low"] = std::move(low);
  out["Close"] = std::move(close);
  out["Volume"] = std::move(volume);
  out["Amount"] = std::move(amount);
  return out;
}

}  // namespace

// ---- requests and replies ----

int FakeTqRequest::id() const { return static_cast<int>(intOr(field(parsed, "id"), -1)); }
std::string FakeTqRequest::method() const { return textOr(field(parsed, "method"), ""); }
const json& FakeTqRequest::params() const { return field(parsed, "params"); }

FakeTqReply FakeTqReply::errorId(json id) {
  FakeTqReply r;
  // The edit runs on the finished normal reply, so the echoed id survives, while the whole result,
  // with its Value and paging, is replaced.
  r.edit = [id = std::move(id)](json& reply) {
    json result = json::object();
    result["ErrorId"] = id;
    reply["result"] = std::move(result);
  };
  return r;
}

FakeTqReply FakeTqReply::stuckCursor() {
  FakeTqReply r;
  r.edit = [](json& reply) {
    json& result = reply["result"];
    result["has_more"] = true;
    // The normal reply points to the page asked for plus one, so taking one off names the same
    // page again: page 0 answers 0 with has_more set.
    result["next_stock_page_index"] = intOr(result["next_stock_page_index"], 1) - 1;
  };
  return r;
}

FakeTqReply FakeTqReply::endlessPages() {
  FakeTqReply r;
  // The page index still advances here, and pages past the last code come with an empty Value.
  r.edit = [](json& reply) { reply["result"]["has_more"] = true; };
  return r;
}

FakeTqReply FakeTqReply::notJson() { return raw("<html>502 Bad Gateway</html>"); }
FakeTqReply FakeTqReply::noResult() { return raw(R"({"id":1,"error":"no result here"})"); }

FakeTqReply FakeTqReply::raw(std::string body) {
  FakeTqReply r;
  r.kind = Kind::Raw;
  r.body = std::move(body);
  return r;
}

FakeTqReply FakeTqReply::drop() {
  FakeTqReply r;
  r.kind = Kind::Drop;
  return r;
}

FakeTqReply FakeTqReply::delayed(std::chrono::milliseconds delay) {
  FakeTqReply r;
  r.delay = delay;
  return r;
}

// ---- the server ----

FakeTq::FakeTq(unsigned short port) : net_(std::make_unique<Net>()) {
  const tcp::endpoint where(asio::ip::make_address("127.0.0.1"), port);
  net_->acceptor.open(where.protocol());
  // Has to be set before bind, so that a chosen port can be taken again soon after an earlier
  // server left it.
  net_->acceptor.set_option(asio::socket_base::reuse_address(true));
  net_->acceptor.bind(where);
  net_->acceptor.listen();
  // With port 0 the system picks a free one, so the real number is read back for url() and stop().
  port_ = net_->acceptor.local_endpoint().port();
  // Started last, once the socket listens and port_ is set; clients can connect as soon as the
  // constructor returns.
  thread_ = std::thread([this] { serve(); });
}

FakeTq::~FakeTq() { stop(); }

std::string FakeTq::url() const { return strprintf("http://127.0.0.1:%u/", static_cast<unsigned>(port_)); }

void FakeTq::stop() {
  {
    std::lock_guard lock(mu_);
    // Only the first call does the work, so the destructor may follow an explicit stop().
    if (stopping_) return;
    stopping_ = true;
  }
  stopCv_.notify_all();
  // A blocking accept cannot be cancelled from another thread; a connection
  // of our own wakes it, and it then sees the flag.
  {
    boost::system::error_code ec;
    tcp::socket wake(net_->io);
    // The error is ignored because the port may already be closed after closeAfterBarRequests().
    wake.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
  }
  // The thread uses the acceptor, so it must have ended before the close below.
  if (thread_.joinable()) thread_.join();
  boost::system::error_code ec;
  net_->acceptor.close(ec);
}

// Connections are served in turn, so a delayed reply also holds up the requests behind it.
void FakeTq::serve() {
  for (;;) {
    tcp::socket socket(net_->io);
    boost::system::error_code ec;
    net_->acceptor.accept(socket, ec);
    {
      std::lock_guard lock(mu_);
      // Checked before the accept error, so the wake-up connection from stop() ends the loop and
      // is never read as a request.
      if (stopping_) return;
    }
    if (ec) continue;

    beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    // Raises Beast's default limit of 1 MB for a request body, which a long code list could pass.
    parser.body_limit(64 * 1024 * 1024);
    http::read(socket, buffer, parser, ec);
    if (ec) continue;
    const auto& req = parser.get();

    FakeTqRequest recorded;
    recorded.httpMethod = std::string(req.method_string());
    recorded.target = std::string(req.target());
    recorded.contentType = std::string(req[http::field::content_type]);
    recorded.body = req.body();
    auto parsed = parseJson(recorded.body);
    // A body that is not JSON is still logged and answered; parsed then keeps its initial value.
    if (parsed) recorded.parsed = std::move(*parsed);

    bool drop = false;
    bool close = false;
    std::string body = handle(recorded, drop, close);
    // The port closes before this reply goes out: the request the client
    // sends once it has the reply must find nobody listening, not a place in
    // the backlog that the close would then reset.
    if (close) net_->acceptor.close(ec);
    if (drop) {
      // Nothing has been written, so the client sees the connection end without a response.
      socket.close(ec);
      if (close) return;
      continue;
    }
    http::response<http::string_body> res{http::status::ok, req.version()};
    res.set(http::field::content_type, "application/json; charset=utf-8");
    // The loop reads a single request per connection, so the client must not try to reuse it.
    res.keep_alive(false);
    res.body() = std::move(body);
    res.prepare_payload();
    http::write(socket, res, ec);
    socket.shutdown(tcp::socket::shutdown_both, ec);
    if (close) return;
  }
}

std::string FakeTq::handle(const FakeTqRequest& request, bool& drop, bool& close) {
  std::function<FakeTqReply(const FakeTqRequest&)> fault;
  {
    std::lock_guard lock(mu_);
    // Logged before the fault runs, so the fault finds its own request in requests().
    requests_.push_back(request);
    fault = fault_;
    // A missing count reads as 0 here and does not match; only an explicit -1 counts as a bar
    // request.
    const bool bars = request.method() == "get_market_data" && intOr(field(request.params(), "count"), 0) == -1;
    // With a limit of 2, the first request leaves 1 and the second reaches 0 and closes the port.
    // At 0 the countdown is off.
    if (bars && barRequestsLeft_ > 0) close = --barRequestsLeft_ == 0;
  }
  // The fault runs without the lock so that it may look at the fake itself.
  FakeTqReply reply = fault ? fault(request) : FakeTqReply{};
  if (reply.delay.count() > 0) {
    std::unique_lock lock(mu_);
    // A wait on the condition instead of a sleep, so stop() can cut a long delay short.
    stopCv_.wait_for(lock, reply.delay, [this] { return stopping_; });
  }
  switch (reply.kind) {
    case FakeTqReply::Kind::Drop:
      drop = true;
      return {};
    case FakeTqReply::Kind::Raw:
      return reply.body;
    case FakeTqReply::Kind::Normal:
      break;
  }
  json out = answer(request.parsed);
  if (reply.edit) reply.edit(out);
  return out.dump();
}

json FakeTq::answer(const json& request) const {
  const std::string method = textOr(field(request, "method"), "");
  const json& params = field(request, "params");
  json out;
  if (method == "get_market_data") {
    out = marketData(params);
  } else if (method == "get_stock_list") {
    out = stockList();
  } else if (method == "get_stock_info") {
    out = stockInfo(params);
  } else {
    json result = json::object();
    result["ErrorId"] = "-1";
    out = resultOnly(std::move(result));
  }
  // The id goes back exactly as sent, whatever its type, and is left out when the request had
  // none.
  if (request.is_object() && request.contains("id")) out["id"] = request["id"];
  return out;
}

json FakeTq::marketData(const json& params) const {
  std::vector<std::string> codes;
  for (const auto& c : field(params, "stock_list")) {
    if (c.is_string()) codes.push_back(c.get<std::string>());
  }
  const std::string period = textOr(field(params, "period"), "1d");
  const std::string start = textOr(field(params, "start_time"), "");
  const long long count = intOr(field(params, "count"), -1);
  const long long page = std::max(0LL, intOr(field(params, "stock_page_index"), 0));

  std::lock_guard lock(mu_);
  // A page size set by the test overrides the one the client asks for.
  long long size = pageSize_ > 0 ? pageSize_ : intOr(field(params, "stock_page_size"), 0);
  // With no size from either side all codes fit one page; the minimum of 1 keeps the size positive
  // for an empty list.
  if (size <= 0) size = static_cast<long long>(std::max<std::size_t>(codes.size(), 1));
  const auto n = static_cast<long long>(codes.size());
  // Five codes in pages of 2: page 2 covers index 4 only and has no more, and page 3 is empty
  // because both ends are held at 5.
  const long long first = std::min(n, page * size);
  const long long last = std::min(n, first + size);

  const auto& series = period == "5m" ? fiveMin_ : daily_;
  json value = json::object();
  for (long long i = first; i < last; ++i) {
    auto it = series.find(codes[static_cast<std::size_t>(i)]);
    // An unknown code still takes up its place on the page but is absent from Value, as is one
    // with no bars left after the filters.
    if (it == series.end()) continue;
    std::vector<FakeBar> bars;
    for (const auto& b : it->second) {
      if (start.empty() || b.date >= start) bars.push_back(b);
    }
    if (count > 0 && static_cast<long long>(bars.size()) > count) {
      // Keeps the last count bars, so the series must be stored oldest first: a count of 2 on five
      // bars erases the first three. Zero and -1 keep them all.
      bars.erase(bars.begin(), bars.end() - count);
    }
    if (bars.empty()) continue;
    value[codes[static_cast<std::size_t>(i)]] = columnsOf(bars);
  }
  json result = json::object();
  result["ErrorId"] = "0";
  result["Value"] = std::move(value);
  result["has_more"] = last < n;
  result["next_stock_page_index"] = page + 1;
  return resultOnly(std::move(result));
}

json FakeTq::stockList() const {
  std::lock_guard lock(mu_);
  json value = json::array();
  for (const auto& s : stocks_) {
    json entry = json::object();
    entry["Code"] = s.tqCode;
    entry["Name"] = s.name;
    value.push_back(std::move(entry));
  }
  json result = json::object();
  result["ErrorId"] = "0";
  result["Value"] = std::move(value);
  return resultOnly(std::move(result));
}

json FakeTq::stockInfo(const json& params) const {
  const std::string code = textOr(field(params, "stock_code"), "");
  std::lock_guard lock(mu_);
  json result = json::object();
  // The market suffix is part of the match, so the right code under the wrong market gets ErrorId
  // "-1".
  auto it = std::find_if(stocks_.begin(), stocks_.end(), [&](const FakeStock& s) { return s.tqCode == code; });
  if (it == stocks_.end()) {
    result["ErrorId"] = "-1";
    return resultOnly(std::move(result));
  }
  json members = json::object();
  members["rs_hyname"] = it->industry;
  members["J_start"] = it->listDate;
  members["J_zgb"] = it->totalShares;
  members["ActiveCapital"] = it->floatShares;
  members["IsSTGP"] = it->st ? "1" : "0";
  result["ErrorId"] = "0";
  if (stockInfoInValue_) {
    result["Value"] = std::move(members);
  } else {
    // Puts the members beside ErrorId instead of under Value, the other shape a client may have to
    // read.
    result.update(members);
  }
  return resultOnly(std::move(result));
}

// ---- data ----

void FakeTq::setDaily(const std::string& tqCode, std::vector<FakeBar> bars) {
  std::lock_guard lock(mu_);
  daily_[tqCode] = std::move(bars);
}

void FakeTq::setFiveMin(const std::string& tqCode, std::vector<FakeBar> bars) {
  std::lock_guard lock(mu_);
  fiveMin_[tqCode] = std::move(bars);
}

void FakeTq::addStock(FakeStock stock) {
  std::lock_guard lock(mu_);
  stocks_.push_back(std::move(stock));
}

void FakeTq::setPageSize(int codes) {
  std::lock_guard lock(mu_);
  pageSize_ = codes;
}

void FakeTq::setStockInfoInValue(bool inValue) {
  std::lock_guard lock(mu_);
  stockInfoInValue_ = inValue;
}

void FakeTq::setFault(std::function<FakeTqReply(const FakeTqRequest&)> fault) {
  std::lock_guard lock(mu_);
  fault_ = std::move(fault);
}

void FakeTq::closeAfterBarRequests(int barRequests) {
  std::lock_guard lock(mu_);
  // At least 1, since 0 stands for no limit in handle().
  barRequestsLeft_ = std::max(1, barRequests);
}

std::vector<FakeTqRequest> FakeTq::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<FakeTqRequest> FakeTq::requests(const std::string& method) const {
  std::vector<FakeTqRequest> out;
  // requests() takes the lock itself and returns a copy, so this method must not hold mu_ and may
  // move entries out.
  for (auto& r : requests()) {
    if (r.method() == method) out.push_back(std::move(r));
  }
  return out;
}

void FakeTq::clearRequests() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

// Data is stored piece by piece, so a failure midway leaves what was loaded before it. Loading
// twice replaces the bars but appends the stocks again.
Status FakeTq::loadMarket(const fs::path& dir, const FakeMarketOptions& options) {
  std::map<std::string, std::string> marketOf;  // six-digit code → SH/SZ/BJ of a day file
  for (const std::string mkt : {"sh", "sz", "bj"}) {
    const fs::path folder = dir / "vipdoc" / mkt / "lday";
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) continue;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      const std::string name = entry.path().filename().string();
      // Two letters of market, six of code and four of ".day", as in "sh600000.day"; other names
      // are skipped.
      if (!name.ends_with(".day") || name.size() != 2 + 6 + 4) continue;
      const std::string code = name.substr(2, 6);
      const std::string tqCode = code + "." + toUpper(mkt);
      LV_ASSIGN_OR_RETURN(std::string bytes, readFile(entry.path()));
      // A file that does not divide into whole records fails the load instead of losing its tail.
      if (bytes.size() % importer::kDayRecordSize != 0) return fail("damaged day file " + entry.path().string());
      const double scale = isEtf(mkt, code) ? importer::kDayEtfPriceScale : importer::kDayPriceScale;
      std::vector<FakeBar> bars;
      for (std::size_t i = 0; i < bytes.size() / importer::kDayRecordSize; ++i) {
        const importer::DayRecord r = importer::decodeDayRecordAt(bytes, i);
        FakeBar b;
        // Kept as text because marketData() compares it with start_time character by character.
        b.date = std::to_string(r.date);
        b.open = r.open / scale;
        b.high = r.high / scale;
        b.low = r.low / scale;
        b.close = r.close / scale;
        b.volume = r.volume;
        b.amount = static_cast<double>(r.amount) / 10000;
        bars.push_back(std::move(b));
      }
      if (isIndex(mkt, code)) {
        std::vector<FakeBar> five;
        // Caps the days at what the file holds and treats a negative option as 0: ten bars with 3
        // days take indexes 7 to 9. This must come before bars is moved into setDaily().
        const std::size_t days = std::min<std::size_t>(bars.size(), static_cast<std::size_t>(std::max(0, options.fiveMinDays)));
        for (std::size_t i = bars.size() - days; i < bars.size(); ++i) {
          auto day = fiveMinOf(bars[i]);
          five.insert(five.end(), day.begin(), day.end());
        }
        setFiveMin(tqCode, std::move(five));
      }
      setDaily(tqCode, std::move(bars));
      // Indexes and funds stay out because the key has no market: sh000016 is an index, and would
      // otherwise claim the stock code 000016.
      if (!isIndex(mkt, code) && !isEtf(mkt, code)) marketOf[code] = toUpper(mkt);
    }
  }

  const fs::path listPath = dir / "stocklist.csv";
  // Without a list the bars alone are a complete load.
  if (!fileExists(listPath)) return ok();
  LV_ASSIGN_OR_RETURN(std::string text, readFile(listPath));
  // Text that is already valid UTF-8 is kept as it is; anything else is converted from GBK.
  if (!isValidUtf8(text)) {
    LV_ASSIGN_OR_RETURN(text, gbkToUtf8(text));
  }
  LV_ASSIGN_OR_RETURN(CsvTable table, parseCsv(text, CsvReadOptions{.variableFieldCount = true}));
  if (table.empty()) return ok();
  std::map<std::string, std::size_t> column;
  for (std::size_t i = 0; i < table.front().size(); ++i) column[table.front()[i]] = i;
  for (const char* need : {"代码", "名称", "细分行业", "流通股(亿)", "总股本(亿)", "上市日期"}) {
    // Checked before any row is read, because looking up an unknown name in column would insert it
    // with index 0 and read the first field.
    if (!column.contains(need)) return fail(std::string("stock list without column ") + need);
  }
  for (std::size_t r = 1; r < table.size(); ++r) {
    const auto& rec = table[r];
    auto value = [&](const char* name) {
      const std::size_t i = column[name];
      // Rows may be shorter than the header, and their missing fields read as empty.
      return i < rec.size() ? rec[i] : std::string();
    };
    auto tenThousands = [&](const char* name) {
      auto v = parseFiniteDouble(value(name));
      // Turns units of 亿 into 万, so "1.5" becomes "15000.00"; a field that is no number becomes
      // "0.00".
      return formatFixed(v ? *v * 10000 : 0, 2);
    };
    FakeStock s;
    const std::string code = value("代码");
    auto known = marketOf.find(code);
    // The market of an actual day file comes first, and the code's prefix decides only when there
    // is none.
    s.tqCode = code + "." + (known != marketOf.end() ? known->second : stockMarket(code));
    s.name = value("名称");
    s.industry = value("细分行业");
    s.listDate = value("上市日期");
    s.floatShares = tenThousands("流通股(亿)");
    s.totalShares = tenThousands("总股本(亿)");
    s.st = contains(toUpper(s.name), "ST");
    addStock(std::move(s));
  }
  return ok();
}

}  // namespace lv::fakes
