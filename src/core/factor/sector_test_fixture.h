// Quote folders for the sector tests, made by code: stock files in the
// importer's layout, the stock list and the sector list.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/csv.h"
#include "common/date.h"
#include "common/file.h"
#include "common/strings.h"
#include "core/factor/quote_test_fixture.h"
#include "core/factor/stock_list.h"

namespace lv::factor::testing {

namespace fs = std::filesystem;

struct Bar {
  std::string date;  // YYYY-MM-DD
  double close = 10;
  double amount = 1e8;  // turnover 1.0 (the reader divides by 1e8)
};

// `n` consecutive calendar days from `first`, all with the same close and amount.
inline std::vector<Bar> flatBars(const Date& first, int n, double close = 10, double amount = 1e8) {
  std::vector<Bar> bars;
  for (int i = 0; i < n; ++i) bars.push_back(Bar{formatIso(addDays(first, i)), close, amount});
  return bars;
}

// stock/daily/<MKT>#<code>.txt: title and header lines, then date, open,
// high, low, close, volume, amount.
inline void writeStockFile(const fs::path& root, const std::string& code, const std::vector<Bar>& bars) {
  std::string text = quoteFileHead(code + " 测试股票 日线 前复权");
  for (const auto& b : bars) {
    const std::string close = strprintf("%.4f", b.close);
    text += quoteFileLine(b.date, {close, close, close, close, "1000", strprintf("%.2f", b.amount)});
  }
  writeFixtureFile(root / "stock" / "daily" / generateStockFilename(code), text);
}

struct ListedStock {
  std::string code;
  std::string name;
  std::string business;
  double wholeCapital = 1;
};

// stock/stocklist.csv in the header form the importer writes.
inline void writeStockList(const fs::path& root, const std::vector<ListedStock>& stocks) {
  CsvTable rows{split(data::kStockListHeader, ',')};
  for (const auto& s : stocks)
    rows.push_back({s.code, s.name, s.business, "1", strprintf("%.4f", s.wholeCapital), "20000101"});
  writeFixtureFile(root / "stock" / "stocklist.csv", formatCsv(rows));
}

struct ListedSector {
  std::string code;
  std::string name;
};

inline void writeSectorList(const fs::path& root, const std::vector<ListedSector>& sectors) {
  std::vector<std::vector<std::string>> rows;
  for (const auto& s : sectors) rows.push_back({s.code, s.name, data::tdxQuoteFileName("sector", s.code)});
  writeListFile(root, "sector/sectorlist.csv", rows);
}

}  // namespace lv::factor::testing
