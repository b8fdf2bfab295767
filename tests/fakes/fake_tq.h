// A stand-in for the terminal's local TQ interface: an HTTP server on a free
// loopback port that answers get_market_data (daily and five-minute bars, with
// paging over the codes of a request), get_stock_list and get_stock_info from
// data held in memory, and can be told to fail in the ways a terminal does.
// Every request is recorded, so tests can check what the client sent.
//
// The server answers one connection at a time on its own thread; the client
// under test sends its requests one after another anyway.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/error.h"
#include "common/json.h"

namespace lv::fakes {

namespace fs = std::filesystem;

// One bar as the fake serves it. Prices, volume and amount go out as JSON
// numbers; the amount in units of 10,000 yuan, as the terminal counts it.
struct FakeBar {
  std::string date;  // YYYYMMDD
  std::string time;  // HHMMSS for five-minute bars, "" for daily bars
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  double volume = 0;
  double amount = 0;
};

struct FakeStock {
  std::string tqCode;  // "600000.SH": get_stock_info answers only under this name
  std::string name;
  std::string industry;
  std::string listDate;
  std::string floatShares;  // in 10,000 shares, as text
  std::string totalShares;
  bool st = false;
};

// What arrived, as it arrived.
struct FakeTqRequest {
  std::string httpMethod;
  std::string target;
  std::string contentType;
  std::string body;
  json parsed;  // null when the body is not JSON

  int id() const;
  std::string method() const;
  const json& params() const;
};

// How to answer one request; the default is the normal answer.
struct FakeTqReply {
  enum class Kind { Normal, Raw, Drop };
  Kind kind = Kind::Normal;
  std::string body;                   // Raw: sent as it is
  std::function<void(json&)> edit;    // Normal: applied to the reply before it is sent
  std::chrono::milliseconds delay{0};  // before answering (or dropping)

  // result becomes {"ErrorId": id} (a text or a number).
  static FakeTqReply errorId(json id);
  // has_more true with the cursor left on the page that was asked for.
  static FakeTqReply stuckCursor();
  // has_more true with the cursor on the next page, however far it goes.
  static FakeTqReply endlessPages();
  static FakeTqReply notJson();
  static FakeTqReply noResult();
  static FakeTqReply raw(std::string body);
  // Closes the connection without a reply.
  static FakeTqReply drop();
  static FakeTqReply delayed(std::chrono::milliseconds delay);
};

struct FakeMarketOptions {
  // Trading days, counted back from the last one, that get five-minute bars
  // (48 a day) made from their daily bar. Only index codes get them.
  int fiveMinDays = 5;
};

class FakeTq {
 public:
  // Listens on 127.0.0.1 with a port the system picks (or `port` when not 0).
  explicit FakeTq(unsigned short port = 0);
  ~FakeTq();
  FakeTq(const FakeTq&) = delete;
  FakeTq& operator=(const FakeTq&) = delete;

  unsigned short port() const { return port_; }
  // "http://127.0.0.1:<port>/"
  std::string url() const;
  // Stops answering and closes the port; later requests are refused.
  void stop();

  void setDaily(const std::string& tqCode, std::vector<FakeBar> bars);
  void setFiveMin(const std::string& tqCode, std::vector<FakeBar> bars);
  void addStock(FakeStock stock);
  // Loads a market folder as the synthetic market tool writes it: every day
  // file under <dir>/vipdoc/{sh,sz,bj}/lday and the stock list <dir>/stocklist.csv.
  Status loadMarket(const fs::path& dir, const FakeMarketOptions& options = {});

  // Codes per page of a bar reply, whatever the request asks for; 0 (the
  // default) keeps the request's stock_page_size.
  void setPageSize(int codes);
  // Answer get_stock_info with its members inside result.Value instead of
  // directly in result.
  void setStockInfoInValue(bool inValue);
  // Decides the answer of every request; none gives the normal answers.
  void setFault(std::function<FakeTqReply(const FakeTqRequest&)> fault);
  // Answers `barRequests` (at least one) more bar requests (get_market_data
  // with count -1, each page one request), then closes its port as a terminal
  // shut in the middle of an import does: every later request, of any kind,
  // is refused.
  void closeAfterBarRequests(int barRequests);

  std::vector<FakeTqRequest> requests() const;
  // The recorded requests of one method.
  std::vector<FakeTqRequest> requests(const std::string& method) const;
  void clearRequests();

  // The normal answer to a request body (the server's own logic, without
  // faults or HTTP).
  json answer(const json& request) const;

 private:
  struct Net;

  void serve();
  // `close`: the port is to close once this request is through.
  std::string handle(const FakeTqRequest& request, bool& drop, bool& close);
  json marketData(const json& params) const;
  json stockList() const;
  json stockInfo(const json& params) const;

  std::unique_ptr<Net> net_;
  unsigned short port_ = 0;
  std::thread thread_;

  mutable std::mutex mu_;
  std::condition_variable stopCv_;
  bool stopping_ = false;
  std::map<std::string, std::vector<FakeBar>> daily_;
  std::map<std::string, std::vector<FakeBar>> fiveMin_;
  std::vector<FakeStock> stocks_;
  int pageSize_ = 0;
  bool stockInfoInValue_ = false;
  std::function<FakeTqReply(const FakeTqRequest&)> fault_;
  int barRequestsLeft_ = -1;  // before the port closes; -1: never
  std::vector<FakeTqRequest> requests_;
};

}  // namespace lv::fakes
