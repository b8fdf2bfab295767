// The computation configuration, built afresh for every job, and the eight
// process-wide computation parameters.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "common/error.h"

namespace lv::config {

struct MarketDataSettings {
  std::string RootDir;  // the quote root, hqdata
  std::string DefaultCycle = "daily";
  bool operator==(const MarketDataSettings&) const = default;
};

struct FactorDataSettings {
  std::string RootDir;  // the output root, source
  std::map<std::string, std::string> SubDirs{
      {"index", "index_factors"}, {"sector", "sector_factors"}, {"stock", "stock_factors"}, {"custom", "custom_factors"}};
  bool operator==(const FactorDataSettings&) const = default;
};

struct SectorSettings {
  int TopSectorsCount = 20;
  int TopStocksPerSector = 50;
  int MinStocksPerSector = 25;
  int TurnoverAvgDays = 20;
  bool operator==(const SectorSettings&) const = default;
};

struct LeaderEffectSettings {
  double MinFunding = 23.0;
  bool operator==(const LeaderEffectSettings&) const = default;
};

struct Config {
  std::string Version = "1.0.0";
  MarketDataSettings MarketData;
  FactorDataSettings FactorData;
  SectorSettings SectorConfig;
  LeaderEffectSettings LeaderEffectConfig;
  int DataYears = 5;
  int TrendQualityWeight = 2;
  double TrendQualityThreshold = 3.8;
  int DistortionTrendWindowDays = 20;
  int WaveBandConfirmDays = 12;

  // Puts the default back in place of every computation value that is zero or
  // negative; roots and carried fields are left alone.
  void Normalize();
  bool operator==(const Config&) const = default;
};

Config DefaultConfig();

// The first date (YYYYMMDD) of the bars and stock closes the sector chip
// distribution reads; the full computation keeps the stock files it reads
// once for every step from there on.
inline constexpr std::string_view kChipStartDate = "20240101";

// The eight computation parameters. Nothing writes them while a job runs, so
// the accessors take no lock.
int PoolCount();
int PoolStocks();
int SmoothWin();
double BandCoef();
double DevCoef();
int ChipBins();
int ChipRegWin();
double ChipK();

// Range-checked setters; a value outside the allowed range is refused with a
// message naming the parameter's label and its range, and nothing changes.
Status SetPoolCount(int v);
Status SetPoolStocks(int v);
Status SetSmoothWin(int v);
Status SetBandCoef(double v);
Status SetDevCoef(double v);
Status SetChipBins(int v);
Status SetChipRegWin(int v);
Status SetChipK(double v);
// Back to the defaults (tests).
void ResetParameters();

}  // namespace lv::config
