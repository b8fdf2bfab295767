// The quote-file reader over the quote root (hqdata).
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "core/data/list_format.h"
#include "core/data/quote_layout.h"
#include "core/models/models.h"

namespace lv::data {

class StockQuotes;

// Thread-safe: the lists load once under a lock, and quote files are opened
// afresh on every read, so generators may read in parallel.
class Reader {
 public:
  explicit Reader(std::string rootDir);  // NewReader

  const std::string& RootDir() const { return rootDir_; }

  std::vector<IndexFileInfo> GetIndexList();
  std::vector<SectorFileInfo> GetSectorList();
  std::vector<EtfFileInfo> GetEtfList();

  // An empty cycle means "daily". A code with no file gives an empty list and no error.
  Result<std::vector<models::IndexData>> ReadIndexData(std::string_view code, std::string_view name,
                                                       std::string_view cycle = kDailyCycle);
  Result<std::vector<models::SectorData>> ReadSectorData(std::string_view code, std::string_view name,
                                                         std::string_view cycle = kDailyCycle);
  Result<std::vector<models::EtfData>> ReadEtfData(std::string_view code, std::string_view name,
                                                   std::string_view cycle = kDailyCycle);
  // The bars ReadSectorData and ReadEtfData give, handed to fn one by one in
  // file order instead of kept (an ETF's Market and Industry not set), for a
  // caller that keeps only a few of their fields. A code with no file hands
  // none, with no error; a read error ends the reading with that error.
  using BarSink = std::function<void(const models::MarketData&)>;
  Status ForEachSectorBar(std::string_view code, std::string_view name, const BarSink& fn,
                          std::string_view cycle = kDailyCycle);
  Status ForEachEtfBar(std::string_view code, std::string_view name, const BarSink& fn,
                       std::string_view cycle = kDailyCycle);
  Result<std::vector<models::StockData>> ReadStockData(std::string_view code, std::string_view name,
                                                       std::string_view cycle = kDailyCycle);
  // The file ReadStockData reads for a code; nullopt when there is none.
  std::optional<std::filesystem::path> StockFile(std::string_view code, std::string_view cycle = kDailyCycle) const;
  // The same, the importer's names of the file looked up among the names the
  // quotes of this reader's daily stock folder listed when they were read
  // (instead of in the folder: a name they did not list is not there).
  std::optional<std::filesystem::path> StockFile(std::string_view code, const StockQuotes& listing) const;

  // The last `count` bars of a file, exactly as the end of the full read
  // gives them (ChangePct included), read from the file's end; fewer when the
  // file holds fewer.
  Result<std::vector<models::IndexData>> ReadLastIndexBars(std::string_view code, std::string_view name,
                                                           std::size_t count, std::string_view cycle = kDailyCycle);
  // The Turnover of each of the last `count` bars of a stock, oldest first,
  // without building the bars.
  Result<std::vector<double>> ReadLastStockTurnovers(std::string_view code, std::size_t count,
                                                     std::string_view cycle = kDailyCycle);

  // Forgets the loaded lists so the next use reads the list files again;
  // the engine calls it at the start of every job.
  void ReloadLists();

 private:
  // The load*List functions expect listMutex_ held. Each sets its flag before
  // opening the file, so a missing or broken list is not retried until
  // ReloadLists.
  void loadIndexList();
  void loadSectorList();
  void loadEtfList();

  // A copy of the first entry with the code of a list that `load` loads,
  // taken under the list lock; none when no entry has the code.
  template <class Info>
  std::optional<Info> listedEntry(void (Reader::*load)(), const std::vector<Info>& list, std::string_view code);
  // The quote file of an index: the one its list entry names, else the
  // folder search's.
  std::optional<std::filesystem::path> indexFile(std::string_view code, std::string_view cycle);
  // Likewise of a sector and of an ETF (with its listed industry).
  std::optional<std::filesystem::path> sectorFile(std::string_view code, std::string_view cycle);
  std::optional<std::filesystem::path> etfFile(std::string_view code, std::string_view cycle, std::string* industry);
  // cycleFolder(root, kind, cycle)
  std::filesystem::path quoteDir(std::string_view kind, std::string_view cycle) const;
  // The file named by the list entry when there is one, else the folder search;
  // nullopt when neither finds a file.
  std::optional<std::filesystem::path> locate(std::string_view kind, std::string_view cycle, std::string_view code,
                                              const std::string& listedFilename) const;

  std::string rootDir_;

  std::mutex listMutex_;  // guards the lists and their flags
  std::vector<IndexFileInfo> indexList_;
  bool indexLoaded_ = false;
  std::vector<SectorFileInfo> sectorList_;
  bool sectorLoaded_ = false;
  std::vector<EtfFileInfo> etfList_;
  bool etfLoaded_ = false;
};

}  // namespace lv::data
