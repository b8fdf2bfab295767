/*
 * Repairs a per-job Config and holds the process-wide parameters as range-checked atomics. Each
 * parameter's label, default and bounds sit together in one Param object; the public getters and
 * setters only forward to it, and ResetParameters puts the defaults back.
 */
#include "core/config/config.h"

#include <atomic>
#include <cmath>

#include "common/number.h"
#include "common/strings.h"

namespace lv::config {

// Only zero and negative values are replaced; there is no upper limit. The numbers repeat the
// member initialisers in config.h, and the two must change together, or a repaired Config would
// differ from DefaultConfig().
void Config::Normalize() {
  if (DataYears <= 0) DataYears = 5;
  if (TrendQualityWeight <= 0) TrendQualityWeight = 2;
  if (TrendQualityThreshold <= 0) TrendQualityThreshold = 3.8;
  if (DistortionTrendWindowDays <= 0) DistortionTrendWindowDays = 20;
  if (WaveBandConfirmDays <= 0) WaveBandConfirmDays = 12;
  if (SectorConfig.TopSectorsCount <= 0) SectorConfig.TopSectorsCount = 20;
  if (SectorConfig.TopStocksPerSector <= 0) SectorConfig.TopStocksPerSector = 50;
  if (SectorConfig.MinStocksPerSector <= 0) SectorConfig.MinStocksPerSector = 25;
  if (SectorConfig.TurnoverAvgDays <= 0) SectorConfig.TurnoverAvgDays = 20;
  if (LeaderEffectConfig.MinFunding <= 0) LeaderEffectConfig.MinFunding = 23.0;
}

Config DefaultConfig() { return Config{}; }

namespace {

template <class T>
struct Param {
  const char* label;
  T def;
  T lo;
  T hi;
  // Relaxed order is enough for loads and stores because each parameter stands alone: reading one
  // promises nothing about the value of another.
  std::atomic<T> value;
  Param(const char* l, T d, T a, T b) : label(l), def(d), lo(a), hi(b), value(d) {}

  // Both bounds are allowed. For the pool count, 1 and 400 are stored, while 0 and 401 return an
  // error before the store, so the earlier value stays in force.
  Status set(T v) {
    // NaN fails both comparisons, so test for the range the positive way.
    if (!(v >= lo && v <= hi)) {
      if constexpr (std::is_integral_v<T>)
        return fail(strprintf("%s 超出范围（%d 至 %d）: %d", label, static_cast<int>(lo), static_cast<int>(hi),
                              static_cast<int>(v)));
      else
        return fail(std::string(label) + " 超出范围（" + formatShortest(lo) + " 至 " + formatShortest(hi) +
                    "）: " + formatGeneral(v));
    }
    value.store(v, std::memory_order_relaxed);
    return ok();
  }
  T get() const { return value.load(std::memory_order_relaxed); }
};

// The arguments are label, default, lowest and highest value. The default is stored without a
// range check, so it has to lie within the bounds given here.
Param<int> g_poolCount{"行业池数量", 42, 1, 400};
Param<int> g_poolStocks{"每池样本股数", 50, 1, 500};
Param<int> g_smoothWin{"成交通道平滑窗口", 3, 1, 120};
Param<double> g_bandCoef{"成交通道轨道系数", 2.0, 0.1, 20};
Param<double> g_devCoef{"成交通道偏离系数", 1.0, 0.05, 20};
Param<int> g_chipBins{"筹码分布档位", 200, 20, 2000};
Param<int> g_chipRegWin{"筹码换手率回归窗口", 120, 5, 1000};
Param<double> g_chipK{"筹码主区间带宽系数", 0.8, 0.05, 5};

}  // namespace

int PoolCount() { return g_poolCount.get(); }
int PoolStocks() { return g_poolStocks.get(); }
int SmoothWin() { return g_smoothWin.get(); }
double BandCoef() { return g_bandCoef.get(); }
double DevCoef() { return g_devCoef.get(); }
int ChipBins() { return g_chipBins.get(); }
int ChipRegWin() { return g_chipRegWin.get(); }
double ChipK() { return g_chipK.get(); }

Status SetPoolCount(int v) { return g_poolCount.set(v); }
Status SetPoolStocks(int v) { return g_poolStocks.set(v); }
Status SetSmoothWin(int v) { return g_smoothWin.set(v); }
Status SetBandCoef(double v) { return g_bandCoef.set(v); }
Status SetDevCoef(double v) { return g_devCoef.set(v); }
Status SetChipBins(int v) { return g_chipBins.set(v); }
Status SetChipRegWin(int v) { return g_chipRegWin.set(v); }
Status SetChipK(double v) { return g_chipK.set(v); }

void ResetParameters() {
  // Param<int> and Param<double> are unrelated types, so their pointers cannot share one list. A
  // new parameter must be added to the list of its type, or a reset will skip it.
  for (auto* p : {&g_poolCount, &g_poolStocks, &g_smoothWin, &g_chipBins, &g_chipRegWin}) p->value = p->def;
  for (auto* p : {&g_bandCoef, &g_devCoef, &g_chipK}) p->value = p->def;
}

}  // namespace lv::config
