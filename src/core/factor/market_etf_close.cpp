// market_etf_close.csv: every listed ETF grouped by industry, with its last
// turnover and its closes on the five newest close dates of all ETFs.
#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include "common/csv.h"
#include "common/file.h"
#include "common/number.h"
#include "common/parallel.h"
#include "core/dataobfuscator/rfx1.h"
#include "core/factor/market_factor.h"
#include "core/layout/tables.h"

namespace lv::factor {

namespace {

constexpr std::size_t kDateColumns = 5;

struct etfRow {
  std::string Code;
  std::string Name;
  std::string Industry;
  double LastAmount = 0;
  std::map<std::string, double> CloseByDate;  // closes above 0 only, on its newest dates
};

const std::map<std::string, std::string, std::less<>>& industryLetters() {
  static const std::map<std::string, std::string, std::less<>> letters = {
      {"传媒", "C"}, {"半导体", "B"}, {"地产", "D"}, {"电力", "D"}, {"电子", "D"}, {"钢铁", "G"},
      {"化工", "H"}, {"机械", "J"}, {"计算机", "J"}, {"金融", "J"}, {"军工", "J"}, {"旅游", "L"},
      {"煤炭", "M"}, {"农业", "N"}, {"食品饮料", "S"}, {"通信", "T"}, {"消费", "X"}, {"新能源", "X"},
      {"医药", "Y"}, {"银行", "Y"}, {"有色", "Y"}, {"证券", "Z"},
  };
  return letters;
}

}  // namespace

std::string etfIndustrySortKey(const std::string& industry) {
  const auto& letters = industryLetters();
  auto it = letters.find(industry);
  return it == letters.end() ? industry : it->second;
}

Result<WrittenTable> MarketFactorGenerator::GenerateEtfCloseData(const std::string& /*endDate*/) {
  WrittenTable table{outputDir_ / layout::kMarketEtfClose.fileName(), {}};
  const auto list = dataReader_.GetEtfList();
  if (list.empty()) {
    appendCsvRecord(table.csv, layout::headerOf(layout::kMarketEtfClose));
    LV_RETURN_IF_ERROR(makeDirs(outputDir_));
    LV_RETURN_IF_ERROR(obf::WriteCSVOutput(table.path, table.csv));
    return table;
  }

  // Only the five newest close dates of all ETFs become columns, and each of
  // them is among the five newest of every ETF that has it, so each read keeps
  // just its own five newest closes.
  struct Read {
    bool ok = false;
    etfRow row;
  };
  std::vector<Read> reads(list.size());
  parallelFor(list.size(), [&](std::size_t i) {
    if (list[i].Code.empty()) return;
    etfRow row{list[i].Code, list[i].Name, list[i].Industry, 0, {}};
    bool any = false;
    auto read = dataReader_.ForEachEtfBar(list[i].Code, list[i].Name, [&](const models::MarketData& b) {
      any = true;
      row.LastAmount = b.Turnover;  // the last bar's, in the end
      if (!(b.Close > 0)) return;
      auto it = row.CloseByDate.find(b.Date);
      if (it != row.CloseByDate.end()) {
        it->second = b.Close;  // a repeated date keeps the later bar
        return;
      }
      if (row.CloseByDate.size() == kDateColumns) {
        if (b.Date < row.CloseByDate.begin()->first) return;
        row.CloseByDate.erase(row.CloseByDate.begin());
      }
      row.CloseByDate.emplace(b.Date, b.Close);
    });
    if (!read || !any) return;  // unreadable or without bars: no row
    reads[i] = {true, std::move(row)};
  });

  std::vector<etfRow> rows;
  std::set<std::string, std::greater<>> closeDates;  // newest first
  for (auto& r : reads) {
    if (!r.ok) continue;
    for (const auto& [date, close] : r.row.CloseByDate) closeDates.insert(date);
    rows.push_back(std::move(r.row));
  }

  std::vector<std::string> dates;
  for (const auto& d : closeDates) {
    if (dates.size() == kDateColumns) break;
    dates.push_back(d);
  }

  std::vector<std::string> keys(rows.size());
  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    keys[i] = etfIndustrySortKey(rows[i].Industry);
    order[i] = i;
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (keys[a] != keys[b]) return keys[a] < keys[b];
    return rows[a].Code < rows[b].Code;
  });

  // Without date columns the header ends at last_amount: a trailing empty
  // column would give the header one field more than the rows.
  CsvRecord header = layout::headerOf(layout::kMarketEtfClose);
  header.insert(header.end(), dates.begin(), dates.end());
  appendCsvRecord(table.csv, header);
  for (std::size_t i : order) {
    const etfRow& r = rows[i];
    CsvRecord rec = {r.Industry, r.Code, r.Name, formatFixed(r.LastAmount, 4)};
    for (const auto& d : dates) {
      auto it = r.CloseByDate.find(d);
      rec.push_back(it == r.CloseByDate.end() ? std::string() : formatFixed(it->second, 4));
    }
    appendCsvRecord(table.csv, rec);
  }

  LV_RETURN_IF_ERROR(makeDirs(outputDir_));
  LV_RETURN_IF_ERROR(obf::WriteCSVOutput(table.path, table.csv));
  return table;
}

}  // namespace lv::factor
