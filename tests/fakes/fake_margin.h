// A stand-in for the margin report interface: an HTTP server on a free
// loopback port that answers the per-stock margin report from records held
// in memory, a day at a time, with paging by pageNumber/pageSize and the
// record count in `count`. A day it has no records for answers
// `"result": null`, as the real service does for a holiday or a day not yet
// published; so does a page past the last one.
//
// Knobs make a date answer with an HTTP error, answer late, or carry an
// amount that is not a number. Every query is recorded with its headers.
// Each connection is served on its own thread, since the client fetches
// several days at once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/json.h"

namespace lv::fakes {

// Where the real service answers, and so the fake.
inline constexpr std::string_view kMarginReportPath = "/api/data/v1/get";

// One stock of one day. The amounts go out as given: JSON numbers normally,
// or texts or null to try the client's decoding.
struct FakeMarginRecord {
  std::string scode;  // "" sends the record without SCODE
  json rzye = 0;
  json rzmre = 0;
  json rzche = 0;
};

struct FakeMarginQuery {
  std::string target;  // path and query as they arrived
  std::string path;
  std::map<std::string, std::string> params;  // decoded
  std::vector<std::pair<std::string, std::string>> headers;  // as they arrived

  // The header's value, "" when absent; hasHeader tells them apart.
  std::string header(const std::string& name) const;
  bool hasHeader(const std::string& name) const;
  // YYYYMMDD from filter=(DATE='YYYY-MM-DD'), "" when it has none.
  std::string date() const;
  int pageNumber() const;
  int pageSize() const;
};

// An answer decided by a test instead of the normal one.
struct FakeMarginReply {
  int status = 200;
  std::string body;
  std::chrono::milliseconds delay{0};
};

class FakeMargin {
 public:
  FakeMargin();
  ~FakeMargin();
  FakeMargin(const FakeMargin&) = delete;
  FakeMargin& operator=(const FakeMargin&) = delete;

  // "http://127.0.0.1:<port>/api/data/v1/get"
  std::string url() const;
  std::string baseUrl() const;  // "http://127.0.0.1:<port>"
  void stop();

  // The records of a day (YYYYMMDD), replacing any before.
  void setDay(const std::string& date8, std::vector<FakeMarginRecord> records);
  void clearDay(const std::string& date8);

  // Every query of the date answers this status with a short text body.
  void failDate(const std::string& date8, int status = 500);
  // Every query of the date is answered after this delay.
  void slowDate(const std::string& date8, std::chrono::milliseconds delay);
  // The first record of every page of the date carries RZYE "12,345.6".
  void malformDate(const std::string& date8);
  // Takes back failDate, slowDate and malformDate of every date.
  void clearFaults();
  // Decides the answer of any query; nullopt gives the normal one.
  void setFault(std::function<std::optional<FakeMarginReply>(const FakeMarginQuery&)> fault);

  std::vector<FakeMarginQuery> queries() const;
  void clearQueries();
  // The most queries that were being answered at one time.
  int maxInFlight() const;

  // The normal body for a query (no faults, no HTTP).
  std::string answer(const FakeMarginQuery& query) const;

 private:
  struct Net;

  void serve();
  void handle(std::shared_ptr<void> socket);
  bool waitStopping(std::chrono::milliseconds delay);

  std::unique_ptr<Net> net_;
  unsigned short port_ = 0;
  std::thread acceptThread_;

  mutable std::mutex mu_;
  std::condition_variable stopCv_;
  bool stopping_ = false;
  struct Connection {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Connection> connections_;
  std::map<std::string, std::vector<FakeMarginRecord>> days_;
  std::map<std::string, int> failDates_;
  std::map<std::string, std::chrono::milliseconds> slowDates_;
  std::set<std::string> malformed_;
  std::function<std::optional<FakeMarginReply>(const FakeMarginQuery&)> fault_;
  std::vector<FakeMarginQuery> queries_;
  int inFlight_ = 0;
  int maxInFlight_ = 0;
};

}  // namespace lv::fakes
