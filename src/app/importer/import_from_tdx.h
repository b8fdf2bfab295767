// The import through the terminal's TQ interface into the quote root, with
// the steps around it that need the catalogues, the list files and the
// engine, and the stock-list refresh as the engine's pool refresh takes it.
#pragma once

#include <filesystem>
#include <functional>

#include "app/engine/compute_engine.h"
#include "app/importer/import_steps.h"
#include "app/importer/import_status.h"
#include "app/importer/tq_client.h"
#include "common/date.h"
#include "common/error.h"

namespace lv::importer {

namespace fs = std::filesystem;

// Probes the interface, then brings the daily files of the built-in indexes
// and sectors, of every stock of the stock list and of the built-in ETFs, and
// the five-minute files of the built-in indexes, up to the allowed date;
// rebuilds the list files, refreshes the pools through `engine` when they are
// missing (output root: `source` beside the quote root) and starts the
// fund-data synchronisation. Every step is published through `status`; the
// final record (done, or the stop state of the step that failed) carries the
// report, which is also returned.
//
// `hooks` are the seams both importers share; an empty tdxLatestTradeDate asks
// `tq` for the latest trade date.
TdxImportReport ImportFromTdx(engine::ComputeEngine& engine, TdxImportStatus& status, const fs::path& quoteRoot,
                              const TqClient& tq, const Clock& clock = systemClock(),
                              const FileImportHooks& hooks = {});

// refreshStockListFromTQ for engine::EngineHooks::refreshStockList, without a
// progress log.
std::function<Status(const fs::path& quoteRoot)> tqStockListRefresher(TqClientOptions options = {});

}  // namespace lv::importer
