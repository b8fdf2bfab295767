// Test fixture of the index steps: a quote root and an output root in a fresh
// temporary folder, quote files written as the importer writes them, and a
// clock that stands on a fixed day.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "common/csv.h"
#include "common/date.h"
#include "common/file.h"
#include "common/log.h"
#include "common/strings.h"
#include "core/config/config.h"
#include "core/data/reader.h"
#include "core/dataobfuscator/rfx1.h"
#include "core/factor/index_factor.h"
#include "core/factor/quote_test_fixture.h"
#include "support/scratch_dir.h"

namespace lv::factor::testing {

namespace fs = std::filesystem;

struct Bar {
  std::string date;  // YYYY-MM-DD
  double close = 10;
  double turnover = 1;  // in 1e8, written as the amount
  double low = 0;       // 0: close - 1
  double high = 0;      // 0: close + 1
};

// `n` consecutive calendar days from `first`; weekends do not matter to the steps.
inline std::vector<std::string> days(const std::string& first, int n) {
  std::vector<std::string> out;
  Date d = *parseIsoDate(first);
  for (int i = 0; i < n; ++i) out.push_back(formatIso(addDays(d, i)));
  return out;
}

// Bars on consecutive days with the given closes.
inline std::vector<Bar> barsWithCloses(const std::string& first, const std::vector<double>& closes) {
  std::vector<Bar> out;
  auto ds = days(first, static_cast<int>(closes.size()));
  for (std::size_t i = 0; i < closes.size(); ++i) out.push_back({ds[i], closes[i]});
  return out;
}

// A clean sine wave of closes around 100, for steps that need real bands.
// Keep the period a multiple of 4 so the turning points fall on a bar;
// otherwise the two bars beside each one tie and confirm nothing.
inline std::vector<Bar> sineBars(const std::string& first, int n, double period = 60) {
  std::vector<double> closes;
  for (int i = 0; i < n; ++i) closes.push_back(100 + 10 * std::sin(2 * M_PI * i / period));
  return barsWithCloses(first, closes);
}

class IndexFixture : public ::testing::Test {
 protected:
  // 2024-06-28 15:00 local: five years back is 2019-06-28.
  static LocalTime fixedNow() { return LocalTime{{2024, 6, 28}, 15, 0, 0}; }

  void SetUp() override {
    hq_ = base_ / "hq";
    out_ = base_ / "out";
    ASSERT_TRUE(makeDirs(hq_ / "index" / "daily"));
    oldSink_ = setProgressSink({});
    config::ResetParameters();
  }
  void TearDown() override {
    config::ResetParameters();
    setProgressSink(oldSink_);
  }

  // index/indexlist.csv with one row per {code, name}, each in its own quote file.
  void writeList(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::vector<std::vector<std::string>> rows;
    for (const auto& [code, name] : entries) rows.push_back({code, name, fileFor(code)});
    writeListFile(hq_, "index/indexlist.csv", rows);
  }
  static std::string fileFor(const std::string& code) { return data::tdxQuoteFileName("index", code); }

  void writeQuotes(const std::string& code, const std::vector<Bar>& bars) {
    std::string text = quoteFileHead(code + " 指数 日线 不复权");
    for (const auto& b : bars) {
      double low = b.low != 0 ? b.low : b.close - 1;
      double high = b.high != 0 ? b.high : b.close + 1;
      text += quoteFileLine(b.date, {strprintf("%.4f", b.close), strprintf("%.4f", high), strprintf("%.4f", low),
                                     strprintf("%.4f", b.close), "1000", strprintf("%.2f", b.turnover * 1e8)});
    }
    writeFixtureFile(hq_ / "index" / "daily" / fileFor(code), text);
  }

  fs::path outDir() const { return out_ / "index" / "plain"; }

  std::string readOut(const std::string& name) const {
    auto text = readFile(outDir() / name);
    return text ? *text : std::string("<missing " + name + ">");
  }
  CsvTable readTable(const std::string& name) const {
    auto t = parseCsv(readOut(name));
    return t ? *t : CsvTable{};
  }

  // A fresh reader and generator, as the engine builds them per job.
  IndexFactorGenerator& generator(int dataYears = 5) {
    reader_ = std::make_unique<data::Reader>(hq_.string());
    gen_ = std::make_unique<IndexFactorGenerator>(*reader_, out_, dataYears, clock_);
    // The single steps expect the folder that GenerateAll makes.
    EXPECT_TRUE(makeDirs(outDir()));
    return *gen_;
  }

  obf::EncryptOutputScope plainOutput_{false};
  FixedClock clock_{fixedNow()};
  ScratchDir base_{"lv_index_test"};
  fs::path hq_, out_;
  ProgressSink oldSink_;
  std::unique_ptr<data::Reader> reader_;
  std::unique_ptr<IndexFactorGenerator> gen_;
};

}  // namespace lv::factor::testing
