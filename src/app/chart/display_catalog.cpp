/*
 * Turns the stored display catalogue into what the pages are served and offers a cached route to
 * the unmarked form. loadMergedConfig reads a private copy and changes it in place: readiness
 * marks first, then the optional ETF filler, then the core-index order. DisplayCatalogueCache
 * instead shares one immutable parsed catalogue between callers, and compares file stamps to
 * decide when to read again. Readiness comes down to fileExistsInSource, which looks for files but
 * never opens them.
 */
#include "app/chart/display_catalog.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include "common/csv.h"
#include "common/file.h"
#include "common/strings.h"
#include "common/text.h"
#include "core/data/quote_layout.h"
#include "core/layout/served_layout.h"

namespace lv::chart {

namespace {

constexpr std::string_view kCoreIndexGroup = "core_index";

// Items of these chart types count as ready without any table, so filterDisplayConfig skips the
// disk lookup for them.
bool alwaysReady(const engine::displayItem& item) {
  return item.chart_type == "etf_share_composite" || item.chart_type == "chip_composite";
}

// The error_code overload keeps a failed lookup from throwing; such an entry counts as absent.
bool entryExists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

}  // namespace

engine::displayConfig emptyDisplayConfig() {
  engine::displayConfig c;
  c.version = "2.0.0";
  return c;
}

Result<engine::displayConfig> loadDisplayCatalogue(const service::LocalPaths& paths) {
  engine::displayConfig out;
  LV_RETURN_IF_ERROR(paths.loadDisplayConfig([&](std::string_view text) -> Status {
    LV_ASSIGN_OR_RETURN(ordered_json j, parseOrderedJson(text));
    LV_ASSIGN_OR_RETURN(out, engine::displayConfigFromJson(j));
    return ok();
  }));
  return out;
}

std::vector<DisplayCatalogueCache::Stamp> DisplayCatalogueCache::stampsOf(const std::vector<fs::path>& files) {
  std::vector<Stamp> out;
  for (const auto& f : files) {
    Stamp s;
    std::error_code ec;
    s.mtime = fs::last_write_time(f, ec);
    if (!ec) s.size = fs::file_size(f, ec);
    s.exists = !ec;
    // A failure part way may leave a time or an error size behind. Resetting to the default makes
    // two stamps of an absent file compare equal, so absence alone does not force a reload.
    if (!s.exists) s = Stamp{};
    out.push_back(s);
  }
  return out;
}

Result<std::shared_ptr<const engine::displayConfig>> DisplayCatalogueCache::load(const service::LocalPaths& paths) {
  std::vector<fs::path> files = paths.displayConfigFiles();
  // Stamped before the reading: a file that changes while it is read then
  // no longer matches its stamp, and the next call reads it again.
  std::vector<Stamp> stamps = stampsOf(files);
  {
    std::lock_guard lock(mu_);
    // The file list is compared as well as the stamps, so a call with other paths cannot get a
    // catalogue read from elsewhere.
    if (catalogue_ && files == files_ && stamps == stamps_) return catalogue_;
  }
  LV_ASSIGN_OR_RETURN(engine::displayConfig loaded, loadDisplayCatalogue(paths));
  auto catalogue = std::make_shared<const engine::displayConfig>(std::move(loaded));
  // The lock was released during the read, so threads that miss together may each parse the files,
  // and the last to store wins. Callers holding an earlier catalogue keep it alive through their
  // own pointer.
  std::lock_guard lock(mu_);
  files_ = std::move(files);
  stamps_ = std::move(stamps);
  catalogue_ = catalogue;
  return catalogue;
}

std::shared_ptr<const engine::displayConfig> DisplayCatalogueCache::loadOrEmpty(const service::LocalPaths& paths) {
  // The fallback is never stored in the cache: load returns before storing on failure, so the next
  // call tries the files again.
  static const auto kEmpty = std::make_shared<const engine::displayConfig>(emptyDisplayConfig());
  auto loaded = load(paths);
  return loaded ? *loaded : kEmpty;
}

MergedConfig loadMergedConfig(const service::LocalPaths& paths, const fs::path& sourceDir,
                              const EtfShareFiller& etfShares) {
  // Read directly and not through the cache, because the steps below modify the catalogue and the
  // cached one is const and shared.
  auto loaded = loadDisplayCatalogue(paths);
  if (!loaded) return MergedConfig{emptyDisplayConfig(), std::string(kDisplayConfigMissing)};
  MergedConfig m{std::move(*loaded), {}};
  filterDisplayConfig(m.catalogue, sourceDir);
  if (etfShares) etfShares(m.catalogue, paths.Root);
  reorderCoreIndexTargets(m.catalogue, paths.Root);
  return m;
}

// A name that resolveFactorDataPath rejects counts as absent, before any path is built from it.
bool fileExistsInSource(const fs::path& sourceDir, std::string_view tableName) {
  auto rel = service::resolveFactorDataPath(tableName);
  if (!rel) return false;
  const fs::path twin = (sourceDir / layout::twinRelOf(*rel)).lexically_normal();
  return entryExists(twin) || entryExists((sourceDir / *rel).lexically_normal());
}

bool targetHasData(const fs::path& sourceDir, const std::map<std::string, std::set<std::string>>& targetFiles,
                   std::string_view targetId) {
  auto it = targetFiles.find(std::string(targetId));
  if (it == targetFiles.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(),
                     [&](const std::string& f) { return fileExistsInSource(sourceDir, f); });
}

bool displayFactorHasData(const fs::path& sourceDir, const engine::displayItem& item) {
  if (!item.data_file.empty() && fileExistsInSource(sourceDir, item.data_file)) return true;
  for (const auto& [target, file] : item.target_data_files)
    if (!file.empty() && fileExistsInSource(sourceDir, file)) return true;
  return false;
}

void filterDisplayConfig(engine::displayConfig& catalogue, const fs::path& sourceDir) {
  for (auto& group : catalogue.groups) {
    // Built anew for each group, so a target is judged only by the files its own group names. If
    // id T has a table in one group and none in another, it is ready in the first and not in the
    // second.
    std::map<std::string, std::set<std::string>> targetFiles;
    for (const auto& item : group.factors)
      for (const auto& [target, file] : item.target_data_files)
        if (!file.empty()) targetFiles[target].insert(file);
    for (auto& target : group.targets) target.data_ready = targetHasData(sourceDir, targetFiles, target.id);
    for (auto& item : group.factors) item.data_ready = alwaysReady(item) || displayFactorHasData(sourceDir, item);
  }
}

std::map<std::string, std::size_t> indexListOrder(const fs::path& dataRoot) {
  std::map<std::string, std::size_t> order;
  auto bytes = readFile(data::indexListPath(layout::quoteRootOf(dataRoot)));
  if (!bytes) return order;
  auto table = parseCsv(stripBom(*bytes));
  if (!table || table->size() < 2) return order;
  // Row 0 is taken as the header, so ranks start at 1. Skipped short rows still use up their
  // number, leaving gaps that do not affect the order, and a repeated code keeps its last row.
  for (std::size_t r = 1; r < table->size(); ++r) {
    const CsvRecord& row = (*table)[r];
    if (row.size() < 2) continue;
    order[std::string(trimChars(trimSpace(row[0]), "\""))] = r;
  }
  return order;
}

void sortCoreIndexTargets(std::vector<engine::displayTarget>& targets, const std::map<std::string, std::size_t>& order) {
  if (order.empty()) return;
  auto rank = [&](const engine::displayTarget& t) {
    auto it = order.find(t.id);
    // Unlisted targets all share the largest rank, and the stable sort keeps them in their
    // previous order. With A at 1 and B at 3, the targets X, B, Y, A become A, B, X, Y.
    return it == order.end() ? std::numeric_limits<std::size_t>::max() : it->second;
  };
  std::stable_sort(targets.begin(), targets.end(),
                   [&](const engine::displayTarget& a, const engine::displayTarget& b) { return rank(a) < rank(b); });
}

void reorderCoreIndexTargets(engine::displayConfig& catalogue, const fs::path& dataRoot) {
  // Checked first so that the index list is not read and parsed when no group would use it.
  bool any = std::any_of(catalogue.groups.begin(), catalogue.groups.end(),
                         [](const engine::displayGroup& g) { return g.id == kCoreIndexGroup; });
  if (!any) return;
  const auto order = indexListOrder(dataRoot);
  for (auto& group : catalogue.groups)
    if (group.id == kCoreIndexGroup) sortCoreIndexTargets(group.targets, order);
}

}  // namespace lv::chart
