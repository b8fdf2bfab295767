#include "app/engine/import_steps.h"

#include <utility>

#include "app/engine/list_files.h"
#include "app/engine/served_sync.h"
#include "app/importer/quote_file.h"
#include "common/strings.h"
#include "core/dataobfuscator/pool_store.h"

namespace lv::engine {

using importer::ImportStatusRecord;
using importer::TdxImportReport;

ImportPublisher::ImportPublisher(importer::TdxImportStatus& status,
                                 std::function<void(const ImportStatusRecord&)> observer)
    : status_(status), observer_(std::move(observer)) {}

void ImportPublisher::operator()(bool running, std::string_view step, int percent, std::string_view message,
                                 const std::optional<TdxImportReport>& report) {
  std::lock_guard lock(mu_);
  status_.tdxSetStatus(running, step, percent, message, report);
  if (observer_) observer_(status_.tdxStatus());
}

fs::path importOutputRoot(const fs::path& quoteRoot) {
  // "hqdata/" and "hqdata" name the same folder; its parent is the data root.
  fs::path q = quoteRoot;
  if (!q.has_filename() && q.has_parent_path()) q = q.parent_path();
  return q.parent_path() / "source";
}

bool importSectorPoolsReady(const fs::path& quoteRoot, const fs::path& outputRoot) {
  if (readPoolNames(outputRoot)) return true;
  // A refresh writes the quote root's pool folder; the served copy follows only
  // at the next start, so the quote root's table counts as well. Without it
  // every import before a restart would rebuild the pools again.
  auto top = obf::ReadPoolTable(quoteRoot / "sector" / "pool", "sector_top_pools");
  return top && top->size() > 1;
}

void importAddFailed(TdxImportReport& report, std::vector<std::string>& failed) {
  for (auto& f : failed) report.Failed.push_back(std::move(f));
  failed.clear();
}

void importListsStep(const fs::path& quoteRoot, TdxImportReport& report) {
  if (auto st = ensureListFiles(quoteRoot); !st) report.Failed.push_back("清单生成失败:" + st.error().message);
  (void)rebuildIndexListByAmount(quoteRoot);  // the old order stays usable
}

void importFundStep(ComputeEngine& engine, ImportPublisher& publish, const fs::path& quoteRoot,
                    const std::string& allowDate, const FileImportHooks& hooks, std::string_view message,
                    TdxImportReport& report) {
  const fs::path outputRoot = importOutputRoot(quoteRoot);
  const bool poolsReady = hooks.sectorPoolsReady ? hooks.sectorPoolsReady(quoteRoot, outputRoot)
                                                 : importSectorPoolsReady(quoteRoot, outputRoot);
  // The fund side reads the pools, so they are built first; a failed refresh
  // leaves it to run without them.
  if (!poolsReady) (void)engine.RefreshPools(quoteRoot, outputRoot);
  report.FundBgPending = true;
  if (hooks.startFundBgSync) {
    const std::string text(message);
    const FundProgress progress = [&](int percent, std::string_view) { publish(true, "funddata", percent, text); };
    report.FundBgFull = hooks.startFundBgSync(quoteRoot, allowDate, progress).full;
  }
}

void importFinish(ImportPublisher& publish, const fs::path& quoteRoot, TdxImportReport& report) {
  report.LocalDate = importer::tdxLocalLatestDate(quoteRoot);
  report.Message = strprintf("同步完成，本地最新交易日 %s", importer::tdxLocalLatestDate(quoteRoot).c_str());
  publish(false, "done", 100, report.Message, report);
}

}  // namespace lv::engine
