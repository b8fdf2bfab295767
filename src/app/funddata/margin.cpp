/*
 * Brings the stored margin tables, one for the market and one per industry pool, up to an end
 * date. A run reads every stored table, works out the earliest day that one of them lacks, and
 * fetches the weekdays from there on several workers. Each day is read page by page, summed for
 * the market and split over the pools by stock code. Only when the workers are done are the days
 * merged, on the calling thread and in date order, and the tables written. Single failed days are
 * counted and reported, and turn into one error after the good days have been stored.
 */
#include "app/funddata/margin.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <map>
#include <unordered_map>
#include <utility>

#include "app/funddata/day_workers.h"
#include "app/funddata/fund_dates.h"
#include "common/json.h"
#include "common/strings.h"
#include "core/dataobfuscator/pool_store.h"
#include "core/layout/served_layout.h"
#include "core/layout/tables.h"

namespace lv::funddata {

namespace {

constexpr const char* kCancelled = "两融抓取已取消";
constexpr std::string_view kReportName = "RPTA_WEB_RZRQ_GGMX";

// The number grammar of JSON itself: the services send amounts either as
// numbers or as texts holding one, and a text holding anything else means the
// reply is not what we think it is.
bool isNumberLiteral(std::string_view s) {
  // The bounds test is part of the lambda, so reading past the end simply counts as "no digit".
  auto digit = [&](std::size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; };
  std::size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  if (!digit(i)) return false;
  // A leading zero stands alone: "0.5" goes on to the fraction, while "007" stops after one
  // character and fails the length test at the end.
  if (s[i] == '0') {
    ++i;
  } else {
    while (digit(i)) ++i;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  // The whole text must have been used up, so "1,234" and "12 " are refused.
  return i == s.size();
}

// A missing or null amount counts as zero, but a value of the wrong kind is an error that fails
// the whole reply. Summing it as zero would store a total that is too small without a trace.
Result<double> amountOf(const json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return 0.0;
  if (it->is_number()) {
    double v = it->get<double>();
    return std::isfinite(v) ? v : 0.0;
  }
  if (it->is_string()) {
    const std::string& text = it->get_ref<const std::string&>();
    // An empty text and a lone "-" are refused here as well, as neither has a digit where one must
    // follow.
    if (!isNumberLiteral(text)) return fail(strprintf("%s 不是数字: %s", key, text.c_str()));
    return numOr0(text);
  }
  return fail(strprintf("%s 类型错误", key));
}

// Day results of one phase. The stock records of a day are summed into the
// pools as soon as the day arrives, so a run over hundreds of days does not
// keep every stock of every day in memory.
struct FetchedDay {
  // Empty for a day that failed, was stopped or had no records. The merge treats these alike; only
  // the failure count tells them apart.
  std::optional<marginDayRow> day;     // Stocks emptied once summed
  std::vector<marginDayRow> poolSums;  // one per pool, in pool order
};

// Fetches `days` on the day workers; each pauses after every day before it
// takes the next, so at most kMarginDayWorkers days are in flight and the
// request rate stays bounded. Returns the number of days that failed.
int fetchDays(const std::vector<std::string>& days, std::stop_token stop, const std::vector<marginSectorPool>& pools,
              const FundFetchEnv& env, bool backfill, std::vector<FetchedDay>& out) {
  // All slots exist before the workers start, and the call for day i writes only slot i. So the
  // results need no lock and stay in date order, whichever day arrives first.
  out.assign(days.size(), FetchedDay{});
  std::atomic<int> failures{0};
  runDayWorkers(days.size(), kMarginDayWorkers, [&](std::size_t i) {
    // After a stop the remaining days are skipped without being counted as failures.
    if (stop.stop_requested()) return;
    const std::string& date = days[i];
    Result<std::optional<marginDayRow>> got = std::optional<marginDayRow>();
    // An exception becomes the failure of this one day, so the other days are still fetched.
    try {
      got = fetchMarginDay(stop, date, env);
    } catch (const std::exception& e) {
      got = fail(strprintf("两融 %s 抓取失败: %s", date.c_str(), e.what()));
    }
    // Comes before the result is looked at, so a failed request is followed by the pause too and
    // failures don't speed up the requests.
    env.pause(kMarginPause);
    if (!got) {
      // An error after a stop may be no more than the cancellation itself, so it is neither
      // counted nor reported.
      if (stop.stop_requested()) return;
      failures.fetch_add(1);
      const char* text = got.error().message.c_str();
      env.report(backfill ? strprintf("两融日线（缺口池回补） %s 抓取失败：%s", date.c_str(), text)
                          : strprintf("两融日线 %s 抓取失败：%s", date.c_str(), text));
      return;
    }
    // A day without records, such as a holiday, is no failure; its slot stays empty.
    if (!*got) return;
    FetchedDay& slot = out[i];
    // Has to come before the stock list is emptied in the next statement, since the pool sums are
    // made from it.
    slot.poolSums = aggregateMarginStocks((*got)->Stocks, pools);
    (*got)->Stocks = {};
    slot.day = std::move(**got);
  });
  return failures.load();
}

// A margin table as read, and the days merged into it since.
struct MarginTable {
  fs::path path;
  std::vector<marginDayRow> rows;
  // The same dates as in rows, kept for the duplicate test. Rows must only be added through load
  // and add, or the two drift apart.
  std::set<std::string> dates;
  std::size_t readCount = 0;
  bool gap = false;  // a pool without any history

  // Takes the rows as already sorted by date and must run before the first add: readCount is the
  // mark that grew compares with.
  void load(std::vector<marginDayRow> stored) {
    rows = std::move(stored);
    readCount = rows.size();
    for (const auto& r : rows) dates.insert(r.Date);
  }
  bool grew() const { return rows.size() > readCount; }
  // Inserts a day in date order unless the table already has that date: a
  // stored day is never replaced.
  void add(const std::string& date, const marginDayRow& amounts) {
    if (!dates.insert(date).second) return;
    // The date comes as an argument because pool sums carry none. Only the three amounts are taken
    // over; counts and stock records are not passed on to the table.
    marginDayRow row;
    row.Date = date;
    row.Rzye = amounts.Rzye;
    row.Rzmre = amounts.Rzmre;
    row.Rzche = amounts.Rzche;
    // Dates are eight-digit texts, so comparing texts compares days. After 20240103, the day
    // 20240105 is simply appended; a later 20240104 takes the search below and lands between them.
    if (rows.empty() || rows.back().Date <= date) {
      rows.push_back(std::move(row));
      return;
    }
    auto at = std::upper_bound(rows.begin(), rows.end(), date,
                               [](const std::string& d, const marginDayRow& r) { return d < r.Date; });
    rows.insert(at, std::move(row));
  }
};

}  // namespace

// ---- one day ----

std::vector<QueryParam> marginPageQuery(std::string_view date8, int page, int pageSize) {
  // The filter ties every page to one day, so the caller can add up pages without looking at the
  // dates of the records.
  return {
      {"reportName", std::string(kReportName)},
      {"columns", "ALL"},
      {"pageNumber", std::to_string(page)},
      {"pageSize", std::to_string(pageSize)},
      {"sortTypes", "1"},
      {"sortColumns", "DATE"},
      {"filter", "(DATE='" + ymd8toDash(date8) + "')"},
  };
}

// Tells "nothing there" from "not understood": a null reply or a missing result gives an empty
// MarginReply, which ends the paging, while a value of the wrong type is an error and fails the
// day.
Result<MarginReply> decodeMarginReply(std::string_view body) {
  LV_ASSIGN_OR_RETURN(json reply, parseJsonPlain(body));
  MarginReply out;
  if (reply.is_null()) return out;
  if (!reply.is_object()) return fail("回复不是 JSON 对象");
  auto result = reply.find("result");
  if (result == reply.end() || result->is_null()) return out;
  if (!result->is_object()) return fail("result 不是对象");
  // Set before count and data are looked at, so a result without data still counts as a result,
  // with no records.
  out.hasResult = true;

  if (auto count = result->find("count"); count != result->end() && !count->is_null()) {
    // A fraction is refused even when it is whole, as in 12.0.
    if (!count->is_number_integer()) return fail("result.count 不是整数");
    out.count = count->get<long long>();
  }
  auto data = result->find("data");
  if (data == result->end() || data->is_null()) return out;
  if (!data->is_array()) return fail("result.data 不是列表");
  out.records.reserve(data->size());
  for (const json& record : *data) {
    marginStockRow row;
    if (record.is_null()) {
      // Kept so that the number of records still equals the length of the page. Dropping it would
      // make a full page look short, and fetchMarginDay would take it for the last one.
      out.records.push_back(row);  // a record of zeros without a code
      continue;
    }
    if (!record.is_object()) return fail("result.data 的记录不是对象");
    if (auto code = record.find("SCODE"); code != record.end() && !code->is_null()) {
      if (!code->is_string()) return fail("SCODE 不是文本");
      row.SCode = code->get<std::string>();
    }
    LV_ASSIGN_OR_RETURN(row.Rzye, amountOf(record, "RZYE"));
    LV_ASSIGN_OR_RETURN(row.Rzmre, amountOf(record, "RZMRE"));
    LV_ASSIGN_OR_RETURN(row.Rzche, amountOf(record, "RZCHE"));
    out.records.push_back(std::move(row));
  }
  return out;
}

// Gives an error, an empty optional for a day without records, or the summed day. A failure on a
// later page throws away the pages before it, so a partial sum never leaves this function.
Result<std::optional<marginDayRow>> fetchMarginDay(std::stop_token stop, const std::string& date,
                                                   const FundFetchEnv& env) {
  const auto started = env.clock();
  marginDayRow day;
  day.Date = date;
  for (int page = 1;; ++page) {
    if (stop.stop_requested()) return fail(kCancelled);
    // Tested before each page only: a request already under way is not cut short, so a day can
    // take longer than the budget.
    if (env.clock() - started > kMarginDayBudget)
      return fail(strprintf("两融 %s 单日抓取超时(30s)，已放弃", date.c_str()));
    auto body = httpGet(requestUrl(env.endpoints.marginReportBase, marginPageQuery(date, page, kMarginPageSize)));
    if (!body) {
      if (page == 1) return std::unexpected(wrap(strprintf("两融 %s 抓取失败", date.c_str()), body.error()));
      return std::unexpected(wrap(strprintf("两融 %s 第%d页失败", date.c_str(), page), body.error()));
    }
    auto reply = decodeMarginReply(*body);
    if (!reply) return std::unexpected(wrap(strprintf("两融 %s 解析失败", date.c_str()), reply.error()));
    // An empty page has to end the loop too: when the records fill their pages exactly, no page is
    // short, and only the empty one after them shows the end.
    if (!reply->hasResult || reply->records.empty()) break;
    for (auto& r : reply->records) {
      day.Rzye += r.Rzye;
      day.Rzmre += r.Rzmre;
      day.Rzche += r.Rzche;
      ++day.Count;
      // The amounts are added first because the record is moved away here. One without a code
      // counts for the market but can't belong to a pool.
      if (!r.SCode.empty()) day.Stocks.push_back(std::move(r));
    }
    if (reply->records.size() < static_cast<std::size_t>(kMarginPageSize)) break;
    // Looked at before the pause, so a cancelled run doesn't sit through it.
    if (stop.stop_requested()) return fail(kCancelled);
    env.pause(kMarginPause);
  }
  if (day.Count == 0) return std::optional<marginDayRow>();
  // Straight after the last page: the pause is between pages, not requests.
  day.PrevCount = fetchMarginCount(prevTradeDate(date), env);
  return std::optional<marginDayRow>(std::move(day));
}

// Asks for a page of one record, since only the total in result.count is wanted. Each kind of
// failure gives 0, which marginDayComplete takes as nothing to compare with, so a failure here
// never fails the day.
long long fetchMarginCount(const std::string& date, const FundFetchEnv& env) {
  if (date.empty()) return 0;
  auto body = httpGet(requestUrl(env.endpoints.marginReportBase, marginPageQuery(date, 1, 1)));
  if (!body) return 0;
  auto reply = decodeMarginReply(*body);
  if (!reply || !reply->hasResult) return 0;
  return reply->count;
}

// Goes by weekdays alone: Monday 20240108 steps over Sunday and Saturday to 20240105. Holidays are
// not known here and are returned like other weekdays. A date that can't be read gives an empty
// text, for which fetchMarginCount returns 0.
std::string prevTradeDate(std::string_view date) {
  if (weekdayOf(date) < 0) return {};
  std::string d(date);
  for (int step = 0; step < 7; ++step) {
    d = addDays(d, -1);
    int w = weekdayOf(d);
    if (w != 0 && w != 6) return d;
  }
  return {};
}

// Guards against a day the service has only partly published. The limit is rounded down: with 1999
// records the day before, 1999 * 85 / 100 is 1699, so 1699 records pass and 1698 do not. Without a
// count to compare with, the day passes.
bool marginDayComplete(const marginDayRow& day) {
  if (day.PrevCount <= 0 || day.Count <= 0) return true;
  return day.Count >= day.PrevCount * 85 / 100;
}

// ---- pools ----

Result<std::vector<marginSectorPool>> loadMarginSectorPools(const fs::path& quoteRoot) {
  return loadSectorPoolsFrom(layout::poolHomeFolder(quoteRoot));
}

// Lenient towards single pools, strict about the whole: a pool with a short record, an unsafe name
// or unreadable members is left out, and only an unreadable or empty list, or no usable pool at
// all, is an error.
Result<std::vector<marginSectorPool>> loadSectorPoolsFrom(const fs::path& dir) {
  auto list = obf::ReadPoolTable(dir, layout::kSectorTopPools.name);
  if (!list) return std::unexpected(wrap("读取行业池清单失败", list.error()));
  if (list->size() < 2) return fail("行业池清单为空");

  std::vector<marginSectorPool> pools;
  std::map<std::string, std::size_t> byName;
  for (std::size_t i = 1; i < list->size(); ++i) {
    const CsvRecord& r = (*list)[i];
    if (r.size() <= 7) continue;
    const std::string name(trimSpace(r[2]));
    const std::string file(trimSpace(r[7]));
    // Both become parts of file names: the pool's tables here, the member
    // table in the pool folder.
    if (!isSafeTableName(name) || !isSafeTableName(file)) continue;
    auto members = obf::ReadPoolTable(dir, file);
    if (!members) continue;
    std::set<std::string> codes;
    // The heading is not skipped by position; one such as "code" fails the six-character test
    // below.
    for (const CsvRecord& m : *members) {
      if (m.empty()) continue;
      std::string_view code = trimSpace(m[0]);
      // Cut to six characters, so "600000.SH" becomes "600000", the form aggregateMarginStocks
      // looks up.
      if (code.size() >= 6) codes.insert(toUpper(code.substr(0, 6)));
    }
    if (codes.empty()) continue;
    // Two pools of one name would write the same tables; they count as one.
    if (auto known = byName.find(name); known != byName.end()) {
      // merge moves over only the codes the pool doesn't have yet, so a stock listed under both
      // entries is still summed once.
      pools[known->second].Codes.merge(codes);
      continue;
    }
    // Must come before the push_back: the size at this moment is the index the new pool is about
    // to get.
    byName.emplace(name, pools.size());
    pools.push_back(marginSectorPool{name, std::move(codes)});
  }
  if (pools.empty()) return fail("无可用行业池样本股");
  return pools;
}

std::vector<marginDayRow> aggregateMarginStocks(const std::vector<marginStockRow>& stocks,
                                                const std::vector<marginSectorPool>& pools) {
  // One entry per pool, zero where no stock matched, so callers can use the pool's index. The
  // dates stay empty.
  std::vector<marginDayRow> sums(pools.size());
  // Turns the pools round into code to pool indexes, so a stock needs one lookup. A stock that
  // belongs to two pools is added to both.
  std::unordered_map<std::string, std::vector<std::size_t>> poolsOf;
  for (std::size_t p = 0; p < pools.size(); ++p)
    for (const auto& code : pools[p].Codes) poolsOf[code].push_back(p);
  for (const auto& s : stocks) {
    std::string_view code = s.SCode;
    // "600000.SH" becomes "600000". A dot in first place is not cut at, as that would leave
    // nothing.
    if (std::size_t dot = code.find('.'); dot != std::string_view::npos && dot > 0) code = code.substr(0, dot);
    const std::string key = toUpper(trimSpace(code));
    if (key.size() < 6) continue;
    auto it = poolsOf.find(key);
    if (it == poolsOf.end()) continue;
    for (std::size_t p : it->second) {
      sums[p].Rzye += s.Rzye;
      sums[p].Rzmre += s.Rzmre;
      sums[p].Rzche += s.Rzche;
    }
  }
  return sums;
}

// ---- the run ----

MarginUpdateResult updateMarginData(const fs::path& folderIn, const std::string& end, const FundFetchEnv& env) {
  fs::path folder = folderIn;
  // With a trailing slash, parent_path would only strip the slash, and the pools would be looked
  // for below the fund folder instead of below the quote root.
  if (folder.filename().empty()) folder = folder.parent_path();  // "…/funddata/"
  MarginUpdateResult result;

  // Without pools the run still keeps the market table.
  std::vector<marginSectorPool> pools;
  if (auto loaded = loadMarginSectorPools(folder.parent_path())) {
    pools = std::move(*loaded);
    result.poolsLoaded = true;
  }
  // Returns the result as filled so far, so poolsLoaded still reaches the caller along with the
  // error.
  auto failWith = [&](Error e) {
    result.status = std::unexpected(std::move(e));
    return result;
  };

  // Every stored table is read before anything is fetched: a table that
  // cannot be read would otherwise be overwritten with a short one.
  MarginTable market;
  market.path = folder / kMarginMarketTable;
  {
    auto rows = readMarginCSV(market.path);
    if (!rows) return failWith(rows.error());
    market.load(std::move(*rows));
  }
  // Goes on after the last stored day only when there are rows and the done marker stands;
  // otherwise the whole history is fetched again. Days already stored survive that, as add never
  // replaces one.
  std::string marketStart(kMarginHistoryStart);
  if (!market.rows.empty() && doneMarkerExists(folder, kMarginDoneMarker))
    marketStart = addDays(market.rows.back().Date, 1);

  // Shares its index with pools and with poolSums; the three must keep the same order.
  std::vector<MarginTable> sectors(pools.size());
  std::optional<std::string> poolStart;
  bool anyGap = false;
  for (std::size_t p = 0; p < pools.size(); ++p) {
    MarginTable& t = sectors[p];
    auto path = namedTablePath(folder, kMarginSectorPrefix, pools[p].Name);
    if (!path) return failWith(path.error());
    t.path = std::move(*path);
    auto rows = readMarginCSV(t.path);
    if (!rows) return failWith(rows.error());
    t.load(std::move(*rows));
    if (!t.rows.empty()) {
      std::string nextDate = addDays(t.rows.back().Date, 1);
      // The pool that is furthest behind sets the start. With pools ending at 20240103 and
      // 20240105 it is 20240104, and the second pool ignores the days it already has.
      if (!poolStart || nextDate < *poolStart) poolStart = std::move(nextDate);
    } else {
      std::error_code ec;
      t.gap = !fs::exists(t.path, ec);
      anyGap = anyGap || t.gap;
    }
  }
  // One range serves the market and the pools, so it begins at the earlier of the two starts.
  const std::string rangeStart = std::min(poolStart.value_or(marketStart), marketStart);

  // Main phase.
  const std::vector<std::string> days = weekdayList(rangeStart, end);
  std::vector<FetchedDay> fetched;
  std::stop_source stopSource;
  const int failures = fetchDays(days, stopSource.get_token(), pools, env, false, fetched);
  stopSource.request_stop();

  for (std::size_t i = 0; i < days.size(); ++i) {
    const FetchedDay& f = fetched[i];
    // Left out of the market and the pools alike. If it is the last day of the range, the next run
    // starts no later than this day and asks for it again.
    if (!f.day || !marginDayComplete(*f.day)) continue;
    market.add(days[i], *f.day);
    for (std::size_t p = 0; p < sectors.size(); ++p) sectors[p].add(days[i], f.poolSums[p]);
  }

  // Pools with no history at all get the days before this run's range as
  // well; their failures are not the run's, as the market does not need them.
  if (anyGap && !market.rows.empty() && rangeStart > kMarginHistoryStart) {
    const std::string backfillEnd = addDays(rangeStart, -1);
    if (backfillEnd >= kMarginHistoryStart) {
      const std::vector<std::string> backDays = weekdayList(kMarginHistoryStart, backfillEnd);
      std::vector<FetchedDay> back;
      // A default stop_token can't be stopped, so the back-fill goes through all its days.
      fetchDays(backDays, std::stop_token(), pools, env, true, back);
      // These days are older than the ones the main phase added, so add puts them in front of
      // those.
      for (std::size_t i = 0; i < backDays.size(); ++i) {
        if (!back[i].day) continue;
        for (std::size_t p = 0; p < sectors.size(); ++p)
          if (sectors[p].gap) sectors[p].add(backDays[i], back[i].poolSums[p]);
      }
      for (auto& t : sectors)
        if (t.gap)
          std::stable_sort(t.rows.begin(), t.rows.end(),
                           [](const marginDayRow& a, const marginDayRow& b) { return a.Date < b.Date; });
    }
  }

  // Rows are only ever added, so a larger count than at loading means new days.
  const bool anyGrew = market.grew() || std::any_of(sectors.begin(), sectors.end(), [](const MarginTable& t) {
                         return t.grew();
                       });
  // When days failed and nothing new arrived, the stored files are left untouched. Without
  // failures they are written even if no day was added.
  if (anyGrew || failures == 0) {
    // The first write that fails ends the run, and tables written before it stay. A pool with rows
    // that falls behind this way pulls the next run's start back to its own last day.
    if (auto st = writeMarginCSV(market.path, market.rows); !st) return failWith(st.error());
    for (std::size_t p = 0; p < sectors.size(); ++p) {
      if (auto st = writeMarginCSV(sectors[p].path, sectors[p].rows); !st)
        return failWith(wrap(strprintf("行业级两融 %s 写入失败", pools[p].Name.c_str()), st.error()));
    }
  }

  // One failed day is enough for an error, although the days that did arrive are stored by now.
  if (!days.empty() && failures > 0)
    return failWith(Error{strprintf(
        "两融抓取失败：%d 个交易日请求失败（东财源不可达或限流），未写完成标记，下次同步将全量重抓", failures)});
  return result;
}

}  // namespace lv::funddata
