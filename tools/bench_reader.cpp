// Quote-file reading at the scale of a full computation: every stock file of
// five years is read once per run, thousands of them from one folder.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/file.h"
#include "common/strings.h"
#include "core/data/quote_format.h"
#include "core/data/quote_layout.h"
#include "core/data/reader.h"
#include "core/data/stock_quotes.h"

namespace fs = std::filesystem;

namespace {

constexpr int kBars = 1220;  // five years of trading days
constexpr int kNeighbours = 5400;

fs::path g_root;

// Five years of daily lines, prices wandering a little: fields apart by tabs
// as the terminal's export has them, or by commas as the importer writes them.
std::string syntheticQuoteFile(const std::string& code, char sep = '\t') {
  std::string text = code + " 浦发银行 日线 不复权\n日期\t开盘\t最高\t最低\t收盘\t成交量\t成交额\n";
  double close = 10;
  int y = 2020, m = 1, d = 1;
  for (int i = 0; i < kBars; ++i) {
    double open = close;
    close = open * (1 + ((i * 7919) % 201 - 100) / 10000.0);
    double high = std::max(open, close) * 1.01, low = std::min(open, close) * 0.99;
    double volume = 100000 + (i * 104729) % 900000;
    text += lv::strprintf("%04d/%02d/%02d%c%.2f%c%.2f%c%.2f%c%.2f%c%.0f%c%.2f\n", y, m, d, sep, open, sep, high, sep, low,
                          sep, close, sep, volume, sep, volume * close * 100);
    if (++d > 28) d = 1, ++m;
    if (m > 12) m = 1, ++y;
  }
  return text;
}

bool makeFixture() {
  g_root = fs::temp_directory_path() / lv::strprintf("lv_bench_reader_%d", static_cast<int>(::getpid()));
  fs::path daily = lv::data::dailyFolder(g_root, "stock");
  if (!lv::makeDirs(daily)) return false;
  if (!lv::writeFileAtomic(daily / "SH#600000.txt", syntheticQuoteFile("600000"))) return false;
  // A second folder as full as a real stock folder, to see what finding the
  // file costs beside reading it. Only the one file read needs content.
  fs::path full = lv::data::dailyFolder(g_root / "full", "stock");
  if (!lv::makeDirs(full)) return false;
  for (int i = 0; i < kNeighbours; ++i)
    if (!std::ofstream(full / lv::strprintf("SZ#%06d.txt", i))) return false;
  return static_cast<bool>(lv::writeFileAtomic(full / "SH#600000.txt", syntheticQuoteFile("600000")));
}

void BM_ReadStockData(benchmark::State& state) {
  lv::data::Reader reader(g_root.string());
  std::size_t bytes = fs::file_size(lv::data::tdxDailyPath(g_root, "stock", "600000"));
  for (auto _ : state) {
    auto bars = reader.ReadStockData("600000", "浦发银行");
    if (!bars || bars->size() != kBars) state.SkipWithError("unexpected read result");
    benchmark::DoNotOptimize(bars);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBars));
}
BENCHMARK(BM_ReadStockData);

// The same read from a folder of thousands of stock files.
void BM_ReadStockDataInFullFolder(benchmark::State& state) {
  lv::data::Reader reader((g_root / "full").string());
  for (auto _ : state) {
    auto bars = reader.ReadStockData("600000", "浦发银行");
    if (!bars || bars->size() != kBars) state.SkipWithError("unexpected read result");
    benchmark::DoNotOptimize(bars);
  }
}
BENCHMARK(BM_ReadStockDataInFullFolder);

// A code without a file costs a scan of the whole folder.
void BM_MissingStockInFullFolder(benchmark::State& state) {
  lv::data::Reader reader((g_root / "full").string());
  for (auto _ : state) benchmark::DoNotOptimize(reader.ReadStockData("688999", ""));
}
BENCHMARK(BM_MissingStockInFullFolder);

void BM_ParseLine(benchmark::State& state) {
  lv::models::MarketData previous, bar;
  previous.Close = 10.2;
  for (auto _ : state) {
    bool ok = lv::data::parseLine("2024/01/05\t10.00\t11.00\t9.00\t10.50\t1000\t250000000.00", &previous, bar);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(bar);
  }
}
BENCHMARK(BM_ParseLine);

// A whole stock file in the importer's form, as a full run reads each one.
void BM_ParsePlainQuotes(benchmark::State& state) {
  const std::string text = syntheticQuoteFile("600000", ',');
  lv::data::PlainQuotes quotes;
  for (auto _ : state) {
    if (!lv::data::parsePlainQuotes(text, quotes) || quotes.day.size() != kBars) state.SkipWithError("not plain");
    benchmark::DoNotOptimize(quotes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParsePlainQuotes);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!makeFixture()) {
    std::fprintf(stderr, "cannot write the fixture under %s\n", g_root.c_str());
    fs::remove_all(g_root);
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(g_root);
  return 0;
}

// Every stock file of a quote folder read and parsed on all workers, as a
// full run does first (LV_BENCH_STOCK_FOLDER: a stock/daily folder, such as
// the one tools/bench_speed.sh builds; skipped without it).
void BM_LoadStockQuotes(benchmark::State& state) {
  const char* folder = std::getenv("LV_BENCH_STOCK_FOLDER");
  if (!folder || !*folder) {
    state.SkipWithError("LV_BENCH_STOCK_FOLDER not set");
    return;
  }
  std::size_t files = 0;
  for (auto _ : state) {
    auto quotes = lv::data::StockQuotes::Load(folder);
    files = quotes.size();
    benchmark::DoNotOptimize(quotes);
  }
  state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(BM_LoadStockQuotes)->Unit(benchmark::kMillisecond)->UseRealTime();
