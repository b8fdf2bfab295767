// The steps both importers end with, after their quotes are in: status
// publishing, the list rebuild, the pool check with the hand-over to the
// background fund-data synchronisation, and the final record.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/engine/compute_engine.h"
#include "app/engine/import_files.h"
#include "app/importer/import_status.h"

namespace lv::engine {

namespace fs = std::filesystem;

// Publishes records through the status object and hands each one, as it was
// stored, to the observer. One lock around both keeps the observer's order
// the order of the updates, whichever thread makes them.
class ImportPublisher {
 public:
  ImportPublisher(importer::TdxImportStatus& status, std::function<void(const importer::ImportStatusRecord&)> observer);

  void operator()(bool running, std::string_view step, int percent, std::string_view message,
                  const std::optional<importer::TdxImportReport>& report = std::nullopt);

 private:
  importer::TdxImportStatus& status_;
  std::function<void(const importer::ImportStatusRecord&)> observer_;
  std::mutex mu_;
};

// The output root of an import: `source` beside the quote root.
fs::path importOutputRoot(const fs::path& quoteRoot);

// Whether the sector pools exist: the served pool folder reads, or the quote
// root's own pool folder holds a top-pool table with at least one pool.
bool importSectorPoolsReady(const fs::path& quoteRoot, const fs::path& outputRoot);

// Moves `failed` to the end of the report's failed list.
void importAddFailed(importer::TdxImportReport& report, std::vector<std::string>& failed);

// ensureListFiles (a failure is listed as "清单生成失败:<error>"), then the
// index list reordered by amount (a failure keeps the old order).
void importListsStep(const fs::path& quoteRoot, importer::TdxImportReport& report);

// Builds the pools through `engine` when they are missing, then starts the
// fund-data synchronisation with the allowed date. While the start runs its
// progress is published as step funddata with `message`.
void importFundStep(ComputeEngine& engine, ImportPublisher& publish, const fs::path& quoteRoot,
                    const std::string& allowDate, const FileImportHooks& hooks, std::string_view message,
                    importer::TdxImportReport& report);

// The local latest date into the report and the final record (step done).
void importFinish(ImportPublisher& publish, const fs::path& quoteRoot, importer::TdxImportReport& report);

}  // namespace lv::engine
