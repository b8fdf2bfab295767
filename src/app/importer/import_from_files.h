// The import from the terminal's day files into the quote root, with the
// steps around it that need the catalogues, the list files and the engine:
// the list rebuild, the pool check and the hand-over to the background
// fund-data synchronisation (import_steps.h, shared with the TQ import).
#pragma once

#include <filesystem>

#include "app/engine/compute_engine.h"
#include "app/importer/import_steps.h"
#include "app/importer/import_status.h"
#include "common/date.h"

namespace lv::importer {

namespace fs = std::filesystem;

// Imports the day files of `vipdoc` into `quoteRoot` for the built-in
// indexes, sectors and ETFs and every stock of the stock list, then rebuilds
// the list files, refreshes the pools through `engine` when they are missing
// (output root: `source` beside the quote root) and starts the fund-data
// synchronisation. Every step is published through `status`; the final record
// (step done, or stock_failed when the stock list cannot be loaded) carries
// the report, which is also returned.
TdxImportReport ImportFromFiles(engine::ComputeEngine& engine, TdxImportStatus& status, const fs::path& quoteRoot,
                                const fs::path& vipdoc, const Clock& clock = systemClock(),
                                const FileImportHooks& hooks = {});

}  // namespace lv::importer
