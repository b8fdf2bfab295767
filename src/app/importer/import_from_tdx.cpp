/*
 * Runs the import over a TQ client: it probes the client, fetches the daily categories and then
 * the five-minute index bars, and finishes with the shared end steps. A single report collects
 * counts and failures throughout, and one cut-off date limits every fetch. A failed step publishes
 * a final record with the report so far and returns, except for ETFs, whose failure is only
 * listed. A separate factory wraps a client of its own into a function that refreshes the stock
 * list.
 */
#include "app/importer/import_from_tdx.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/catalog/catalog.h"
#include "app/importer/import_steps.h"
#include "app/engine/leftovers.h"
#include "app/importer/quote_file.h"
#include "app/importer/tq_import.h"
#include "common/strings.h"

namespace lv::importer {

namespace {

// Five-minute bars of the built-in indexes. Each file is asked again from its
// last stored day, whole: a day cut short by an import during trading hours
// is completed, and the append rule drops the bars already there. A failed
// fetch ends the step as a failed batch ends a daily category: what came
// before it stays written and counted, and its write failures are listed.
Status importFiveMin(const TqClient& tq, const fs::path& quoteRoot, const std::string& allow,
                     const Clock& clock, TdxImportReport& report) {
  int writeFailures = 0;
  int skippedBars = 0;
  Status fetchStatus = ok();
  for (const auto& code : catalog::builtinIndexCodes()) {
    const std::string tqCode = tdxTQCode("index", code);
    std::string start = tdxFileLastDate(tdxFiveMinPath(quoteRoot, code), clock);
    // An empty date means there is no stored day to resume from, so the fetch goes back to the
    // default start.
    if (start.empty()) start = tdxDefaultStartDate("5min", clock);
    auto fetched = tq.tdxFetchAll({tqCode}, start, kTqBatchSize, {}, kTqPeriodFiveMin);
    // The fetch status is not looked at until after the write, so quotes that came with a failed
    // fetch are still cut to the allowed date and stored.
    const auto quotes = tdxFilterQuotesTo(std::move(fetched.quotes), allow);
    if (auto it = quotes.find(tqCode); it != quotes.end() && !it->second.Date.empty()) {
      int skipped = 0;
      auto written = tdxWriteFiveMin(quoteRoot, code, catalog::builtinIndexName(code), it->second, clock, &skipped);
      // Added before the write result is checked, so bars skipped ahead of a failed write count
      // too.
      skippedBars += skipped;
      if (!written) {
        ++writeFailures;
      } else if (*written > 0) {
        // A write that adds no bars is a success but leaves both counts alone, so a repeated
        // import reports no new files.
        report.FiveMinNew += *written;
        ++report.FiveMinFiles;
      }
    }
    if (!fetched.status) {
      fetchStatus = std::move(fetched.status);
      break;
    }
  }
  // Listed before the return, so these lines are in the report even when the caller stops on the
  // fetch status.
  if (writeFailures > 0) report.Failed.push_back(strprintf("5min 写盘失败 %d 个", writeFailures));
  if (skippedBars > 0) report.Failed.push_back(strprintf("5min 跳过无效K线 %d 根", skippedBars));
  return fetchStatus;
}

}  // namespace

TdxImportReport ImportFromTdx(engine::ComputeEngine& engine, TdxImportStatus& status, const fs::path& quoteRoot,
                              const TqClient& tq, const Clock& clock, const FileImportHooks& hooks) {
  ImportPublisher publish(status, hooks.onStatus);
  TdxImportReport report;
  auto sweep = engine::removeStaleTemporariesAside(quoteRoot, importOutputRoot(quoteRoot));
  // Ends the import early: the message goes into the report first, so the published record and the
  // returned copy carry the same text.
  auto stop = [&](std::string_view step, std::string message) {
    report.Message = std::move(message);
    publish(false, step, 0, report.Message, report);
    return report;
  };

  // Probed before the first running record, so an unavailable client yields just the final
  // detect_failed record.
  const TdxDetectResult probe = tq.tdxDetect();
  if (!probe.available) {
    report.TQAvailable = false;
    return stop("detect_failed", probe.message);
  }

  publish(true, "index", 3, "同步行情包1");
  report.TQAvailable = true;
  // The caller's hooks are const, so the fallback goes into a copy. A date source set by the
  // caller wins; otherwise the client is asked.
  FileImportHooks withLatest = hooks;
  if (!withLatest.tdxLatestTradeDate) withLatest.tdxLatestTradeDate = [&tq] { return tq.tdxLatestTradeDate(); };
  const std::string allow = tdxAllowLatestDate(withLatest, clock);
  auto category = [&](std::string_view kind, const std::vector<std::string>& codes,
                      const std::map<std::string, std::string>& names, int& rows, int& files,
                      const TdxProgress& progress = {}) {
    auto r = tdxImportOne(tq, quoteRoot, kind, codes, names, progress, allow, clock);
    // Merged before the status is returned, so a category that fails halfway still has its counts
    // in the report that stop publishes.
    importTakeCategory(report, r, rows, files);
    return r.status;
  };
  if (auto st = category("index", catalog::builtinIndexCodes(), importNamesOf(catalog::builtinIndexNames()), report.IndexNew,
                         report.IndexFiles);
      !st) {
    return stop("index_failed", "指数导入失败：" + st.error().message);
  }

  publish(true, "sector", 15, "同步行情包2");
  if (auto st = category("sector", catalog::builtinSectorCodes(), importNamesOf(catalog::builtinSectorNames()), report.SectorNew,
                         report.SectorFiles);
      !st) {
    return stop("sector_failed", "行业导入失败：" + st.error().message);
  }

  publish(true, "stock", 30, "同步行情包3");
  {
    auto stocks = loadStockList(quoteRoot);
    if (!stocks) return stop("stock_failed", "个股导入跳过：" + stocks.error().message);
    const ImportCodes list = importStockCodes(*stocks);
    // Shares the step name stock_failed with an unreadable list; only the message tells the two
    // apart.
    auto st = category("stock", list.codes, list.names, report.StockNew, report.StockFiles, importStockProgress(publish));
    if (!st) return stop("stock_failed", "个股导入失败：" + st.error().message);
  }

  publish(true, "etf", 82, "同步行情包4");
  // The ETF files feed a few tables only; the rest of the import is worth more.
  if (auto st = category("etf", catalog::builtinEtfCodes(), importNamesOf(catalog::builtinEtfNames()), report.EtfNew, report.EtfFiles);
      !st) {
    report.Failed.push_back("ETF 导入异常:" + st.error().message);
  }

  publish(true, "5min", 90, "同步行情包5");
  // Stopping here also skips the end steps, though the daily files written above remain.
  if (auto st = importFiveMin(tq, quoteRoot, allow, clock, report); !st) {
    return stop("5min_failed", "5min 导入失败：" + st.error().message);
  }

  importEndSteps(engine, publish, quoteRoot, allow, hooks, "同步行情包6", "同步行情包7", clock, report);
  return report;
}

std::function<Status(const fs::path& quoteRoot)> tqStockListRefresher(TqClientOptions options) {
  // The closure owns its client, so it can outlive this call. std::function needs a copyable
  // target, so TqClient has to stay copyable.
  return [client = TqClient(std::move(options))](const fs::path& quoteRoot) -> Status {
    // Its progress lines have no reader here.
    auto written = refreshStockListFromTQ(client, quoteRoot);
    if (!written) return std::unexpected(written.error());
    return ok();
  };
}

}  // namespace lv::importer
