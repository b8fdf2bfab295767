// Micro-benchmarks of the shared helpers that sit on hot paths.
#include <benchmark/benchmark.h>

#include "common/csv.h"
#include "common/number.h"

// Times one parse of a 10,000-row CSV text, then one number formatting, per iteration.
static void BM_ParseCsv(benchmark::State& state) {
  std::string text = "code,name,filename\n";
  // The comma inside the quoted name must not split the field.
  for (int i = 0; i < 10000; ++i) text += "000" + std::to_string(i) + ",\"名称, " + std::to_string(i) + "\",SH#x.txt\n";
  for (auto _ : state) benchmark::DoNotOptimize(lv::parseCsv(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseCsv);

static void BM_FormatFixed(benchmark::State& state) {
  double x = 1234.56789;
  for (auto _ : state) {
    benchmark::DoNotOptimize(lv::formatFixed(x, 2));
    // Steps of 0.001 change the two printed decimals about every tenth iteration.
    x += 0.001;
  }
}
BENCHMARK(BM_FormatFixed);

BENCHMARK_MAIN();
