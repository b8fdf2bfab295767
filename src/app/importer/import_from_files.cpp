/*
 * Runs the import as a fixed sequence of index, sector, stock and ETF, reading day files and
 * writing under the quote root. One report and one cut-off date serve all four, and each result is
 * folded into the report before the next step is published. Only a stock list that cannot be
 * loaded ends the run early; otherwise control reaches the shared end steps.
 */
#include "app/importer/import_from_files.h"

#include <map>
#include <string>
#include <vector>

#include "core/catalog/catalog.h"
#include "app/engine/leftovers.h"
#include "app/importer/day_import.h"

namespace lv::importer {

TdxImportReport ImportFromFiles(engine::ComputeEngine& engine, TdxImportStatus& status, const fs::path& quoteRoot,
                                const fs::path& vipdoc, const Clock& clock, const FileImportHooks& hooks) {
  ImportPublisher publish(status, hooks.onStatus);
  TdxImportReport report;
  report.TQAvailable = false;
  auto sweep = engine::removeStaleTemporariesAside(quoteRoot, importOutputRoot(quoteRoot));
  // Worked out once, so all categories stop at the same day: on 5 January 2024 the test gets
  // 20240104 at 10:00 and 20240105 at 17:00.
  const std::string allow = tdxAllowLatestDate(hooks, clock);
  auto category = [&](std::string_view kind, const std::vector<std::string>& codes,
                      const std::map<std::string, std::string>& names, int& rows, int& files,
                      const ImportProgress& progress = {}) {
    FileImportResult r = fileImportOne(quoteRoot, vipdoc, kind, codes, names, allow, progress, clock);
    importTakeCategory(report, r, rows, files);
  };

  publish(true, "index", 3, "同步行情包1");
  category("index", catalog::builtinIndexCodes(), importNamesOf(catalog::builtinIndexNames()), report.IndexNew, report.IndexFiles);

  publish(true, "sector", 15, "同步行情包2");
  category("sector", catalog::builtinSectorCodes(), importNamesOf(catalog::builtinSectorNames()), report.SectorNew, report.SectorFiles);

  publish(true, "stock", 30, "同步行情包3");
  {
    auto stocks = loadStockList(quoteRoot);
    // Index and sector files already written stay, while the ETF and end steps are not reached.
    if (!stocks) {
      report.Message = "个股导入跳过：" + stocks.error().message;
      publish(false, "stock_failed", 0, report.Message, report);
      return report;
    }
    const ImportCodes list = importStockCodes(*stocks);
    category("stock", list.codes, list.names, report.StockNew, report.StockFiles, importStockProgress(publish));
  }

  publish(true, "etf", 82, "同步行情包4");
  category("etf", catalog::builtinEtfCodes(), importNamesOf(catalog::builtinEtfNames()), report.EtfNew, report.EtfFiles);

  importEndSteps(engine, publish, quoteRoot, allow, hooks, "同步行情包5", "同步行情包6", clock, report);
  return report;
}

}  // namespace lv::importer
