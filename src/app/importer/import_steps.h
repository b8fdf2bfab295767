// What the two importers (day files and the TQ interface) share: their seams,
// the stock list and the allowed date as they take them, status publishing,
// the bookkeeping of each category, and the steps they end with after their
// quotes are in: the list rebuild, the pool check with the hand-over to the
// background fund-data synchronisation, and the final record.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/catalog.h"
#include "app/engine/compute_engine.h"
#include "app/importer/import_status.h"
#include "common/date.h"
#include "common/error.h"
#include "core/models/models.h"

namespace lv::importer {

namespace fs = std::filesystem;

using engine::FundProgress;

// The stock list as both importers and the chip distribution take it: the
// list files are made sure of first (engine::ensureListFiles; its error is
// returned as it is), then stock/stocklist.csv is read.
Result<std::vector<models::StockListRecord>> loadStockList(const fs::path& quoteRoot);

// What the start of the fund-data synchronisation answers.
struct FundSyncStart {
  bool started = false;
  bool full = false;  // the run will fetch everything again
};

// The neighbours of the import, each replaceable by the caller. An empty one
// takes the default given.
struct FileImportHooks {
  // The TQ interface's latest trade date, "" when it gives no answer.
  // Default: no answer (the day-file import runs because TQ is not there).
  std::function<std::string()> tdxLatestTradeDate;
  // Whether the sector pools exist. Default: importSectorPoolsReady.
  std::function<bool(const fs::path& quoteRoot)> sectorPoolsReady;
  // Starts the background fund-data synchronisation with the quote root and
  // the allowed date and returns without waiting for it. `progress` may be
  // copied and kept: it publishes while the start runs and does nothing once
  // the start has returned. Default: starts nothing and answers
  // {false, false}, so the report shows fund_bg_pending true and fund_bg_full
  // false, as for a start that found a run already going.
  std::function<FundSyncStart(const fs::path& quoteRoot, const std::string& allowDate, const FundProgress& progress)>
      startFundBgSync;
  // Sees a copy of every status record the import publishes, in order (tools
  // and tests; the pages poll the status object instead).
  std::function<void(const ImportStatusRecord&)> onStatus;
};

// The latest date the import may write: the TQ answer put through the 16:00
// rule (tdxAllowByTQ) with the clock's now.
std::string tdxAllowLatestDate(const FileImportHooks& hooks, const Clock& clock);

// Publishes records through the status object and hands each one, as it was
// stored, to the observer. One lock around both keeps the observer's order
// the order of the updates, whichever thread makes them.
class ImportPublisher {
 public:
  ImportPublisher(TdxImportStatus& status, std::function<void(const ImportStatusRecord&)> observer);

  void operator()(bool running, std::string_view step, int percent, std::string_view message,
                  const std::optional<TdxImportReport>& report = std::nullopt);

 private:
  TdxImportStatus& status_;
  std::function<void(const ImportStatusRecord&)> observer_;
  std::mutex mu_;
};

// A built-in catalogue's names by code, as the category imports take them.
std::map<std::string, std::string> importNamesOf(const catalog::CodeTextList& list);

// The codes of the stock list in its order and their names; a row without a
// code is left out.
struct ImportCodes {
  std::vector<std::string> codes;
  std::map<std::string, std::string> names;
};
ImportCodes importStockCodes(const std::vector<models::StockListRecord>& stocks);

// The percent published while the stock step runs: 30 at its start, 80 when
// all `total` codes are done.
int importStockPercent(int done, int total);
// The stock step's progress callback, for after the step's record at 30: a
// status record for each new percentage only, since thousands of stocks share
// some fifty. Its calls must come one at a time.
std::function<void(int done, int total)> importStockProgress(ImportPublisher& publish);

// The output root of an import: `source` beside the quote root.
fs::path importOutputRoot(const fs::path& quoteRoot);

// Whether the sector pools exist where the fund side reads them: the quote
// root's own pool folder holds a top-pool table with at least one pool, which
// is what a pool refresh writes, with the checksum list that holds and the
// pool list that a finished refresh leaves. The served copy under source does
// not count: a computation builds only that one, and the margin tables need
// this one.
bool importSectorPoolsReady(const fs::path& quoteRoot);

// Moves `failed` to the end of the report's failed list.
void importAddFailed(TdxImportReport& report, std::vector<std::string>& failed);

// One category's result (rows, files, failed) into the report: the counts
// into `rows` and `files`, the failures onto its failed list.
template <class CategoryResult>
void importTakeCategory(TdxImportReport& report, CategoryResult& result, int& rows, int& files) {
  rows = result.rows;
  files = result.files;
  importAddFailed(report, result.failed);
}

// The steps both imports end with once their quotes are in:
// - lists (96, `listsMessage`): engine::ensureListFiles, a failure listed as
//   "清单生成失败:<error>", then the index list reordered by amount (a
//   failure keeps the old order);
// - funddata (97, `fundMessage`): the pools built through `engine` when they
//   are missing (a failed refresh leaves the fund side to run without them),
//   then the fund-data synchronisation started with the allowed date, its
//   progress published under the same step and text while the start runs;
// - done (100): the local latest date into the report, and the final record
//   carrying it.
void importEndSteps(engine::ComputeEngine& engine, ImportPublisher& publish, const fs::path& quoteRoot,
                    const std::string& allowDate, const FileImportHooks& hooks, std::string_view listsMessage,
                    std::string_view fundMessage, const Clock& clock, TdxImportReport& report);

}  // namespace lv::importer
