/*
 * Answers fund-scale queries from a map of days guarded by mu_, with HTTP handled by http_, which
 * calls answer() for a request. Tests fill the map and the failing dates through the setters, and
 * dates() reads back what was asked from the log kept by http_.
 */
#include "fakes/fake_sse.h"

#include <algorithm>

#include "common/strings.h"

namespace lv::fakes {

namespace {

constexpr const char* kSqlId = "COMMON_SSE_ZQPZ_ETFZL_XXPL_ETFGM_SEARCH_L";

}  // namespace

FakeSse::FakeSse() : http_([this](const FakeHttpRequest& r) { return answer(r); }) {}

std::string FakeSse::url() const { return http_.baseUrl() + std::string(kSseQueryPath); }

void FakeSse::setDay(const std::string& date8, std::vector<FakeSseRecord> records) {
  std::lock_guard lock(mu_);
  days_[date8] = std::move(records);
}

void FakeSse::failDate(const std::string& date8, int status) {
  std::lock_guard lock(mu_);
  failDates_[date8] = status;
}

void FakeSse::clearFaults() {
  {
    // The lock covers only the map and is released before http_ is called.
    std::lock_guard lock(mu_);
    failDates_.clear();
  }
  http_.setFault(nullptr);
}

std::vector<std::string> FakeSse::dates() const {
  std::vector<std::string> out;
  for (const auto& r : http_.requests()) out.push_back(compactDate(r.queryValue("STAT_DATE")));
  // Requests may arrive in any order when days are fetched at once; sorting makes the list
  // comparable, and duplicates stay.
  std::sort(out.begin(), out.end());
  return out;
}

FakeHttpReply FakeSse::answer(const FakeHttpRequest& request) {
  FakeHttpReply reply;
  const std::string dash = request.queryValue("STAT_DATE");
  const std::string date = compactDate(dash);
  json result = json::array();
  {
    std::lock_guard lock(mu_);
    // A failing date is checked first, so it wins even over a wrong path or sqlId.
    if (auto it = failDates_.find(date); it != failDates_.end()) return failureReply(it->second);
    if (request.path != kSseQueryPath || request.queryValue("sqlId") != kSqlId) {
      reply.body = R"({"actionErrors":["sqlId 无效"],"result":null})";
      return reply;
    }
    if (auto it = days_.find(date); it != days_.end()) {
      for (const auto& r : it->second) {
        json record = json::object();
        record["SEC_CODE"] = r.code;
        record["SEC_NAME"] = "ETF";
        record["STAT_DATE"] = dash;
        record["TOT_VOL"] = r.totVol;
        result.push_back(std::move(record));
      }
    }
  }
  json out = json::object();
  out["actionErrors"] = json::array();
  out["isPagination"] = "true";
  out["jsonCallBack"] = nullptr;
  // The total has to be read here, before result is moved away below.
  out["pageHelp"] = {{"pageNo", 1}, {"pageSize", 10000}, {"total", result.size()}};
  out["result"] = std::move(result);
  reply.body = out.dump();
  return reply;
}

}  // namespace lv::fakes
