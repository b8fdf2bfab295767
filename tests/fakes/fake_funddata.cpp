/*
 * Serves made-up margin records and ETF share counts on one HTTP listener, deriving them from a
 * market's day files. loadMarket turns each stock's bars into margin records and each ETF's into
 * share counts, then fills margin_, sse_ and szse_ one after another, so it should finish before
 * clients ask. A request reaches answer, is matched to a service by its path, and goes to that
 * service's fake unless failing_ holds a status for it. mu_ covers just failing_ and loaded_.
 */
#include "fakes/fake_funddata.h"

#include <cmath>
#include <cstdint>
#include <set>
#include <system_error>

#include "app/importer/day_format.h"
#include "common/file.h"
#include "common/strings.h"

namespace lv::fakes {

namespace fs = std::filesystem;

namespace {

bool serviceOf(std::string_view path, FundService& out) {
  if (path == kMarginReportPath) out = FundService::margin;
  else if (path == kSseQueryPath) out = FundService::sse;
  else if (path == kSzseReportPath) out = FundService::szse;
  else return false;
  return true;
}

// A number in [0, 1) fixed by the code, so every run of the fake gives the
// same answers.
double codeShare(const std::string& code) {
  // FNV-1a over the bytes, with the unsigned product wrapping at 32 bits. The remainder is at most
  // 10006, which keeps the result below 1.
  std::uint32_t h = 2166136261u;
  for (unsigned char c : code) h = (h ^ c) * 16777619u;
  return static_cast<double>(h % 10007) / 10007.0;
}

double round2(double v) { return std::round(v * 100) / 100; }

struct Bar {
  std::string date;  // YYYYMMDD
  double amount = 0;  // yuan
};

enum class Kind { index, stock, etf, other };

// Stocks by their boards' code ranges, not by elimination: the terminal's
// folder also holds the 881 sector indexes of Shanghai, and margin records
// of those would swell every day's count and the market's balance.
Kind kindOf(const std::string& mkt, const std::string& code) {
  // Indexes are tested first because Beijing's 899 codes would also match its stock prefix 8. The
  // exchange matters as much as the digits: 000001 is an index in sh but a stock in sz.
  if ((mkt == "sh" && (code.starts_with("000") || code == "999999")) || (mkt == "sz" && code.starts_with("399")) ||
      (mkt == "bj" && code.starts_with("899")))
    return Kind::index;
  if ((mkt == "sh" && code.starts_with("5")) || (mkt == "sz" && code.starts_with("1"))) return Kind::etf;
  if ((mkt == "sh" && (code.starts_with("60") || code.starts_with("68"))) ||
      (mkt == "sz" && (code.starts_with("00") || code.starts_with("30"))) ||
      (mkt == "bj" && (code.starts_with("4") || code.starts_with("8") || code.starts_with("92"))))
    return Kind::stock;
  return Kind::other;
}

Result<std::vector<Bar>> readBars(const fs::path& file, std::string_view from) {
  LV_ASSIGN_OR_RETURN(std::string bytes, readFile(file));
  if (bytes.size() % importer::kDayRecordSize != 0) return fail("damaged day file " + file.string());
  std::vector<Bar> bars;
  for (std::size_t i = 0; i < bytes.size() / importer::kDayRecordSize; ++i) {
    const importer::DayRecord r = importer::decodeDayRecordAt(bytes, i);
    std::string date = std::to_string(r.date);
    // Text comparison gives date order as long as both sides have eight digits.
    if (date < from) continue;
    bars.push_back(Bar{std::move(date), static_cast<double>(r.amount)});
  }
  return bars;
}

// Financing purchases are a share of the day's traded amount, the balance
// about twenty days of them, repayments what moves the balance from the day
// before to this one.
std::vector<std::pair<std::string, FakeMarginRecord>> marginRecords(const std::string& code,
                                                                   const std::vector<Bar>& bars) {
  const double weight = 0.05 + 0.06 * codeShare(code);
  std::vector<std::pair<std::string, FakeMarginRecord>> out;
  std::vector<double> buys;
  double sum = 0;
  double balance = 0;
  for (const Bar& b : bars) {
    const double buy = b.amount * weight;
    buys.push_back(buy);
    sum += buy;
    // After the push, the 21st entry from the end has just left the twenty-day window; with 21
    // entries that is index 0.
    if (buys.size() > 20) sum -= buys[buys.size() - 21];
    // With fewer than twenty days, the average so far is scaled up to twenty, so a first purchase
    // of 10 already gives a balance of 200.
    const double next = sum / static_cast<double>(std::min<std::size_t>(buys.size(), 20)) * 20;
    // Purchases of 10 and then 20 move the balance from 200 to 300; 20 - 100 is negative, so the
    // repayment is held at 0. From the 21st bar on, this yields the purchase made twenty bars
    // earlier, the one that left the window.
    const double repay = out.empty() ? buy : std::max(0.0, buy - (next - balance));
    balance = next;
    out.emplace_back(b.date, FakeMarginRecord{code, round2(balance), round2(buy), round2(repay)});
  }
  return out;
}

// Units outstanding: a level fixed by the code that drifts by up to 15 %.
double shareOn(const std::string& code, std::size_t day) {
  // Between 200 million and just under 5 billion units. The sine takes about 283 bars (2 pi times
  // 45) for a cycle, and the code sets its phase.
  const double base = 2e8 + 4.8e9 * codeShare(code);
  return std::round(base * (1 + 0.15 * std::sin(static_cast<double>(day) / 45.0 + 6.28 * codeShare(code))));
}

}  // namespace

// http_ starts listening inside this constructor, so answer may run before it returns. The members
// answer uses must therefore stay declared before http_.
FakeFundData::FakeFundData(std::uint16_t port)
    : http_([this](const FakeHttpRequest& r) { return answer(r); }, port) {}

FakeFundData::~FakeFundData() { stop(); }

std::string FakeFundData::baseUrl() const { return http_.baseUrl(); }

void FakeFundData::stop() {
  http_.stop();
  margin_.stop();
  sse_.stop();
  szse_.stop();
}

// Results are gathered in local containers first, so a damaged file ends the load while the fakes
// and loaded_ still hold what they had.
Status FakeFundData::loadMarket(const fs::path& marketDir, std::string_view from) {
  std::map<std::string, std::vector<FakeMarginRecord>> marginDays;
  std::map<std::string, std::vector<FakeSseRecord>> sseDays;
  std::vector<FakeSzseRow> szseRows;
  std::set<std::string> days;
  Loaded loaded;
  for (const std::string mkt : {"sh", "sz", "bj"}) {
    const fs::path folder = marketDir / "vipdoc" / mkt / "lday";
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) continue;
    std::set<fs::path> files;  // code order, so a day's records come in one order on every run
    for (const auto& entry : fs::directory_iterator(folder, ec)) files.insert(entry.path());
    for (const fs::path& file : files) {
      const std::string name = file.filename().string();
      if (!name.ends_with(".day") || name.size() != 2 + 6 + 4) continue;
      const std::string code = name.substr(2, 6);
      const Kind kind = kindOf(mkt, code);
      if (kind == Kind::index || kind == Kind::other) continue;
      LV_ASSIGN_OR_RETURN(std::vector<Bar> bars, readBars(file, from));
      if (bars.empty()) continue;
      if (kind == Kind::stock) {
        ++loaded.stocks;
        for (auto& [date, record] : marginRecords(code, bars)) {
          days.insert(date);
          marginDays[date].push_back(std::move(record));
        }
        continue;
      }
      (mkt == "sh" ? loaded.sseFunds : loaded.szseFunds) += 1;
      // The index counts from the first bar kept, so a different from date changes a fund's share
      // count on the same day.
      for (std::size_t i = 0; i < bars.size(); ++i) {
        const double share = shareOn(code, i);
        // kindOf reports ETFs for sh and sz alone, so the other branch is Shenzhen. Shanghai
        // records count in ten thousands (250,000,000 units become 25000), Shenzhen rows in single
        // units.
        if (mkt == "sh")
          sseDays[bars[i].date].push_back(FakeSseRecord{code, round2(share / 10000)});
        else
          szseRows.push_back(FakeSzseRow{bars[i].date, code, share, "股票ETF"});
      }
    }
  }
  // Only stock bars fill days, so a market with nothing but ETFs ends here too.
  if (days.empty()) return fail("no stock trades from " + std::string(from) + " in " + marketDir.string());
  loaded.days = days.size();
  for (auto& [date, records] : marginDays) margin_.setDay(date, std::move(records));
  for (auto& [date, records] : sseDays) sse_.setDay(date, std::move(records));
  szse_.setRows(std::move(szseRows));
  std::lock_guard lock(mu_);
  loaded_ = loaded;
  return ok();
}

FakeFundData::Loaded FakeFundData::loaded() const {
  std::lock_guard lock(mu_);
  return loaded_;
}

void FakeFundData::failService(FundService service, int status) {
  std::lock_guard lock(mu_);
  if (status == 0)
    failing_.erase(service);
  else
    failing_[service] = status;
}

std::size_t FakeFundData::requestCount(FundService service) const {
  std::size_t n = 0;
  for (const auto& r : http_.requests()) {
    FundService s;
    // Taken from the listener's log, so requests answered with a fault or a failure status count
    // as well.
    if (serviceOf(r.path, s) && s == service) ++n;
  }
  return n;
}

FakeHttpReply FakeFundData::answer(const FakeHttpRequest& request) {
  FundService service;
  if (!serviceOf(request.path, service)) return failureReply(404);
  {
    std::lock_guard lock(mu_);
    if (auto it = failing_.find(service); it != failing_.end()) return failureReply(it->second);
  }
  switch (service) {
    case FundService::sse:
      return sse_.answer(request);
    case FundService::szse:
      return szse_.answer(request);
    case FundService::margin:
      break;
  }
  FakeMarginQuery q;
  q.target = request.target;
  q.path = request.path;
  q.headers = request.headers;
  for (const auto& [key, value] : request.query) q.params[key] = value;
  FakeHttpReply reply;
  // This goes past FakeMargin::handle, where failDate, slowDate, setFault and the query log take
  // effect, so those play no part here. Data from setDay and the malformDate mark do, because
  // answer reads them itself.
  reply.body = margin_.answer(q);
  return reply;
}

}  // namespace lv::fakes
