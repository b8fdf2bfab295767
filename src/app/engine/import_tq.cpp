/*
 * Imports quotes through a TQ client: a probe, then index, sector, stock, ETF and five-minute
 * data, then the closing steps taken from import_steps. One report gathers counts and failed
 * entries on the way, and one allowed date limits the quote steps and goes on to the fund-data
 * start. A failed probe, or a failed index, sector, stock or five-minute step, publishes a last
 * record and returns without undoing earlier writes, while a failed ETF step is only noted. The
 * file also supplies a callable that refreshes the stock list with a client of its own.
 */
#include "app/engine/import_tq.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/engine/catalog.h"
#include "app/engine/import_steps.h"
#include "app/importer/quote_file.h"
#include "app/importer/tq_import.h"
#include "common/strings.h"

namespace lv::engine {

namespace {

using importer::TdxImportOneResult;
using importer::TdxImportReport;

std::map<std::string, std::string> namesOf(const CodeTextList& list) {
  std::map<std::string, std::string> out;
  for (const auto& [code, name] : list) out.insert_or_assign(code, name);
  return out;
}

// Five-minute bars of the built-in indexes. Each file is asked again from its
// last stored day, whole: a day cut short by an import during trading hours
// is completed, and the append rule drops the bars already there.
Status importFiveMin(const importer::TqClient& tq, const fs::path& quoteRoot, const std::string& allow,
                     const Clock& clock, TdxImportReport& report) {
  // A file that cannot be written is counted and the loop goes on to the next index, and the
  // report gets one line for them together. A failed fetch ends the whole step instead.
  int writeFailures = 0;
  for (const auto& code : builtinIndexCodes()) {
    const std::string tqCode = importer::tdxTQCode("index", code);
    std::string start = importer::tdxFileLastDate(importer::tdxFiveMinPath(quoteRoot, code));
    // No last date means there is nothing stored to continue from, so the default start for this
    // period is used.
    if (start.empty()) start = importer::tdxDefaultStartDate("5min", clock);
    auto fetched = tq.tdxFetchAll({tqCode}, start, importer::kTqBatchSize, {}, importer::kTqPeriodFiveMin);
    if (!fetched.status) return std::unexpected(fetched.status.error());
    // The fetch is given a start date but no end, so bars past the allowed date are cut here,
    // before they reach the file.
    const auto quotes = importer::tdxFilterQuotesTo(std::move(fetched.quotes), allow);
    auto it = quotes.find(tqCode);
    // No bars for an index is not a failure; its file is left as it is.
    if (it == quotes.end() || it->second.Date.empty()) continue;
    auto written = importer::tdxWriteFiveMin(quoteRoot, code, builtinIndexName(code), it->second);
    if (!written) {
      ++writeFailures;
    } else if (*written > 0) {
      report.FiveMinNew += *written;
      ++report.FiveMinFiles;
    }
  }
  if (writeFailures > 0) report.Failed.push_back(strprintf("5min 写盘失败 %d 个", writeFailures));
  return ok();
}

}  // namespace

TdxImportReport ImportFromTdx(ComputeEngine& engine, importer::TdxImportStatus& status, const fs::path& quoteRoot,
                              const importer::TqClient& tq, const Clock& clock, const FileImportHooks& hooks) {
  ImportPublisher publish(status, hooks.onStatus);
  TdxImportReport report;
  // Ends a run early: the last record has running false and percent 0 but carries the report with
  // the counts gathered so far, and the caller gets a copy of it.
  auto stop = [&](std::string_view step, std::string message) {
    report.Message = std::move(message);
    publish(false, step, 0, report.Message, report);
    return report;
  };
  auto take = [&](TdxImportOneResult& r, int& rows, int& files) {
    rows = r.rows;
    files = r.files;
    importAddFailed(report, r.failed);
  };

  // Probed before anything is published as running, so when TQ is absent the detect_failed record
  // is the only one this run publishes.
  const importer::TdxDetectResult probe = tq.tdxDetect();
  if (!probe.available) {
    report.TQAvailable = false;
    return stop("detect_failed", probe.message);
  }

  publish(true, "index", 3, "同步行情包1");
  report.TQAvailable = true;
  // The hooks are const, so the default is set in a copy. A hook from the caller wins over the
  // client, and the captured reference to tq is used only within this call.
  FileImportHooks withLatest = hooks;
  if (!withLatest.tdxLatestTradeDate) withLatest.tdxLatestTradeDate = [&tq] { return tq.tdxLatestTradeDate(); };
  const std::string allow = tdxAllowLatestDate(withLatest, clock);
  {
    auto r = importer::tdxImportOne(tq, quoteRoot, "index", builtinIndexCodes(), namesOf(builtinIndexNames()), {},
                                    allow, clock);
    // Taken before the status check, so that a step failing halfway still has its rows, files and
    // failed entries in the record that stop publishes.
    take(r, report.IndexNew, report.IndexFiles);
    if (!r.status) return stop("index_failed", "指数导入失败：" + r.status.error().message);
  }

  publish(true, "sector", 15, "同步行情包2");
  {
    auto r = importer::tdxImportOne(tq, quoteRoot, "sector", builtinSectorCodes(), namesOf(builtinSectorNames()), {},
                                    allow, clock);
    take(r, report.SectorNew, report.SectorFiles);
    if (!r.status) return stop("sector_failed", "行业导入失败：" + r.status.error().message);
  }

  publish(true, "stock", 30, "同步行情包3");
  {
    auto stocks = loadStockList(quoteRoot);
    if (!stocks) return stop("stock_failed", "个股导入跳过：" + stocks.error().message);
    std::vector<std::string> codes;
    std::map<std::string, std::string> names;
    for (const auto& s : *stocks) {
      if (s.Scode.empty()) continue;
      codes.push_back(s.Scode);
      names.insert_or_assign(s.Scode, s.Sname);
    }
    auto r = importer::tdxImportOne(
        tq, quoteRoot, "stock", codes, names,
        [&](int done, int total) {
          // Runs from 30 to 80: 2 of 3 done gives 33.3 + 30, cut to 63.
          publish(true, "stock", static_cast<int>(static_cast<double>(done) / total * 50) + 30, "同步行情包3");
        },
        allow, clock);
    take(r, report.StockNew, report.StockFiles);
    if (!r.status) return stop("stock_failed", "个股导入失败：" + r.status.error().message);
  }

  publish(true, "etf", 82, "同步行情包4");
  {
    auto r = importer::tdxImportOne(tq, quoteRoot, "etf", builtinEtfCodes(), namesOf(builtinEtfNames()), {}, allow,
                                    clock);
    take(r, report.EtfNew, report.EtfFiles);
    // The ETF files feed a few tables only; the rest of the import is worth more.
    if (!r.status) report.Failed.push_back("ETF 导入异常:" + r.status.error().message);
  }

  publish(true, "5min", 90, "同步行情包5");
  if (auto st = importFiveMin(tq, quoteRoot, allow, clock, report); !st) {
    return stop("5min_failed", "5min 导入失败：" + st.error().message);
  }

  publish(true, "lists", 96, "同步行情包6");
  importListsStep(quoteRoot, report);

  publish(true, "funddata", 97, "同步行情包7");
  importFundStep(engine, publish, quoteRoot, allow, hooks, "同步行情包7", report);

  importFinish(publish, quoteRoot, report);
  return report;
}

std::function<Status(const fs::path& quoteRoot)> tqStockListRefresher(importer::TqClientOptions options) {
  // The client is built once and owned by the returned function, so nothing here depends on the
  // caller's options staying alive.
  return [client = importer::TqClient(std::move(options))](const fs::path& quoteRoot) -> Status {
    auto written = importer::refreshStockListFromTQ(client, quoteRoot, [](std::string_view line) {
      // A string_view need not end in a null character, so its length is passed along.
      computeLogf("%.*s", static_cast<int>(line.size()), line.data());
    });
    if (!written) return std::unexpected(written.error());
    return ok();
  };
}

}  // namespace lv::engine
