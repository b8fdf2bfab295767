#include "app/importer/tq_import.h"

#include <cstdlib>
#include <utility>

#include "app/importer/quote_file.h"
#include "common/csv.h"
#include "common/file.h"
#include "common/number.h"
#include "common/strings.h"
#include "common/text.h"
#include "core/data/quote_layout.h"

namespace lv::importer {

namespace {

// One code to fetch.
struct reqItem {
  std::string code;
  std::string tqCode;
  std::string start;  // YYYYMMDD, the first date wanted
};

// One stock of a refreshed list.
struct row {
  std::string code;
  std::string name;
  std::string business;  // research industry
  std::string listDate;
  double floatCap = 0;  // 1e8 shares
  double wholeCap = 0;  // 1e8 shares
};

std::string stockListText(const std::vector<row>& rows) {
  std::string out(kStockListHeader);
  out += '\n';
  for (const auto& r : rows) {
    appendCsvRecord(out, {r.code, r.name, r.business, formatFixed(r.floatCap, 2), formatFixed(r.wholeCap, 2),
                          r.listDate});
  }
  return out;
}

bool tqDisabledForTests() {
  const char* v = std::getenv(std::string(kDisableTqEnv).c_str());
  return v != nullptr && std::string_view(v) == "1";
}

}  // namespace

TdxImportOneResult tdxImportOne(const TqClient& tq, const fs::path& quoteRoot, std::string_view kind,
                                const std::vector<std::string>& codes, const std::map<std::string, std::string>& names,
                                const TdxProgress& progress, std::string_view allowDate, const Clock& clock) {
  TdxImportOneResult out;

  std::vector<reqItem> items;
  for (const auto& code : codes) {
    if (code.size() != 6 || !isAllDigits(code)) continue;
    const std::string last = tdxFileLastDate(tdxDailyPath(quoteRoot, kind, code), clock);
    std::string start = last.empty() ? tdxDefaultStartDate(kind, clock) : tdxNextDay(last);
    if (!allowDate.empty() && start > allowDate) continue;
    items.push_back({code, tdxTQCode(kind, code), std::move(start)});
  }

  // Files that end on the same day share a start, so the usual case of a
  // category brought up to date together needs one request per 100 codes.
  std::vector<std::string> starts;
  std::map<std::string, std::vector<const reqItem*>> groups;
  for (const auto& item : items) {
    auto& group = groups[item.start];
    if (group.empty()) starts.push_back(item.start);
    group.push_back(&item);
  }

  const int total = static_cast<int>(items.size());
  int done = 0;  // items of the groups already through
  for (const auto& start : starts) {
    const auto& group = groups[start];
    std::vector<std::string> tqCodes;
    tqCodes.reserve(group.size());
    for (const auto* item : group) tqCodes.push_back(item->tqCode);

    // Each batch is written as soon as it is through, before the next one is
    // asked for: a fresh root is one group of thousands of codes, and an
    // import killed in the middle of it keeps every batch that came back, so
    // the next one asks only for the rest. Files of different codes never
    // meet, so each ends as it would had the group been written at its end.
    auto write = [&](std::size_t first, std::size_t count, TdxQuoteMap& batch) {
      const TdxQuoteMap quotes = tdxFilterQuotesTo(std::move(batch), allowDate);
      for (std::size_t i = first; i < first + count; ++i) {
        const reqItem* item = group[i];
        auto it = quotes.find(item->tqCode);
        if (it == quotes.end()) {
          out.failed.push_back(item->code);
          continue;
        }
        auto name = names.find(item->code);
        const std::string& title = name != names.end() && !name->second.empty() ? name->second : item->code;
        int skipped = 0;
        auto written = tdxWriteDaily(quoteRoot, kind, item->code, title, it->second, clock, &skipped);
        if (!written) {
          out.failed.push_back(item->code + "(写盘失败)");
          continue;
        }
        if (skipped > 0) out.failed.push_back(tdxSkippedEntry(item->code, skipped));
        if (*written > 0) {
          out.rows += *written;
          ++out.files;
        }
      }
    };
    // Progress counts over the whole category, each group going on from
    // where the ones before it left off, and moves only once a batch is on
    // disk, so the percent shown never runs ahead of what is stored.
    TdxProgress batchDone;
    if (progress) batchDone = [&](int fetched, int) { progress(done + fetched, total); };
    // A failed batch ends the category with its error; the batches before it
    // are written and counted already, and nothing of the failed one is.
    TdxFetchAllResult fetched = tq.tdxFetchAll(tqCodes, start, kTqBatchSize, batchDone, kTqPeriodDaily, write);
    if (!fetched.status) {
      out.status = std::move(fetched.status);
      return out;
    }
    done += static_cast<int>(group.size());
  }
  return out;
}

Result<int> refreshStockListFromTQ(const TqClient& tq, const fs::path& quoteRoot, const TdxLog& log) {
  auto say = [&](const std::string& line) {
    if (log) log(line);
  };
  // Test runs must never overwrite a list with whatever a terminal on the
  // developer's machine happens to answer.
  if (tqDisabledForTests()) return fail("测试环境跳过 TQ stocklist 刷新（保留现有文件）");

  auto listed = tq.tdxStockListAll();
  if (!listed) return std::unexpected(wrap("TQ 代码清单拉取失败（保留现有 stocklist）", listed.error()));
  if (listed->empty()) return fail("TQ 代码清单为空（保留现有 stocklist）");
  const int listedCount = static_cast<int>(listed->size());
  say(strprintf("TQ stocklist 刷新：全 A 股 %d 只，逐只拉取 881 行业归属...", listedCount));

  std::vector<row> rows;
  rows.reserve(listed->size());
  for (const auto& [code, name] : *listed) {
    auto info = tq.tdxStockInfoOne(code);
    if (!info || info->isST || info->industry.empty()) continue;
    rows.push_back({code, name, info->industry, info->listDate, info->floatShares, info->totalShares});
    if (rows.size() % 500 == 0) say(strprintf("TQ stocklist 刷新进度：已获取 %zu 只", rows.size()));
  }

  const int written = static_cast<int>(rows.size());
  // A terminal still loading its tables answers only part of the market; a
  // list cut that short would drop stocks from every pool.
  if (written < static_cast<int>(0.9 * listedCount)) {
    return fail(strprintf("TQ stocklist 刷新不完整（成功 %d / 全量 %d，<90%%），保留现有 stocklist", written,
                          listedCount));
  }

  auto gbk = utf8ToGbk(stockListText(rows));
  if (!gbk) return std::unexpected(wrap("GBK 编码失败", gbk.error()));
  if (auto st = writeFileAtomic(data::stockListPath(quoteRoot), *gbk); !st) {
    return std::unexpected(wrap("写入 stocklist.csv 失败", st.error()));
  }
  say(strprintf("TQ stocklist 刷新完成：%d 只（跳过 %d 只失败/无行业/ST），881 行业列已更新", written,
                listedCount - written));
  return written;
}

}  // namespace lv::importer
