/*
 * Extends the stored table of daily ETF share counts with new rows from the Shanghai and Shenzhen
 * exchanges. updateEtfShare loads the listed codes as a filter and the table as rows, lets each
 * exchange append to those rows, and writes the table back. Shanghai is asked day by day on a
 * worker pool, Shenzhen window by window in date order. Both go through appendNew, so a stored row
 * is not replaced by a fetched one. A failure at one exchange does not keep the other from
 * running.
 */
#include "app/funddata/etf_share.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <utility>

#include "app/funddata/day_workers.h"
#include "app/funddata/fund_dates.h"
#include "app/funddata/xlsx.h"
#include "common/json.h"
#include "common/strings.h"
#include "core/data/quote_layout.h"

namespace lv::funddata {

namespace {

constexpr std::string_view kSseSqlId = "COMMON_SSE_ZQPZ_ETFZL_XXPL_ETFGM_SEARCH_L";
constexpr const char* kNil = "<nil>";

bool isShenzhenCode(std::string_view code) { return code.starts_with(kSzseCodePrefix); }

// The key of a row, such as 20240102|510300; a table holds one row per key.
std::string identity(std::string_view date, std::string_view code) {
  std::string id(date);
  id += '|';
  id += code;
  return id;
}

std::unordered_set<std::string> identitiesOf(const std::vector<etfShareRow>& rows) {
  std::unordered_set<std::string> ids;
  ids.reserve(rows.size());
  for (const auto& r : rows) ids.insert(identity(r.Date, r.Code));
  return ids;
}

// Appends a row unless the filter rejects its code or the table already has
// its date and code.
void appendNew(std::vector<etfShareRow>& rows, std::unordered_set<std::string>& ids, const EtfCodeFilter& filter,
               const std::string& date, const std::string& code, double share) {
  if (!filter.contains(code)) return;
  // insert reports false for a known key, so the first row seen for a date and code stays.
  if (!ids.insert(identity(date, code)).second) return;
  rows.push_back(etfShareRow{date, code, share});
}

// The earliest and latest stored day of one exchange's rows. Only real
// dates count: a broken date read from the table would otherwise become a
// start that the walk can never get past.
struct DateSpan {
  std::string earliest, latest;
  // Testing one end is enough: the first real date sets both.
  bool empty() const { return latest.empty(); }
};
DateSpan spanOf(const std::vector<etfShareRow>& rows, bool shenzhen) {
  DateSpan s;
  for (const auto& r : rows) {
    // With shenzhen false this takes every code without the Shenzhen prefix.
    if (isShenzhenCode(r.Code) != shenzhen || weekdayOf(r.Date) < 0) continue;
    if (s.earliest.empty() || r.Date < s.earliest) s.earliest = r.Date;
    // Text comparison orders the dates correctly because they are eight digits, year first.
    if (r.Date > s.latest) s.latest = r.Date;
  }
  return s;
}

// Takes the volume as a number or as text. A missing field, another type or a non-finite number
// gives 0, and the record still becomes an item.
double totVolOf(const json& record) {
  auto it = record.find("TOT_VOL");
  if (it == record.end()) return 0;
  if (it->is_number()) {
    const double v = it->get<double>();
    return std::isfinite(v) ? v : 0;
  }
  if (it->is_string()) return numOr0(it->get_ref<const std::string&>());
  return 0;
}

}  // namespace

Result<EtfCodeFilter> loadEtfCodeFilter(const fs::path& etfListPath) {
  auto codes = loadEtfListCodes(etfListPath);
  if (!codes) return std::unexpected(wrap("读取 ETF 清单失败", codes.error()));
  // An empty filter would reject every fetched row and the update would look like a success
  // without data.
  if (codes->empty()) return fail("ETF 清单无代码: " + etfListPath.string());
  return EtfCodeFilter(codes->begin(), codes->end());
}

// ---- Shanghai ----

std::vector<QueryParam> sseScaleQuery(std::string_view date8) {
  return {
      {"isPagination", "true"},
      {"pageHelp.pageSize", "10000"},
      {"pageHelp.pageNo", "1"},
      {"pageHelp.beginPage", "1"},
      {"pageHelp.cacheSize", "1"},
      {"pageHelp.endPage", "1"},
      {"sqlId", std::string(kSseSqlId)},
      {"STAT_DATE", ymd8toDash(date8)},
  };
}

Result<std::vector<sseScaleItem>> decodeSseScaleReply(std::string_view body) {
  json reply;
  try {
    reply = json::parse(body);
  } catch (const json::exception& e) {
    return fail(e.what());
  }
  std::vector<sseScaleItem> items;
  // A null reply, like a missing or null result below, means a day without data and not a failure;
  // a value of the wrong type is an error.
  if (reply.is_null()) return items;
  if (!reply.is_object()) return fail("回复不是 JSON 对象");
  auto result = reply.find("result");
  if (result == reply.end() || result->is_null()) return items;
  if (!result->is_array()) return fail("result 不是列表");
  items.reserve(result->size());
  for (const json& record : *result) {
    if (record.is_null()) continue;
    if (!record.is_object()) return fail("result 的记录不是对象");
    std::string code;
    if (auto c = record.find("SEC_CODE"); c != record.end() && !c->is_null()) {
      if (!c->is_string()) return fail("SEC_CODE 不是文本");
      code = c->get<std::string>();
    }
    if (code.empty()) continue;
    // The reply counts in units of ten thousand: a TOT_VOL of 123.45 is stored as 1234500.
    items.push_back(sseScaleItem{std::move(code), totVolOf(record) * 10000});
  }
  return items;
}

Result<std::vector<sseScaleItem>> fetchSSEScale(std::stop_token stop, const std::string& date8,
                                                const FundFetchEnv& env) {
  // Checked once, before the request; a request under way is not interrupted by it.
  if (stop.stop_requested()) return fail("沪市ETF份额抓取已取消");
  LV_ASSIGN_OR_RETURN(std::string body, httpGetWithReferer(requestUrl(env.endpoints.sseQueryBase, sseScaleQuery(date8)),
                                                           env.endpoints.sseReferer));
  return decodeSseScaleReply(body);
}

Status updateShareSSE(std::vector<etfShareRow>& rows, const EtfCodeFilter& filter, const std::string& from,
                      const std::string& end, const FundFetchEnv& env) {
  const std::vector<std::string> days = weekdayList(from, end);
  // One slot per day. Each call writes its own slot, so no lock is needed, and a slot left empty
  // marks a failed day.
  std::vector<std::optional<std::vector<sseScaleItem>>> fetched(days.size());
  std::atomic<int> failures{0};
  runDayWorkers(days.size(), kSseDayWorkers, [&](std::size_t i) {
    auto got = fetchSSEScale(std::stop_token(), days[i], env);
    // Comes before the error check so that failed requests are spaced as well.
    env.pause(kSseDayPause);
    if (!got) {
      failures.fetch_add(1);
      env.report(strprintf("沪市ETF份额 %s 抓取失败：%s", days[i].c_str(), got.error().message.c_str()));
      return;
    }
    fetched[i] = std::move(*got);
  });

  // Merging starts after the pool has finished and runs on this thread in day order, so the row
  // order does not depend on which request returned first.
  auto ids = identitiesOf(rows);
  for (std::size_t i = 0; i < days.size(); ++i) {
    if (!fetched[i]) continue;
    for (const auto& item : *fetched[i]) appendNew(rows, ids, filter, days[i], item.Code, item.Share);
  }
  // The rows of the days that did succeed stay in the table even when an error is returned.
  if (failures.load() > 0)
    return fail(strprintf("沪市份额 %d 个交易日抓取失败（上交所源不可达/限流），未写完成标记，下次将全量重抓",
                          failures.load()));
  return ok();
}

// ---- Shenzhen ----

std::vector<DateWindow> szseWindows(std::string_view start, std::string_view end) {
  std::vector<DateWindow> out;
  // Text that is no real date would break the comparison and date steps of the loop.
  if (weekdayOf(start) < 0 || weekdayOf(end) < 0) return out;
  for (std::string s(start); s <= end;) {
    std::string e = std::min(addMonths(s, kSzseWindowMonths), std::string(end));
    // Both ends of a window are inclusive, so the next one begins a day later: after an end of
    // 20240331 comes 20240401.
    std::string next = addDays(e, 1);
    out.push_back(DateWindow{std::move(s), std::move(e)});
    s = std::move(next);
  }
  return out;
}

// Returns the first day to ask for, or an empty string when the table already reaches end.
std::string szseFetchStart(const std::vector<etfShareRow>& rows, std::string_view end) {
  const DateSpan span = spanOf(rows, true);
  // Without rows, or when the oldest one lies after the mark, the early history is absent and the
  // walk begins at the start again.
  if (span.empty() || span.earliest > kSzseHistoryMark) return std::string(kEtfShareHistoryStart);
  if (span.latest >= end) return {};
  // Windows are fetched oldest first and the walk stops at a failure, so the latest stored day
  // tells where to go on.
  return addDays(span.latest, 1);
}

std::string szseRandomParam(std::chrono::system_clock::time_point now) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  // Adding the modulus keeps the result non-negative for a clock before the epoch: -3 becomes
  // 99997. The padding to five digits turns 42 into 0.00042.
  const long long frac = ((ns % 100000) + 100000) % 100000;
  return strprintf("0.%05lld", frac);
}

std::vector<QueryParam> szseScaleQuery(std::string_view start8, std::string_view end8, std::string random) {
  return {
      {"SHOWTYPE", "xlsx"},
      {"CATALOGID", "scsj_fund_jjgm"},
      {"TABKEY", "tab1"},
      {"txtStart", ymd8toDash(start8)},
      {"txtEnd", ymd8toDash(end8)},
      {"jjlb", "ETF"},
      {"random", std::move(random)},
  };
}

Result<std::vector<szseScaleItem>> szseItemsFromRows(const std::vector<std::vector<std::string>>& rows) {
  std::vector<szseScaleItem> items;
  // A sheet without rows is an empty result, while a header lacking one of the columns is an
  // error.
  if (rows.empty()) return items;
  const auto& header = rows.front();
  std::optional<std::size_t> dateCol, codeCol, shareCol;
  for (std::size_t i = 0; i < header.size(); ++i) {
    const std::string& h = header[i];
    if (h == "日期") dateCol = i;
    if (h == "基金代码") codeCol = i;
    // The share column is accepted under either of two titles; columns are found by title, so
    // their order does not matter.
    if (h == "基金份额" || h == "基金规模(份)") shareCol = i;
  }
  if (!dateCol || !codeCol || !shareCol)
    return fail("深市返回表头异常: [" + join(header, " ") + "]");
  // The rightmost needed column: with columns 0, 1 and 5 a row must have at least six cells, or it
  // is skipped.
  const std::size_t last = std::max({*dateCol, *codeCol, *shareCol});
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const auto& row = rows[r];
    if (row.size() <= last) continue;
    const std::string_view dateCell = trimSpace(row[*dateCol]);
    const std::string_view code = trimSpace(row[*codeCol]);
    // Removes the thousands separators before parsing: 1,234,567.00 becomes 1234567.00.
    const std::string shareText(trimSpace(replaceAll(row[*shareCol], ",", "")));
    if (dateCell.empty() || code.empty() || shareText.empty()) continue;
    std::string date = normalizeDate8(dateCell);
    auto share = parseFiniteDouble(shareText);
    // An unreadable date or number costs this row alone, not the whole window.
    if (date.empty() || !share) continue;
    items.push_back(szseScaleItem{std::move(date), std::string(code), *share});
  }
  return items;
}

Result<std::vector<szseScaleItem>> fetchSZScale(const std::string& start8, const std::string& end8,
                                                const FundFetchEnv& env) {
  const std::string url = requestUrl(env.endpoints.szseReportBase,
                                     szseScaleQuery(start8, end8, szseRandomParam(std::chrono::system_clock::now())));
  LV_ASSIGN_OR_RETURN(std::string body, httpGetWithReferer(url, env.endpoints.szseReferer));
  auto rows = parseXlsxSimple(body);
  if (!rows) return std::unexpected(wrap("深市xlsx解析失败", rows.error()));
  return szseItemsFromRows(*rows);
}

Status updateShareSZSE(std::vector<etfShareRow>& rows, const EtfCodeFilter& filter, const std::string& end,
                       const FundFetchEnv& env) {
  const std::string start = szseFetchStart(rows, end);
  if (start.empty()) return ok();
  auto ids = identitiesOf(rows);
  for (const DateWindow& w : szseWindows(start, end)) {
    auto items = fetchSZScale(w.start, w.end, env);
    if (!items) {
      // Points into the error held by items, which must outlive both messages below.
      const char* cause = items.error().message.c_str();
      env.report(strprintf("深市ETF份额 %s-%s 抓取失败：%s", w.start.c_str(), w.end.c_str(), cause));
      // Stops at the first failed window, because going on would store later days and the next
      // start would skip this gap. Rows of earlier windows stay in rows.
      return fail(strprintf("深市份额 %s-%s 窗口抓取失败：%s；未写完成标记，下次将从该窗口续抓", w.start.c_str(),
                            w.end.c_str(), cause));
    }
    for (const auto& item : *items) appendNew(rows, ids, filter, item.Date, item.Code, item.Share);
    env.pause(kSzseWindowPause);
  }
  return ok();
}

// ---- the step ----

Status updateEtfShare(const fs::path& folderIn, const std::string& end, const FundFetchEnv& env) {
  fs::path folder = folderIn;
  // A trailing slash leaves the filename empty. Without this step parent_path would give the
  // folder itself, and the ETF list would be looked for one level too deep.
  if (folder.filename().empty()) folder = folder.parent_path();  // "…/funddata/"
  LV_ASSIGN_OR_RETURN(const EtfCodeFilter filter, loadEtfCodeFilter(data::etfListPath(folder.parent_path())));

  const fs::path table = folder / kEtfShareTable;
  // A table that cannot be read ends the step here, before any request and before the file could
  // be overwritten.
  LV_ASSIGN_OR_RETURN(std::vector<etfShareRow> rows, readShareCSV(table));
  const std::size_t readCount = rows.size();

  const DateSpan shanghai = spanOf(rows, false);
  std::string sseStart(kEtfShareHistoryStart);
  // Failed days can leave gaps before the latest stored one, so that day is trusted as a resume
  // point only with the marker present. Otherwise all days are asked for again and known rows are
  // dropped by their key.
  if (!shanghai.empty() && doneMarkerExists(folder, kEtfDoneMarker)) sseStart = addDays(shanghai.latest, 1);

  const Status sse = updateShareSSE(rows, filter, sseStart, end, env);
  const Status szse = updateShareSZSE(rows, filter, end, env);

  // Rows are only ever appended, so a larger count means new data, which is saved even if one
  // exchange failed. After a failure without new rows the file is left untouched.
  if (rows.size() > readCount || (sse && szse)) LV_RETURN_IF_ERROR(writeShareCSV(table, rows));
  if (sse && szse) return ok();
  // Names both sides, with <nil> for the one that succeeded.
  return fail(strprintf("沪:%s 深:%s", sse ? kNil : sse.error().message.c_str(),
                        szse ? kNil : szse.error().message.c_str()));
}

}  // namespace lv::funddata
