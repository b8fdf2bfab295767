/*
 * Turns requests for bars, code lists and stock details into JSON POSTs and the replies into typed
 * results. The request builders feed tdxPost, which sends through httpPostJson and unpacks with
 * tdxDecodeReply; callers then check failedErrorId before reading data, since a well-formed result
 * can still carry an error. For bars, tdxFetchAll cuts the codes into batches, tdxFetchDailyBatch
 * follows one batch through its pages, and tdxTakeBars gathers each page by code. Fields a reply
 * lacks read as null and fall through the type checks instead of throwing.
 */
#include "app/importer/tq_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "common/number.h"
#include "common/strings.h"

namespace lv::importer {

namespace {

// Returns a reference into `object`, or to a shared null when the name is absent or `object` is
// not an object, so lookups can be nested without checks. The reference lives only as long as the
// JSON passed in, so callers keep the reply in a local while they use it.
const json& member(const json& object, std::string_view name) {
  static const json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(name);
  return it == object.end() ? kNull : *it;
}

std::string numberText(const json& v) {
  // Unsigned has to be tested first, because is_number_integer is true for unsigned values too:
  // 18446744073709551615 read as int64 would come out as -1.
  if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
  if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
  return formatShortest(v.get<double>());
}

// The code of a failed call, or nothing when the call succeeded. A text other
// than "" and "0" fails, and so does a number other than 0: the terminal has
// been seen to send its error ids either way.
std::optional<std::string> failedErrorId(const json& result) {
  const json& id = member(result, "ErrorId");
  if (id.is_string()) {
    const auto& text = id.get_ref<const std::string&>();
    if (text.empty() || text == "0") return std::nullopt;
    return text;
  }
  if (id.is_number()) {
    if (id.get<double>() == 0) return std::nullopt;
    return numberText(id);
  }
  // A missing or null ErrorId, or one of another type, counts as success.
  return std::nullopt;
}

// A JSON number as an int, saturating instead of overflowing; 0 for anything
// that is not a number.
int wholeNumber(const json& v) {
  // 3000000000 becomes 2147483647 here. As in numberText, the unsigned test precedes the signed
  // one so that large values are not read as negative.
  if (v.is_number_unsigned()) return static_cast<int>(std::min<std::uint64_t>(v.get<std::uint64_t>(), INT_MAX));
  if (v.is_number_integer()) return static_cast<int>(std::clamp<std::int64_t>(v.get<std::int64_t>(), INT_MIN, INT_MAX));
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // NaN passes through clamp unchanged, and casting it to int is undefined, so it is taken out
    // first. Infinities are caught by the clamp, and 2.9 truncates to 2.
    if (std::isnan(d)) return 0;
    return static_cast<int>(std::clamp(std::trunc(d), static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
  }
  return 0;
}

// Columns are copied as they come, without comparing their lengths; one the reply lacks ends up
// empty. Code that indexes the other columns by a position in Date must therefore check their
// size.
TdxQuote quoteOf(const json& bars) {
  TdxQuote q;
  q.Date = strSlice(member(bars, "Date"));
  q.Time = strSlice(member(bars, "Time"));
  q.Open = strSlice(member(bars, "Open"));
  q.High = strSlice(member(bars, "High"));
  q.Low = strSlice(member(bars, "Low"));
  q.Close = strSlice(member(bars, "Close"));
  q.Volume = strSlice(member(bars, "Volume"));
  q.Amount = strSlice(member(bars, "Amount"));
  return q;
}

json request(int id, std::string_view method, json params) {
  json r = json::object();
  r["id"] = id;
  r["method"] = method;
  r["params"] = std::move(params);
  return r;
}

json oneBarRequest(int id, const std::string& tqCode) {
  json params = json::object();
  params["stock_list"] = json::array({tqCode});
  params["count"] = 1;
  params["dividend_type"] = "none";
  params["period"] = kTqPeriodDaily;
  return request(id, "get_market_data", std::move(params));
}

// Only `page` and `id` change between the requests for one batch; the codes, start and period must
// stay the same for the page index to keep its meaning.
json barsRequest(const std::vector<std::string>& tqCodes, std::string_view startDate, std::string_view period,
                 int page, int id) {
  json params = json::object();
  params["stock_list"] = tqCodes;
  params["dividend_type"] = "none";
  params["period"] = period;
  params["start_time"] = startDate.empty() ? kTqDefaultStart : startDate;
  params["count"] = -1;
  params["type"] = 1;
  params["stock_page_index"] = page;
  params["stock_page_size"] = kTqPageSize;
  return request(id, "get_market_data", std::move(params));
}

// ---- HTTP ----

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// What appendBody needs across its calls. `overLimit` tells a reply refused for its size from
// other write errors, which curl reports with the same code.
struct ReplySink {
  std::string body;
  std::size_t limit = 0;
  bool overLimit = false;
};

std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<ReplySink*>(user);
  const std::size_t n = size * count;
  // The check runs before the append, so `body` never grows past the limit, while a reply of
  // exactly `limit` bytes still passes. With a limit of 10 and 8 bytes held, a chunk of 3 is
  // refused and the 8 stay.
  if (sink->body.size() + n > sink->limit) {
    sink->overLimit = true;
    return 0;  // curl ends the transfer with a write error
  }
  sink->body.append(data, n);
  return n;
}

// Returns the raw body, or an error for a transfer that failed. `tooLarge` is set once the
// transfer has been tried, whatever its outcome; when no handle can be created it keeps the
// caller's value, so the caller initialises it.
Result<std::string> httpPostJson(const std::string& url, const std::string& body, std::chrono::milliseconds timeout,
                                 std::size_t limit, bool& tooLarge) {
  // curl_global_init is not thread-safe; every other call is once this ran.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<CURL, CurlDeleter> h(curl_easy_init());
  if (!h) return fail("Post \"" + url + "\": 无法创建 HTTP 客户端");
  std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, "Content-Type: application/json"));
  // No "Expect: 100-continue" round trip for the longer batch bodies.
  headers.reset(curl_slist_append(headers.release(), "Expect:"));

  ReplySink reply;
  reply.limit = limit;
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(h.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h.get(), CURLOPT_POST, 1L);
  // curl keeps this pointer and does not copy the data, so `body` must stay alive and unchanged
  // until curl_easy_perform returns. The explicit size on the next line spares curl from looking
  // for a terminating zero.
  curl_easy_setopt(h.get(), CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(h.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  // Keeps curl from using signals for its timeouts, which would be unsafe with requests running on
  // several threads.
  curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h.get(), CURLOPT_ERRORBUFFER, errbuf);
  // The terminal runs on this machine: a proxy from the environment must not
  // carry its requests away.
  curl_easy_setopt(h.get(), CURLOPT_PROXY, "");

  const CURLcode rc = curl_easy_perform(h.get());
  tooLarge = reply.overLimit;
  if (rc != CURLE_OK) {
    // The error buffer holds the more detailed text but may be left empty, in which case the
    // general text for the code is used.
    const std::string cause = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    return fail("Post \"" + url + "\": " + cause);
  }
  return std::move(reply.body);
}

}  // namespace

std::string tdxTQCode(std::string_view kind, std::string_view code) {
  return std::string(code) + "." + tdxCatMkt(kind, code);
}

std::vector<std::string> strSlice(const json& value) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  out.reserve(value.size());
  // Each element yields exactly one text, even null or a nested value, so positions still line up
  // between the columns of one code.
  for (const auto& v : value) {
    if (v.is_number()) {
      out.push_back(numberText(v));
    } else if (v.is_string()) {
      out.push_back(v.get<std::string>());
    } else {
      out.push_back(v.dump());
    }
  }
  return out;
}

TdxQuoteMap tdxFilterQuotesTo(TdxQuoteMap quotes, std::string_view allowDate) {
  if (allowDate.empty() || quotes.empty()) return quotes;
  TdxQuoteMap out;
  for (auto& [code, q] : quotes) {
    std::vector<std::size_t> keep;
    for (std::size_t i = 0; i < q.Date.size(); ++i) {
      // YYYYMMDD texts sort like the dates they name, so a plain string comparison is enough, and
      // the allowed date itself is kept. For dates 20240104, 20240108, 20240105 and a limit of
      // 20240105, `keep` is {0, 2}: every bar is tested, so the input need not be sorted.
      if (normalizeYMD(q.Date[i]) <= allowDate) keep.push_back(i);
    }
    if (keep.empty()) continue;
    auto pick = [&](std::vector<std::string>& column) {
      std::vector<std::string> kept;
      kept.reserve(keep.size());
      for (std::size_t i : keep) {
        // Positions come from Date, and another column may be shorter or empty; what it lacks is
        // left out rather than filled in.
        if (i < column.size()) kept.push_back(std::move(column[i]));
      }
      column = std::move(kept);
    };
    for (auto* column : {&q.Date, &q.Time, &q.Open, &q.High, &q.Low, &q.Close, &q.Volume, &q.Amount}) pick(*column);
    out.emplace(code, std::move(q));
  }
  return out;
}

Result<json> tdxDecodeReply(std::string_view body) {
  auto decoded = parseJson(body);
  if (!decoded) return fail("解析 TQ 响应失败: " + decoded.error().message);
  if (!decoded->is_object()) return fail("解析 TQ 响应失败: 响应不是 JSON 对象");
  auto it = decoded->find("result");
  // An explicit null is treated like an absent result, so callers can rely on getting an object.
  if (it == decoded->end() || it->is_null()) return fail("TQ 响应缺少 result 字段");
  if (!it->is_object()) return fail("解析 TQ 响应失败: result 不是 JSON 对象");
  // Moves the result out of the local document, which avoids copying a bar reply that can be tens
  // of megabytes.
  return std::move(*it);
}

void tdxTakeBars(const json& value, TdxQuoteMap& out) {
  if (!value.is_object()) return;
  for (const auto& [code, bars] : value.items()) {
    if (!bars.is_object()) continue;
    TdxQuote q = quoteOf(bars);
    // A code without dates is left out here, so tdxFetchAll later counts it as missing.
    if (q.Date.empty()) continue;
    out.insert_or_assign(code, std::move(q));
  }
}

TqClient::TqClient(TqClientOptions options) : options_(std::move(options)) {}

Result<json> TqClient::tdxPost(const json& req) const {
  LV_ASSIGN_OR_RETURN(std::string body, encodeJson(req));
  bool tooLarge = false;
  auto reply = httpPostJson(options_.endpoint, body, options_.timeout, options_.maxReplyBytes, tooLarge);
  // Whatever sits on the terminal's port may answer; a reply past any real
  // one is refused before it can eat the memory.
  if (tooLarge) return fail(strprintf("解析 TQ 响应失败: 响应超过 %zu MB", options_.maxReplyBytes >> 20));
  if (!reply) return std::unexpected(reply.error());
  return tdxDecodeReply(*reply);
}

TdxDetectResult TqClient::tdxDetect() const {
  auto result = tdxPost(oneBarRequest(kTqProbeId, "999999.SH"));
  // Every failure of tdxPost, be it a refused connection, a timeout or a body that cannot be
  // decoded, gives this one message; the cause is dropped.
  if (!result) return {false, std::string(kTqNotRunningMessage)};
  if (auto id = failedErrorId(*result)) {
    return {false, "通达信 TQ 服务返回错误（ErrorId=" + *id + "），请检查客户端状态。"};
  }
  return {true, ""};
}

std::string TqClient::tdxLatestTradeDate() const {
  std::string latest;
  for (const std::string code : {"999999.SH", "399001.SZ"}) {
    auto result = tdxPost(oneBarRequest(kTqLatestDateId, code));
    // One index failing does not spoil the answer, since the other can still supply a date.
    if (!result || failedErrorId(*result)) continue;
    const json& bars = member(member(*result, "Value"), code);
    if (!bars.is_object()) continue;
    auto dates = strSlice(member(bars, "Date"));
    if (dates.empty()) continue;
    // The request asks for a single bar, so the first date is the one wanted. An empty string
    // sorts before any date, which makes the initial `latest` lose to the first real one.
    latest = std::max(latest, normalizeYMD(dates.front()));
  }
  return latest;
}

// All or nothing: an error on any page discards the pages already gathered. For 100 codes the page
// bound is 1000, and for an empty list it is 10.
Result<TdxQuoteMap> TqClient::tdxFetchDailyBatch(const std::vector<std::string>& tqCodes, std::string_view startDate,
                                                 int firstId, std::string_view period) const {
  TdxQuoteMap out;
  int page = 0;
  int id = firstId;
  // A page holds at least one code, so a real terminal is through a batch in
  // as many pages as it has codes; an interface whose cursor moves on for
  // ever would otherwise hold the import (and every computation waiting for
  // it) for as long as it answers.
  const std::size_t maxPages = std::max<std::size_t>(tqCodes.size(), 1) * kTqPagesPerCodeBound;
  for (std::size_t pages = 1;; ++pages) {
    LV_ASSIGN_OR_RETURN(json result, tdxPost(barsRequest(tqCodes, startDate, period, page, id)));
    if (auto err = failedErrorId(result)) return fail("TQ 拉取失败（ErrorId=" + *err + "）");
    tdxTakeBars(member(result, "Value"), out);
    const json& more = member(result, "has_more");
    // Checked before the cursor, so the last page need not carry a next index. A has_more that is
    // absent or not a boolean also ends the batch.
    if (!more.is_boolean() || !more.get<bool>()) return out;
    // A missing or non-numeric index reads as 0, which is never past the current page and so fails
    // the check below.
    const int next = wholeNumber(member(result, "next_stock_page_index"));
    ++id;
    // A cursor that does not move would ask for the same page for ever.
    if (next <= page) {
      return fail(strprintf("TQ 分页游标未前进（page=%d next=%d），请确认通达信 TQ 插件与 tqcenter 版本一致", page, next));
    }
    if (pages >= maxPages) {
      return fail(strprintf("TQ 分页超过上限（%zu 个代码已取 %zu 页仍有后续），请确认通达信 TQ 插件与 tqcenter 版本一致",
                            tqCodes.size(), pages));
    }
    page = next;
  }
}

TdxFetchAllResult TqClient::tdxFetchAll(const std::vector<std::string>& tqCodes, std::string_view startDate,
                                        int batchSize, const TdxProgress& progress, std::string_view period,
                                        const TdxBatchSink& sink) const {
  TdxFetchAllResult out;
  if (tqCodes.empty()) return out;
  const std::size_t size = batchSize > 0 ? static_cast<std::size_t>(batchSize) : kTqBatchSize;
  // Rounds up so that a partial batch counts: 250 codes in batches of 100 make 3, the last holding
  // 50.
  const std::size_t batches = (tqCodes.size() + size - 1) / size;
  for (std::size_t k = 0; k < batches; ++k) {
    const auto first = tqCodes.begin() + static_cast<std::ptrdiff_t>(k * size);
    const auto last = tqCodes.begin() + static_cast<std::ptrdiff_t>(std::min(tqCodes.size(), (k + 1) * size));
    std::vector<std::string> batch(first, last);
    auto got = tdxFetchDailyBatch(batch, startDate, static_cast<int>(k + 1), period);
    if (!got) {
      out.status = std::unexpected(
          wrap(strprintf("批量拉取失败（第 %zu/%zu 批）", k + 1, batches), got.error()));
      return out;
    }
    TdxQuoteMap batchQuotes;
    // With a sink the bars go to a map that lasts for this batch only; without one they collect in
    // the result.
    TdxQuoteMap& taken = sink ? batchQuotes : out.quotes;
    // Walks the codes asked for, not those returned, so each lands in `taken` or `missing` and
    // unrequested codes in the reply are dropped.
    for (auto& code : batch) {
      auto it = got->find(code);
      if (it != got->end() && !it->second.Date.empty()) {
        taken.insert_or_assign(code, std::move(it->second));
      } else {
        out.missing.push_back(std::move(code));
      }
    }
    got->clear();
    // `batch` may hold moved-from strings by now, but its size is unchanged. In the 250-code
    // example the third call gets first 200 and count 50. `done` and the progress call follow the
    // sink, so they count only batches it has finished with.
    if (sink) sink(k * size, batch.size(), batchQuotes);
    out.done = std::min(tqCodes.size(), (k + 1) * size);
    if (progress) progress(static_cast<int>(out.done), static_cast<int>(tqCodes.size()));
  }
  return out;
}

Result<std::map<std::string, std::string>> TqClient::tdxStockListAll() const {
  json params = json::object();
  params["market"] = "5";
  params["list_type"] = 1;
  LV_ASSIGN_OR_RETURN(json result, tdxPost(request(kTqStockListId, "get_stock_list", std::move(params))));
  if (auto err = failedErrorId(result)) return fail("TQ get_stock_list 返回 ErrorId=" + *err);
  const json& value = member(result, "Value");
  // An empty list is an error, but a list whose entries are all filtered out below still returns
  // an empty map, so callers need their own check for that.
  if (!value.is_array() || value.empty()) return fail("TQ get_stock_list 返回为空");
  std::map<std::string, std::string> out;
  for (const auto& entry : value) {
    const json& code = member(entry, "Code");
    if (!code.is_string()) continue;
    const auto& text = code.get_ref<const std::string&>();
    // Cuts off a market suffix: "600000.SH" gives "600000". Without a dot, find returns npos and
    // the whole text is kept.
    std::string bare = text.substr(0, text.find('.'));
    // Everything downstream takes codes for six-digit file and request names.
    if (bare.size() != 6 || !isAllDigits(bare)) continue;
    const json& name = member(entry, "Name");
    out.insert_or_assign(std::move(bare), name.is_string() ? std::string(trimSpace(name.get<std::string>())) : "");
  }
  return out;
}

Result<TdxStockInfo> TqClient::tdxStockInfoOne(std::string_view code) const {
  json params = json::object();
  params["stock_code"] = std::string(code) + "." + tdxStockMkt(code);
  LV_ASSIGN_OR_RETURN(json result, tdxPost(request(kTqStockInfoId, "get_stock_info", std::move(params))));
  if (auto err = failedErrorId(result)) {
    return fail("TQ get_stock_info(" + std::string(code) + ") ErrorId=" + *err);
  }
  // Some terminal builds wrap the members in Value like the other calls.
  const json& value = member(result, "Value");
  // `fields` refers into `result`, which has to outlive the two lambdas below.
  const json& fields = value.is_object() ? value : result;
  auto text = [&](std::string_view name) -> std::optional<std::string> {
    const json& v = member(fields, name);
    // A member that is not a string, a number included, counts as absent.
    if (!v.is_string()) return std::nullopt;
    return std::string(trimSpace(v.get<std::string>()));
  };
  // The terminal counts shares in units of 10,000.
  auto shares = [&](std::string_view name) {
    auto t = text(name);
    if (!t) return 0.0;
    // An absent or unparsable count gives 0, the same as a real zero. "125000" gives 12.5, that is
    // 1.25 billion shares in units of 1e8.
    auto v = parseFiniteDouble(*t);
    return v ? *v / 10000 : 0.0;
  };
  TdxStockInfo info;
  if (auto t = text("rs_hyname")) info.industry = *t;
  if (auto t = text("J_start")) info.listDate = *t;
  info.totalShares = shares("J_zgb");
  info.floatShares = shares("ActiveCapital");
  if (auto t = text("IsSTGP")) info.isST = *t == "1";
  return info;
}

}  // namespace lv::importer
