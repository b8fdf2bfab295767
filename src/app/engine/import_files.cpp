/*
 * Runs an import from day files as one fixed sequence: index, sector, stock and ETF quotes, then
 * the list files, the pools, the start of the fund-data side and the final record. The quote steps
 * pass their codes, names and one shared allowed date to fileImportOne, then put the row and file
 * counts into a single report and move the failed entries there. A stock list that cannot be
 * loaded ends the run early; failures noted or passed over elsewhere let it go on. Steps and
 * progress callbacks publish through the same Publisher and so share its lock.
 */
#include "app/engine/import_files.h"

#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "app/engine/catalog.h"
#include "app/engine/list_files.h"
#include "app/engine/served_sync.h"
#include "app/importer/day_import.h"
#include "app/importer/quote_file.h"
#include "common/strings.h"
#include "core/dataobfuscator/pool_store.h"
#include "core/factor/stock_list.h"

namespace lv::engine {

namespace {

using importer::FileImportResult;
using importer::ImportStatusRecord;
using importer::TdxImportReport;
using importer::TdxImportStatus;

// A code listed twice keeps the name of its last entry.
std::map<std::string, std::string> namesOf(const CodeTextList& list) {
  std::map<std::string, std::string> out;
  for (const auto& [code, name] : list) out.insert_or_assign(code, name);
  return out;
}

bool defaultSectorPoolsReady(const fs::path& quoteRoot, const fs::path& outputRoot) {
  if (readPoolNames(outputRoot)) return true;
  // A refresh writes the quote root's pool folder; the served copy follows only
  // at the next start, so the quote root's table counts as well. Without it
  // every import before a restart would rebuild the pools again.
  auto top = obf::ReadPoolTable(quoteRoot / "sector" / "pool", "sector_top_pools");
  // The first row is taken for the header, so a table of one row holds no pool and counts as not
  // ready; two rows are enough.
  return top && top->size() > 1;
}

// "hqdata/" and "hqdata" name the same folder; its parent is the data root.
fs::path outputRootFor(const fs::path& quoteRoot) {
  // With a trailing slash the filename is empty: "/data/hqdata/" is cut to "/data/hqdata" first
  // and gives "/data/source". Without that cut the result would be "/data/hqdata/source".
  fs::path q = quoteRoot;
  if (!q.has_filename() && q.has_parent_path()) q = q.parent_path();
  return q.parent_path() / "source";
}

// Publishes records through the status object and hands each one, as it was
// stored, to the observer. One lock around both keeps the observer's order
// the order of the updates, whichever thread makes them.
class Publisher {
 public:
  Publisher(TdxImportStatus& status, const std::function<void(const ImportStatusRecord&)>& observer)
      : status_(status), observer_(observer) {}

  void operator()(bool running, std::string_view step, int percent, std::string_view message,
                  const std::optional<TdxImportReport>& report = std::nullopt) {
    // The observer runs with this lock held and std::mutex is not recursive, so an observer must
    // not publish through the same object.
    std::lock_guard lock(mu_);
    status_.tdxSetStatus(running, step, percent, message, report);
    if (observer_) observer_(status_.tdxStatus());
  }

 private:
  // Both are references, so the status object and the caller's hooks must outlive the publisher.
  TdxImportStatus& status_;
  const std::function<void(const ImportStatusRecord&)>& observer_;
  std::mutex mu_;
};

void addFailed(TdxImportReport& report, std::vector<std::string>& failed) {
  // The strings are moved in their order, and the clear then leaves the caller an empty list
  // instead of moved-from strings.
  for (auto& f : failed) report.Failed.push_back(std::move(f));
  failed.clear();
}

}  // namespace

Result<std::vector<models::StockListRecord>> loadStockList(const fs::path& quoteRoot) {
  LV_RETURN_IF_ERROR(ensureListFiles(quoteRoot));
  return factor::loadNewStockList(quoteRoot.string());
}

std::string tdxAllowLatestDate(const FileImportHooks& hooks, const Clock& clock) {
  // An unset hook and one without an answer look the same from here on: both hand "" to
  // tdxAllowByTQ.
  const std::string latest = hooks.tdxLatestTradeDate ? hooks.tdxLatestTradeDate() : std::string();
  return importer::tdxAllowByTQ(latest, clock.now());
}

TdxImportReport ImportFromFiles(ComputeEngine& engine, TdxImportStatus& status, const fs::path& quoteRoot,
                                const fs::path& vipdoc, const Clock& clock, const FileImportHooks& hooks) {
  Publisher publish(status, hooks.onStatus);
  TdxImportReport report;
  report.TQAvailable = false;
  // Taken once, so that a run crossing the hour of the rule keeps the same limit for all four
  // quote kinds and the fund data.
  const std::string allow = tdxAllowLatestDate(hooks, clock);

  publish(true, "index", 3, "同步行情包1");
  {
    FileImportResult r = importer::fileImportOne(quoteRoot, vipdoc, "index", builtinIndexCodes(),
                                                 namesOf(builtinIndexNames()), allow);
    report.IndexNew = r.rows;
    report.IndexFiles = r.files;
    addFailed(report, r.failed);
  }

  publish(true, "sector", 15, "同步行情包2");
  {
    FileImportResult r = importer::fileImportOne(quoteRoot, vipdoc, "sector", builtinSectorCodes(),
                                                 namesOf(builtinSectorNames()), allow);
    report.SectorNew = r.rows;
    report.SectorFiles = r.files;
    addFailed(report, r.failed);
  }

  publish(true, "stock", 30, "同步行情包3");
  {
    auto stocks = loadStockList(quoteRoot);
    // Without the list there are no codes to import. What the index and sector steps wrote stays,
    // and their counts are in the report returned here.
    if (!stocks) {
      report.Message = "个股导入跳过：" + stocks.error().message;
      publish(false, "stock_failed", 0, report.Message, report);
      return report;
    }
    std::vector<std::string> codes;
    std::map<std::string, std::string> names;
    for (const auto& s : *stocks) {
      if (s.Scode.empty()) continue;
      codes.push_back(s.Scode);
      names.insert_or_assign(s.Scode, s.Sname);
    }
    FileImportResult r = importer::fileImportOne(quoteRoot, vipdoc, "stock", codes, names, allow,
                                                 [&](int done, int total) {
                                                   // Maps the stock step onto 30 to 80, below the 82
                                                   // where ETF starts: 1 of 4 done gives 12.5 + 30, cut
                                                   // to 42. The cast to double keeps the division from
                                                   // yielding 0 until the end.
                                                   const int percent =
                                                       static_cast<int>(static_cast<double>(done) / total * 50) + 30;
                                                   publish(true, "stock", percent, "同步行情包3");
                                                 });
    report.StockNew = r.rows;
    report.StockFiles = r.files;
    addFailed(report, r.failed);
  }

  publish(true, "etf", 82, "同步行情包4");
  {
    FileImportResult r = importer::fileImportOne(quoteRoot, vipdoc, "etf", builtinEtfCodes(),
                                                 namesOf(builtinEtfNames()), allow);
    report.EtfNew = r.rows;
    report.EtfFiles = r.files;
    addFailed(report, r.failed);
  }

  publish(true, "lists", 96, "同步行情包5");
  if (auto st = ensureListFiles(quoteRoot); !st) report.Failed.push_back("清单生成失败:" + st.error().message);
  (void)rebuildIndexListByAmount(quoteRoot);  // the old order stays usable

  publish(true, "funddata", 97, "同步行情包6");
  const fs::path outputRoot = outputRootFor(quoteRoot);
  const bool poolsReady = hooks.sectorPoolsReady ? hooks.sectorPoolsReady(quoteRoot, outputRoot)
                                                 : defaultSectorPoolsReady(quoteRoot, outputRoot);
  // The fund side reads the pools, so they are built first; a failed refresh
  // leaves it to run without them.
  if (!poolsReady) (void)engine.RefreshPools(quoteRoot, outputRoot);
  report.FundBgPending = true;
  if (hooks.startFundBgSync) {
    // Holds the local publisher by reference, which is why the hook may call it only until the
    // start returns. The text it is given is dropped; the step keeps its fixed message.
    const FundProgress progress = [&](int percent, std::string_view) {
      publish(true, "funddata", percent, "同步行情包6");
    };
    report.FundBgFull = hooks.startFundBgSync(quoteRoot, allow, progress).full;
  }

  report.LocalDate = importer::tdxLocalLatestDate(quoteRoot);
  report.Message = strprintf("同步完成，本地最新交易日 %s", importer::tdxLocalLatestDate(quoteRoot).c_str());
  publish(false, "done", 100, report.Message, report);
  return report;
}

}  // namespace lv::engine
