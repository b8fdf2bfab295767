/*
 * Builds each path by joining names and does not check that the result exists, so that is left to
 * the caller. Quote files are reached from the kind's folder through a cycle folder to a name made
 * by tdxQuoteFileName, while list files sit directly in the kind's folder. codeOfName goes the
 * other way, from a file name back to its code.
 */
#include "core/data/quote_layout.h"

#include "core/data/quote_format.h"

namespace lv::data {

namespace {

// Each serves both as a folder name and as the kind given to tdxQuoteFileName, so a new spelling
// changes both.
constexpr std::string_view kIndex = "index";
constexpr std::string_view kSector = "sector";
constexpr std::string_view kStock = "stock";
constexpr std::string_view kEtf = "etf";

constexpr std::string_view kIndexList = "indexlist.csv";
constexpr std::string_view kSectorList = "sectorlist.csv";
constexpr std::string_view kEtfList = "etflist.csv";
constexpr std::string_view kStockList = "stocklist.csv";

constexpr std::string_view kPool = "pool";

}  // namespace

// An absolute kind would replace the root, as path's operator/ does.
fs::path kindFolder(const fs::path& quoteRoot, std::string_view kind) { return quoteRoot / kind; }

fs::path cycleFolder(const fs::path& quoteRoot, std::string_view kind, std::string_view cycle) {
  return kindFolder(quoteRoot, kind) / cycle;
}

fs::path dailyFolder(const fs::path& quoteRoot, std::string_view kind) {
  return cycleFolder(quoteRoot, kind, kDailyCycle);
}

fs::path fiveMinFolder(const fs::path& quoteRoot) { return cycleFolder(quoteRoot, kIndex, kFiveMinCycle); }

fs::path tdxDailyPath(const fs::path& quoteRoot, std::string_view kind, std::string_view code) {
  return dailyFolder(quoteRoot, kind) / tdxQuoteFileName(kind, code);
}

// The result points into name, which must outlive it. SH#600000.txt gives 600000; SH#.txt gives an
// empty code, just like a name without '#'.
std::string_view codeOfName(std::string_view name) {
  std::size_t dot = name.rfind('.');
  // Cuts at the last dot; a leading dot starts no extension.
  std::string_view stem = dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
  std::size_t hash = stem.find('#');
  return hash == std::string_view::npos ? std::string_view() : stem.substr(hash + 1);
}

fs::path tdxFiveMinPath(const fs::path& quoteRoot, std::string_view code) {
  return fiveMinFolder(quoteRoot) / tdxQuoteFileName(kIndex, code);
}

fs::path compositeDailyPath(const fs::path& quoteRoot) { return tdxDailyPath(quoteRoot, kIndex, kCompositeCode); }

fs::path indexListPath(const fs::path& quoteRoot) { return kindFolder(quoteRoot, kIndex) / kIndexList; }

fs::path sectorListPath(const fs::path& quoteRoot) { return kindFolder(quoteRoot, kSector) / kSectorList; }

fs::path etfListPath(const fs::path& quoteRoot) { return kindFolder(quoteRoot, kEtf) / kEtfList; }

fs::path stockListPath(const fs::path& quoteRoot) { return kindFolder(quoteRoot, kStock) / kStockList; }

fs::path looseStockListPath(const fs::path& quoteRoot) { return quoteRoot / kStockList; }

fs::path poolHomeFolder(const fs::path& quoteRoot) { return kindFolder(quoteRoot, kSector) / kPool; }

fs::path fundDataFolder(const fs::path& quoteRoot) { return quoteRoot / kFundDataFolder; }

}  // namespace lv::data
