// Benchmarks of the market generator at full scale: 5,000 stock files and 128
// sectors and 116 ETFs of five years, 25 indexes of twenty years. The quote
// folder is written once into a temporary folder and removed at the end.
// BM_ReadStockFiles reads the stock files' bytes only, the floor under the
// distortion step, which reads all of them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <unistd.h>
#include <string>
#include <vector>

#include "common/date.h"
#include "common/file.h"
#include "common/log.h"
#include "common/parallel.h"
#include "common/strings.h"
#include "core/data/quote_format.h"
#include "core/data/quote_layout.h"
#include "core/data/reader.h"
#include "core/factor/market_factor.h"
#include "core/layout/served_layout.h"

namespace fs = std::filesystem;

namespace {

// main sets the two root folders, writes the quote files and only then runs the benchmarks, which
// find their data through those globals. Each market benchmark hands one generator call to
// runStep, which sets up the reader and generator outside the timed loop. kNow ties the parts
// together: it is the last day of the quotes, the generator's clock and the date each step asks
// for, so changing it means changing the date strings below as well.
const lv::LocalTime kNow{lv::Date{2024, 6, 28}, 15, 0, 0};

fs::path g_root;
fs::path g_out;

// Both ends are included, in ascending order; holidays are not left out. A start after kNow gives
// an empty list.
std::vector<lv::Date> weekdaysSince(lv::Date from) {
  std::vector<lv::Date> out;
  for (lv::Date d = from; d <= kNow.date; d = lv::addDays(d, 1))
    if (int w = lv::weekday(d); w != 0 && w != 6) out.push_back(d);
  return out;
}

// Writes a random walk of closing prices, moving up to 3 % a day. The seed fixes the sequence, so
// a rerun of the same build gets the same quotes.
void writeQuotes(const fs::path& path, const std::vector<lv::Date>& days, unsigned seed, double close,
                 double amount) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> move(-0.03, 0.03);
  std::string text = path.stem().string() + " 前复权\n日期,开盘,最高,最低,收盘,成交量,成交额\n";
  for (const auto& d : days) {
    // The price moves before the day may be skipped, so a suspension of one day leaves a gap in
    // the dates and a two-day move in the price.
    close *= 1 + move(rng);
    if (rng() % 100 == 0) continue;  // a suspended day now and then
    // High and low lie 1 % either side of the close, and the open equals it. The volume runs from
    // 1000 to 100999, the amount from 0.5 to 1.499 times the base.
    text += lv::strprintf("%s,%.2f,%.2f,%.2f,%.2f,%u,%.2f\n", lv::formatSlash(d).c_str(), close, close * 1.01,
                          close * 0.99, close, static_cast<unsigned>(1000 + rng() % 100000), amount * (0.5 + (rng() % 1000) / 1000.0));
  }
  (void)lv::writeFileAtomic(path, text);
}

void writeFixture() {
  const auto five = weekdaysSince({2019, 7, 1});
  const auto twenty = weekdaysSince({2004, 7, 1});
  // The folders come first, because the files are written into them later by parallel jobs.
  for (const char* kind : {"index", "sector", "etf", "stock"})
    (void)lv::makeDirs(lv::data::dailyFolder(g_root, kind));

  std::string indexList = "code,name,filename\n";
  std::vector<std::string> indexFiles;
  const char* named[][2] = {{"999999", "上证综指"}, {"399001", "深证成指"}, {"399006", "创业板指"}, {"000688", "科创50"}};
  for (int i = 0; i < 25; ++i) {
    // The first four indexes have fixed codes; the others alternate by parity, so i = 5 gives
    // 399105 and i = 6 gives 000106.
    std::string code = i < 4 ? named[i][0] : lv::strprintf(i % 2 ? "399%03d" : "000%03d", 100 + i);
    std::string name = i < 4 ? named[i][1] : "指数" + std::to_string(i);
    std::string file = lv::data::tdxQuoteFileName("index", code);
    indexList += code + "," + name + "," + file + "\n";
    indexFiles.push_back(file);
  }
  (void)lv::writeFileAtomic(lv::data::indexListPath(g_root), indexList);

  // The sector and ETF lists spell out their file names, while the jobs below take the path from
  // tdxDailyPath. Both must lead to the same file, so a change of code pattern has to be made in
  // both places.
  std::string sectorList = "code,name,filename\n";
  for (int i = 0; i < 128; ++i)
    sectorList += lv::strprintf("88%04d,行业%d,SH#88%04d.txt\n", i, i, i);
  (void)lv::writeFileAtomic(lv::data::sectorListPath(g_root), sectorList);

  // Handed out in turn: 116 ETFs over six industries give the first two 20 each and the others 19.
  const char* industries[] = {"证券", "银行", "传媒", "医药", "其他", "半导体"};
  std::string etfList = "code,name,filename,industry\n";
  for (int i = 0; i < 116; ++i)
    etfList += lv::strprintf("51%04d,ETF%d,SH#51%04d.txt,%s\n", i, i, i, industries[i % 6]);
  (void)lv::writeFileAtomic(lv::data::etfListPath(g_root), etfList);

  // days points at five or twenty in this function, so both must live until the parallel loop has
  // finished.
  struct Job {
    fs::path path;
    const std::vector<lv::Date>* days;
    double close, amount;
  };
  std::vector<Job> jobs;
  for (const auto& f : indexFiles) jobs.push_back({lv::data::dailyFolder(g_root, "index") / f, &twenty, 3000, 3e11});
  for (int i = 0; i < 128; ++i)
    jobs.push_back({lv::data::tdxDailyPath(g_root, "sector", lv::strprintf("88%04d", i)), &five, 1000, 1e10});
  for (int i = 0; i < 116; ++i)
    jobs.push_back({lv::data::tdxDailyPath(g_root, "etf", lv::strprintf("51%04d", i)), &five, 1, 1e8});
  for (int i = 0; i < 5000; ++i) {
    // Gives 600000 to 602299 for the first 2300 stocks and 000000 to 002699 for the other 2700,
    // with no code used twice.
    std::string code = i < 2300 ? lv::strprintf("6%05d", i) : lv::strprintf("%06d", i - 2300);
    jobs.push_back({lv::data::tdxDailyPath(g_root, "stock", code), &five, 10, 1e8});
  }
  // The seed comes from the job's index, so the content of a file does not depend on which thread
  // writes it or when.
  lv::parallelFor(jobs.size(), [&](std::size_t i) {
    writeQuotes(jobs[i].path, *jobs[i].days, static_cast<unsigned>(i + 1), jobs[i].close, jobs[i].amount);
  });
}

// One reader and one generator serve all iterations of a run, so whatever they keep from one
// iteration is there for the next.
template <class Fn>
void runStep(benchmark::State& state, Fn&& step) {
  lv::FixedClock clock(kNow);
  lv::data::Reader reader(g_root.string());
  lv::factor::MarketFactorGenerator gen(reader, g_out, 5, 23, clock);
  for (auto _ : state) benchmark::DoNotOptimize(step(gen));
}

void BM_ReadStockFiles(benchmark::State& state) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(lv::data::dailyFolder(g_root, "stock"))) files.push_back(e.path());
  for (auto _ : state) {
    std::vector<std::size_t> sizes(files.size());
    // Each task writes only its own slot, so the threads need no lock.
    lv::parallelFor(files.size(), [&](std::size_t i) { sizes[i] = lv::readFile(files[i])->size(); });
    benchmark::DoNotOptimize(sizes);
  }
}
BENCHMARK(BM_ReadStockFiles)->Unit(benchmark::kMillisecond);

void BM_IndexDistortion(benchmark::State& s) {
  runStep(s, [](auto& g) { return g.GenerateVolatilityStructure("2024-06-28").has_value(); });
}
void BM_RotationRhythm(benchmark::State& s) {
  runStep(s, [](auto& g) { return g.GenerateRotationRhythm("2024-06-28").has_value(); });
}
void BM_CapitalFlow(benchmark::State& s) {
  runStep(s, [](auto& g) { return g.GenerateCapitalFlow("2024-06-28").has_value(); });
}
void BM_SectorShare(benchmark::State& s) {
  runStep(s, [](auto& g) { return g.GenerateSectorShareFactors("2024-06-28").has_value(); });
}
void BM_EtfClose(benchmark::State& s) {
  runStep(s, [](auto& g) { return g.GenerateEtfCloseData("2024-06-28").has_value(); });
}
void BM_AllMarketFactors(benchmark::State& s) {
  runStep(s, [](auto& g) { return g.GenerateAllMarketFactors("2024-06-28").size(); });
}
BENCHMARK(BM_IndexDistortion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RotationRhythm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CapitalFlow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SectorShare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EtfClose)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllMarketFactors)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The process id keeps two runs at the same time out of each other's folders.
  const fs::path base = fs::temp_directory_path() / lv::strprintf("lv_bench_market_%d", static_cast<int>(::getpid()));
  g_root = lv::layout::quoteRootOf(base);
  g_out = lv::layout::outputRootOf(base);
  lv::setProgressSink({});
  // Goes to stderr, apart from the benchmark report on stdout.
  std::fprintf(stderr, "writing the quote folder under %s ...\n", base.string().c_str());
  // Runs whichever benchmarks are selected, and outside their timing, so even a filtered run first
  // writes all the files.
  writeFixture();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  // The error_code form does not throw, so a failed removal leaves the exit code at 0.
  fs::remove_all(base, ec);
  return 0;
}
