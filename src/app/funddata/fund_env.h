// What the fund-data fetchers need from the world outside the tables: the
// addresses of the market-data services, the pauses between requests, the
// clock a day's time budget runs on, and where per-day failures are reported.
// The defaults are the program's own; only tests, the demo and the developer
// tool pass anything else (there is no setting a user could change).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace lv::funddata {

// Base addresses of the three market-data services and the Referers the two
// exchanges expect. Every request URL is a base, "?" and a form-encoded query.
struct FundEndpoints {
  // Eastmoney data-centre report interface (margin details per stock and day).
  std::string marginReportBase = "https://datacenter-web.eastmoney.com/api/data/v1/get";
  // Shanghai Stock Exchange query service (ETF scale).
  std::string sseQueryBase = "https://query.sse.com.cn/commonQuery.do";
  std::string sseReferer = "https://www.sse.com.cn/";
  // Shenzhen Stock Exchange report download (ETF scale as an xlsx workbook).
  std::string szseReportBase = "https://www.szse.cn/api/report/ShowReport";
  std::string szseReferer = "https://www.szse.cn/";
};

// Names "http://127.0.0.1:PORT" (scheme, host and port, no path) for all
// three services at once: tests and the demo point the program at loopback
// fakes with it, so that nothing they run reaches the real services.
inline constexpr std::string_view kFundDataBaseEnv = "LANVUE_FUNDDATA_BASE";

// The built-in endpoints with the scheme, host and port of every address
// replaced by those of `base`, each keeping its own path; the Referers stay.
// `base` is http:// or https://, a host (with an optional port) and at most
// a final "/": anything else is refused rather than half used.
Result<FundEndpoints> fundEndpointsAt(std::string_view base);
struct FundFetchEnv;
// What the program fetches with: the built-in endpoints with the pauses that
// keep it inside the real services' rate limits, or, when
// LANVUE_FUNDDATA_BASE is set and not empty, the services at that address
// without pauses (the fakes there have no limits, and a test or the demo
// need not wait for them). A value that fundEndpointsAt refuses is an error
// naming it.
Result<FundFetchEnv> fundFetchEnvFromEnvironment();

struct FundFetchEnv {
  FundEndpoints endpoints;
  // Pauses between pages and after each day; empty sleeps for real.
  std::function<void(std::chrono::milliseconds)> sleep;
  // The clock a day's time budget is measured on; empty is the steady clock.
  std::function<std::chrono::steady_clock::time_point()> now;
  // One line per failed day, for the synchronisation's diagnostics. Called
  // from the day workers at once, so it must be safe to call concurrently.
  std::function<void(const std::string&)> diag;

  void pause(std::chrono::milliseconds d) const;
  std::chrono::steady_clock::time_point clock() const;
  void report(const std::string& line) const;
};

}  // namespace lv::funddata
