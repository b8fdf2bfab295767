#include "core/data/reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>

#include "common/file.h"
#include "common/strings.h"
#include "core/data/quote_format.h"
#include "core/data/quote_layout.h"
#include "core/data/stock_quotes.h"

namespace lv::data {

namespace {

namespace fs = std::filesystem;

// The bars of an opened quote file to fn one by one, in file order, with the
// caller's code and name: one scratch bar, which stays the last accepted one
// (and so the previous bar of the next line's ChangePct). A read error, or an
// over-long line, ends the reading with the error.
template <class Bar, class Fn>
Status forEachDataBar(LineReader& file, std::string_view code, std::string_view name, Fn&& fn) {
  Bar bar;
  bar.Code = code;
  bar.Name = name;
  bool any = false;
  auto read = file.forEachLine([&](std::string_view line) {
    line = trimSpace(line);
    if (line.empty()) return;
    if (parseLine(line, any ? &bar : nullptr, bar)) {
      any = true;
      fn(std::as_const(bar));
    }
  });
  if (!read) return std::unexpected(read.error());
  return ok();
}

// Bars of one quote file in file order, with the caller's code and name.
// An open or read error, or an over-long line, gives the error and no bars.
template <class Bar>
Result<std::vector<Bar>> readDataFile(const fs::path& path, std::string_view code, std::string_view name) {
  LineReader file(path, kMaxQuoteLine);
  LV_RETURN_IF_ERROR(file.open());
  std::vector<Bar> bars;
  // A data line is rarely shorter than 40 bytes; a file far larger than any
  // quote file does not get its guess reserved up front.
  bars.reserve(std::min<std::size_t>(file.fileSize() / 40 + 1, 8192));
  LV_RETURN_IF_ERROR(forEachDataBar<Bar>(file, code, name, [&](const Bar& bar) { bars.push_back(bar); }));
  return bars;
}

// readDataFile of the file at path; no path gives no bars and no error.
template <class Bar>
Result<std::vector<Bar>> readDataFileAt(const std::optional<fs::path>& path, std::string_view code,
                                        std::string_view name) {
  if (!path) return std::vector<Bar>{};
  return readDataFile<Bar>(*path, code, name);
}

// forEachDataBar over the file at path; a path that is not there hands no bar.
Status forEachBarOfFile(const std::optional<fs::path>& path, std::string_view code, std::string_view name,
                        const Reader::BarSink& fn) {
  if (!path) return ok();
  LineReader file(*path, kMaxQuoteLine);
  LV_RETURN_IF_ERROR(file.open());
  return forEachDataBar<models::MarketData>(file, code, name, fn);
}

// Hands the trimmed, not empty lines of a quote file to fn from the last to
// the first, split as LineReader splits them, until fn returns true. False,
// with nothing read, for a file too large to be sure that no line in it is
// too long: that one must be read whole, so it fails as the full read does.
Result<bool> forEachQuoteLineFromEnd(const fs::path& path, const std::function<bool(std::string_view)>& fn) {
  ReadOnlyFile file;
  LV_RETURN_IF_ERROR(file.open(path));
  if (file.size() >= kMaxQuoteLine) return false;
  LV_RETURN_IF_ERROR(file.forEachLineFromEnd(16 * 1024, [&](std::string_view line, bool) {
    line = trimSpace(line);
    return !line.empty() && fn(line);
  }));
  return true;
}

// The last `count` bars of readDataFile, read from the file's end: lines are
// taken last first until count + 1 bars are found (the one before the first
// gives its ChangePct).
template <class Bar>
Result<std::vector<Bar>> readDataFileTail(const fs::path& path, std::string_view code, std::string_view name,
                                          std::size_t count) {
  std::vector<Bar> found;  // last bar first
  Bar bar;
  bar.Code = code;
  bar.Name = name;
  LV_ASSIGN_OR_RETURN(bool fromEnd, forEachQuoteLineFromEnd(path, [&](std::string_view line) {
                        if (!parseLine(line, nullptr, bar)) return false;
                        found.push_back(bar);
                        return found.size() > count;
                      }));
  if (!fromEnd) {
    LV_ASSIGN_OR_RETURN(auto bars, readDataFile<Bar>(path, code, name));
    if (bars.size() > count) bars.erase(bars.begin(), bars.end() - static_cast<std::ptrdiff_t>(count));
    return bars;
  }
  std::reverse(found.begin(), found.end());
  for (std::size_t i = 1; i < found.size(); ++i) found[i].ChangePct = quoteChangePct(found[i].Close, found[i - 1].Close);
  if (found.size() > count) found.erase(found.begin());
  return found;
}

// The Turnover of the last `count` bars of readDataFile, oldest first,
// without building the bars.
Result<std::vector<double>> readTurnoverTail(const fs::path& path, std::size_t count) {
  std::vector<double> out;
  LV_ASSIGN_OR_RETURN(bool fromEnd, forEachQuoteLineFromEnd(path, [&](std::string_view line) {
                        if (count == 0) return true;
                        auto turnover = quoteLineTurnover(line);
                        if (!turnover) return false;
                        out.push_back(*turnover);
                        return out.size() == count;
                      }));
  if (!fromEnd) {
    LV_ASSIGN_OR_RETURN(auto bars, readDataFile<models::StockData>(path, "", ""));
    for (std::size_t i = bars.size() > count ? bars.size() - count : 0; i < bars.size(); ++i)
      out.push_back(bars[i].Turnover);
    return out;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

template <class Info>
const Info* firstWithCode(const std::vector<Info>& list, std::string_view code) {
  for (const auto& e : list)
    if (e.Code == code) return &e;
  return nullptr;
}

bool isFileAt(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// A folder, or a link to one; an entry that cannot be examined is treated as
// one, so it is never taken.
bool isFolder(DIR* dir, const dirent& e) {
  if (e.d_type == DT_DIR) return true;
  if (e.d_type != DT_LNK && e.d_type != DT_UNKNOWN) return false;
  struct stat st{};
  if (::fstatat(::dirfd(dir), e.d_name, &st, 0) != 0) return true;
  return S_ISDIR(st.st_mode);
}

// Folder search for a code's quote file, in three ranks: the importer's own
// name <MKT>#<code>.txt; any other name whose code part is the code; any name
// that merely contains the code. So SZ#1000300.txt never stands in for
// SH#000300.txt, whatever the name order. Within a rank the first name in byte
// order wins; folders are never taken. The first rank is probed by name, since
// scanning a stock folder of thousands of files for every stock would cost
// more than reading the stocks. A folder that cannot be read gives no file.
// With `listing` (the quotes of that folder), the first rank is looked up
// among the names it listed: a held file is a file, one it did not list is
// not there.
std::optional<fs::path> findFile(const fs::path& dir, std::string_view code, const StockQuotes* listing = nullptr) {
  // Every name contains the empty text; the first file of the folder would
  // be returned for a code that names nothing.
  if (code.empty()) return std::nullopt;
  if (code.find('/') == std::string_view::npos && code.find('\0') == std::string_view::npos) {
    for (std::string_view mkt : kQuoteMarkets) {
      std::string name = std::string(mkt) + "#" + std::string(code) + ".txt";
      const bool held = listing && listing->findName(name);
      if (listing && !held && !listing->listed(name)) continue;
      fs::path p = dir / std::move(name);
      if (held || isFileAt(p)) return p;
    }
  }

  // Plain readdir: the folder may hold thousands of names, and building a
  // path object for each costs more than the comparison itself.
  DIR* d = ::opendir(dir.c_str());
  if (!d) return std::nullopt;
  std::string byCode, byPart;
  bool failed = false;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (!e) {
      failed = errno != 0;
      break;
    }
    std::string_view name(e->d_name);
    if (name == "." || name == ".." || name.find(code) == std::string_view::npos) continue;
    std::string& best = codeOfName(name) == code ? byCode : byPart;
    if (!best.empty() && std::string_view(best) <= name) continue;
    if (isFolder(d, *e)) continue;
    best.assign(name);
  }
  ::closedir(d);
  if (failed) return std::nullopt;
  if (!byCode.empty()) return dir / byCode;
  if (!byPart.empty()) return dir / byPart;
  return std::nullopt;
}

// Joins a listed file name below the folder the way the list means it: a
// leading slash does not leave the folder.
fs::path listedPath(const fs::path& dir, const std::string& filename) {
  return fs::path(dir.native() + "/" + filename);
}

}  // namespace

Reader::Reader(std::string rootDir) : rootDir_(std::move(rootDir)) {}

// A list that is missing, unreadable or not strict CSV leaves the codes of its
// kind to the folder search, so the failure is not reported.
void Reader::loadIndexList() {
  if (indexLoaded_) return;
  indexLoaded_ = true;
  if (auto list = ReadIndexList(rootDir_)) indexList_ = std::move(*list);
}

void Reader::loadSectorList() {
  if (sectorLoaded_) return;
  sectorLoaded_ = true;
  if (auto list = ReadSectorList(rootDir_)) sectorList_ = std::move(*list);
}

void Reader::loadEtfList() {
  if (etfLoaded_) return;
  etfLoaded_ = true;
  if (auto list = ReadEtfList(rootDir_)) etfList_ = std::move(*list);
}

std::vector<IndexFileInfo> Reader::GetIndexList() {
  std::lock_guard lock(listMutex_);
  loadIndexList();
  return indexList_;
}

std::vector<SectorFileInfo> Reader::GetSectorList() {
  std::lock_guard lock(listMutex_);
  loadSectorList();
  return sectorList_;
}

std::vector<EtfFileInfo> Reader::GetEtfList() {
  std::lock_guard lock(listMutex_);
  loadEtfList();
  return etfList_;
}

void Reader::ReloadLists() {
  std::lock_guard lock(listMutex_);
  indexList_.clear();
  indexLoaded_ = false;
  sectorList_.clear();
  sectorLoaded_ = false;
  etfList_.clear();
  etfLoaded_ = false;
}

fs::path Reader::quoteDir(std::string_view kind, std::string_view cycle) const {
  return cycleFolder(rootDir_, kind, cycle.empty() ? kDailyCycle : cycle);
}

std::optional<fs::path> Reader::locate(std::string_view kind, std::string_view cycle, std::string_view code,
                                       const std::string& listedFilename) const {
  fs::path dir = quoteDir(kind, cycle);
  // A listed name is used whether or not the file exists: a missing file is
  // an error the caller must see, not a reason to guess another file.
  if (!listedFilename.empty()) return listedPath(dir, listedFilename);
  return findFile(dir, code);
}

template <class Info>
std::optional<Info> Reader::listedEntry(void (Reader::*load)(), const std::vector<Info>& list, std::string_view code) {
  std::lock_guard lock(listMutex_);
  (this->*load)();
  if (const Info* e = firstWithCode(list, code)) return *e;
  return std::nullopt;
}

std::optional<fs::path> Reader::indexFile(std::string_view code, std::string_view cycle) {
  const auto e = listedEntry(&Reader::loadIndexList, indexList_, code);
  return locate("index", cycle, code, e ? e->Filename : std::string());
}

Result<std::vector<models::IndexData>> Reader::ReadIndexData(std::string_view code, std::string_view name,
                                                            std::string_view cycle) {
  return readDataFileAt<models::IndexData>(indexFile(code, cycle), code, name);
}

std::optional<fs::path> Reader::sectorFile(std::string_view code, std::string_view cycle) {
  const auto e = listedEntry(&Reader::loadSectorList, sectorList_, code);
  return locate("sector", cycle, code, e ? e->Filename : std::string());
}

std::optional<fs::path> Reader::etfFile(std::string_view code, std::string_view cycle, std::string* industry) {
  const auto e = listedEntry(&Reader::loadEtfList, etfList_, code);
  if (e && industry) *industry = e->Industry;
  return locate("etf", cycle, code, e ? e->Filename : std::string());
}

Result<std::vector<models::SectorData>> Reader::ReadSectorData(std::string_view code, std::string_view name,
                                                              std::string_view cycle) {
  return readDataFileAt<models::SectorData>(sectorFile(code, cycle), code, name);
}

Status Reader::ForEachSectorBar(std::string_view code, std::string_view name, const BarSink& fn,
                                std::string_view cycle) {
  return forEachBarOfFile(sectorFile(code, cycle), code, name, fn);
}

Status Reader::ForEachEtfBar(std::string_view code, std::string_view name, const BarSink& fn, std::string_view cycle) {
  return forEachBarOfFile(etfFile(code, cycle, nullptr), code, name, fn);
}

Result<std::vector<models::EtfData>> Reader::ReadEtfData(std::string_view code, std::string_view name,
                                                        std::string_view cycle) {
  std::string industry;
  auto path = etfFile(code, cycle, &industry);
  if (!path) return std::vector<models::EtfData>{};
  LV_ASSIGN_OR_RETURN(auto bars, readDataFile<models::EtfData>(*path, code, name));
  std::string market = tdxEtfMkt(code);
  for (auto& b : bars) {
    b.Market = market;
    b.Industry = industry;
  }
  return bars;
}

std::optional<fs::path> Reader::StockFile(std::string_view code, std::string_view cycle) const {
  return findFile(quoteDir("stock", cycle), code);
}

std::optional<fs::path> Reader::StockFile(std::string_view code, const StockQuotes& listing) const {
  fs::path dir = quoteDir("stock", kDailyCycle);
  // Quotes of another folder (or emptied, of none) list nothing of it.
  return findFile(dir, code, listing.folder() == dir ? &listing : nullptr);
}

Result<std::vector<models::StockData>> Reader::ReadStockData(std::string_view code, std::string_view name,
                                                            std::string_view cycle) {
  return readDataFileAt<models::StockData>(StockFile(code, cycle), code, name);
}

Result<std::vector<models::IndexData>> Reader::ReadLastIndexBars(std::string_view code, std::string_view name,
                                                                std::size_t count, std::string_view cycle) {
  auto path = indexFile(code, cycle);
  if (!path) return std::vector<models::IndexData>{};
  return readDataFileTail<models::IndexData>(*path, code, name, count);
}

Result<std::vector<double>> Reader::ReadLastStockTurnovers(std::string_view code, std::size_t count,
                                                           std::string_view cycle) {
  auto path = findFile(quoteDir("stock", cycle), code);
  if (!path) return std::vector<double>{};
  return readTurnoverTail(*path, count);
}

}  // namespace lv::data
