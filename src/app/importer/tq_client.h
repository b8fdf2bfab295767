// Client of the terminal's local JSON interface (TQ): whether the terminal
// runs, its latest trade date, daily and five-minute bars in batches, the
// list of A-share codes and each stock's industry and share capital.
//
// Every call is one HTTP POST of a JSON object {"id","method","params"} to the
// endpoint; the reply's `result` object carries the data. The HTTP status is
// not looked at: the terminal answers its own errors inside `result.ErrorId`.
// Nothing is retried and nothing is shared between requests, so one client
// may be used from several tasks at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/importer/quote_file.h"
#include "common/error.h"
#include "common/json.h"

namespace lv::importer {

inline constexpr std::string_view kTqDefaultEndpoint = "http://127.0.0.1:17709/";

struct TqClientOptions {
  std::string endpoint{kTqDefaultEndpoint};
  // Each request as a whole, from connecting to the last byte of the reply.
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
  // The largest reply read. A full page of 100 codes with 21 years of daily
  // bars is about 50 MB of text; anything past this is not the terminal.
  std::size_t maxReplyBytes = std::size_t{128} << 20;
};

// Request ids the terminal sees. Bar batches use their batch number instead.
inline constexpr int kTqProbeId = 1;
inline constexpr int kTqLatestDateId = 99002;
inline constexpr int kTqStockListId = 99010;
inline constexpr int kTqStockInfoId = 99011;

inline constexpr int kTqBatchSize = 100;      // codes per bar request
inline constexpr int kTqPageSize = 100;       // codes per page of a bar reply
// Pages a batch may take, per code of the batch, before the fetch gives up:
// a page holds at least one code, so ten times that is no real terminal.
inline constexpr std::size_t kTqPagesPerCodeBound = 10;
inline constexpr std::string_view kTqDefaultStart = "20190101";
inline constexpr std::string_view kTqPeriodDaily = "1d";
inline constexpr std::string_view kTqPeriodFiveMin = "5m";

inline constexpr std::string_view kTqNotRunningMessage =
    "未检测到通达信行情软件。请先打开并登录「通达信金融终端」";

// "<code>.<MKT>", the market by tdxCatMkt(kind, code).
std::string tdxTQCode(std::string_view kind, std::string_view code);

// The texts of a bar column: a number in its shortest round-trip decimal form,
// never with an exponent (3050.12, 120000000); a text as it is; anything else
// as its compact JSON text. A value that is not an array gives no texts.
std::vector<std::string> strSlice(const json& value);

// TQ code → its bars.
using TdxQuoteMap = std::map<std::string, TdxQuote>;

// The map without the bars dated after `allowDate` (YYYYMMDD; dates are
// compared after normalizeYMD, so 2024-01-05 and 2024/01/05 both count as
// 20240105). An empty allowed date returns the map as it is. A code left
// without bars is dropped.
TdxQuoteMap tdxFilterQuotesTo(TdxQuoteMap quotes, std::string_view allowDate);

// The `result` object of a reply body: "解析 TQ 响应失败: …" for a body that
// is not a JSON object (or whose result is not one), "TQ 响应缺少 result 字段"
// without a result.
Result<json> tdxDecodeReply(std::string_view body);
// The bars of a bar reply's `Value` into `out`: each member that is an object
// with a non-empty Date column, under its TQ code, replacing an earlier entry.
void tdxTakeBars(const json& value, TdxQuoteMap& out);

// (codes done, codes in all).
using TdxProgress = std::function<void(int done, int total)>;
// Takes the bars of one batch as soon as it is through: the batch is the
// `count` codes from position `first` of the fetch's codes, and `quotes`
// holds the bars of those codes only (a code without bars is not in it).
// Whatever the sink leaves in `quotes` is dropped.
using TdxBatchSink = std::function<void(std::size_t first, std::size_t count, TdxQuoteMap& quotes)>;

struct TdxDetectResult {
  bool available = false;
  std::string message;  // what to show when not available; "" otherwise
};

struct TdxFetchAllResult {
  // Empty when the bars went to a sink instead.
  TdxQuoteMap quotes;
  // Codes the replies did not hold, or held without a single date.
  std::vector<std::string> missing;
  // Codes of the batches that came back whole: the first `done` codes asked
  // for, each now in `quotes` or in `missing`.
  std::size_t done = 0;
  // A failed batch ends the fetch; `quotes`, `missing` and `done` keep what
  // the batches before it gave, and nothing of the failed batch itself.
  Status status;
};

struct TdxStockInfo {
  std::string industry;  // the research industry's name
  std::string listDate;  // as the terminal gives it
  bool isST = false;
  double floatShares = 0;  // 1e8 shares
  double totalShares = 0;  // 1e8 shares
};

class TqClient {
 public:
  explicit TqClient(TqClientOptions options = {});

  const TqClientOptions& options() const { return options_; }

  // Sends one request and returns the reply's `result` object.
  Result<json> tdxPost(const json& request) const;

  // Probes the interface with a one-bar request for the Shanghai composite.
  TdxDetectResult tdxDetect() const;
  // The larger of the latest bar dates of 999999.SH and 399001.SZ, YYYYMMDD;
  // "" when neither answers.
  std::string tdxLatestTradeDate() const;

  // Bars of up to one batch of TQ codes from `startDate` (YYYYMMDD, "" for the
  // interface's default), following the reply's pages. Requests carry
  // `firstId`, then one more for each further page. A batch that still has
  // more after kTqPagesPerCodeBound pages per code fails.
  Result<TdxQuoteMap> tdxFetchDailyBatch(const std::vector<std::string>& tqCodes, std::string_view startDate,
                                         int firstId, std::string_view period) const;
  // All codes in consecutive batches of `batchSize` (100 when 0 or less);
  // batch k (from 1) starts at id k. With a sink, each batch's bars go to it
  // before the next batch is asked for, and only one batch is held at a
  // time; without one they are gathered in the result. `progress` runs
  // after each batch, once the sink is through with it.
  TdxFetchAllResult tdxFetchAll(const std::vector<std::string>& tqCodes, std::string_view startDate, int batchSize,
                                const TdxProgress& progress, std::string_view period,
                                const TdxBatchSink& sink = {}) const;

  // Six-digit code → name of every A share the terminal lists.
  Result<std::map<std::string, std::string>> tdxStockListAll() const;
  // Industry, listing date, ST flag and share capital of one stock.
  Result<TdxStockInfo> tdxStockInfoOne(std::string_view code) const;

 private:
  TqClientOptions options_;
};

}  // namespace lv::importer
