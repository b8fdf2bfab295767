// The display catalogue as the pages get it: read from config/, every target
// and item marked with whether its table exists, the ETF share maps filled in
// and the core-index targets put in the order of the index list.
#pragma once

#include <filesystem>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/engine/display_config.h"
#include "app/service/local_source.h"
#include "common/error.h"

namespace lv::chart {

namespace fs = std::filesystem;

// Fills the ETF share maps of the composite items from the ETF list of the
// data root. Installed by the fund-data module; without it the maps stay as
// the file has them.
using EtfShareFiller = std::function<void(engine::displayConfig& catalogue, const fs::path& dataRoot)>;

inline constexpr std::string_view kDisplayConfigMissing =
    "显示配置缺失：config/factor_display_config.json(.dat) 不存在或无法解析，请检查程序 config 目录";

// version "2.0.0", no date, no groups: what is served when the file is unusable.
engine::displayConfig emptyDisplayConfig();

struct MergedConfig {
  engine::displayConfig catalogue;
  std::string error;  // empty on success; kDisplayConfigMissing otherwise
};

// The catalogue read from paths.Config (.json.dat first, then .json), as
// parsed, without marks. A file whose JSON has the wrong shape counts as
// unreadable, so the other file is tried.
Result<engine::displayConfig> loadDisplayCatalogue(const service::LocalPaths& paths);

// The catalogue as loadDisplayCatalogue reads it, kept while its two files
// keep their sizes and modification times (the program replaces them whole,
// so a change always shows there). Every chart request needs the catalogue,
// and deciphering and parsing it afresh cost more than many of the charts.
// One per process; safe to share between threads.
class DisplayCatalogueCache {
 public:
  Result<std::shared_ptr<const engine::displayConfig>> load(const service::LocalPaths& paths);
  // As load, with the empty catalogue standing in for an unreadable one.
  std::shared_ptr<const engine::displayConfig> loadOrEmpty(const service::LocalPaths& paths);

 private:
  struct Stamp {
    bool exists = false;
    std::uintmax_t size = 0;
    fs::file_time_type mtime;
    bool operator==(const Stamp&) const = default;
  };
  static std::vector<Stamp> stampsOf(const std::vector<fs::path>& files);

  std::mutex mu_;  // guards the three below, never held while reading
  std::vector<fs::path> files_;
  std::vector<Stamp> stamps_;
  std::shared_ptr<const engine::displayConfig> catalogue_;
};

// The served catalogue: read, marked, ETF maps filled, core indexes ordered.
// On failure the empty catalogue and the missing-configuration text.
MergedConfig loadMergedConfig(const service::LocalPaths& paths, const fs::path& sourceDir,
                              const EtfShareFiller& etfShares = {});

// A table name exists when it passes the name check and its encrypted twin or
// its plain file is there (any entry, a folder included).
bool fileExistsInSource(const fs::path& sourceDir, std::string_view tableName);
bool targetHasData(const fs::path& sourceDir, const std::map<std::string, std::set<std::string>>& targetFiles,
                   std::string_view targetId);
bool displayFactorHasData(const fs::path& sourceDir, const engine::displayItem& item);
// Sets data_ready on every target and item.
void filterDisplayConfig(engine::displayConfig& catalogue, const fs::path& sourceDir);

// Index code -> row number in hqdata/index/indexlist.csv; empty when the list
// is missing, unreadable or has no data row.
std::map<std::string, std::size_t> indexListOrder(const fs::path& dataRoot);
// Listed targets first, in list order; unlisted ones after them, as they were.
void sortCoreIndexTargets(std::vector<engine::displayTarget>& targets, const std::map<std::string, std::size_t>& order);
void reorderCoreIndexTargets(engine::displayConfig& catalogue, const fs::path& dataRoot);

}  // namespace lv::chart
