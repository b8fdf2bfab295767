// Quote folders for the market generator tests, made by code in a fresh
// temporary folder: list files and daily quote files in the importer's layout.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/csv.h"
#include "common/date.h"
#include "common/file.h"
#include "common/log.h"
#include "common/number.h"
#include "common/strings.h"
#include "core/dataobfuscator/rfx1.h"
#include "core/factor/quote_test_fixture.h"
#include "support/scratch_dir.h"

namespace lv::factor::testing {

namespace fs = std::filesystem;

// One daily bar of a fixture file; `amount` is in yuan (turnover × 1e8).
struct Bar {
  std::string date;  // YYYY-MM-DD
  double close = 0;
  double amount = 0;
};

// The clock every market test runs at: 2024-06-28 12:00:00.
inline LocalTime fixtureNow() { return LocalTime{Date{2024, 6, 28}, 12, 0, 0}; }

// `n` weekdays from `first` on (YYYY-MM-DD), ascending.
inline std::vector<std::string> weekdays(const std::string& first, int n) {
  std::vector<std::string> out;
  Date d = *parseIsoDate(first);
  while (static_cast<int>(out.size()) < n) {
    int w = weekday(d);
    if (w != 0 && w != 6) out.push_back(formatIso(d));
    d = addDays(d, 1);
  }
  return out;
}

class QuoteFolder {
 public:
  explicit QuoteFolder(const std::string& name)
      : base("lv_market_" + name), root(base / "hqdata"), out(base / "source") {
    fs::create_directories(root);
  }

  // <kind>/<kind>list.csv: code,name,filename[,industry].
  void writeList(const std::string& kind, const std::vector<std::vector<std::string>>& rows) const {
    writeListFile(root, kind + "/" + kind + "list.csv", rows);
  }

  // <kind>/daily/<file>: title and header lines, then one line per bar.
  void writeQuotes(const std::string& kind, const std::string& file, const std::vector<Bar>& bars) const {
    std::string text = quoteFileHead(file + " 前复权");
    for (const auto& b : bars) {
      std::string close = formatShortest(b.close);
      text += quoteFileLine(b.date, {close, close, close, close, "1000", formatShortest(b.amount)});
    }
    writeFixtureFile(root / kind / "daily" / file, text);
  }

  std::string read(const std::string& name) const {
    auto text = readFile(out / "market" / "plain" / name);
    EXPECT_TRUE(text) << name;
    return text ? *text : std::string();
  }

  // The table's lines, split at line feeds (the last, empty piece dropped).
  std::vector<std::string> lines(const std::string& name) const {
    auto parts = split(read(name), '\n');
    if (!parts.empty() && parts.back().empty()) parts.pop_back();
    return parts;
  }

  ScratchDir base;
  fs::path root, out;
};

// Bars of one instrument on the given dates with the given turnovers (1e8).
inline std::vector<Bar> turnoverBars(const std::vector<std::string>& dates, const std::vector<double>& turnovers,
                                     double close = 10) {
  std::vector<Bar> bars;
  for (std::size_t i = 0; i < dates.size(); ++i) bars.push_back({dates[i], close, turnovers[i] * 1e8});
  return bars;
}

// Silences progress lines for the life of the object, keeping them for checks.
class CapturedProgress {
 public:
  CapturedProgress() {
    old_ = setProgressSink([this](std::string_view line) { lines.emplace_back(line); });
  }
  ~CapturedProgress() { setProgressSink(std::move(old_)); }
  bool has(std::string_view text) const {
    for (const auto& l : lines)
      if (l == text) return true;
    return false;
  }
  std::vector<std::string> lines;

 private:
  ProgressSink old_;
};

}  // namespace lv::factor::testing
