// The sector generator: groups the research-industry sectors into pools,
// picks each pool's sample stocks and stores the pool tables, then computes
// every pool's daily tables (pool_<name>_data1/_data2) and the market-wide
// deviation summary from those pools.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/csv.h"
#include "common/date.h"
#include "common/error.h"
#include "common/json.h"
#include "core/data/reader.h"
#include "core/data/stock_quotes.h"
#include "core/models/models.h"

namespace lv::factor {

namespace fs = std::filesystem;

// One row of sector/sectorlist.csv.
using SectorConfig = data::ListEntry;

// The generator's copy of a stock of the stock list.
struct StockBasicInfo {
  std::string Code;
  std::string Name;
  std::string Filename;
  std::string Business;
  double WholeCapital = 0;
};

// A pool candidate: one sector, or all sectors of a category merged.
struct MergedSector {
  std::string MergedCode;
  std::string MergedName;
  std::string Category;
  std::vector<std::string> SectorCodes;
  std::vector<std::string> SectorNames;
  int StockCount = 0;
  double AvgTurnover = 0;  // not filled while candidates are formed
  int Rank = 0;            // not filled while candidates are formed
};

// One bar of one pool member. The pool tables read TradeDate, XTO,
// StockShiZhi and CpPct only.
struct stockDailyData {
  std::string TradeDate;
  std::string SCode;
  std::string SName;
  double XValue = 0;
  double XTO = 0;          // the bar's turnover, 1e8
  double StockShiZhi = 0;  // total capital x close
  double CpPct = 0;        // the bar's change in percent
  double ToPct = 0;
  double WeightMult = 0;
};

// One row of pool_<name>_data1.csv.
struct PoolFactorRecord {
  std::string TradeDate;
  double ThisIndex = 0;
  double ToWeightIndex = 0;
  double XTOSum = 0;
  double XShiZhiUpFall = 0;
  double XTOUpFall = 0;
  std::int64_t Qxxs = 0;
};

// One row of pool_<name>_data2.csv.
struct PoolFactorData2Record {
  std::string TradeDate;
  double CurIndex = 0;
  double EndSLRPrice = 0;
  double EndSLRUPPrice = 0;
  double EndSLRDOWNPrice = 0;
  double EndDownDifMeanPrice = 0;
  double EndUPDifMeanPrice = 0;
  double UpMeanDevPct = 0;
};

struct SectorDeviationEntry {
  std::string TradeDate;
  std::string SectorName;
  double DevPct = 0;
};
// Trade date -> the entries of all pools on that date, in pool order.
using DeviationCollector = std::map<std::string, std::vector<SectorDeviationEntry>>;

// One row of market_sector_deviation.csv.
struct SectorDeviationRow {
  std::string TradeDate;
  int Rank = 0;
  std::string SectorName;
  double DevPct = 0;
  std::string Trend;  // "增大", "减小" or "持平"
};

// The five ends of a regression band, each rounded to an integer.
struct BandEnds {
  double EndSLRPrice = 0;
  double EndSLRUPPrice = 0;
  double EndSLRDOWNPrice = 0;
  double EndUPDifMeanPrice = 0;
  double EndDownDifMeanPrice = 0;
};

struct LineRegression {
  double Slope = 0;
  double Intercept = 0;
  double ResidualStd = 0;      // root mean square of the residuals
  double MeanAbsResidual = 0;  // mean of |residual|
};

struct FailedPool {
  std::string PoolName;
  std::string ErrorMsg;
};

// What GenerateFactorsFromExistingPools did in this run.
struct PoolFactorRunResult {
  int PlannedCount = 0;  // pools in the pool list
  int FactorsCount = 0;  // distinct pool names whose data1 table was written
  int SuccessCount = 0;  // pools whose data1 table was written
  int FailCount = 0;
  std::map<std::string, std::string> Factors;  // pool name -> data1 path (+ market_sector_deviation)
  std::vector<FailedPool> Failed;              // in pool order
  std::optional<std::string> SectorDeviationFile;
  // Why the summary was not written, when it was not.
  std::optional<std::string> SectorDeviationError;
};
// The result as the engine and the tools see it: planned_count, factors_count,
// success_count, fail_count, factors, failed, and sector_deviation_file when
// the summary was written.
json toJson(const PoolFactorRunResult& r);

class SectorFactorGenerator {
 public:
  // Loads the sector list and the stock list of the reader's root; a list
  // that cannot be read stays empty (the pool build then reports it).
  // `reader` and `clock` must outlive the generator.
  SectorFactorGenerator(data::Reader& reader, const fs::path& outputRoot, int dataYears, int topSectorsCount,
                        const Clock& clock = systemClock());

  // The folder the pools are built in and read from; <output root>/sector/pool
  // until set.
  void SetPoolDir(const fs::path& dir) { poolDir_ = dir; }
  const fs::path& PoolDir() const { return poolDir_; }
  const fs::path& OutputDir() const { return outputDir_; }
  const fs::path& SectorDir() const { return sectorDir_; }

  // Builds the pools and writes sector_top_pools, pool_index and one member
  // table pool_<rank> per kept pool. count <= 0 takes topSectorsCount (then
  // 20). The tables are built in a fresh folder beside the pool folder that
  // replaces it only once every table is written, so a failed build leaves
  // the previous pools untouched. Returns the kept pools in rank order.
  Result<std::vector<models::SectorPoolInfo>> RefreshSectorPools(int count);

  // The pools as stored in sector_top_pools.
  Result<std::vector<models::SectorPoolInfo>> GetSectorPoolList() const;
  // The members of a pool, found by code (or by name when code is empty).
  Result<std::vector<models::StockPoolItem>> GetSectorPoolStocks(const std::string& code,
                                                                 const std::string& name) const;

  // Computes the data1 and data2 tables of every pool in the pool list and
  // the deviation summary. Pools run in parallel; tables, messages and the
  // result come out as a one-by-one run in pool order gives them. Fails only
  // when the output folder cannot be made or the pool list cannot be read or
  // is empty; single pools that fail are listed in the result.
  // The members' files that `quotes` holds are taken from there; `lease`
  // is given back as soon as no pool reads them any more (before the tables
  // of the last pools are done), or on the way out.
  Result<PoolFactorRunResult> GenerateFactorsFromExistingPools(const data::StockQuotes* quotes = nullptr,
                                                               data::QuotesLease lease = {});
  // One pool's tables; returns the data1 path and collects the pool's
  // deviations for the summary. SectorDir() must exist (the full run makes it).
  Result<fs::path> GeneratePoolFactor(const std::string& poolName, const std::vector<models::StockPoolItem>& members);
  // Writes <output root>/market/plain/market_sector_deviation.csv from the
  // deviations collected so far.
  Result<fs::path> GenerateSectorDeviationSummary(const std::vector<std::string>& candidates, int topN);
  const DeviationCollector& deviationCollector() const { return deviationCollector_; }

  // Stored for the configuration's sake; no table reads them.
  void SetTrendQualityWeight(int weight);
  void SetTrendQualityThreshold(double threshold);
  int TrendQualityWeight() const { return trendQualityWeight_; }
  double TrendQualityThreshold() const { return trendQualityThreshold_; }

  // Sector name -> category from the first mapping file found (see
  // sector_category.h), also looking two folders above the output root;
  // stores the mapping's merge threshold.
  Result<std::map<std::string, std::string>> loadSectorCategoryMapping();
  int MergeThreshold() const { return mergeThreshold_; }

  // Pool candidates in sector-list order of their categories.
  Result<std::vector<MergedSector>> mergeSectors(int threshold);
  // The candidate's members with 250 bars or more, by mean turnover of their
  // last 20 bars, largest first; at most maxN, and at least minN when minN > 0.
  Result<std::vector<models::StockPoolItem>> generateMergedSectorPool(int maxN, int minN,
                                                                      const MergedSector& candidate);
  // The writer of the pool tables; tests put a failing one in its place.
  using PoolTableWriter = std::function<Result<fs::path>(const fs::path& dir, std::string_view name,
                                                         const CsvTable& rows)>;
  void SetPoolTableWriter(PoolTableWriter writer) { poolTableWriter_ = std::move(writer); }

  // A member table, as a container (.dat) or plain CSV.
  Result<std::vector<models::StockPoolItem>> readStockPoolFromFile(const fs::path& path) const;

  // Reads the sector list and the stock list again; the engine calls it at
  // every job, since an import or a stock-list refresh may have rewritten them.
  void ReloadLists();

  const std::vector<SectorConfig>& SectorList() const { return sectorList_; }
  const std::vector<StockBasicInfo>& StockList() const { return stockList_; }

 private:
  struct MemberSummary {
    bool usable = false;  // read without error and at least 250 bars
    double turnover = 0;  // mean turnover of the last 20 bars
  };
  struct PoolRun;  // one pool's tables as computed and written, before anything is printed
  class PoolsRun;  // one run of GenerateFactorsFromExistingPools

  void loadSectorList();
  void loadStockBasicInfo();
  std::vector<std::size_t> candidateStocks(const MergedSector& candidate) const;
  MemberSummary summarizeStock(std::size_t stockIndex);
  Result<std::vector<models::StockPoolItem>> selectMembers(int maxN, int minN, const MergedSector& candidate,
                                                           const std::vector<std::size_t>& stocks,
                                                           const std::vector<MemberSummary>& summaries) const;
  Result<std::vector<models::StockPoolItem>> poolStocksFrom(
      const Result<std::vector<models::SectorPoolInfo>>& list, const std::string& code,
      const std::string& name) const;
  Result<std::vector<PoolFactorRecord>> computePoolRows(const std::vector<models::StockPoolItem>& members,
                                                        const data::StockQuotes* quotes);
  // `lease` is given back once the pool reads `quotes` no more, or on the
  // way out.
  PoolRun runPoolFactor(const std::string& poolName, const std::vector<models::StockPoolItem>& members,
                        const data::StockQuotes* quotes = nullptr, data::QuotesLease lease = {});
  std::string startDate() const;
  // Adds one pool's entries (in its rows' order) after those of the pools before it.
  void collectDeviations(std::vector<SectorDeviationEntry> entries);
  // GenerateSectorDeviationSummary without its record: the path written and
  // the record to print for it.
  Result<std::pair<fs::path, std::string>> writeDeviationSummary(const std::vector<std::string>& candidates, int topN);

  data::Reader& dataReader_;
  fs::path outputDir_;
  fs::path sectorDir_;
  fs::path poolDir_;
  std::vector<SectorConfig> sectorList_;
  std::vector<StockBasicInfo> stockList_;
  std::unordered_map<std::string, std::vector<std::size_t>> stocksByBusiness_;  // indices into stockList_
  int trendQualityWeight_ = 2;
  double trendQualityThreshold_ = 3.8;
  int dataYears_;
  int topSectorsCount_;
  int mergeThreshold_ = 0;
  DeviationCollector deviationCollector_;
  PoolTableWriter poolTableWriter_;
  const Clock& clock_;
};

// Building blocks of the pool tables, exposed for the tests and the tools.

// data1 rows from the members' bars (each member's bars in file order, dated
// as the reader dates bars, YYYY-MM-DD): an equal-weight index, a
// capital-weighted index, the pool's turnover, the day's change of capital
// and of turnover and their combined sign value.
std::vector<PoolFactorRecord> mergePoolSeries(const std::vector<std::vector<stockDailyData>>& members);

// One member's bar as the pool tables read it, its date as isoDateKey gives it.
struct memberBar {
  std::uint64_t date = 0;
  double capital = 0;    // StockShiZhi
  double turnover = 0;   // XTO
  double changePct = 0;  // CpPct
};
// mergePoolSeries of the members' bars in this form.
std::vector<PoolFactorRecord> mergeMemberBars(const std::vector<std::vector<memberBar>>& members);
// Product of the capital and turnover changes as an integer with the sign of
// the capital change; clamped so extreme values cannot overflow.
std::int64_t qxxsOf(double capitalChange, double turnoverChange);
// The turnover channel; starts at the 23rd data1 row.
std::vector<PoolFactorData2Record> calculateData2(const std::vector<PoolFactorRecord>& rows);
// Least-squares line through (1, y1) … (n, yn) and its band ends at x = n;
// nothing for fewer than two values. `kind` is carried but changes nothing.
std::optional<BandEnds> useSLRFloatArr(std::span<const double> y, int kind);
LineRegression simpleLineregression(std::span<const double> x, std::span<const double> y);
// The top pools of every date among the candidates, with their trend words.
std::vector<SectorDeviationRow> buildSectorDeviationRows(const DeviationCollector& collector,
                                                         const std::vector<std::string>& candidates, int topN);

// The file name of a pool's table: "pool_" + the pool name through
// sanitizeFileName + suffix ("_data1.csv", "_data2.csv"). The display
// configuration names the tables through it too, so both always agree.
std::string poolTableName(std::string_view poolName, std::string_view suffix);

std::string formatPoolFactorCsv(const std::vector<PoolFactorRecord>& rows);
std::string formatPoolFactorData2Csv(const std::vector<PoolFactorData2Record>& rows);
std::string formatSectorDeviationCsv(const std::vector<SectorDeviationRow>& rows);
Status savePoolFactor(const fs::path& path, const std::vector<PoolFactorRecord>& rows);
Status savePoolFactorData2(const fs::path& path, const std::vector<PoolFactorData2Record>& rows);
Status writeSectorDeviationCSV(const fs::path& path, const std::vector<SectorDeviationRow>& rows);

// `dir`/`fileName` for a file name built from pool names, codes or stored
// table names. A name that could point outside the folder (a separator, a
// drive colon, a NUL, or "." / "..") is refused.
Result<fs::path> fileInFolder(const fs::path& dir, const std::string& fileName);

}  // namespace lv::factor
