// Wave bands: the rises from a confirmed swing low to the next confirmed
// swing high in the recent history of each index, one wave_band_<code>.csv
// per index of the index generator's list.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "core/factor/factor_result.h"
#include "core/factor/index_factor.h"
#include "core/models/models.h"

namespace lv::factor {

inline constexpr const char* kWaveBandFactorName = "波段分布数据";

struct SwingPoint {
  int index = 0;  // position in the bar list
  std::string date;
  double price = 0;  // Low of a swing low, High of a swing high
  bool isHigh = false;
};

struct WaveBandRecord {
  std::string StartDate;
  double StartPrice = 0;
  std::string EndDate;
  double EndPrice = 0;
  double GainPercent = 0;
  int DurationDays = 0;  // bars from start to end
};

// Swing points confirmed by `confirmDays` bars on each side: a bar whose Low
// is strictly below (or, failing that, whose High is strictly above) every
// other bar within that distance. Any tie prevents confirmation.
std::vector<SwingPoint> findSwingPoints(const std::vector<models::IndexData>& bars, int confirmDays);

// Bands over bars in date order: each swing high closes a band from the
// lowest swing low seen since the previous band.
std::vector<WaveBandRecord> identifyWaveBands(const std::vector<models::IndexData>& bars, int confirmDays);

std::string writeWaveBandCSV(const std::string& code, const std::string& name, const std::string& coverageStart,
                             const std::vector<WaveBandRecord>& bands, const std::string& coverageEnd,
                             int barCount);

class WaveBandGenerator {
 public:
  // `confirmDays` below 1 means 12. `gen` must outlive this object.
  WaveBandGenerator(IndexFactorGenerator& gen, int confirmDays);

  int ConfirmDays() const { return confirmDays_; }

  // One record per index of the list, in list order, each carrying the factor
  // name 波段分布数据; one index's failure never stops the others. Fails only
  // for an empty index list. An empty end date sets no upper limit.
  Result<std::vector<models::FactorFileResult>> GenerateAllWaveBands(const std::string& endDate);

  Result<WrittenTable> GenerateWaveBand(const std::string& code, const std::string& name,
                                        const std::string& endDate);

 private:
  friend class IndexFactorGenerator;

  using PreparedTable = IndexFactorGenerator::PreparedTable;

  Result<std::vector<models::FactorFileResult>> generateAll(index_internal::BarCache& bars,
                                                            const std::string& endDate);
  // generateAll in two halves: the table of the list's index i flushed under
  // a temporary name (on any thread), looking back `years` years; then all
  // of them put in place in list order, with their records.
  Result<PreparedTable> prepareWaveBand(index_internal::BarCache& bars, std::size_t i, const std::string& endDate,
                                        int years) const;
  std::vector<models::FactorFileResult> commitWaveBands(
      std::vector<std::optional<Result<PreparedTable>>>& prepared) const;
  Result<std::string> buildWaveBand(const Result<std::vector<models::IndexData>>& bars, const std::string& name,
                                    const std::string& code, const std::string& endDate, int years) const;

  IndexFactorGenerator& gen_;
  int confirmDays_;
};

}  // namespace lv::factor
