#include "app/funddata/chip_distribution.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "app/engine/import_steps.h"
#include "app/funddata/fund_dates.h"
#include "app/funddata/fund_progress.h"
#include "app/funddata/fund_store.h"
#include "app/funddata/margin.h"
#include "app/importer/quote_file.h"
#include "common/csv.h"
#include "common/file.h"
#include "common/strings.h"
#include "core/config/config.h"
#include "core/data/quote_line.h"
#include "core/factor/sector_category.h"

namespace lv::funddata {

namespace {

// ---- quote lines ----

// Calls fn(line) for every line after the title and the column header,
// trimmed (which also drops the CR of a CRLF file), when it is not empty.
template <class Fn>
void forEachDataLine(std::string_view text, Fn&& fn) {
  int lineNo = 0;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    const std::string_view raw = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (++lineNo <= 2) continue;
    const std::string_view line = trimSpace(raw);
    if (!line.empty()) fn(line);
  }
}

// The first `max` comma-separated fields of a line; returns how many there
// are, at most `max`.
int splitFields(std::string_view line, std::string_view* out, int max) {
  int n = 0;
  while (n < max) {
    const std::size_t comma = line.find(',');
    out[n++] = line.substr(0, comma);
    if (comma == std::string_view::npos) break;
    line.remove_prefix(comma + 1);
  }
  return n;
}

// A price field: trimmed, a finite number, else 0.
double priceOr0(std::string_view field) { return data::parseQuoteNumber(trimSpace(field)).value_or(0); }

// The date of a data line's first field as YYYYMMDD when it is on or after the
// start date. Checked before any number of the line is parsed: most lines of
// a long history are older than the start and cost only this.
std::optional<std::string> lineDate(std::string_view field) {
  std::string date = normalizeDate8(field);
  if (date.empty() || date < kChipStartDate) return std::nullopt;
  return date;
}

// Every (date, close) of a stock file's lines that count: at least five
// fields, a date from the start on, a positive close.
template <class Fn>
void forEachStockClose(std::string_view text, Fn&& fn) {
  forEachDataLine(text, [&](std::string_view line) {
    std::string_view f[5];
    if (splitFields(line, f, 5) < 5) return;
    auto date = lineDate(f[0]);
    if (!date) return;
    auto close = data::parseQuoteNumber(trimSpace(f[4]));
    if (!close || *close <= 0) return;
    fn(*date, *close);
  });
}

// One component of a composite: its bars in date order.
struct compSeries {
  std::vector<chipIndexBar> bars;
};

// ---- the run ----

// name -> code from sector/sectorlist.csv; empty when the file cannot be read
// or parsed.
std::map<std::string, std::string> sectorCodesByName(const fs::path& quoteRoot) {
  std::map<std::string, std::string> out;
  auto bytes = readFile(quoteRoot / "sector" / "sectorlist.csv");
  if (!bytes) return out;
  auto table = parseCsv(*bytes);
  if (!table) return out;
  for (std::size_t i = 1; i < table->size(); ++i) {
    const CsvRecord& r = (*table)[i];
    if (r.size() < 2) continue;
    std::string code(trimChars(trimSpace(r[0]), "\""));
    std::string name(trimChars(trimSpace(r[1]), "\""));
    if (!code.empty() && !name.empty()) out[std::move(name)] = std::move(code);
  }
  return out;
}

std::string textOf(const json& entry, const char* key) {
  auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// One pool's work: its name and the codes of its list entries, in list order.
struct chipPoolTask {
  std::string name;
  std::vector<std::string> codes;
};

// The named entries of the list, one task per name: two entries of one name
// would write the same table, so they are one pool.
std::vector<chipPoolTask> poolTasks(const std::vector<json>& list) {
  std::vector<chipPoolTask> tasks;
  std::map<std::string, std::size_t> byName;
  for (const json& entry : list) {
    if (!entry.is_object()) continue;
    std::string name = textOf(entry, "name");
    if (name.empty()) continue;
    std::string code = textOf(entry, "code");
    auto [it, added] = byName.emplace(name, tasks.size());
    if (added) tasks.push_back(chipPoolTask{std::move(name), {}});
    std::vector<std::string>& codes = tasks[it->second].codes;
    if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(std::move(code));
  }
  return tasks;
}

struct chipInputs {
  fs::path quoteRoot;
  std::map<std::string, std::set<std::string>> members;  // pool name -> codes
  std::unordered_map<std::string, double> floatShares;
  std::map<std::string, std::string> sectorCodes;  // sector name -> code
  std::map<std::string, std::string> categoryOf;   // sector name -> pool name
};

// The index bars of a pool: one 881 index, or the composite of the indexes
// of every sector mapped to a merged pool (of all its entries together when
// the list names it more than once).
Result<std::vector<chipIndexBar>> poolBars(const chipPoolTask& task, const chipInputs& in) {
  const fs::path folder = in.quoteRoot / "sector" / "daily";
  bool merged = false;
  std::vector<std::string> components;
  for (const std::string& code : task.codes) {
    if (!code.starts_with(kMergedPoolPrefix)) {
      components.push_back(code);
      continue;
    }
    merged = true;
    for (const auto& [sector, category] : in.categoryOf) {
      if (category != task.name) continue;
      auto it = in.sectorCodes.find(sector);
      if (it != in.sectorCodes.end() && !it->second.empty()) components.push_back(it->second);
    }
  }
  if (!merged && components.size() == 1)
    return loadSectorIndexDaily(folder / importer::tdxQuoteFileName("sector", components.front()));
  // A fixed component order keeps the composite's sums, and so the table, the
  // same from run to run.
  std::erase(components, std::string());
  std::sort(components.begin(), components.end());
  components.erase(std::unique(components.begin(), components.end()), components.end());
  if (components.empty()) return fail("无可用成分 881 指数");
  return buildMergedIndexKLine(folder, components);
}

// Writes one pool's table; false when the pool is skipped.
bool runPoolTask(const chipPoolTask& task, const chipInputs& in) {
  auto members = in.members.find(task.name);
  if (members == in.members.end() || members->second.empty()) return false;
  auto bars = poolBars(task, in);
  if (!bars || bars->empty()) return false;
  std::vector<chipSectorRow> rows =
      computeChipRows(*bars, in.quoteRoot / "stock" / "daily", members->second, in.floatShares);
  if (rows.empty()) return false;
  auto path = namedTablePath(fundDataFolder(in.quoteRoot), kChipSectorPrefix, task.name);
  if (!path) return false;
  return writeChipSectorCSV(*path, rows).has_value();
}

fs::path dataRootOf(const fs::path& quoteRoot) {
  const fs::path q = quoteRoot.filename().empty() ? quoteRoot.parent_path() : quoteRoot;
  return q.parent_path();
}

}  // namespace

// ---- quotes ----

Result<std::vector<chipIndexBar>> loadSectorIndexDaily(const fs::path& path) {
  LV_ASSIGN_OR_RETURN(std::string text, readFile(path));
  std::vector<chipIndexBar> bars;
  forEachDataLine(text, [&](std::string_view line) {
    std::string_view f[7];
    if (splitFields(line, f, 7) < 7) return;
    auto date = lineDate(f[0]);
    if (!date) return;
    const double close = priceOr0(f[4]);
    if (!(close > 0)) return;
    bars.push_back(chipIndexBar{std::move(*date), priceOr0(f[1]), priceOr0(f[2]), priceOr0(f[3]), close,
                                priceOr0(f[6])});
  });
  std::stable_sort(bars.begin(), bars.end(),
                   [](const chipIndexBar& a, const chipIndexBar& b) { return a.Date < b.Date; });
  if (bars.empty()) return fail("指数日线为空或解析失败: " + path.string());
  return bars;
}

Result<std::vector<chipIndexBar>> buildMergedIndexKLine(const fs::path& folder,
                                                        const std::vector<std::string>& codes) {
  std::vector<compSeries> comps;
  for (const std::string& code : codes) {
    auto bars = loadSectorIndexDaily(folder / importer::tdxQuoteFileName("sector", code));
    if (bars && !bars->empty()) comps.push_back(compSeries{std::move(*bars)});
  }
  if (comps.empty()) return fail("无可用成分 881 指数");

  std::vector<std::string> dates;
  for (const auto& c : comps)
    for (const auto& b : c.bars) dates.push_back(b.Date);
  std::sort(dates.begin(), dates.end());
  dates.erase(std::unique(dates.begin(), dates.end()), dates.end());

  // Both the dates and every component's bars are in date order, so one
  // cursor per component finds its bar of each date. Of several bars of one
  // date the last counts.
  std::vector<std::size_t> cursor(comps.size(), 0);
  std::vector<chipIndexBar> out;
  out.reserve(dates.size());
  double level = kChipCompositeBase;
  for (const std::string& date : dates) {
    double amount = 0, sumOpen = 0, sumHigh = 0, sumLow = 0, sumClose = 0;
    int counted = 0;
    for (std::size_t c = 0; c < comps.size(); ++c) {
      const auto& bars = comps[c].bars;
      std::size_t& p = cursor[c];
      while (p < bars.size() && bars[p].Date < date) ++p;
      if (p >= bars.size() || bars[p].Date != date) continue;
      while (p + 1 < bars.size() && bars[p + 1].Date == date) ++p;
      const chipIndexBar& bar = bars[p];
      amount += bar.Amount;
      if (p == 0) continue;
      const double prevClose = bars[p - 1].Close;
      if (!(prevClose > 0)) continue;
      ++counted;
      sumClose += bar.Close / prevClose - 1;
      sumHigh += bar.High / prevClose - 1;
      sumLow += bar.Low / prevClose - 1;
      sumOpen += bar.Open / prevClose - 1;
    }
    chipIndexBar bar{date, level, level, level, level, amount};
    // A day without any return (the first, or one on which only components
    // at their first bar trade) carries the level on: starting again from the
    // base would put a jump into the series that no index made.
    if (counted > 0) {
      const double g = counted;
      bar.Open = (sumOpen / g + 1) * level;
      bar.High = (sumHigh / g + 1) * level;
      bar.Low = (sumLow / g + 1) * level;
      bar.Close = (sumClose / g + 1) * level;
    }
    level = bar.Close;
    out.push_back(std::move(bar));
  }
  if (out.empty()) return fail("合成指数为空");
  return out;
}

std::string stockFileOf(std::string_view code) { return importer::tdxQuoteFileName("stock", code); }

std::map<std::string, double> loadStockDailyCloses(const fs::path& folder, std::string_view code) {
  std::map<std::string, double> closes;
  auto text = readFile(folder / stockFileOf(code));
  if (!text) return closes;
  forEachStockClose(*text, [&](const std::string& date, double close) { closes[date] = close; });
  return closes;
}

// ---- the distribution ----

double chipRegression(std::span<const double> values) {
  const std::size_t n = values.size();
  if (n == 0) return 0;
  if (n == 1) return values[0];
  double sx = 0, sy = 0, sxy = 0, sxx = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i);
    sx += x;
    sy += values[i];
    sxy += x * values[i];
    sxx += x * x;
  }
  const double N = static_cast<double>(n);
  const double den = N * sxx - sx * sx;
  if (den == 0) return sy / N;
  const double slope = (N * sxy - sx * sy) / den;
  const double intercept = (sy - sx * slope) / N;
  return intercept + slope * (N - 1);
}

chipBand chipBandMuSigma(const std::vector<double>& dist, double base, double step, double k) {
  const chipGrid grid{base, step, static_cast<int>(dist.size())};
  double mu = 0;
  for (int i = 0; i < grid.n; ++i) mu += grid.price(i) * dist[static_cast<std::size_t>(i)];
  double var = 0;
  for (int i = 0; i < grid.n; ++i) {
    const double d = grid.price(i) - mu;
    var += d * d * dist[static_cast<std::size_t>(i)];
  }
  const double sd = std::sqrt(var);
  return chipBand{mu - k * sd, mu + k * sd};
}

chipGrid chipGridOf(const std::vector<chipIndexBar>& bars, int n) {
  chipGrid grid;
  grid.n = std::max(1, n);
  if (bars.empty()) return grid;
  double lowest = bars.front().Low, highest = bars.front().High;
  for (const auto& b : bars) {
    lowest = std::min(lowest, b.Low);
    highest = std::max(highest, b.High);
  }
  if (lowest >= highest) highest = lowest + 1;
  const double margin = kChipRangeMargin * (highest - lowest);
  grid.base = lowest - margin;
  grid.step = (highest + margin - grid.base) / grid.n;
  return grid;
}

chipParams currentChipParams() { return chipParams{config::ChipBins(), config::ChipRegWin(), config::ChipK()}; }

std::vector<chipSectorRow> computeChipRows(const std::vector<chipIndexBar>& bars, const fs::path& stockFolder,
                                           const std::set<std::string>& members,
                                           const std::unordered_map<std::string, double>& floatShares,
                                           const chipParams& params) {
  std::vector<chipSectorRow> rows;
  if (bars.empty()) return rows;
  const std::size_t days = bars.size();

  // The float value of every day. Each member's closes are put against the
  // bar dates once, as they are read; the sum then runs over members in code
  // order for every day alike.
  std::vector<std::string_view> dates;  // distinct bar dates, ascending
  std::vector<std::size_t> dateOf(days);
  for (std::size_t j = 0; j < days; ++j) {
    if (dates.empty() || dates.back() != bars[j].Date) dates.push_back(bars[j].Date);
    dateOf[j] = dates.size() - 1;
  }
  std::vector<double> floatCap(days, 0);
  std::vector<double> closes(dates.size());
  for (const std::string& code : members) {
    auto shares = floatShares.find(code);
    if (shares == floatShares.end() || !(shares->second > 0)) continue;  // adds nothing: not even read
    auto text = readFile(stockFolder / stockFileOf(code));
    if (!text) continue;
    std::fill(closes.begin(), closes.end(), 0.0);
    forEachStockClose(*text, [&](const std::string& date, double close) {
      auto it = std::lower_bound(dates.begin(), dates.end(), std::string_view(date));
      if (it != dates.end() && *it == date) closes[static_cast<std::size_t>(it - dates.begin())] = close;
    });
    for (std::size_t j = 0; j < days; ++j)
      if (const double c = closes[dateOf[j]]; c > 0) floatCap[j] += shares->second * c;
  }

  const std::size_t window = static_cast<std::size_t>(std::max(1, params.regWin));
  const chipGrid grid = chipGridOf(bars, params.bins);
  const double step = grid.step;
  std::vector<double> level(static_cast<std::size_t>(grid.n));
  for (int i = 0; i < grid.n; ++i) level[static_cast<std::size_t>(i)] = grid.price(i);

  std::vector<double> dist(level.size(), 0), prev(level.size(), 0), weight(level.size(), 0);
  std::vector<double> turnover;
  turnover.reserve(days);
  rows.reserve(days);
  for (std::size_t j = 0; j < days; ++j) {
    const chipIndexBar& bar = bars[j];
    const double cap = floatCap[j];
    turnover.push_back(cap > 0 ? bar.Amount / cap : 0);
    const std::size_t from = turnover.size() > window ? turnover.size() - window : 0;
    const double rate =
        std::clamp(chipRegression(std::span(turnover).subspan(from)), kChipRateFloor, kChipRateCap);

    // At least one level wide, so that even a day whose range is narrower
    // than a level still puts its chips somewhere.
    const double h = std::max(bar.High - bar.Low, step);
    const double mid = (bar.Open + bar.Close) / 2;
    const double lowEdge = bar.Low - kChipWindowHalfWidth * h;
    const double highEdge = bar.High + kChipWindowHalfWidth * h;
    const double spread = kChipDaySpread * h;
    double total = 0;
    for (std::size_t i = 0; i < level.size(); ++i) {
      const double c = level[i];
      weight[i] = c >= lowEdge && c <= highEdge ? std::max(0.0, 1 - std::abs(c - mid) / spread) : 0;
      total += weight[i];
    }

    double sum = 0;
    for (std::size_t i = 0; i < level.size(); ++i) {
      dist[i] *= 1 - rate;
      if (total > 0) dist[i] += rate * weight[i] / total;
      sum += dist[i];
    }
    if (sum > 0)
      for (double& d : dist) d /= sum;

    double profit = 0;
    for (std::size_t i = 0; i < level.size(); ++i)
      if (level[i] < bar.Close) profit += dist[i];
    const chipBand band = chipBandMuSigma(dist, grid.base, step, params.k);
    double moved = 0;
    if (j > 0)
      for (std::size_t i = 0; i < level.size(); ++i) moved += std::abs(dist[i] - prev[i]);
    prev = dist;

    rows.push_back(chipSectorRow{bar.Date, bar.Open, bar.High, bar.Low, bar.Close, bar.Amount, cap, rate, profit,
                                 bar.Close > 0 ? (band.high - band.low) / bar.Close : 0, moved, band.low,
                                 band.high});
  }
  return rows;
}

Status writeChipSectorCSV(const fs::path& plainPath, const std::vector<chipSectorRow>& rows) {
  std::string csv(kChipHeader);
  csv += '\n';
  for (const auto& r : rows)
    csv += strprintf("%s,%.2f,%.2f,%.2f,%.2f,%.0f,%.0f,%.6f,%.6f,%.6f,%.6f,%.2f,%.2f\n", r.Date.c_str(), r.Open,
                     r.High, r.Low, r.Close, r.Amount, r.FloatCap, r.Turnover, r.ProfitRatio, r.Concentration, r.D,
                     r.BandL, r.BandH);
  return writeFundDataEncrypted(plainPath, csv);
}

// ---- the run ----

int chipProgressPercent(int m, int total) { return std::min(99, 98 + (2 * m + 2) / std::max(1, total)); }

Status updateChipData(const fs::path& quoteRoot, const ChipSources& sources) {
  const fs::path folder = fundDataFolder(quoteRoot);
  LV_RETURN_IF_ERROR(makeDirs(folder));
  const std::vector<chipPoolTask> tasks = poolTasks(sources.poolList);
  if (tasks.empty()) return fail("行业池清单为空");

  chipInputs in;
  in.quoteRoot = quoteRoot;
  {
    LV_ASSIGN_OR_RETURN(std::vector<marginSectorPool> pools,
                        loadSectorPoolsFrom(sources.poolDir.empty() ? quoteRoot / "sector" / "pool" : sources.poolDir));
    for (auto& p : pools) in.members[p.Name].merge(p.Codes);
  }
  {
    LV_ASSIGN_OR_RETURN(std::vector<models::StockListRecord> stocks, engine::loadStockList(quoteRoot));
    for (const auto& s : stocks)
      if (!s.Scode.empty() && s.FloatCapital > 0) in.floatShares[s.Scode] = s.FloatCapital * 100000000;
  }
  in.sectorCodes = sectorCodesByName(quoteRoot);
  LV_ASSIGN_OR_RETURN(in.categoryOf, factor::LoadSectorCategoryMapping());

  const std::shared_ptr<const FundProgress> progress = fundProgressHook();
  const int total = static_cast<int>(tasks.size());
  std::mutex countMu;
  int written = 0;
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t t; (t = next.fetch_add(1)) < tasks.size();) {
      bool ok = false;
      try {
        ok = runPoolTask(tasks[t], in);
      } catch (const std::exception&) {
        // Out of memory and the like: this pool is skipped like any other
        // that could not be computed.
      }
      if (!ok) continue;
      int m;
      {
        std::lock_guard lock(countMu);
        m = written++;
      }
      if (progress && *progress)
        (*progress)(chipProgressPercent(m, total),
                    strprintf("资金维度：行业筹码计算中（%d/%d 池）", m + 1, total));
    }
  };
  {
    std::vector<std::jthread> workers;
    const std::size_t count = std::min<std::size_t>(kChipConcurrentPools, tasks.size());
    try {
      for (std::size_t i = 0; i < count; ++i) workers.emplace_back(worker);
    } catch (const std::system_error&) {
      // No thread to be had: the pools left are computed here instead.
    }
    if (workers.empty()) worker();
  }
  if (written == 0) return fail("全部行业池筹码计算失败");
  return ok();
}

std::function<Status(const fs::path&, const fs::path&)> chipStep(
    std::function<std::vector<json>(const fs::path& dataRoot)> loadPoolList) {
  return [loadPoolList = std::move(loadPoolList)](const fs::path& quoteRoot, const fs::path& poolDir) {
    return updateChipData(quoteRoot, ChipSources{loadPoolList(dataRootOf(quoteRoot)), poolDir});
  };
}

}  // namespace lv::funddata
