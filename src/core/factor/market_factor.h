// The market generator: the whole-market tables written into
// <output root>/market/plain (index distortion, sector rotation rhythm,
// capital flow, sector concentration and share, ETF closes).
#pragma once

#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "common/date.h"
#include "common/error.h"
#include "core/data/reader.h"
#include "core/data/stock_quotes.h"
#include "core/factor/factor_result.h"
#include "core/models/models.h"

namespace lv::factor {

namespace market_internal {
class MarketBars;
}

// One row of market_capital_flow.csv. Turnovers are in units of 1e8; the
// "amount" and "pct" fields hold z-scores of turnover.
struct CapitalFlowRecord {
  std::string TradeDate;
  double TotalTurnover = 0;
  double TurnoverMA5 = 0;
  double TurnoverMA20 = 0;
  std::string InflowTop1;
  double InflowAmount1 = 0;
  std::string InflowTop2;
  double InflowAmount2 = 0;
  std::string InflowTop3;
  double InflowAmount3 = 0;
  std::string OutflowTop1;
  double OutflowAmount1 = 0;
  std::string OutflowTop2;
  double OutflowAmount2 = 0;
  std::string OutflowTop3;
  double OutflowAmount3 = 0;
  std::string IndexInflowTop;
  double IndexInflowPct = 0;
  std::string IndexOutflowTop;
  double IndexOutflowPct = 0;
};

// One index on one day of the distortion table.
struct VolatilityStructureRecord {
  std::string TradeDate;
  std::string IndexCode;
  std::string IndexName;
  double IndexChange = 0;  // percent against the index's previous date
  double AvgChange = 0;    // mean percent change of the exchange's stocks
  double Distortion = 0;   // IndexChange - AvgChange
};

// One row of market_rotation_rhythm.csv.
struct RotationRhythmRecord {
  std::string TradeDate;
  std::string SectorName;
  int A10 = 0;
  int A20 = 0;
  int MaxA10 = 0;
  int MaxA20 = 0;
  double B10 = 0;
  double B5 = 0;
};

// Close series of one quote file, keyed by YYYY-MM-DD.
using ClosePrices = std::map<std::string, double>;

class MarketFactorGenerator {
 public:
  // `dataYears` below 1 becomes 2. The output folder is not created here.
  // `reader` and `clock` must outlive the generator.
  MarketFactorGenerator(data::Reader& reader, const std::filesystem::path& outputRoot, int dataYears,
                        double minFunding, const Clock& clock = systemClock());

  // Rolling window of the distortion trend; 0 or less becomes 20.
  void SetDistortionTrendWindowDays(int days);

  // Runs the five market steps in order (distortion, rotation, capital flow,
  // concentration and share, ETF closes), each whatever the others did, and
  // returns one record per written table or per failed step. Never fails.
  // The distortion takes the stock files that `quotes` holds from there.
  std::vector<models::FactorFileResult> GenerateAllMarketFactors(const std::string& endDate,
                                                                 const data::StockQuotes* quotes = nullptr);
  // The same, with the stock files still being read: only the distortion
  // waits for them, the other steps start at once. A future that ends in an
  // exception hands it on from here. `lease` goes to the distortion, which
  // gives it back once it reads the quotes no more.
  std::vector<models::FactorFileResult> GenerateAllMarketFactors(
      const std::string& endDate, std::shared_future<const data::StockQuotes*> quotes, data::QuotesLease lease = {});

  // The steps. Each returns what it wrote; the end date only cuts the
  // rotation rows (rows after a non-empty end date are left out).
  Result<WrittenTable> GenerateVolatilityStructure(const std::string& endDate,
                                                   const data::StockQuotes* quotes = nullptr);
  // The same, with the stock files still being read: the index files are
  // read and the stock files listed meanwhile. `lease` is given back as soon
  // as the quotes are read no more (and only then), or on the way out.
  Result<WrittenTable> GenerateVolatilityStructure(const std::string& endDate,
                                                   const std::shared_future<const data::StockQuotes*>& quotes,
                                                   data::QuotesLease lease = {});
  Result<WrittenTable> GenerateRotationRhythm(const std::string& endDate);
  Result<WrittenTable> GenerateCapitalFlow(const std::string& endDate);
  // Concentration table first, then the share table.
  Result<std::vector<WrittenTable>> GenerateSectorShareFactors(const std::string& endDate);
  Result<WrittenTable> GenerateEtfCloseData(const std::string& endDate);

  const std::filesystem::path& OutputDir() const { return outputDir_; }
  int DataYears() const { return dataYears_; }
  int DistortionTrendWindowDays() const { return distortionTrendWindowDays_; }

 private:
  // The earliest date the steps over the sectors read bars from.
  std::string sectorBarsFrom() const;
  // The steps over sector and index bars that the caller read for them.
  Result<WrittenTable> rotationRhythm(const std::string& endDate, market_internal::MarketBars& bars);
  Result<WrittenTable> capitalFlow(market_internal::MarketBars& bars);
  Result<std::vector<WrittenTable>> sectorShareFactors(market_internal::MarketBars& bars);

  data::Reader& dataReader_;
  std::filesystem::path outputDir_;
  int dataYears_;
  double minFunding_;  // carried from the configuration; no market table uses it
  int distortionTrendWindowDays_ = 20;
  const Clock& clock_;
};

// Building blocks, exposed for the tests and the tools.

// Letter of an ETF industry for the close table's sort, or the industry text
// itself when it has no letter (so unlisted industries sort after the letters).
std::string etfIndustrySortKey(const std::string& industry);

// Trend of the absolute distortion: at each position m, the value at m of the
// least-squares line through a[max(0, m-window+1) .. m]. A window below 1
// counts as 20.
std::vector<double> distortionAbsTrend(const std::vector<double>& a, int window);

// Close prices of one quote file. Lines whose first field is not a date (the
// title and header lines) are skipped; fields are split like the reader does.
Result<ClosePrices> readDailyClosePrices(const std::filesystem::path& path);

// The quote file of an index under <quote root>/index/daily: a file named
// exactly "<MKT>#<code>.txt" (or "<code>.txt") first, else the first name, in
// name order, that contains the code. Fails with "未找到指数文件: <code>".
Result<std::filesystem::path> findIndexDailyFile(const std::filesystem::path& quoteRoot, const std::string& code);

// Exchange of an index by its code: "sz" (399…), "bj" (899…) or "sh".
std::string indexExchange(const std::string& code);

}  // namespace lv::factor
