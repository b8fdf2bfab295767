#include "app/funddata/chip_distribution.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cmath>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "app/engine/list_files.h"
#include "app/funddata/fund_dates.h"
#include "app/funddata/fund_progress.h"
#include "app/funddata/fund_store.h"
#include "app/funddata/margin.h"
#include "app/importer/quote_file.h"
#include "common/csv.h"
#include "common/file.h"
#include "common/number.h"
#include "common/parallel.h"
#include "common/strings.h"
#include "core/config/config.h"
#include "core/data/quote_format.h"
#include "core/data/quote_layout.h"
#include "core/data/stock_quotes.h"
#include "core/factor/sector_category.h"
#include "core/factor/stock_list.h"
#include "core/layout/served_layout.h"

namespace lv::funddata {

namespace {

// The step's outcome when the run it belongs to ended before it; nobody sees
// it, the run has its own failure to tell.
constexpr const char* kNotToWrite = "计算未完成，筹码表未写入";

std::string chipSectorCsv(const std::vector<chipSectorRow>& rows);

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

// The comma-separated fields of a line, one after another.
class FieldCursor {
 public:
  explicit FieldCursor(std::string_view line) : rest_(line) {}
  // The next field; false when the line has no more.
  bool next(std::string_view& field) {
    if (done_) return false;
    const std::size_t comma = rest_.find(',');
    field = rest_.substr(0, comma);
    if (comma == std::string_view::npos)
      done_ = true;
    else
      rest_.remove_prefix(comma + 1);
    return true;
  }
  // Skips n fields; false when the line has fewer.
  bool skip(int n) {
    std::string_view ignored;
    for (int i = 0; i < n; ++i)
      if (!next(ignored)) return false;
    return true;
  }

 private:
  std::string_view rest_;
  bool done_ = false;
};

// A price field: trimmed, a finite number, else 0.
double priceOr0(std::string_view field) { return data::parseQuoteNumber(trimSpace(field)).value_or(0); }

// YYYYMMDD dates are compared as keys (dateKey), without a string compare.
const std::uint64_t kStartKey = dateKey(kChipStartDate);

// The date of a data line's first field (normalizeDate8) as a key, when it is
// on or after the start date. Taken before any number of the line is parsed:
// most lines of a long history are older than the start and cost only this.
std::optional<std::uint64_t> lineDateOf(FieldCursor& fields) {
  std::string_view first;
  if (!fields.next(first)) return std::nullopt;
  std::uint64_t key = 0;
  // The quote files' own YYYY/MM/DD, read in place; any other form goes
  // through the general rule.
  if (first.size() == 10 && first[4] == '/' && first[7] == '/' && first[0] > ' ' && first[9] > ' ') {
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) key = key << 8 | static_cast<unsigned char>(first[i]);
  } else {
    const std::string date = normalizeDate8(first);
    if (date.empty()) return std::nullopt;
    key = dateKey(date);
  }
  if (key < kStartKey) return std::nullopt;
  return key;
}

// Every (date, close) of a stock file's lines that count: at least five
// fields, a date from the start on, a positive close.
template <class Fn>
void forEachStockClose(std::string_view text, Fn&& fn) {
  forEachDataLine(text, [&](std::string_view line) {
    FieldCursor fields(line);
    auto date = lineDateOf(fields);
    std::string_view closeField;
    if (!date || !fields.skip(3) || !fields.next(closeField)) return;
    auto close = data::parseQuoteNumber(trimSpace(closeField));
    if (!close || *close <= 0) return;
    fn(*date, *close);
  });
}

const std::int32_t kStartDay = static_cast<std::int32_t>(daysFromCivil(*parseCompactDate(kChipStartDate)));

// forEachStockClose over a held plain file (see PlainQuotes) that holds its
// lines from the start date on: they are the lines that rule reads, with the
// same dates and closes.
template <class Fn>
void forEachPlainClose(const data::StockQuotes::File& plain, Fn&& fn) {
  const std::int32_t startDay = kStartDay;
  DayKeys keys;
  for (std::size_t k = 0; k < plain.size(); ++k)
    if (plain.day[k] >= startDay && plain.close[k] > 0) fn(keys(plain.day[k]), plain.close[k]);
}

// The closes that forEachClose(fn) hands over, on the given dates (ascending
// keys), 0 where it has none.
template <class ForEachClose>
std::vector<double> alignedCloses(ForEachClose&& forEachClose, const std::vector<std::uint64_t>& dates) {
  std::vector<double> closes(dates.size(), 0.0);
  // Lines come in date order, so a cursor over the dates follows them; only
  // a line out of order (or repeating a date) sends it back by search.
  std::size_t at = 0;
  forEachClose([&](std::uint64_t d, double close) {
    if (at > 0 && d <= dates[at - 1])
      at = static_cast<std::size_t>(std::lower_bound(dates.begin(), dates.end(), d) - dates.begin());
    while (at < dates.size() && dates[at] < d) ++at;
    if (at < dates.size() && dates[at] == d) closes[at] = close;
  });
  return closes;
}

using FloatShares = std::unordered_map<std::string, double>;

// The float value of the members on every bar's date. Each member's file is
// read once and its closes put against the bar dates as they are read; the
// sum then runs over the members in code order for every day alike. The
// float shares are asked for only once the files are read (they may still be
// loading); none means no value.
std::optional<std::vector<double>> poolFloatCap(const std::vector<chipIndexBar>& bars, const fs::path& stockFolder,
                                                const std::set<std::string>& members,
                                                const std::function<const FloatShares*()>& sharesOf,
                                                const data::StockQuotes* quotes) {
  const std::size_t days = bars.size();
  std::vector<std::uint64_t> dates;  // distinct bar dates, ascending
  std::vector<std::size_t> dateOf(days);
  for (std::size_t j = 0; j < days; ++j) {
    const std::uint64_t key = dateKey(bars[j].Date);
    if (dates.empty() || dates.back() != key) dates.push_back(key);
    dateOf[j] = dates.size() - 1;
  }
  const std::vector<const std::string*> codes = [&] {
    std::vector<const std::string*> out;
    for (const std::string& code : members) out.push_back(&code);
    return out;
  }();
  std::vector<std::vector<double>> closes(codes.size());  // empty when the file cannot be read
  // Reading the files (or the held lines) is most of a pool's time: it is
  // spread over the workers, shared with the pools computed beside it.
  parallelFor(codes.size(), [&](std::size_t m) {
    const fs::path file = stockFolder / stockFileOf(*codes[m]);
    if (const data::StockQuotes::File* plain = quotes ? quotes->find(file) : nullptr;
        plain && plain->holdsFrom(kStartDay))
      closes[m] = alignedCloses([&](auto&& fn) { forEachPlainClose(*plain, fn); }, dates);
    else if (auto text = readFile(file))
      closes[m] = alignedCloses([&](auto&& fn) { forEachStockClose(*text, fn); }, dates);
  });
  const FloatShares* shares = sharesOf();
  if (!shares) return std::nullopt;
  std::vector<double> floatCap(days, 0);
  for (std::size_t m = 0; m < codes.size(); ++m) {
    auto it = shares->find(*codes[m]);
    if (it == shares->end() || !(it->second > 0) || closes[m].empty()) continue;
    for (std::size_t j = 0; j < days; ++j)
      if (const double c = closes[m][dateOf[j]]; c > 0) floatCap[j] += it->second * c;
  }
  return floatCap;
}

// The rows of the bars over the float value of each day.
std::vector<chipSectorRow> chipRowsOf(const std::vector<chipIndexBar>& bars, const std::vector<double>& floatCap,
                                      const chipParams& params);

// One component of a composite: its bars in date order.
struct compSeries {
  const std::vector<chipIndexBar>* bars;
};

// The composite of the components (see buildMergedIndexKLine); none is an
// error.
Result<std::vector<chipIndexBar>> mergeComponents(const std::vector<compSeries>& comps);

// ---- the run ----

// name -> code from sector/sectorlist.csv; empty when the file cannot be read
// or parsed.
std::map<std::string, std::string> sectorCodesByName(const fs::path& quoteRoot) {
  std::map<std::string, std::string> out;
  auto bytes = readFile(data::sectorListPath(quoteRoot));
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

// The 881 index bars of a code as loadSectorIndexDaily gives them.
using SectorBars = std::map<std::string, Result<std::vector<chipIndexBar>>>;

struct chipInputs {
  fs::path quoteRoot;
  SectorBars sectorBars;  // of every code a pool names, read before the pools start
  std::map<std::string, std::set<std::string>> members;  // pool name -> codes
  SharedKeptTask<Result<FloatShares>> floatShares;  // still loading while the pools start
  std::map<std::string, std::string> sectorCodes;  // sector name -> code
  std::map<std::string, std::string> categoryOf;   // sector name -> pool name
  const data::StockQuotes* quotes = nullptr;
};

// The 881 indexes of a pool: its own, or for a merged pool those of every
// sector mapped to it (of all its entries together when the list names it
// more than once), in a fixed order that keeps the composite's sums, and so
// the table, the same from run to run. Merged or not.
std::pair<bool, std::vector<std::string>> poolComponents(const chipPoolTask& task, const chipInputs& in) {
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
  if (!merged && components.size() == 1) return {false, components};
  std::erase(components, std::string());
  std::sort(components.begin(), components.end());
  components.erase(std::unique(components.begin(), components.end()), components.end());
  return {true, components};
}

// The index bars of a pool: one 881 index, or the composite of its
// components, from the bars read before the pools started.
Result<std::vector<chipIndexBar>> poolBars(const chipPoolTask& task, const chipInputs& in) {
  const auto [merged, components] = poolComponents(task, in);
  if (!merged) return in.sectorBars.at(components.front());
  std::vector<compSeries> comps;
  for (const std::string& code : components)
    if (const auto& bars = in.sectorBars.at(code); bars && !bars->empty()) comps.push_back(compSeries{&*bars});
  return mergeComponents(comps);
}

// The rows of one pool; none when the pool is skipped.
std::vector<chipSectorRow> poolRows(const chipPoolTask& task, const chipInputs& in) {
  auto members = in.members.find(task.name);
  if (members == in.members.end() || members->second.empty()) return {};
  auto bars = poolBars(task, in);
  if (!bars || bars->empty()) return {};
  auto floatCap = poolFloatCap(*bars, data::dailyFolder(in.quoteRoot, "stock"), members->second,
                               [&in]() -> const FloatShares* {
                                 const Result<FloatShares>& shares = in.floatShares.get();
                                 return shares ? &*shares : nullptr;
                               },
                               in.quotes);
  if (!floatCap) return {};
  return chipRowsOf(*bars, *floatCap, currentChipParams());
}

// The pool's table written and flushed under a temporary name, to be put in
// place by commitFundData; none when it cannot be.
std::optional<std::pair<fs::path, PendingFile>> preparePoolTable(const chipPoolTask& task, const chipInputs& in,
                                                                 const std::vector<chipSectorRow>& rows) {
  auto path = namedTablePath(fundDataFolder(in.quoteRoot), kChipSectorPrefix, task.name);
  if (!path) return std::nullopt;
  auto pending = prepareFundDataEncrypted(*path, chipSectorCsv(rows));
  if (!pending) return std::nullopt;
  return std::pair{std::move(*path), std::move(*pending)};
}

}  // namespace

// ---- quotes ----

Result<std::vector<chipIndexBar>> loadSectorIndexDaily(const fs::path& path) {
  LV_ASSIGN_OR_RETURN(std::string text, readFile(path));
  std::vector<chipIndexBar> bars;
  bars.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  forEachDataLine(text, [&](std::string_view line) {
    FieldCursor fields(line);
    auto date = lineDateOf(fields);
    std::string_view f[6];  // open, high, low, close, volume, amount
    if (!date) return;
    for (auto& field : f)
      if (!fields.next(field)) return;
    const double close = priceOr0(f[3]);
    if (!(close > 0)) return;
    bars.push_back(chipIndexBar{dateKeyText(*date), priceOr0(f[0]), priceOr0(f[1]), priceOr0(f[2]), close,
                                priceOr0(f[5])});
  });
  // The importer keeps the files in date order; only a file that is not
  // pays for the sort.
  auto byDate = [](const chipIndexBar& a, const chipIndexBar& b) { return a.Date < b.Date; };
  if (!std::is_sorted(bars.begin(), bars.end(), byDate)) std::stable_sort(bars.begin(), bars.end(), byDate);
  if (bars.empty()) return fail("指数日线为空或解析失败: " + path.string());
  return bars;
}

Result<std::vector<chipIndexBar>> buildMergedIndexKLine(const fs::path& folder,
                                                        const std::vector<std::string>& codes) {
  std::vector<std::vector<chipIndexBar>> loaded;
  loaded.reserve(codes.size());
  for (const std::string& code : codes) {
    auto bars = loadSectorIndexDaily(folder / importer::tdxQuoteFileName("sector", code));
    if (bars && !bars->empty()) loaded.push_back(std::move(*bars));
  }
  std::vector<compSeries> comps;
  for (const auto& bars : loaded) comps.push_back(compSeries{&bars});
  return mergeComponents(comps);
}

namespace {

Result<std::vector<chipIndexBar>> mergeComponents(const std::vector<compSeries>& comps) {
  if (comps.empty()) return fail("无可用成分 881 指数");

  // Dates as keys, for every component's bars and for their union.
  std::vector<std::vector<std::uint64_t>> keys(comps.size());
  std::vector<std::uint64_t> dates;
  for (std::size_t c = 0; c < comps.size(); ++c)
    for (const auto& b : *comps[c].bars) {
      keys[c].push_back(dateKey(b.Date));
      dates.push_back(keys[c].back());
    }
  std::sort(dates.begin(), dates.end());
  dates.erase(std::unique(dates.begin(), dates.end()), dates.end());

  // Both the dates and every component's bars are in date order, so one
  // cursor per component finds its bar of each date. Of several bars of one
  // date the last counts.
  std::vector<std::size_t> cursor(comps.size(), 0);
  std::vector<chipIndexBar> out;
  out.reserve(dates.size());
  double level = kChipCompositeBase;
  for (const std::uint64_t date : dates) {
    double amount = 0, sumOpen = 0, sumHigh = 0, sumLow = 0, sumClose = 0;
    int counted = 0;
    const std::string* barDate = nullptr;
    for (std::size_t c = 0; c < comps.size(); ++c) {
      const auto& bars = *comps[c].bars;
      const auto& key = keys[c];
      std::size_t& p = cursor[c];
      while (p < bars.size() && key[p] < date) ++p;
      if (p >= bars.size() || key[p] != date) continue;
      while (p + 1 < bars.size() && key[p + 1] == date) ++p;
      const chipIndexBar& bar = bars[p];
      barDate = &bar.Date;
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
    chipIndexBar bar{*barDate, level, level, level, level, amount};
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

}  // namespace

std::string stockFileOf(std::string_view code) { return importer::tdxQuoteFileName("stock", code); }

std::map<std::string, double> loadStockDailyCloses(const fs::path& folder, std::string_view code) {
  std::map<std::string, double> closes;
  auto text = readFile(folder / stockFileOf(code));
  if (!text) return closes;
  forEachStockClose(*text, [&](std::uint64_t date, double close) { closes[dateKeyText(date)] = close; });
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

namespace {

// mu ∓ k·sigma of the distribution over the grid's prices, its mean given.
chipBand bandAround(const std::vector<double>& dist, const chipGrid& grid, double mu, double k) {
  double var = 0;
  for (int i = 0; i < grid.n; ++i) {
    const double d = grid.price(i) - mu;
    var += d * d * dist[static_cast<std::size_t>(i)];
  }
  const double sd = std::sqrt(var);
  return chipBand{mu - k * sd, mu + k * sd};
}

}  // namespace

chipBand chipBandMuSigma(const std::vector<double>& dist, double base, double step, double k) {
  const chipGrid grid{base, step, static_cast<int>(dist.size())};
  double mu = 0;
  for (int i = 0; i < grid.n; ++i) mu += grid.price(i) * dist[static_cast<std::size_t>(i)];
  return bandAround(dist, grid, mu, k);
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
  if (bars.empty()) return {};
  return chipRowsOf(bars, *poolFloatCap(bars, stockFolder, members, [&] { return &floatShares; }, nullptr), params);
}

namespace {

std::vector<chipSectorRow> chipRowsOf(const std::vector<chipIndexBar>& bars, const std::vector<double>& floatCap,
                                      const chipParams& params) {
  std::vector<chipSectorRow> rows;
  if (bars.empty()) return rows;
  const std::size_t days = bars.size();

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

    // The levels inside the day's window: the prices rise with the index, so
    // the window is one run of them. Levels outside weigh nothing and would
    // only add zeros to the sums below.
    const double mid = (bar.Open + bar.Close) / 2;
    std::size_t first = 0, last = 0;
    double total = 0;
    auto weigh = [&](double h) {
      const double spread = kChipDaySpread * h;
      first = static_cast<std::size_t>(
          std::lower_bound(level.begin(), level.end(), bar.Low - kChipWindowHalfWidth * h) - level.begin());
      last = static_cast<std::size_t>(
          std::upper_bound(level.begin(), level.end(), bar.High + kChipWindowHalfWidth * h) - level.begin());
      total = 0;
      for (std::size_t i = first; i < last; ++i) {
        weight[i] = std::max(0.0, 1 - std::abs(level[i] - mid) / spread);
        total += weight[i];
      }
    };
    const double range = bar.High - bar.Low;
    weigh(range > 0 ? range : step);
    // A day narrower than one level may fall between two levels and would
    // then add no chips at all; only such a day is widened to one level, so
    // every other day keeps its own width.
    if (total <= 0 && range > 0 && range < step) weigh(step);

    double sum = 0;
    for (std::size_t i = 0; i < level.size(); ++i) {
      dist[i] *= 1 - rate;
      if (total > 0 && i >= first && i < last) dist[i] += rate * weight[i] / total;
      sum += dist[i];
    }
    // The mean cost in the same pass (the same sum as chipBandMuSigma's), so
    // that its chain of additions overlaps the other two.
    double profit = 0, moved = 0, mu = 0;
    for (std::size_t i = 0; i < level.size(); ++i) {
      if (sum > 0) dist[i] /= sum;
      if (level[i] < bar.Close) profit += dist[i];
      if (j > 0) moved += std::abs(dist[i] - prev[i]);
      mu += level[i] * dist[i];
      prev[i] = dist[i];
    }
    const chipBand band = bandAround(dist, grid, mu, params.k);

    rows.push_back(chipSectorRow{bar.Date, bar.Open, bar.High, bar.Low, bar.Close, bar.Amount, cap, rate, profit,
                                 bar.Close > 0 ? (band.high - band.low) / bar.Close : 0, moved, band.low,
                                 band.high});
  }
  return rows;
}

}  // namespace

namespace {

std::string chipSectorCsv(const std::vector<chipSectorRow>& rows) {
  std::string csv(kChipHeader);
  csv += '\n';
  csv.reserve(csv.size() + rows.size() * 120);
  for (const auto& r : rows) {
    csv += r.Date;
    const std::pair<double, int> fields[] = {{r.Open, 2},          {r.High, 2},        {r.Low, 2},
                                             {r.Close, 2},         {r.Amount, 0},      {r.FloatCap, 0},
                                             {r.Turnover, 6},      {r.ProfitRatio, 6}, {r.Concentration, 6},
                                             {r.D, 6},             {r.BandL, 2},       {r.BandH, 2}};
    for (const auto& [value, decimals] : fields) {
      csv += ',';
      csv += formatFixed(value, decimals);
    }
    csv += '\n';
  }
  return csv;
}

}  // namespace

Status writeChipSectorCSV(const fs::path& plainPath, const std::vector<chipSectorRow>& rows) {
  return writeFundDataEncrypted(plainPath, chipSectorCsv(rows));
}

// ---- the run ----

int chipProgressPercent(int m, int total) { return std::min(99, 98 + (2 * m + 2) / std::max(1, total)); }

namespace {

// One run of the chip step: its inputs, the tasks it runs beside the pools,
// and the tables written. The members are declared in the order they must
// live: a task comes after all it refers to and waits for its work when it
// goes.
class ChipUpdate {
 public:
  ChipUpdate(const fs::path& quoteRoot, const ChipSources& sources, data::QuotesLease lease)
      : quoteRoot_(quoteRoot), sources_(sources), lease_(std::move(lease)) {}
  ChipUpdate(const ChipUpdate&) = delete;
  ChipUpdate& operator=(const ChipUpdate&) = delete;

  Status run();

 private:
  using Prepared = std::pair<fs::path, PendingFile>;

  // Waits for the go-ahead, when there is one to wait for: true to go on.
  // With one to wait for, the pools are computed and their tables written
  // aside meanwhile.
  bool goAhead() const { return !sources_.mayWrite.valid() || sources_.mayWrite.get(); }
  // A run that has ended before the chip step wants nothing more of it.
  bool refused() const {
    const auto& mayWrite = sources_.mayWrite;
    return mayWrite.valid() && mayWrite.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
           !mayWrite.get();
  }
  Status loadInputs();
  void startListCheck();
  void startFloatShares();
  // The list check's failure, then the stock list's: the inputs fail in the
  // order they are taken.
  Status inputsFailed() const;
  void readSectorBars();
  void computePools();
  void writeTable(std::size_t t, const std::vector<chipSectorRow>& rows);
  void commit(Prepared& prepared);
  void commitParked();

  const fs::path& quoteRoot_;
  const ChipSources& sources_;
  data::QuotesLease lease_;  // on sources_.quotes
  std::vector<chipPoolTask> tasks_;
  chipInputs in_;  // the float shares load beside the pools
  SharedKeptTask<Status> lists_;
  std::shared_ptr<const FundProgress> progress_;
  std::mutex mu_;  // guards written_ and parked_
  int written_ = 0;
  // Tables written aside before the list check (and with it the go-ahead)
  // was through, by their pool's place in the list: put in place once it is.
  std::vector<std::pair<std::size_t, Prepared>> parked_;
  // Of each pool, the writing of its table, on a thread of its own:
  // encrypting and syncing a table would otherwise hold up the next pool.
  std::vector<KeptTask<void>> writes_;
};

Status ChipUpdate::run() {
  const fs::path folder = fundDataFolder(quoteRoot_);
  // Tables written aside need the folder: one still to be made waits for the
  // go-ahead first.
  if (!dirExists(folder) && !goAhead()) return fail(kNotToWrite);
  LV_RETURN_IF_ERROR(makeDirs(folder));
  tasks_ = poolTasks(sources_.poolList);
  if (tasks_.empty()) return fail("行业池清单为空");
  LV_RETURN_IF_ERROR(loadInputs());
  readSectorBars();
  // Only the pools read the stock files.
  in_.quotes = sources_.quotes.valid() ? sources_.quotes.get() : nullptr;
  computePools();
  lease_.release();  // only tables are left to write
  for (const auto& w : writes_) w.wait();
  // Only tables are left to put in place: what the pools read goes while
  // the go-ahead may still be awaited, not after the last table.
  in_.sectorBars = {};
  in_.members = {};
  commitParked();
  LV_RETURN_IF_ERROR(inputsFailed());
  if (written_ == 0) return fail("全部行业池筹码计算失败");
  return ok();
}

Status ChipUpdate::loadInputs() {
  in_.quoteRoot = quoteRoot_;
  {
    const fs::path poolDir = sources_.poolDir.empty() ? layout::poolHomeFolder(quoteRoot_) : sources_.poolDir;
    LV_ASSIGN_OR_RETURN(std::vector<marginSectorPool> pools, loadSectorPoolsFrom(poolDir));
    for (auto& p : pools) in_.members[p.Name].merge(p.Codes);
  }
  startListCheck();
  if (!engine::listUsable(data::stockListPath(quoteRoot_)) || !engine::listUsable(data::sectorListPath(quoteRoot_)))
    LV_RETURN_IF_ERROR(lists_.get());
  startFloatShares();
  in_.sectorCodes = sectorCodesByName(quoteRoot_);
  auto mapping = factor::LoadSectorCategoryMapping();
  if (!mapping) {
    LV_RETURN_IF_ERROR(inputsFailed());
    return std::unexpected(mapping.error());
  }
  in_.categoryOf = std::move(*mapping);
  return ok();
}

// The stock list is taken as the importers take it, after the list files are
// made sure of. Of that work only the rebuilt ETF list takes long, and the
// stock and sector lists it leaves alone once they hold anything; then it
// runs beside the pools, which wait for it only before they write, so that
// its failure still leaves every table as it was.
void ChipUpdate::startListCheck() {
  // The task is a member declared after all it reads, and waited for when
  // it goes.
  lists_ = runKeptTaskOrHere([this]() -> Status {
    // Nothing of the run changes the ETF quote files: the ETF list is read
    // from them while the go-ahead is awaited, and only written with it.
    const std::vector<data::ListRow4> etfRows = engine::etfListRows(quoteRoot_);
    if (!goAhead()) return fail(kNotToWrite);
    // The folder for the tables replaced, made with the go-ahead like every
    // other change; one that cannot be made leaves them to be removed.
    if (!sources_.replacedAside.empty()) (void)makeDirs(sources_.replacedAside);
    return engine::ensureListFiles(quoteRoot_, &etfRows);
  }).share();
}

// The stock list loads beside the pools as well: they read their members'
// files first and wait for the float shares only to add them up.
void ChipUpdate::startFloatShares() {
  in_.floatShares = runKeptTaskOrHere([quoteRoot = quoteRoot_]() -> Result<FloatShares> {
    LV_ASSIGN_OR_RETURN(std::vector<models::StockListRecord> stocks, factor::LoadStockList(quoteRoot.string()));
    FloatShares shares;
    for (const auto& s : stocks)
      if (!s.Scode.empty() && s.FloatCapital > 0) shares[s.Scode] = s.FloatCapital * 100000000;
    return shares;
  }).share();
}

Status ChipUpdate::inputsFailed() const {
  LV_RETURN_IF_ERROR(lists_.get());
  if (const auto& shares = in_.floatShares.get(); !shares) return std::unexpected(shares.error());
  return ok();
}

// The 881 index files of the pools that have members, read on all workers
// before the pools start: a merged pool reads many of them, and the pools
// compute four at a time.
void ChipUpdate::readSectorBars() {
  std::set<std::string> codes;
  for (const chipPoolTask& task : tasks_) {
    auto members = in_.members.find(task.name);
    if (members == in_.members.end() || members->second.empty()) continue;
    const auto components = poolComponents(task, in_).second;
    codes.insert(components.begin(), components.end());
  }
  const std::vector<std::string> list(codes.begin(), codes.end());
  std::vector<Result<std::vector<chipIndexBar>>> read(list.size());
  parallelFor(list.size(), [&](std::size_t i) {
    read[i] = loadSectorIndexDaily(data::tdxDailyPath(quoteRoot_, "sector", list[i]));
  });
  for (std::size_t i = 0; i < list.size(); ++i) in_.sectorBars.emplace(list[i], std::move(read[i]));
}

// The pools, four at a time: on the caller's thread and on kept ones, each
// taking the next pool when it is through with one. Each table is written on
// a thread of its own.
void ChipUpdate::computePools() {
  progress_ = sources_.progress ? std::make_shared<const FundProgress>(sources_.progress) : fundProgressHook();
  writes_.resize(tasks_.size());
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t t; (t = next.fetch_add(1)) < tasks_.size() && !refused();) {
      // Out of memory and the like skip a pool like any other that could not
      // be computed or written.
      try {
        auto rows = std::make_shared<const std::vector<chipSectorRow>>(poolRows(tasks_[t], in_));
        if (rows->empty()) continue;
        writes_[t] = runKeptTaskOrHere([this, t, rows] {
          try {
            writeTable(t, *rows);
          } catch (const std::exception&) {
          }
        });
      } catch (const std::exception&) {
      }
    }
  };
  std::vector<KeptTask<void>> helpers;
  try {
    for (std::size_t i = 1; i < std::min<std::size_t>(kChipConcurrentPools, tasks_.size()); ++i)
      helpers.push_back(runKeptTask(worker));
  } catch (const std::system_error&) {
    // Fewer threads to be had: those there are take the pools left.
  }
  worker();
  for (auto& helper : helpers) helper.get();
}

// Writes a table aside and puts it in place at once when the list check is
// through, or leaves it for then, so that no thread waits for it; dropped
// before, the table leaves nothing behind.
void ChipUpdate::writeTable(std::size_t t, const std::vector<chipSectorRow>& rows) {
  auto prepared = preparePoolTable(tasks_[t], in_, rows);
  if (!prepared) return;
  if (lists_.ready()) {
    if (lists_.get()) commit(*prepared);
    return;
  }
  std::lock_guard lock(mu_);
  parked_.emplace_back(t, std::move(*prepared));
}

// Puts a table in place and counts it.
void ChipUpdate::commit(Prepared& prepared) {
  if (!commitFundData(prepared.first, prepared.second, sources_.replacedAside)) return;
  int m;
  {
    std::lock_guard lock(mu_);
    m = written_++;
  }
  const int total = static_cast<int>(tasks_.size());
  if (progress_ && *progress_)
    (*progress_)(chipProgressPercent(m, total), strprintf("资金维度：行业筹码计算中（%d/%d 池）", m + 1, total));
}

void ChipUpdate::commitParked() {
  if (parked_.empty() || !lists_.get()) return;
  std::sort(parked_.begin(), parked_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [t, prepared] : parked_) {
    try {
      commit(prepared);
    } catch (const std::exception&) {
    }
  }
}

}  // namespace

Status updateChipData(const fs::path& quoteRoot, const ChipSources& sources, data::QuotesLease lease) {
  return ChipUpdate(quoteRoot, sources, std::move(lease)).run();
}

engine::ChipStep chipStep(std::function<std::vector<json>(const fs::path& dataRoot)> loadPoolList) {
  return [loadPoolList = std::move(loadPoolList)](engine::ChipStepInputs run) {
    return updateChipData(run.quoteRoot,
                          ChipSources{loadPoolList(layout::dataRootOfQuoteRoot(run.quoteRoot)), run.poolDir, run.progress, run.quotes,
                                      run.mayWrite, run.replacedAside},
                          std::move(run.lease));
  };
}

}  // namespace lv::funddata
