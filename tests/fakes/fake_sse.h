// A stand-in for the Shanghai Stock Exchange query service, ETF scale: one
// JSON reply per STAT_DATE with a record per fund (SEC_CODE, TOT_VOL in
// 10,000 units) from records held in memory. A day it has no records for
// answers an empty `result`, as the real service does for a holiday.
//
// Knobs make a date answer with an HTTP status; any answer can be decided
// by a fault. Every request is logged with its headers.
#pragma once

#include <map>
#include <mutex>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "fakes/fake_http.h"

namespace lv::fakes {

// Where the real service answers, and so the fake.
inline constexpr std::string_view kSseQueryPath = "/commonQuery.do";

// One fund of one day. Both go out as given: TOT_VOL normally a JSON number,
// or a text or null to try the client's decoding.
struct FakeSseRecord {
  json code = "510300";
  json totVol = 0;
};

class FakeSse {
 public:
  FakeSse();
  // "http://127.0.0.1:<port>/commonQuery.do"
  std::string url() const;
  void stop() { http_.stop(); }

  // The records of a day (YYYYMMDD), replacing any before.
  void setDay(const std::string& date8, std::vector<FakeSseRecord> records);
  // Every request of the date answers this status with a short text body.
  void failDate(const std::string& date8, int status = 500);
  // Takes back failDate of every date and the fault.
  void clearFaults();
  void setFault(FakeHttpFault fault) { http_.setFault(std::move(fault)); }

  std::vector<FakeHttpRequest> requests() const { return http_.requests(); }
  void clearRequests() { http_.clearRequests(); }
  int maxInFlight() const { return http_.maxInFlight(); }
  // STAT_DATE of every request as YYYYMMDD, ascending.
  std::vector<std::string> dates() const;

  // The answer to a request, faults of the fake included (no HTTP).
  FakeHttpReply answer(const FakeHttpRequest& request);

 private:

  mutable std::mutex mu_;
  std::map<std::string, std::vector<FakeSseRecord>> days_;
  std::map<std::string, int> failDates_;
  FakeHttpService http_;  // last: stopped before the state it reads goes
};

}  // namespace lv::fakes
