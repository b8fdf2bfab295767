// The three market-data services behind one loopback address, the way
// LANVUE_FUNDDATA_BASE points the program at them: the margin report at
// /api/data/v1/get, the Shanghai ETF scale query at /commonQuery.do and the
// Shenzhen ETF scale download at /api/report/ShowReport, each answered by
// its own fake (fake_margin.h, fake_sse.h, fake_szse.h).
//
// loadMarket fills all three from a synthetic market's day files (the
// vipdoc folder mkmarket writes): every stock trading on a day has a margin
// record (financing purchases a share of its traded amount, the balance
// about twenty days of them), every ETF trading on a day has a share count
// that drifts slowly. Days without trading answer as holidays do.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "fakes/fake_http.h"
#include "fakes/fake_margin.h"
#include "fakes/fake_sse.h"
#include "fakes/fake_szse.h"

namespace lv::fakes {

enum class FundService { margin, sse, szse };

class FakeFundData {
 public:
  // Listens on 127.0.0.1 (a free port unless one is given); throws when it
  // cannot.
  explicit FakeFundData(std::uint16_t port = 0);
  ~FakeFundData();
  FakeFundData(const FakeFundData&) = delete;
  FakeFundData& operator=(const FakeFundData&) = delete;

  // "http://127.0.0.1:<port>", the value for LANVUE_FUNDDATA_BASE.
  std::string baseUrl() const;
  void stop();

  // The answers for the days from `from` (YYYYMMDD) on of the market below
  // `marketDir` (its vipdoc folder). Replaces what the fakes held.
  Status loadMarket(const std::filesystem::path& marketDir, std::string_view from = "20240101");
  // How many days and instruments loadMarket found.
  struct Loaded {
    std::size_t days = 0;
    std::size_t stocks = 0;
    std::size_t sseFunds = 0;
    std::size_t szseFunds = 0;
  };
  Loaded loaded() const;

  // Every request to the service answers this HTTP status; 0 takes it back.
  void failService(FundService service, int status = 500);
  // Decides any answer first (nullopt leaves it to the fakes).
  void setFault(FakeHttpFault fault) { http_.setFault(std::move(fault)); }

  std::vector<FakeHttpRequest> requests() const { return http_.requests(); }
  std::size_t requestCount(FundService service) const;

  // The fakes behind the address, for their own knobs. Their own listeners
  // are not used.
  FakeMargin& margin() { return margin_; }
  FakeSse& sse() { return sse_; }
  FakeSzse& szse() { return szse_; }

 private:
  FakeHttpReply answer(const FakeHttpRequest& request);

  FakeMargin margin_;
  FakeSse sse_;
  FakeSzse szse_;
  mutable std::mutex mu_;
  std::map<FundService, int> failing_;
  Loaded loaded_;
  FakeHttpService http_;  // last: stopped before the fakes it calls go
};

}  // namespace lv::fakes
