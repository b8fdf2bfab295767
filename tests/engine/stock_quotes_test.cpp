// The stock files of a full computation are read and parsed once for the
// three steps that read them: the pool tables, the index distortion and the
// chip distribution. Each of those steps reads a quote line by a rule of its
// own, so the shared parse may stand in only where it gives a step exactly
// what that step's rule gives, and must leave every other file to the step.
// Fed the same odd files, each step here writes the same tables with the
// shared quotes as without them, and the quotes hold just the files in the
// importers' own form.
#include "core/data/stock_quotes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "app/chart/reference_data.h"
#include "app/engine/compute_engine.h"
#include "app/funddata/chip_distribution.h"
#include "app/funddata/fund_store.h"
#include "common/file.h"
#include "common/log.h"
#include "common/parallel.h"
#include "common/strings.h"
#include "core/dataobfuscator/rfx1.h"
#include "core/factor/market_factor.h"
#include "core/factor/sector_factor.h"
#include "mkmarket/market.h"
#include "support/scratch_dir.h"

namespace lv::data {
namespace {

using Lines = std::vector<std::string>;

Lines linesOf(const std::string& text) {
  Lines out;
  for (auto piece : split(text, '\n')) out.emplace_back(piece);
  if (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

std::string joined(const Lines& lines, const char* eol = "\n") {
  std::string out;
  for (const auto& l : lines) out += l + eol;
  return out;
}

// The comma fields of a data line, changed and put together again.
std::string withField(const std::string& line, std::size_t field, const std::string& value) {
  auto fields = split(line, ',');
  std::vector<std::string> out(fields.begin(), fields.end());
  out.at(field) = value;
  return join(out, ",");
}

// A change to one stock's quote file, and whether the file stays in the
// importers' own form.
struct Variant {
  const char* name;
  bool plain;
  std::function<void(const fs::path& file)> apply;
};

// Rewrites the data lines (all but the title and the header) of a file.
std::function<void(const fs::path&)> onData(std::function<void(Lines&)> change, const char* eol = "\n") {
  return [change = std::move(change), eol](const fs::path& file) {
    Lines lines = linesOf(*readFile(file));
    Lines data(lines.begin() + 2, lines.end());
    change(data);
    lines.resize(2);
    lines.insert(lines.end(), data.begin(), data.end());
    ASSERT_TRUE(writeFileAtomic(file, joined(lines, eol)));
  };
}

class SharedStockQuotes : public ::testing::Test {
 protected:
  void SetUp() override {
    oldSink_ = setProgressSink(nullptr);
    mkmarket::Options o;
    o.out = root_;
    o.seed = 23;
    o.stocks = 240;
    o.years = 3;
    o.today = Date{2026, 12, 18};
    o.hqdata = true;
    ASSERT_TRUE(mkmarket::writeMarket(o));
    hq_ = root_ / "hqdata";
    source_ = root_ / "source";
    engine::ComputeEngine engine(clock_);
    ASSERT_TRUE(engine.RefreshPools(hq_, source_));
  }
  void TearDown() override { setProgressSink(oldSink_); }

  // Every file below a folder by its path, read back as text.
  static std::map<std::string, std::string> filesBelow(const fs::path& dir) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->is_regular_file()) out[fs::relative(it->path(), dir).string()] = readFile(it->path()).value_or("");
    return out;
  }

  std::map<std::string, std::string> poolTables(const StockQuotes* quotes, int years, QuotesLease lease = {}) {
    fs::remove_all(source_ / "sector" / "plain");
    fs::remove_all(source_ / "market" / "plain");
    Reader reader(hq_.string());
    factor::SectorFactorGenerator gen(reader, source_, years, 0, clock_);
    gen.SetPoolDir(hq_ / "sector" / "pool");
    auto result = gen.GenerateFactorsFromExistingPools(quotes, std::move(lease));
    EXPECT_TRUE(result) << result.error().message;
    auto out = filesBelow(source_ / "sector" / "plain");
    out.merge(filesBelow(source_ / "market" / "plain"));
    out["result"] = result ? toJson(*result).dump() : "";
    return out;
  }

  std::string distortionTable(const StockQuotes* quotes, int years, QuotesLease lease = {}) {
    Reader reader(hq_.string());
    factor::MarketFactorGenerator gen(reader, source_, years, 0, clock_);
    fs::remove(distortionPath());
    auto table = gen.GenerateVolatilityStructure("", readyQuotes(quotes), std::move(lease));
    EXPECT_TRUE(table) << table.error().message;
    return table ? table->csv : "";
  }

  fs::path distortionPath() const { return source_ / "market" / "plain" / "market_index_distortion.csv"; }

  std::map<std::string, std::string> chipTables(const StockQuotes* quotes) {
    fs::remove_all(funddata::fundDataFolder(hq_));
    const std::vector<json> list = chart::loadSectorPoolList(root_);
    auto st = funddata::updateChipData(hq_, funddata::ChipSources{list, hq_ / "sector" / "pool", {}, readyQuotes(quotes)});
    EXPECT_TRUE(st) << st.error().message;
    std::map<std::string, std::string> out;
    for (const auto& entry : list) {
      const std::string name = entry.value("name", "");
      auto path = funddata::namedTablePath(funddata::fundDataFolder(hq_), funddata::kChipSectorPrefix, name);
      auto records = path ? funddata::readFundDataRecordsIfPresent(*path) : Result<std::optional<CsvTable>>{};
      out[name] = records && *records ? std::to_string((*records)->size()) + ":" + joinRecords(**records) : "-";
    }
    return out;
  }

  static std::string joinRecords(const CsvTable& rows) {
    std::string out;
    for (const auto& r : rows) out += join(r, ",") + "\n";
    return out;
  }

  // Member codes of the pools, in pool order, of the stocks that the index
  // distortion also counts (main boards of Shanghai and Shenzhen).
  std::vector<std::string> memberCodes() {
    Reader reader(hq_.string());
    factor::SectorFactorGenerator gen(reader, source_, 5, 0, clock_);
    gen.SetPoolDir(hq_ / "sector" / "pool");
    std::vector<std::string> codes;
    std::set<std::string> seen;
    auto pools = gen.GetSectorPoolList();
    EXPECT_TRUE(pools);
    for (const auto& p : pools ? *pools : std::vector<models::SectorPoolInfo>{}) {
      auto members = gen.GetSectorPoolStocks(p.Code, p.Name);
      if (!members) continue;
      for (const auto& m : *members)
        if (std::string("603").find(m.Code.front()) != std::string::npos && seen.insert(m.Code).second)
          codes.push_back(m.Code);
    }
    return codes;
  }

  FixedClock clock_{LocalTime{{2026, 12, 18}, 17, 0, 0}};
  ProgressSink oldSink_;
  obf::EncryptOutputScope plainOutput_{false};
  ScratchDir root_{"stock_quotes"};
  fs::path hq_, source_;
};

TEST_F(SharedStockQuotes, EveryStepReadsOddFilesFromThemAsItsOwnRuleReadsTheFiles) {
  const Variant variants[] = {
      // Still the importers' own form: one parse serves every rule.
      {"CRLF line ends", true, onData([](Lines&) {}, "\r\n")},
      {"blanks around lines and blank lines", true,
       onData([](Lines& d) {
         for (std::size_t i = 0; i < d.size(); i += 3) d[i] = "  " + d[i] + " \t";
         d.insert(d.begin() + 40, "");
         d.insert(d.begin() + 80, "   ");
       })},
      {"a date repeated with another close, two lines swapped", true,
       onData([](Lines& d) {
         d.insert(d.begin() + 11, withField(d[10], 4, "77.70"));
         std::swap(d[30], d[31]);
         d.push_back(d[5]);
       })},
      {"zero and negative closes", true,
       onData([](Lines& d) {
         d[30] = withField(d[30], 4, "0.00");
         d[31] = withField(d[31], 4, "-1.50");
         d[32] = withField(d[32], 4, "-0.00");
         d[50] = withField(d[50], 4, "0");
         d.insert(d.begin() + 61, withField(d[60], 4, "0.00"));  // a date again, closing at 0
       })},
      {"dates with dashes", true,
       onData([](Lines& d) {
         for (auto& l : d) std::replace(l.begin(), l.begin() + 10, '/', '-');
       })},
      {"lines before the chip's start date", true,
       onData([](Lines& d) {
         d.insert(d.begin(), {"2023/06/01,5,5,5,5.5,100,1000.00", "2023/12/29,6,6,6,6.5,100,2000.00"});
       })},
      {"signs and sixteen digits", true,
       onData([](Lines& d) {
         d[20] = withField(d[20], 1, "+" + split(d[20], ',')[1]);
         d[21] = withField(d[21], 4, "12.34567890123456");
         d[22] = withField(d[22], 6, "1234567890123456");
       })},
      {"a second file of the code", true,
       [](const fs::path& file) {
         const std::string code = file.stem().string().substr(3);
         Lines lines = linesOf(*readFile(file));
         lines.resize(40);
         for (std::size_t i = 2; i < lines.size(); i += 2) lines[i] = withField(lines[i], 4, "33.30");
         ASSERT_TRUE(writeFileAtomic(file.parent_path() / (code + ".txt"), joined(lines)));
       }},
      // Anything else is left to each step.
      {"tab separators", false,
       onData([](Lines& d) {
         for (auto& l : d) std::replace(l.begin(), l.end(), ',', '\t');
       })},
      {"a close with an exponent", false, onData([](Lines& d) { d[25] = withField(d[25], 4, "1.05e1"); })},
      {"a day that is not in the calendar", false, onData([](Lines& d) { d[26] = "2025/02/30" + d[26].substr(10); })},
      {"letters for the month", false, onData([](Lines& d) { d[27] = "2025/ab/05" + d[27].substr(10); })},
      {"letters for the year", false, onData([](Lines& d) { d[28] = "abcd/01/05" + d[28].substr(10); })},
      {"a line without its amount", false,
       onData([](Lines& d) { d[29] = d[29].substr(0, d[29].rfind(',')); })},
      {"an empty field", false, onData([](Lines& d) { d[33].insert(d[33].find(','), ","); })},
      {"no title and header", false,
       [](const fs::path& file) {
         Lines lines = linesOf(*readFile(file));
         ASSERT_TRUE(writeFileAtomic(file, joined(Lines(lines.begin() + 2, lines.end()))));
       }},
      {"a line longer than the reader takes", false,
       onData([](Lines& d) { d[34] += std::string(kMaxQuoteLine, ' '); })},
      {"not a regular file", false,
       [](const fs::path& file) {
         fs::remove(file);
         ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
       }},
  };

  const std::vector<std::string> codes = memberCodes();
  ASSERT_GE(codes.size(), std::size(variants));
  Reader reader(hq_.string());
  std::vector<fs::path> files;
  for (std::size_t i = 0; i < std::size(variants); ++i) {
    SCOPED_TRACE(variants[i].name);
    auto file = reader.StockFile(codes[i]);
    ASSERT_TRUE(file);
    variants[i].apply(*file);
    files.push_back(*file);
  }

  const StockQuotes quotes = StockQuotes::Load(hq_ / "stock" / "daily");
  for (std::size_t i = 0; i < std::size(variants); ++i) {
    SCOPED_TRACE(variants[i].name);
    EXPECT_EQ(quotes.find(files[i]) != nullptr, variants[i].plain);
    // The distortion parses a plain file it reads itself (one the quotes do
    // not hold) as the quotes do: on it, that gives its own rule's closes.
    const auto text = readFile(files[i]);
    PlainQuotes plain;
    if (!text || !parsePlainQuotes(*text, plain)) continue;
    factor::ClosePrices parsed;
    for (std::size_t k = 0; k < plain.size(); ++k) parsed[formatIso(civilFromDays(plain.day[k]))] = plain.close[k];
    auto byRule = factor::readDailyClosePrices(files[i]);
    ASSERT_TRUE(byRule);
    EXPECT_EQ(parsed, *byRule);
    EXPECT_GT(parsed.size(), 200u);
  }
  // The untouched files are all held, and nothing outside the folder is.
  EXPECT_EQ(quotes.size(), 240u - 10 + 1);
  EXPECT_EQ(quotes.find(hq_ / "sector" / "daily" / files[0].filename()), nullptr);

  // Every step alike with the quotes as without them: all files held whole;
  // held from a day after the steps' start (so each reads them itself), or
  // after the start of the steps that look back one year (which then take
  // them) but before the chip step's; and only as many as fit a small size.
  const auto day = [](int y, int m, int d) { return static_cast<std::int32_t>(daysFromCivil(Date{y, m, d})); };
  const StockQuotes cut = StockQuotes::Load(hq_ / "stock" / "daily", day(2025, 6, 1));
  const StockQuotes few = StockQuotes::Load(hq_ / "stock" / "daily", INT32_MIN, 1 << 20);
  // A read told to stop before it began (a run that failed first) holds none.
  const std::atomic<bool> stop{true};
  const StockQuotes none = StockQuotes::Load(hq_ / "stock" / "daily", INT32_MIN, StockQuotes::kMaxBytes, &stop);
  EXPECT_EQ(none.size(), 0u);
  EXPECT_GT(cut.find(files[0])->skipped, 200u);
  // Only a file whose days only ascend says so.
  EXPECT_TRUE(quotes.find(files[0])->ascending);
  EXPECT_TRUE(cut.find(files[0])->ascending);
  EXPECT_FALSE(quotes.find(files[2])->ascending);
  EXPECT_LT(few.size(), quotes.size() / 2);
  EXPECT_GT(few.size(), 0u);
  const std::map<std::string, std::string> chipWithout = chipTables(nullptr);
  EXPECT_EQ(std::count_if(chipWithout.begin(), chipWithout.end(), [](const auto& t) { return t.second == "-"; }), 0);
  for (int years : {5, 1}) {
    SCOPED_TRACE(::testing::Message() << years << " years");
    const auto poolsWithout = poolTables(nullptr, years);
    EXPECT_GT(poolsWithout.size(), 20u);
    const std::string distortionWithout = distortionTable(nullptr, years);
    EXPECT_GT(std::count(distortionWithout.begin(), distortionWithout.end(), '\n'), 200);
    for (const StockQuotes* q : {&quotes, &cut, &few}) {
      SCOPED_TRACE(q == &quotes ? "whole" : q == &cut ? "cut" : "few");
      EXPECT_EQ(poolTables(q, years), poolsWithout);
      EXPECT_EQ(distortionTable(q, years), distortionWithout);
      if (years == 5) {
        EXPECT_EQ(chipTables(q), chipWithout);
      }
    }
  }
}

// A step gives back its lease on the quotes as soon as it reads them no
// more, before it writes its last tables; they may go then (they are freed
// here, their pages handed back): its tables are still the ones it makes
// without them.
TEST_F(SharedStockQuotes, TheQuotesMayGoAsSoonAsAStepSaysItIsDoneWithThem) {
  const auto poolsWithout = poolTables(nullptr, 5);
  const std::string distortionWithout = distortionTable(nullptr, 5);
  // Two tables a pool (what is being written meanwhile has names of its own).
  auto isPoolTable = [](const std::string& name) {
    return name.ends_with("_data1.csv") || name.ends_with("_data2.csv");
  };
  auto poolTablesWritten = [&] {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(source_ / "sector" / "plain"))
      n += isPoolTable(e.path().filename().string());
    return n;
  };
  const std::size_t poolTableCount =
      std::count_if(poolsWithout.begin(), poolsWithout.end(), [&](const auto& t) { return isPoolTable(t.first); });
  ASSERT_GT(poolTableCount, 20u);
  for (const char* step : {"pools", "distortion"}) {
    SCOPED_TRACE(step);
    const bool pools = std::string(step) == "pools";
    auto quotes = std::make_unique<StockQuotes>(StockQuotes::Load(hq_ / "stock" / "daily"));
    ASSERT_GT(quotes->size(), 200u);
    const StockQuotes* held = quotes.get();
    int said = 0;
    bool early = false;
    QuotesLease lease([&] {
      ++said;
      // Before the tables that follow the reading: the last pool's, the
      // distortion's one.
      if (pools) {
        early = poolTablesWritten() < poolTableCount;
      } else {
        early = !fs::exists(distortionPath());
      }
      quotes->release();  // as a run gives them back, on all workers
      EXPECT_EQ(quotes->size(), 0u);
      EXPECT_EQ(quotes->find(hq_ / "stock" / "daily" / "SH#600000.txt"), nullptr);
      quotes.reset();
    });
    if (pools) {
      EXPECT_EQ(poolTables(held, 5, std::move(lease)), poolsWithout);
    } else {
      EXPECT_EQ(distortionTable(held, 5, std::move(lease)), distortionWithout);
    }
    EXPECT_EQ(said, 1);
    EXPECT_TRUE(early);
  }
}

// The quotes go with the last lease on them, once, whichever way the
// readers end: one gives its lease back early (and again), one fails, one
// throws, one was started by another reader and holds a lease of its own,
// one was never started and took none; and so on many threads at once.
TEST(QuotesLeaseTest, TheQuotesGoWithTheLastLeaseWhicheverWayItsReadersEnd) {
  std::atomic<int> gone{0};
  {
    QuotesLease run([&] { ++gone; });
    QuotesLease early = run.another();
    QuotesLease failing = run.another();
    QuotesLease throwing = run.another();
    QuotesLease starter = run.another();
    run.release();
    EXPECT_FALSE(run.holds());
    early.release();
    early.release();
    EXPECT_FALSE(early.holds());
    auto failingReader = [](QuotesLease) -> Status { return fail("读取失败"); };
    EXPECT_FALSE(failingReader(std::move(failing)));
    EXPECT_FALSE(failing.holds());
    auto throwingReader = [](QuotesLease lease) {
      const QuotesLease mine = std::move(lease);
      throw std::runtime_error("读取失败");
    };
    EXPECT_THROW(throwingReader(std::move(throwing)), std::runtime_error);
    QuotesLease started = starter.another();
    starter.release();
    EXPECT_EQ(gone.load(), 0);
    // Moved on, then assigned over: the lease it held is given back.
    QuotesLease movedOn = std::move(started);
    EXPECT_TRUE(movedOn.holds());
    EXPECT_EQ(gone.load(), 0);
    movedOn = QuotesLease();
    EXPECT_EQ(gone.load(), 1);
  }
  EXPECT_EQ(gone.load(), 1);
  EXPECT_FALSE(QuotesLease().another().holds());

  gone = 0;
  {
    QuotesLease run([&] { ++gone; });
    std::vector<QuotesLease> readers(64);
    for (auto& r : readers) r = run.another();
    run.release();
    parallelFor(readers.size(), [&](std::size_t i) {
      QuotesLease mine = std::move(readers[i]);
      if (i % 2) mine.release();
    });
    EXPECT_EQ(gone.load(), 1);
  }
  EXPECT_EQ(gone.load(), 1);
}

// Once the quotes are near their cap the rest of the folder is left to the
// steps (each lists as not held); but a file far larger than a quote file
// that finds no room does not keep the others out, whichever comes first.
TEST(StockQuotesCap, AFileFarTooLargeDoesNotKeepTheUsualOnesOut) {
  const ScratchDir dir("stock_quotes_cap");
  auto quoteFile = [&](const std::string& name, std::size_t lines) {
    std::string text = name + " 前复权\n" + std::string(kDailyHeader) + "\n";
    for (std::size_t i = 0; i < lines; ++i)
      text += strprintf("2020/%02zu/%02zu,1.00,1.00,1.00,1.%02zu,100,100.00\n", i / 28 % 12 + 1, i % 28 + 1, i % 100);
    ASSERT_TRUE(writeFileAtomic(fs::path(dir) / name, text));
  };
  // Some 4.6 MB held: more than the cap and than a block of the quotes.
  quoteFile("SH#600000.txt", 230'000);
  std::vector<std::string> usual;
  for (int i = 1; i <= 20; ++i) {
    usual.push_back(strprintf("SH#6%05d.txt", i));
    quoteFile(usual.back(), 300);
  }
  // On one thread the files go in the folder's order, the large one among
  // the others.
  const char* old = std::getenv("LV_THREADS");
  const std::string saved = old ? old : "";
  setenv("LV_THREADS", "1", 1);
  const StockQuotes quotes = StockQuotes::Load(dir, INT32_MIN, std::size_t{4} << 20);
  if (old) setenv("LV_THREADS", saved.c_str(), 1);
  else unsetenv("LV_THREADS");
  EXPECT_EQ(quotes.findName("SH#600000.txt"), nullptr);
  EXPECT_TRUE(quotes.listed("SH#600000.txt"));
  for (const auto& name : usual) {
    ASSERT_NE(quotes.findName(name), nullptr) << name;
    EXPECT_EQ(quotes.findName(name)->size(), 300u);
  }
  // A cap that holds a few of the usual files: the others are listed, not held.
  const StockQuotes few = StockQuotes::Load(dir, INT32_MIN, 300 * 20 * 3);
  EXPECT_GE(few.size(), 1u);
  EXPECT_LE(few.size(), 3u);
  for (const auto& name : usual) EXPECT_TRUE(few.listed(name)) << name;
}

}  // namespace
}  // namespace lv::data
