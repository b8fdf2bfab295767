#include "app/importer/import_steps.h"

#include <memory>
#include <mutex>
#include <utility>

#include "app/engine/list_files.h"
#include "app/importer/day_import.h"
#include "app/importer/quote_file.h"
#include "common/file.h"
#include "common/strings.h"
#include "core/dataobfuscator/pool_store.h"
#include "core/factor/stock_list.h"
#include "core/layout/served_layout.h"
#include "core/layout/tables.h"

namespace lv::importer {

Result<std::vector<models::StockListRecord>> loadStockList(const fs::path& quoteRoot) {
  LV_RETURN_IF_ERROR(engine::ensureListFiles(quoteRoot));
  return factor::loadNewStockList(quoteRoot.string());
}

std::string tdxAllowLatestDate(const FileImportHooks& hooks, const Clock& clock) {
  const std::string latest = hooks.tdxLatestTradeDate ? hooks.tdxLatestTradeDate() : std::string();
  return tdxAllowByTQ(latest, clock.now());
}

ImportPublisher::ImportPublisher(TdxImportStatus& status, std::function<void(const ImportStatusRecord&)> observer)
    : status_(status), observer_(std::move(observer)) {}

void ImportPublisher::operator()(bool running, std::string_view step, int percent, std::string_view message,
                                 const std::optional<TdxImportReport>& report) {
  std::lock_guard lock(mu_);
  status_.tdxSetStatus(running, step, percent, message, report);
  if (observer_) observer_(status_.tdxStatus());
}

std::map<std::string, std::string> importNamesOf(const catalog::CodeTextList& list) {
  std::map<std::string, std::string> out;
  for (const auto& [code, name] : list) out.insert_or_assign(code, name);
  return out;
}

ImportCodes importStockCodes(const std::vector<models::StockListRecord>& stocks) {
  ImportCodes out;
  for (const auto& s : stocks) {
    if (s.Scode.empty()) continue;
    out.codes.push_back(s.Scode);
    out.names.insert_or_assign(s.Scode, s.Sname);
  }
  return out;
}

int importStockPercent(int done, int total) {
  return static_cast<int>(static_cast<double>(done) / total * 50) + 30;
}

std::function<void(int, int)> importStockProgress(ImportPublisher& publish) {
  // The step's own first record already shows 30; a market of more than a
  // few thousand codes is still there after its first batch.
  return [&publish, shown = importStockPercent(0, 1)](int done, int total) mutable {
    const int percent = importStockPercent(done, total);
    if (percent == shown) return;
    shown = percent;
    publish(true, "stock", percent, "同步行情包3");
  };
}

fs::path importOutputRoot(const fs::path& quoteRoot) {
  return layout::outputRootOf(layout::dataRootOfQuoteRoot(quoteRoot));
}

bool importSectorPoolsReady(const fs::path& quoteRoot) {
  // They count only as a refresh leaves them when it ends: checksums that
  // hold and the pool list, its last write, so a refresh killed halfway is
  // done again by the next import.
  const fs::path home = layout::poolHomeFolder(quoteRoot);
  if (!obf::VerifyPoolChecksums(home)) return false;
  if (!fileExists(layout::configDirFor(importOutputRoot(quoteRoot)) / layout::kPoolListFile)) return false;
  auto top = obf::ReadPoolTable(home, layout::kSectorTopPools.name);
  return top && top->size() > 1;
}

void importAddFailed(TdxImportReport& report, std::vector<std::string>& failed) {
  for (auto& f : failed) report.Failed.push_back(std::move(f));
  failed.clear();
}

namespace {

void listsStep(const fs::path& quoteRoot, TdxImportReport& report) {
  if (auto st = engine::ensureListFiles(quoteRoot); !st) report.Failed.push_back("清单生成失败:" + st.error().message);
  (void)engine::rebuildIndexListByAmount(quoteRoot);  // the old order stays usable
}

void fundStep(engine::ComputeEngine& engine, ImportPublisher& publish, const fs::path& quoteRoot, const std::string& allowDate,
              const FileImportHooks& hooks, std::string_view message, TdxImportReport& report) {
  const fs::path outputRoot = importOutputRoot(quoteRoot);
  const bool poolsReady = hooks.sectorPoolsReady ? hooks.sectorPoolsReady(quoteRoot) : importSectorPoolsReady(quoteRoot);
  // The fund side reads the pools, so they are built first; a failed refresh
  // leaves it to run without them.
  if (!poolsReady) (void)engine.RefreshPools(quoteRoot, outputRoot);
  report.FundBgPending = true;
  if (!hooks.startFundBgSync) return;
  // The start may keep the callback (the progress slot hands out shared
  // copies, and the background run reads it whenever it reports), so it owns
  // what it needs and reaches this import only while the gate is open. The
  // gate closes before this frame goes: a late report then goes nowhere
  // instead of into a dead publisher or over the import's done record.
  struct Gate {
    std::mutex mu;
    ImportPublisher* publish = nullptr;
    std::string text;
  };
  auto gate = std::make_shared<Gate>();
  gate->publish = &publish;
  gate->text = std::string(message);
  const FundProgress progress = [gate](int percent, std::string_view) {
    std::lock_guard lock(gate->mu);
    if (gate->publish) (*gate->publish)(true, "funddata", percent, gate->text);
  };
  struct Close {
    Gate& gate;
    ~Close() {
      std::lock_guard lock(gate.mu);
      gate.publish = nullptr;
    }
  } close{*gate};
  report.FundBgFull = hooks.startFundBgSync(quoteRoot, allowDate, progress).full;
}

}  // namespace

void importEndSteps(engine::ComputeEngine& engine, ImportPublisher& publish, const fs::path& quoteRoot,
                    const std::string& allowDate, const FileImportHooks& hooks, std::string_view listsMessage,
                    std::string_view fundMessage, const Clock& clock, TdxImportReport& report) {
  publish(true, "lists", 96, listsMessage);
  listsStep(quoteRoot, report);

  publish(true, "funddata", 97, fundMessage);
  fundStep(engine, publish, quoteRoot, allowDate, hooks, fundMessage, report);

  report.LocalDate = tdxLocalLatestDate(quoteRoot, clock);
  report.Message = strprintf("同步完成，本地最新交易日 %s", report.LocalDate.c_str());
  publish(false, "done", 100, report.Message, report);
}

}  // namespace lv::importer
