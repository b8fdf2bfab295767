// The import from the terminal's day files into the quote root, with the
// steps around it that need the catalogues, the list files and the engine:
// the stock list as the importers take it, the list rebuild, the pool check
// and the hand-over to the background fund-data synchronisation.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/engine/compute_engine.h"
#include "app/importer/import_status.h"
#include "common/date.h"
#include "common/error.h"
#include "core/models/models.h"

namespace lv::engine {

namespace fs = std::filesystem;

// The stock list as both importers and the chip distribution take it: the
// list files are made sure of first (ensureListFiles; its error is returned as
// it is), then stock/stocklist.csv is read.
Result<std::vector<models::StockListRecord>> loadStockList(const fs::path& quoteRoot);

// What the start of the fund-data synchronisation answers.
struct FundSyncStart {
  bool started = false;
  bool full = false;  // the run will fetch everything again
};

// (percent, text): progress of the fund-data side while its start is under way.
using FundProgress = std::function<void(int percent, std::string_view text)>;

// The neighbours of the import, each replaceable by the caller. An empty one
// takes the default given.
struct FileImportHooks {
  // The TQ interface's latest trade date, "" when it gives no answer.
  // Default: no answer (the day-file import runs because TQ is not there).
  std::function<std::string()> tdxLatestTradeDate;
  // Whether the sector pools exist. Default: the served pool folder
  // <outputRoot>/sector/pool reads (readPoolNames), or the quote root's own
  // pool folder holds a top-pool table with at least one pool, which is what
  // a pool refresh writes.
  std::function<bool(const fs::path& quoteRoot, const fs::path& outputRoot)> sectorPoolsReady;
  // Starts the background fund-data synchronisation with the quote root and
  // the allowed date and returns without waiting for it. `progress` may be
  // called only until the start returns. Default: starts nothing and answers
  // {false, false}, so the report shows fund_bg_pending true and fund_bg_full
  // false, as for a start that found a run already going.
  std::function<FundSyncStart(const fs::path& quoteRoot, const std::string& allowDate, const FundProgress& progress)>
      startFundBgSync;
  // Sees a copy of every status record the import publishes, in order (tools
  // and tests; the pages poll the status object instead).
  std::function<void(const importer::ImportStatusRecord&)> onStatus;
};

// The latest date the import may write: the TQ answer put through the 16:00
// rule (tdxAllowByTQ) with the clock's now.
std::string tdxAllowLatestDate(const FileImportHooks& hooks, const Clock& clock);

// Imports the day files of `vipdoc` into `quoteRoot` for the built-in
// indexes, sectors and ETFs and every stock of the stock list, then rebuilds
// the list files, refreshes the pools through `engine` when they are missing
// (output root: `source` beside the quote root) and starts the fund-data
// synchronisation. Every step is published through `status`; the final record
// (step done, or stock_failed when the stock list cannot be loaded) carries
// the report, which is also returned.
importer::TdxImportReport ImportFromFiles(ComputeEngine& engine, importer::TdxImportStatus& status,
                                          const fs::path& quoteRoot, const fs::path& vipdoc,
                                          const Clock& clock = systemClock(), const FileImportHooks& hooks = {});

}  // namespace lv::engine
