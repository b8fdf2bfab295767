/*
 * Finds share splits from jumps in the stored ETF shares and writes per-industry share tables
 * restated to the latest unit basis. buildEtfShareSectorFiles drives the work: it loads the
 * industry list and the share table, detects events, saves them, and passes the same events in
 * memory to each industry table. Detection starts from the whole share table on every run, so an
 * earlier verdict can change when new days arrive. Dates are compared as text throughout, which
 * needs the YYYYMMDD form.
 */
#include "app/funddata/etf_splits.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>

#include "app/funddata/fund_dates.h"
#include "app/importer/quote_file.h"
#include "common/file.h"
#include "common/number.h"
#include "common/strings.h"
#include "core/data/quote_layout.h"

namespace lv::funddata {

namespace {

// A zero share counts as unknown, not as an empty fund; the Shanghai decoder reports 0 when the
// volume is no number. Dropping such days also keeps the ratios in detectFund free of division by
// zero.
bool validShare(double share) { return std::isfinite(share) && share > 0; }

std::optional<double> positiveNumber(std::string_view text) {
  auto v = parseFiniteDouble(trimSpace(text));
  if (!v || *v <= 0) return std::nullopt;
  return v;
}

// One fund's splits, given its valid shares in date order.
void detectFund(const std::string& code, const std::vector<std::pair<std::string, double>>& series,
                const fs::path& priceFolder, std::vector<etfSplitEvent>& out) {
  const std::size_t n = series.size();
  // Marks days whose step from the day before belongs to a spike already recognised.
  std::vector<bool> skip(n, false);
  for (std::size_t m = 1; m < n; ++m) {
    if (skip[m]) continue;
    const double prev = series[m - 1].second;
    const double cur = series[m].second;
    const double r = cur / prev;
    // A ratio exactly on either bound is still an ordinary day.
    if (r >= kSplitLowerBound && r <= kSplitUpperBound) continue;
    // A jump undone the next day is a bad figure, not a split: 100, 1000, 100 gives 10 and then
    // 0.1. Marking m + 1 keeps the way back from being taken for a reverse split. The latest day
    // has no successor, so its jump goes on without this test.
    if (m + 1 < n) {
      const double r2 = series[m + 1].second / cur;
      if ((r > kSplitUpperBound && r2 < kSpikeBackDown) || (r < kSplitLowerBound && r2 > kSpikeBackUp)) {
        skip[m] = true;
        skip[m + 1] = true;
        continue;
      }
    }
    // In a real split the price falls as the shares grow: shares doubling with closes 2.00 then
    // 1.00 give p = 2 and no deviation, while a flat price gives p = 1 and a deviation of 0.5. A p
    // of 0 means there is no price evidence, and the event is kept.
    if (!priceFolder.empty()) {
      const double p = splitNavRatio(priceFolder, code, series[m].first);
      if (p > 0 && std::abs(p - r) / r > kSplitPriceTolerance) continue;
    }
    out.push_back(etfSplitEvent{series[m].first, code, r});
  }
}

}  // namespace

// ---- the ETF quote files ----

fs::path etfQuotePath(const fs::path& priceFolder, std::string_view code) {
  return priceFolder / importer::tdxQuoteFileName("etf", code);
}

Result<EtfCloseFile> readEtfCloseFile(const fs::path& path) {
  LV_ASSIGN_OR_RETURN(std::string text, readFile(path));
  const std::vector<std::string> lines = split(replaceAll(std::move(text), "\r\n", "\n"), '\n');
  EtfCloseFile out;
  out.pieces = lines.size();
  if (!lines.empty()) out.title = lines[0];
  // Data begins at the third line; the second is passed over unread.
  for (std::size_t i = 2; i < lines.size(); ++i) {
    const std::string_view line = trimSpace(lines[i]);
    if (line.empty()) continue;
    const std::vector<std::string> fields = split(line, ',');
    // The close is the fifth field, so shorter lines, such as a closing note, cannot be rows.
    if (fields.size() < 5) continue;
    std::string date = normalizeDate8(fields[0]);
    if (date.empty()) continue;
    auto close = positiveNumber(fields[4]);
    if (!close) continue;
    out.rows.push_back(EtfCloseFile::Row{std::move(date), *close});
  }
  return out;
}

double splitNavRatio(const fs::path& priceFolder, std::string_view code, std::string_view date8) {
  auto file = readEtfCloseFile(etfQuotePath(priceFolder, code));
  if (!file) return 0;
  // Sorting by date makes std::next the following stored day whatever the file's order; a repeated
  // date keeps its last close.
  std::map<std::string, double, std::less<>> closes;
  for (const auto& row : file->rows) closes[row.Date] = row.Close;
  auto on = closes.find(date8);
  if (on == closes.end()) return 0;
  auto next = std::next(on);
  if (next == closes.end()) return 0;
  // The divisor is above zero because readEtfCloseFile keeps positive closes only, which also
  // leaves 0 free to mean "no ratio".
  return on->second / next->second;
}

// ---- detection ----

std::vector<etfSplitEvent> detectEtfSplits(const std::vector<etfShareRow>& rows, const fs::path& priceFolder) {
  // The nested maps put each fund's days in date order, as detectFund requires, and let the last
  // row win when a date and code repeat.
  std::map<std::string, std::map<std::string, double>> byCode;
  for (const auto& r : rows) {
    if (r.Date.empty() || !validShare(r.Share)) continue;
    byCode[r.Code][r.Date] = r.Share;
  }
  std::vector<etfSplitEvent> events;
  for (const auto& [code, days] : byCode) {
    std::vector<std::pair<std::string, double>> series(days.begin(), days.end());
    detectFund(code, series, priceFolder, events);
  }
  std::stable_sort(events.begin(), events.end(), [](const etfSplitEvent& a, const etfSplitEvent& b) {
    return a.Date != b.Date ? a.Date < b.Date : a.Code < b.Code;
  });
  return events;
}

// ---- the split table ----

std::string formatSplitEvents(const std::vector<etfSplitEvent>& events) {
  std::string csv(kSplitEventsHeader);
  csv += '\n';
  for (const auto& e : events) {
    csv += e.Date;
    csv += ',';
    csv += e.Code;
    csv += ',';
    // Four decimals are kept, so events read back from the table may differ slightly from those in
    // memory.
    csv += formatFixed(e.Ratio, 4);
    csv += '\n';
  }
  return csv;
}

Status writeSplitEvents(const fs::path& folder, const std::vector<etfSplitEvent>& events) {
  return writeFundDataEncrypted(folder / kEtfSplitEventsTable, formatSplitEvents(events));
}

Result<std::vector<etfSplitEvent>> readSplitEvents(const fs::path& folder) {
  LV_ASSIGN_OR_RETURN(CsvTable records, readFundDataRecordsForDisplay(folder / kEtfSplitEventsTable));
  std::vector<etfSplitEvent> events;
  // Record 0 is the header. Records that are short or lack a usable date or ratio are left out
  // without an error.
  for (std::size_t i = 1; i < records.size(); ++i) {
    const CsvRecord& r = records[i];
    if (r.size() < 3) continue;
    std::string date = normalizeDate8(r[0]);
    auto ratio = positiveNumber(r[2]);
    if (date.empty() || !ratio) continue;
    events.push_back(etfSplitEvent{std::move(date), std::string(trimSpace(r[1])), *ratio});
  }
  return events;
}

std::vector<double> laterSplitFactors(const std::vector<etfSplitEvent>& events) {
  std::vector<double> out(events.size());
  double product = 1;
  // Walks backwards so that each entry covers its own event and all later ones: ratios 2, 3 give
  // 6, 3. The events must be one fund's, in ascending date order.
  for (std::size_t i = events.size(); i-- > 0;) {
    product *= events[i].Ratio;
    out[i] = product;
  }
  return out;
}

// ---- the industry tables ----

std::string formatEtfShareIndustryTable(const FundShareSeries& funds, const std::vector<etfSplitEvent>& events) {
  struct Adjust {
    std::vector<std::string> dates;  // event dates, ascending
    std::vector<double> factors;     // product of the ratios from that event on
  };
  std::map<std::string, Adjust> adjust;
  {
    std::map<std::string, std::vector<etfSplitEvent>> byCode;
    for (const auto& e : events)
      if (funds.contains(e.Code)) byCode[e.Code].push_back(e);
    for (auto& [code, list] : byCode) {
      // Both the running product and the binary search below rely on ascending dates, whatever
      // order the caller's events have.
      std::stable_sort(list.begin(), list.end(),
                       [](const etfSplitEvent& a, const etfSplitEvent& b) { return a.Date < b.Date; });
      Adjust a;
      for (const auto& e : list) a.dates.push_back(e.Date);
      a.factors = laterSplitFactors(list);
      adjust[code] = std::move(a);
    }
  }
  // The factor of a line is that of the first event dated after it.
  auto factorAfter = [&](const std::string& code, const std::string& date) {
    auto it = adjust.find(code);
    if (it == adjust.end()) return 1.0;
    const auto& a = it->second;
    // The search is strict because shares on the split day are already on the new basis. With a
    // ratio of 2 on 20240605, 100 units on 20240604 become 200, while the 200 of 20240605 stay as
    // they are.
    const auto pos = std::upper_bound(a.dates.begin(), a.dates.end(), date) - a.dates.begin();
    return pos < static_cast<std::ptrdiff_t>(a.dates.size()) ? a.factors[static_cast<std::size_t>(pos)] : 1.0;
  };

  // The lines are the union of all funds' dates, so a fund may have no share on some of them.
  std::set<std::string> dates;
  for (const auto& [code, days] : funds)
    for (const auto& [date, share] : days) dates.insert(date);

  std::string csv = "日期";
  for (const auto& [code, days] : funds) {
    csv += ',';
    csv += code;
  }
  csv += '\n';
  for (const auto& date : dates) {
    csv += date;
    for (const auto& [code, days] : funds) {
      // The comma comes before any check, so a missing or overflowing value leaves an empty cell
      // and later columns stay aligned.
      csv += ',';
      auto it = days.find(date);
      if (it == days.end()) continue;
      const double adjusted = it->second * factorAfter(code, date);
      if (std::isfinite(adjusted)) csv += formatFixed(adjusted, 0);
    }
    csv += '\n';
  }
  return csv;
}

EtfShareSectorReport buildEtfShareSectorFiles(const fs::path& folder) {
  EtfShareSectorReport report;
  const fs::path quoteRoot = folder.parent_path();
  auto industries = etfListIndustry(data::etfListPath(quoteRoot));
  if (!industries) {
    report.stopped = wrap("读取 ETF 列表失败", industries.error()).message;
    return report;
  }
  auto rows = readShareCSV(folder / kEtfShareTable);
  if (!rows) {
    report.stopped = wrap("读取 ETF 份额表失败", rows.error()).message;
    return report;
  }
  if (rows->empty()) {
    report.stopped = "ETF 份额表没有数据";
    return report;
  }

  report.events = detectEtfSplits(*rows, data::dailyFolder(quoteRoot, "etf"));
  // A failed write is reported but does not stop the run, as the tables below use the events in
  // memory.
  if (auto st = writeSplitEvents(folder, report.events); !st) report.eventsError = st.error().message;

  std::map<std::string, FundShareSeries> byIndustry;
  for (const auto& r : *rows) {
    // The same filter as in detectEtfSplits, so the tables show the shares the events were derived
    // from.
    if (r.Date.empty() || !validShare(r.Share)) continue;
    auto it = industries->find(r.Code);
    // Funds without an industry get no column, though their splits are still in the event table.
    if (it == industries->end() || it->second.empty()) continue;
    byIndustry[it->second][r.Code][r.Date] = r.Share;
  }
  for (const auto& [industry, funds] : byIndustry) {
    auto path = namedTablePath(folder, kEtfSharePrefix, industry);
    if (!path) {
      // One industry's failure is collected and the remaining industries are still written.
      report.failures.push_back(path.error().message);
      continue;
    }
    if (auto st = writeFundDataEncrypted(*path, formatEtfShareIndustryTable(funds, report.events)); !st) {
      report.failures.push_back(st.error().message);
      continue;
    }
    // Repeats the union of dates made by the formatter, so the reported count equals the table's
    // data lines.
    std::set<std::string> dates;
    for (const auto& [code, days] : funds)
      for (const auto& [date, share] : days) dates.insert(date);
    report.tables.push_back({industry, path->filename().string(), funds.size(), dates.size()});
  }
  return report;
}

}  // namespace lv::funddata
