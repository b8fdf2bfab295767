// The index generator: every index factor table, written into
// <output root>/index/plain — the merged index table, one turnover band and
// one monthly calendar per index, the wave bands (wave_band.h) and the 60-day
// correlation of the six main indexes.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "common/date.h"
#include "common/error.h"
#include "common/file.h"
#include "core/data/reader.h"
#include "core/factor/factor_result.h"
#include "core/factor/residual_means.h"
#include "core/models/models.h"

namespace lv::factor {

// One entry of the index list. Only Code and Name drive the steps; the quote
// file itself is found by the reader through its own copy of the list.
using IndexConfig = data::ListEntry;

// Used whenever index/indexlist.csv gives no entry.
std::vector<IndexConfig> getDefaultIndexes();

// One row of a turnover band.
struct BandRecord {
  std::string TradeDate;
  double CurIndex = 0;
  double EndSLRUPPrice = 0;
  double EndUPDifMeanPrice = 0;
  double EndDownDifMeanPrice = 0;
  double EndSLRDOWNPrice = 0;
  double UpMeanDevPct = 0;
};

// One month of the monthly calendar; the three windows are 20, 10 and 5 years.
struct MonthlyCalendarRecord {
  int Month = 0;
  double UpProb20 = 0;
  double AvgChange20 = 0;
  double UpProb10 = 0;
  double AvgChange10 = 0;
  double UpProb5 = 0;
  double AvgChange5 = 0;
};

// The regression band over y1..yn at x = 1..n.
struct SLRBand {
  double slope = 0;
  double intercept = 0;
  double sd = 0;
  double endSLR = 0;
  double endSLRUP = 0;
  double endSLRDOWN = 0;
  double endUPDifMean = 0;
  double endDownDifMean = 0;
};

// With the process-wide BandCoef and DevCoef.
SLRBand CalcSLR(const std::vector<double>& y);
SLRBand CalcSLR(const std::vector<double>& y, double bandCoef, double devCoef);

// CalcSLR of a series that grows by one value at a time, as the turnover band
// asks for it at every row. The sums are carried from value to value, and the
// slope comes from them whenever their error bound leaves no doubt about its
// rounding, else from the full sum CalcSLR makes: every result is CalcSLR's
// to the bit, but `sd`, which the band does not use, is left 0.
class SLRBandFitter {
 public:
  SLRBandFitter(double bandCoef, double devCoef) : bandCoef_(bandCoef), devCoef_(devCoef) {}
  SLRBand add(double y);
  // add's band in two halves, so that the residuals of many lengths can be
  // summed at once: the line of the values so far (the ends are not yet
  // right), and then the ends of the first n values given the means of
  // their residuals around that line.
  SLRBand addLine(double y);
  void setEnds(SLRBand& b, std::size_t n, const ResidualMeans& means) const;
  const std::vector<double>& values() const { return y_; }

 private:
  double bandCoef_, devCoef_;
  std::vector<double> y_;
  double sumY_ = 0;      // in CalcSLR's order, so equal to its sum to the bit
  double sumAbsY_ = 0;   // for the error bound
  double sumXY_ = 0;     // sum of x·y, x = 1 … n
  double sumAbsXY_ = 0;  // for the error bound
};

// Pearson correlation over centred sums, clamped to [-1, 1]; 0 for fewer than
// two points, and 0 when either series has no variance.
double pearsonCorr(const std::vector<double>& x, const std::vector<double>& y);

// The six indexes of the correlation table, in column order; independent of
// the index list.
struct FixedIndex {
  const char* code;
  const char* name;
};
extern const std::array<FixedIndex, 6> kCorrIndexes;

// The index's bars from `start` on, laid along the Shanghai composite's
// trading days: a day the index lacks repeats the last real close and
// turnover. `shBars` are the composite's bars (empty when it has none).
std::vector<models::IndexData> fillMissingByIndexCalendar(const std::vector<models::IndexData>& bars,
                                                          const std::string& start,
                                                          const std::vector<models::IndexData>& shBars);

// Table texts, exposed for the tests.
std::string writeBandCSV(const std::vector<BandRecord>& rows);
std::string writeMonthlyCalendarCSV(const std::vector<MonthlyCalendarRecord>& months, bool has20, bool has10,
                                    bool has5, int barCount, const std::string& coverageStart,
                                    const std::string& coverageEnd);

namespace index_internal {
class BarCache;
}

class IndexFactorGenerator {
 public:
  // `dataYears` 0 or less becomes 2; the index list is loaded here. The output
  // folder is not created until GenerateAll. `reader` and `clock` must
  // outlive the generator.
  IndexFactorGenerator(data::Reader& reader, const std::filesystem::path& outputRoot, int dataYears,
                       const Clock& clock = systemClock());
  ~IndexFactorGenerator();

  // Half window of the wave-band swing points; below 1 means 12.
  void SetWaveBandConfirmDays(int days) { waveBandConfirmDays_ = days; }
  int WaveBandConfirmDays() const { return waveBandConfirmDays_; }

  // Runs every index step and returns one record per table written or per
  // failed step, in a fixed order: merged table; band and calendar of each
  // index; the wave bands; the correlation. A failed step never stops the
  // others. Fails only for an empty index list. Leaves the look-back at 5
  // years for every later call, as the wave bands and the correlation need.
  Result<std::vector<models::FactorFileResult>> GenerateAll();

  // The steps on their own; each reads afresh and writes one table.
  Result<WrittenTable> GenerateMergeIndexes();
  Result<WrittenTable> GenerateIndexBand(const std::string& code, const std::string& name);
  Result<WrittenTable> GenerateMonthlyCalendar(const std::string& code, const std::string& name);
  Result<WrittenTable> GenerateIndexCorr60();

  // Daily bars of one index for the wave bands, named after its first list entry.
  Result<std::vector<models::IndexData>> loadIndexDailyData(const std::string& code);

  // Reads index/indexlist.csv again, for an engine that keeps this generator
  // across jobs while imports rewrite the list.
  void ReloadIndexList() { loadIndexList(); }

  const std::vector<IndexConfig>& IndexList() const { return indexList_; }
  const std::filesystem::path& OutputDir() const { return outputDir_; }
  int DataYears() const { return dataYears_; }

 private:
  friend class WaveBandGenerator;

  void loadIndexList();
  // Today minus `years` years, YYYY-MM-DD.
  std::string yearsBack(int years) const;
  std::string nameOf(const std::string& code) const;

  // Table builders: the CSV text of one step, nothing written. They read
  // through `bars`, so one GenerateAll reads each quote file once.
  Result<std::string> buildMergeIndexes(index_internal::BarCache& bars, int years) const;
  Result<std::string> buildIndexBand(index_internal::BarCache& bars, const std::string& code,
                                     const std::string& name, int years) const;
  Result<std::string> buildMonthlyCalendar(index_internal::BarCache& bars, const std::string& code,
                                           const std::string& name) const;
  Result<std::string> buildIndexCorr60(index_internal::BarCache& bars, int years) const;

  Result<WrittenTable> writeTable(const std::string& fileName, Result<std::string> csv) const;
  // writeTable in two halves: the table flushed under a temporary name (on
  // any thread), then put in place (in the order the records come).
  struct PreparedTable {
    WrittenTable table;
    PendingFile file;
  };
  Result<PreparedTable> prepareTable(const std::string& fileName, Result<std::string> csv) const;
  static Result<WrittenTable> commitTable(Result<PreparedTable> prepared);

  data::Reader& dataReader_;
  std::filesystem::path outputDir_;
  std::vector<IndexConfig> indexList_;
  int dataYears_;
  int waveBandConfirmDays_ = 0;
  const Clock& clock_;
};

}  // namespace lv::factor
