// market_index_distortion.csv: how far each index's daily change departs from
// the mean change of its exchange's stocks, and the rolling trend of the size
// of that gap.
//
// This step reads every stock file of the quote folder, so it is laid out for
// speed: the index files are read first, which tells exactly which dates the
// stock closes are needed on; the stock closes then come from the run's
// stock quotes, read once for every step that reads them, as they are held
// there (only a file they do not hold is read here, in parallel). All sums
// run over the stocks in file-name order, so the output does not depend on
// the number of threads.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/csv.h"
#include "common/system_error_text.h"
#include "common/date.h"
#include "common/file.h"
#include "common/log.h"
#include "common/number.h"
#include "common/parallel.h"
#include "common/strings.h"
#include "core/dataobfuscator/rfx1.h"
#include "core/factor/market_factor.h"
#include "core/factor/by_date.h"
#include "core/factor/market_internal.h"
#include "core/data/quote_format.h"
#include "core/data/quote_layout.h"
#include "core/factor/stock_list.h"

namespace lv::factor {

namespace fs = std::filesystem;
namespace mi = market_internal;

namespace {

using Day = std::int32_t;  // days since 1970-01-01

// Calls fn(day, close) for every line whose first field is a date for which
// want(day) holds and whose fifth field is a finite number, in file order.
// Fields are split as the quote reader splits them, so files written with
// any of the separators give the same closes.
//
// The text is not converted from GBK first: only the title and header lines
// can hold non-ASCII bytes, and no GBK trail byte falls among the digits and
// separators that make up a date or a number, so the conversion could not
// change any line that yields a close.
template <class Want, class Fn>
void forEachClose(std::string_view text, Want&& want, Fn&& fn) {
  data::QuoteDayParser parseDay;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view line = trimSpace(text.substr(pos, eol - pos));
    pos = eol + 1;
    std::size_t at = 0;
    auto day = parseDay(data::nextQuoteField(line, at));
    if (!day || !want(*day)) continue;
    std::string_view f;
    for (int k = 1; k < 5; ++k) f = data::nextQuoteField(line, at);
    if (f.empty()) continue;  // fewer than five fields
    auto close = data::parseQuoteNumber(f);
    if (!close) continue;
    fn(*day, *close);
  }
}

std::string isoOfDay(Day d) { return formatIso(civilFromDays(d)); }

// Closes of one file by ascending day; a repeated date keeps the later line.
Result<std::vector<std::pair<Day, double>>> readClosesByDay(const fs::path& path) {
  LV_ASSIGN_OR_RETURN(std::string bytes, readFile(path));
  std::vector<std::pair<Day, double>> out;
  forEachClose(bytes, [](Day) { return true; }, [&](Day d, double c) { out.emplace_back(d, c); });
  ascendingLastOfEachDate(out);
  return out;
}

// File names of a folder that are not folders, in byte order of name. A
// missing folder has none; a folder that cannot be listed is an error.
Result<std::vector<std::string>> listFiles(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  if (!fs::exists(dir, ec)) return names;
  // The error_code forms throughout: a folder that changes while it is
  // listed must give an error value, not an exception.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeEc;
    if (it->is_directory(typeEc)) continue;
    names.push_back(it->path().filename().string());
  }
  if (ec) return fail(dir.string() + ": " + systemErrorText(ec));
  std::sort(names.begin(), names.end());
  return names;
}

enum class Exchange { None, Sh, Sz };

Exchange exchangeOfMarket(std::string_view market) {
  if (market == "SH") return Exchange::Sh;
  if (market == "SZ") return Exchange::Sz;
  return Exchange::None;
}

// Only the main boards' codes (6, 0 and 3) count by their code alone: the
// other codes the stock rule sends to Shenzhen belong to no index here.
Exchange exchangeByCode(std::string_view code) {
  if (!startsWith(code, "6") && !startsWith(code, "0") && !startsWith(code, "3")) return Exchange::None;
  return exchangeOfMarket(data::tdxStockMkt(code));
}

// One stock's closes by ascending day: a view of a held plain file whose
// days only ascend, or the stock's own copy of the days some index needs.
struct StockCloses {
  std::span<const Day> days;
  std::span<const double> closes;
  std::vector<Day> ownDays;
  std::vector<double> ownCloses;
};

// The stock closes of one exchange, with the days its indexes need.
struct ExchangeCloses {
  std::vector<Day> days;              // ascending
  std::vector<std::int32_t> rowOfDay;  // day - days.front() -> row, or -1
  std::vector<StockCloses> stocks;    // in file-name order

  void setDays(const std::set<Day>& needed) {
    days.assign(needed.begin(), needed.end());
    rowOfDay.clear();
    if (days.empty()) return;
    rowOfDay.assign(static_cast<std::size_t>(days.back() - days.front()) + 1, -1);
    for (std::size_t i = 0; i < days.size(); ++i) rowOfDay[days[i] - days.front()] = static_cast<std::int32_t>(i);
  }
  bool needs(Day d) const {
    return !days.empty() && d >= days.front() && d <= days.back() && rowOfDay[d - days.front()] >= 0;
  }
};

// One stock code with its files (a code may have several, read in name order
// so a later file wins on a shared date).
struct StockGroup {
  Exchange exchange;
  std::vector<std::string> files;
};

// The stock files of <quote root>/stock/daily by code, in file-name order,
// each code with its exchange; every code gets its place in the exchange's
// stock list (stockOf), in the same order.
struct StockFiles {
  fs::path dir;
  std::vector<StockGroup> groups;
  std::vector<std::size_t> stockOf;
};
Result<StockFiles> groupStockFiles(const fs::path& quoteRoot, ExchangeCloses& sh, ExchangeCloses& sz) {
  std::unordered_map<std::string, std::string> listed;  // code -> quote file name
  bool haveList = false;
  if (auto list = loadNewStockList(quoteRoot.string())) {
    haveList = true;
    for (const auto& s : *list) listed[s.Scode] = s.FileName;
  } else {
    progress("[调试] 股票清单读取失败，按代码判断个股所属市场: " + list.error().message);
  }

  const fs::path dir = data::dailyFolder(quoteRoot, "stock");
  LV_ASSIGN_OR_RETURN(std::vector<std::string> names, listFiles(dir));

  std::vector<StockGroup> groups;
  std::unordered_map<std::string, std::size_t> groupOf;
  for (const auto& name : names) {
    if (!endsWith(name, ".txt")) continue;
    std::string code;
    const std::string_view market = data::quoteFileMarket(name);
    if (market == "BJ") continue;
    if (!market.empty()) code = name.substr(market.size() + 1, name.size() - market.size() - 1 - 4);
    else code = name.substr(0, name.find('.'));
    if (code.empty()) continue;

    Exchange ex = Exchange::None;
    auto it = haveList ? listed.find(code) : listed.end();
    if (it != listed.end()) {
      const Exchange byFile = exchangeOfMarket(data::quoteFileMarket(it->second));
      const Exchange byCode = exchangeByCode(code);
      if (byFile == Exchange::Sh || byCode == Exchange::Sh) ex = Exchange::Sh;
      else if (byFile == Exchange::Sz || byCode == Exchange::Sz) ex = Exchange::Sz;
    } else {
      ex = exchangeByCode(code);
    }
    if (ex == Exchange::None) continue;
    auto [g, added] = groupOf.emplace(code, groups.size());
    if (added) groups.push_back({ex, {}});
    groups[g->second].files.push_back(name);
  }

  // Stocks in group order, so each exchange's stocks keep file-name order.
  std::vector<std::size_t> stockOf(groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    ExchangeCloses& ex = groups[g].exchange == Exchange::Sh ? sh : sz;
    stockOf[g] = ex.stocks.size();
    ex.stocks.emplace_back();
  }
  return StockFiles{dir, std::move(groups), std::move(stockOf)};
}

// What a worker reads a stock's files with: kept from one stock to the next,
// so that a file is read and parsed without an allocation of its own.
struct CloseScratch {
  std::string text;
  data::PlainQuotes plain;
  std::vector<std::pair<Day, double>> dated;
};

// Reads the grouped stock files into the two exchanges' stock lists, keeping
// the days each exchange's indexes need; the files that `quotes` holds are
// taken from there. A file they do not hold (past their cap, say) is read
// here, and when it is plain, parsed by the same one pass as the held ones:
// it then costs about what a held file costs the quotes' read, where this
// step's general rule, field by field, costs several times that.
void readStockCloses(const StockFiles& files, const data::StockQuotes* quotes, ExchangeCloses& sh,
                     ExchangeCloses& sz) {
  const fs::path& dir = files.dir;
  const std::vector<StockGroup>& groups = files.groups;
  const std::vector<std::size_t>& stockOf = files.stockOf;
  parallelFor(groups.size(), [&](std::size_t g) {
    ExchangeCloses& ex = groups[g].exchange == Exchange::Sh ? sh : sz;
    if (ex.days.empty()) return;
    StockCloses& stock = ex.stocks[stockOf[g]];
    // A held file serves when it holds every day some index needs.
    auto plainOf = [&](const std::string& name) -> const data::StockQuotes::File* {
      const data::StockQuotes::File* plain = quotes ? quotes->find(dir / name) : nullptr;
      return plain && plain->holdsFrom(ex.days.front()) ? plain : nullptr;
    };
    // On a plain file's lines this rule reads the same days and closes; when
    // they only ascend, they serve as they are.
    if (groups[g].files.size() == 1) {
      if (const data::StockQuotes::File* plain = plainOf(groups[g].files.front()); plain && plain->ascending) {
        stock.days = plain->day;
        stock.closes = plain->close;
        return;
      }
    }
    thread_local CloseScratch scratch;
    auto& dated = scratch.dated;
    dated.clear();
    auto keepNeeded = [&](std::span<const Day> days, std::span<const double> closes) {
      for (std::size_t k = 0; k < days.size(); ++k)
        if (ex.needs(days[k])) dated.emplace_back(days[k], closes[k]);
    };
    for (const auto& name : groups[g].files) {
      if (const data::StockQuotes::File* plain = plainOf(name)) {
        keepNeeded(plain->day, plain->close);
        continue;
      }
      if (!readFileInto(dir / name, scratch.text)) continue;  // an unreadable stock only narrows the mean
      if (data::parsePlainQuotes(scratch.text, scratch.plain))
        keepNeeded(scratch.plain.day, scratch.plain.close);
      else
        forEachClose(
            scratch.text, [&](Day d) { return ex.needs(d); }, [&](Day d, double c) { dated.emplace_back(d, c); });
    }
    // A later line, and a later file, wins.
    ascendingLastOfEachDate(dated);
    stock.ownDays.reserve(dated.size());
    stock.ownCloses.reserve(dated.size());
    for (const auto& [d, c] : dated) {
      stock.ownDays.push_back(d);
      stock.ownCloses.push_back(c);
    }
    stock.days = stock.ownDays;
    stock.closes = stock.ownCloses;
    if (scratch.text.capacity() > data::kMaxKeptQuoteBuffer) scratch = CloseScratch{};
  });
}

// A trading day of an index and the index's trading day before it.
struct DayPair {
  Day d;
  Day p;
  auto operator<=>(const DayPair&) const = default;
};
struct PairMean {
  double sum = 0;
  std::size_t count = 0;
};

// The first position of the ascending days that holds d or a later day.
// A stock trades on nearly every day of the calendar, so the position is
// first guessed from where d lies between its first and last day: searching
// all of them would miss the cache at every step, for every stock and every
// block of dates.
std::size_t firstAtOrAfter(std::span<const Day> days, Day d) {
  const std::size_t n = days.size();
  if (n == 0 || d <= days.front()) return 0;
  if (d > days.back()) return n;
  auto at = static_cast<std::size_t>(static_cast<double>(d - days.front()) /
                                     static_cast<double>(days.back() - days.front()) * static_cast<double>(n - 1));
  constexpr int kWalk = 8;
  for (int i = 0; at > 0 && days[at - 1] >= d; ++i, --at)
    if (i == kWalk)
      return static_cast<std::size_t>(std::lower_bound(days.begin(), days.begin() + static_cast<std::ptrdiff_t>(at), d) -
                                      days.begin());
  for (int i = 0; at < n && days[at] < d; ++i, ++at)
    if (i == kWalk)
      return static_cast<std::size_t>(std::lower_bound(days.begin() + static_cast<std::ptrdiff_t>(at), days.end(), d) -
                                      days.begin());
  return at;
}

// Sums of the stock changes for every pair (ascending) of each exchange, the
// stocks taken in their order for each pair whatever the number of threads.
// The work goes in blocks of pairs, three an exchange and both exchanges' in
// one go, each block walking every stock's days and closes over its dates:
// the walks are long, since going from one stock's memory to the next costs
// far more than a step of a walk (for five years of dates, blocks of 64 pairs
// took three times the CPU of blocks of 512), and the few blocks share the
// CPUs with the steps beside this one.
struct ExchangePairs {
  const ExchangeCloses* closes;
  const std::vector<DayPair>* pairs;
  std::vector<PairMean> means;
};
void stockChanges(std::span<ExchangePairs> exchanges) {
  constexpr std::size_t kBlocks = 3;
  struct Block {
    ExchangePairs* exchange;
    std::size_t lo, hi;  // its pairs
  };
  std::vector<Block> blocks;
  for (ExchangePairs& x : exchanges) {
    const std::size_t n = x.pairs->size(), size = (n + kBlocks - 1) / kBlocks;
    x.means.assign(n, PairMean{});
    for (std::size_t lo = 0; lo < n; lo += size) blocks.push_back({&x, lo, std::min(n, lo + size)});
  }
  parallelFor(blocks.size(), [&](std::size_t b) {
    ExchangePairs& x = *blocks[b].exchange;
    const std::vector<DayPair>& pairs = *x.pairs;
    std::vector<PairMean>& out = x.means;
    const std::size_t lo = blocks[b].lo, hi = blocks[b].hi;
    for (const StockCloses& stock : x.closes->stocks) {
      const std::span<const Day> days = stock.days;
      // The block's dates ascend, and so do the stock's: one cursor follows
      // them. A previous date is almost always the stock's day before.
      std::size_t at = firstAtOrAfter(days, pairs[lo].d);
      for (std::size_t k = lo; k < hi && at < days.size(); ++k) {
        const DayPair& pair = pairs[k];
        while (at < days.size() && days[at] < pair.d) ++at;
        if (at == days.size() || days[at] != pair.d || at == 0) continue;
        std::size_t q = at - 1;
        if (days[q] > pair.p)
          q = static_cast<std::size_t>(std::lower_bound(days.begin(), days.begin() + static_cast<std::ptrdiff_t>(q), pair.p) -
                                       days.begin());
        if (q >= at || days[q] != pair.p) continue;
        const double cur = stock.closes[at], prev = stock.closes[q];
        if (!(prev > 0)) continue;
        out[k].sum += (cur - prev) / prev * 100;
        ++out[k].count;
      }
    }
  });
}

struct IndexSeries {
  bool read = false;
  std::vector<std::pair<Day, double>> closes;  // ascending
  std::vector<DayPair> pairs;                  // (date, previous date) of the dates on or after the start
  std::vector<VolatilityStructureRecord> records;
  std::vector<Day> recordDays;
};

// The pairs of all of an exchange's indexes, ascending, each once.
struct ExchangeDayPairs {
  std::vector<DayPair> sh, sz;
};

// The wide table: one row per date that any index has a record on, and every
// listed index's columns along them, in list order.
struct WideRows {
  struct Columns {
    std::vector<double> change, distortion, trend;
  };
  std::vector<Day> days;
  std::vector<Columns> cols;
};

// The steps of the table, in the order they are taken; each is defined below
// the table's own function.

// Every listed index's closes, read on the workers; what each read gave is
// told in list order.
std::vector<IndexSeries> readIndexes(const fs::path& root, const std::vector<data::IndexFileInfo>& list);
// Each index's pairs of the dates on or after the start, and the days each
// exchange's stock closes are needed on (both days of every pair).
ExchangeDayPairs indexDayPairs(const std::vector<data::IndexFileInfo>& list, Day startDay,
                               std::vector<IndexSeries>& series, ExchangeCloses& sh, ExchangeCloses& sz);
// The stock closes of both exchanges on the days they are needed on.
Status readStockDataByMarket(const fs::path& root, const std::shared_future<const data::StockQuotes*>& quotes,
                             ExchangeCloses& sh, ExchangeCloses& sz);
// The records of one index against the mean stock change of its exchange;
// an index that was not read, or of the Beijing exchange, has none.
void calculateVolatilityStructure(const data::IndexFileInfo& idx, const ExchangePairs& sh, const ExchangePairs& sz,
                                  IndexSeries& s);
WideRows convertToWideFormat(const std::vector<IndexSeries>& series, int trendWindow);
// The wide rows under the listed indexes' header, written to
// market_index_distortion.csv in `outputDir`.
Result<WrittenTable> writeWideVolatilityStructureCSV(const fs::path& outputDir, const WideRows& wide,
                                                     const std::vector<data::IndexFileInfo>& list);

}  // namespace

std::string indexExchange(const std::string& code) { return toLower(data::tdxIndexMkt(code)); }

Result<ClosePrices> readDailyClosePrices(const fs::path& path) {
  LV_ASSIGN_OR_RETURN(auto byDay, readClosesByDay(path));
  ClosePrices out;
  for (const auto& [d, c] : byDay) out.emplace(isoOfDay(d), c);
  return out;
}

Result<fs::path> findIndexDailyFile(const fs::path& quoteRoot, const std::string& code) {
  const fs::path dir = data::dailyFolder(quoteRoot, "index");
  auto names = listFiles(dir);
  auto notFound = [&] { return fail("未找到指数文件: " + code); };
  if (!names || code.empty()) return notFound();
  const std::string exact = code + ".txt";
  const std::string exactTail = "#" + exact;
  for (const auto& n : *names) {
    if (n == exact) return dir / n;
    if (n.size() > exactTail.size() && endsWith(n, exactTail) &&
        n.find('#') == n.size() - exactTail.size())
      return dir / n;
  }
  for (const auto& n : *names) {
    if (!endsWith(n, ".txt")) continue;
    if (std::string_view(n).substr(0, n.size() - 4).find(code) != std::string_view::npos) return dir / n;
  }
  return notFound();
}

std::vector<double> distortionAbsTrend(const std::vector<double>& a, int window) {
  const std::size_t w = static_cast<std::size_t>(window < 1 ? 20 : window);
  std::vector<double> out(a.size(), 0.0);
  for (std::size_t m = 0; m < a.size(); ++m) {
    const std::size_t g = m + 1 > w ? m + 1 - w : 0;
    const std::size_t h = m - g + 1;
    double slope = 0, intercept = 0;
    if (h > 1) {
      double sx = 0, sy = 0, sxy = 0, sxx = 0;
      for (std::size_t i = 0; i < h; ++i) {
        double x = static_cast<double>(i), y = a[g + i];
        sx += x;
        sy += y;
        sxy += x * y;
        sxx += x * x;
      }
      double hd = static_cast<double>(h);
      slope = (hd * sxy - sx * sy) / (hd * sxx - sx * sx);
      intercept = (sy - slope * sx) / hd;
    }
    out[m] = slope * static_cast<double>(h - 1) + intercept;
  }
  return out;
}

Result<WrittenTable> MarketFactorGenerator::GenerateVolatilityStructure(const std::string& endDate,
                                                                        const data::StockQuotes* quotes) {
  return GenerateVolatilityStructure(endDate, data::readyQuotes(quotes));
}

Result<WrittenTable> MarketFactorGenerator::GenerateVolatilityStructure(
    const std::string& /*endDate*/, const std::shared_future<const data::StockQuotes*>& quotes,
    data::QuotesLease lease) {
  const std::string start = mi::lookBackStart(clock_, dataYears_);
  const Day startDay = static_cast<Day>(daysFromCivil(*parseIsoDate(start)));
  const fs::path root = dataReader_.RootDir();

  const auto list = dataReader_.GetIndexList();
  if (list.empty()) return fail("指数清单为空（indexlist.csv 未配置）");

  std::vector<IndexSeries> series = readIndexes(root, list);
  ExchangeCloses sh, sz;
  const ExchangeDayPairs pairs = indexDayPairs(list, startDay, series, sh, sz);
  if (auto st = readStockDataByMarket(root, quotes, sh, sz); !st)
    return std::unexpected(wrap("读取个股数据失败", st.error()));

  ExchangePairs changes[] = {{&sh, &pairs.sh, {}}, {&sz, &pairs.sz, {}}};
  stockChanges(changes);
  // The held stock files are read no more (the closes were views of them).
  lease.release();

  for (std::size_t i = 0; i < list.size(); ++i)
    calculateVolatilityStructure(list[i], changes[0], changes[1], series[i]);
  const WideRows wide = convertToWideFormat(series, distortionTrendWindowDays_);
  return writeWideVolatilityStructureCSV(outputDir_, wide, list);
}

namespace {

Result<std::vector<std::pair<Day, double>>> readIndexDailyData(const fs::path& root, const std::string& code) {
  LV_ASSIGN_OR_RETURN(const fs::path path, findIndexDailyFile(root, code));
  return readClosesByDay(path);
}

std::vector<IndexSeries> readIndexes(const fs::path& root, const std::vector<data::IndexFileInfo>& list) {
  std::vector<IndexSeries> series(list.size());
  std::vector<Error> readErrors(list.size());
  parallelFor(list.size(), [&](std::size_t i) {
    auto closes = readIndexDailyData(root, list[i].Code);
    if (!closes) {
      readErrors[i] = closes.error();
      return;
    }
    series[i].read = true;
    series[i].closes = std::move(*closes);
  });
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& idx = list[i];
    if (!series[i].read)
      progressWarning(strprintf("读取%s(%s)数据失败: %s", idx.Name.c_str(), idx.Code.c_str(),
                                readErrors[i].message.c_str()));
    else
      progress(strprintf("[调试] %s(%s)数据条数: %zu", idx.Name.c_str(), idx.Code.c_str(), series[i].closes.size()));
  }
  return series;
}

ExchangeDayPairs indexDayPairs(const std::vector<data::IndexFileInfo>& list, Day startDay,
                               std::vector<IndexSeries>& series, ExchangeCloses& sh, ExchangeCloses& sz) {
  std::set<Day> shDays, szDays;
  std::set<DayPair> shPairs, szPairs;
  for (std::size_t i = 0; i < list.size(); ++i) {
    IndexSeries& s = series[i];
    if (!s.read) continue;
    const std::string ex = indexExchange(list[i].Code);
    if (ex == "bj") continue;
    for (std::size_t k = 1; k < s.closes.size(); ++k) {
      if (s.closes[k].first < startDay) continue;
      DayPair pair{s.closes[k].first, s.closes[k - 1].first};
      s.pairs.push_back(pair);
      (ex == "sh" ? shDays : szDays).insert({pair.d, pair.p});
      (ex == "sh" ? shPairs : szPairs).insert(pair);
    }
  }
  sh.setDays(shDays);
  sz.setDays(szDays);
  return {std::vector<DayPair>(shPairs.begin(), shPairs.end()), std::vector<DayPair>(szPairs.begin(), szPairs.end())};
}

Status readStockDataByMarket(const fs::path& root, const std::shared_future<const data::StockQuotes*>& quotes,
                             ExchangeCloses& sh, ExchangeCloses& sz) {
  // Listing the folder needs no stock file: it is done while the stock files
  // are still being read.
  LV_ASSIGN_OR_RETURN(const StockFiles files, groupStockFiles(root, sh, sz));
  readStockCloses(files, quotes.get(), sh, sz);
  return ok();
}

void calculateVolatilityStructure(const data::IndexFileInfo& idx, const ExchangePairs& sh, const ExchangePairs& sz,
                                  IndexSeries& s) {
  if (!s.read || indexExchange(idx.Code) == "bj") return;
  const ExchangePairs& exchange = indexExchange(idx.Code) == "sh" ? sh : sz;
  const std::vector<DayPair>& pairList = *exchange.pairs;
  const std::vector<PairMean>& means = exchange.means;
  std::size_t k = 1;
  for (const DayPair& pair : s.pairs) {
    while (s.closes[k].first != pair.d) ++k;
    const double prevClose = s.closes[k - 1].second, close = s.closes[k].second;
    const std::size_t at = std::lower_bound(pairList.begin(), pairList.end(), pair) - pairList.begin();
    const PairMean& m = means[at];
    if (m.count == 0) continue;
    VolatilityStructureRecord r;
    r.TradeDate = isoOfDay(pair.d);
    r.IndexCode = idx.Code;
    r.IndexName = idx.Name;
    r.IndexChange = prevClose > 0 ? (close - prevClose) / prevClose * 100 : 0;
    r.AvgChange = m.sum / static_cast<double>(m.count);
    r.Distortion = r.IndexChange - r.AvgChange;
    s.records.push_back(std::move(r));
    s.recordDays.push_back(pair.d);
  }
  progress(strprintf("[调试] %s波动结构性记录数量: %zu", idx.Name.c_str(), s.records.size()));
}

WideRows convertToWideFormat(const std::vector<IndexSeries>& series, int trendWindow) {
  std::set<Day> tableDaySet;
  for (const auto& s : series) tableDaySet.insert(s.recordDays.begin(), s.recordDays.end());
  WideRows wide{std::vector<Day>(tableDaySet.begin(), tableDaySet.end()),
                std::vector<WideRows::Columns>(series.size())};
  const std::vector<Day>& tableDays = wide.days;
  const std::size_t rows = tableDays.size();
  parallelFor(series.size(), [&](std::size_t i) {
    WideRows::Columns& c = wide.cols[i];
    c.change.assign(rows, 0.0);
    c.distortion.assign(rows, 0.0);
    c.trend.assign(rows, 0.0);
    const IndexSeries& s = series[i];
    if (s.records.empty()) return;
    std::vector<double> absDistortion(rows, 0.0);
    std::size_t m = 0;
    for (std::size_t k = 0; k < s.records.size(); ++k) {
      while (tableDays[m] != s.recordDays[k]) ++m;
      c.change[m] = s.records[k].IndexChange;
      c.distortion[m] = s.records[k].Distortion;
      absDistortion[m] = std::fabs(s.records[k].Distortion);
    }
    c.trend = distortionAbsTrend(absDistortion, trendWindow);
  });
  return wide;
}

Result<WrittenTable> writeWideVolatilityStructureCSV(const fs::path& outputDir, const WideRows& wide,
                                                     const std::vector<data::IndexFileInfo>& list) {
  WrittenTable table{outputDir / layout::kMarketIndexDistortion.fileName(), {}};
  CsvRecord header = layout::headerOf(layout::kMarketIndexDistortion);
  for (const auto& idx : list) {
    header.push_back(layout::indexChangeColumn(idx.Code));
    header.push_back(layout::distortionColumn(idx.Code));
    header.push_back(layout::distortionAbsTrendColumn(idx.Code));
  }
  appendCsvRecord(table.csv, header);
  // Seventy-odd numbers a row: the rows are printed in blocks on all
  // workers and joined in order.
  constexpr std::size_t kRowsPerBlock = 64;
  const std::size_t rows = wide.days.size();
  std::vector<std::string> blocks((rows + kRowsPerBlock - 1) / kRowsPerBlock);
  parallelFor(blocks.size(), [&](std::size_t b) {
    CsvRecord rec;
    for (std::size_t m = b * kRowsPerBlock; m < std::min(rows, (b + 1) * kRowsPerBlock); ++m) {
      rec.clear();
      rec.push_back(isoOfDay(wide.days[m]));
      for (const auto& c : wide.cols) {
        rec.push_back(formatFixed(c.change[m], 4));
        rec.push_back(formatFixed(c.distortion[m], 4));
        rec.push_back(formatFixed(c.trend[m], 4));
      }
      appendCsvRecord(blocks[b], rec);
    }
  });
  for (const auto& block : blocks) table.csv += block;

  (void)makeDirs(outputDir);  // a failure shows in the write below
  if (auto st = obf::WriteCSVOutput(table.path, table.csv); !st)
    return std::unexpected(wrap("写入波动结构性数据失败", st.error()));
  progress(strprintf("[调试] 波动结构性因子生成完成: %s, 宽表记录数: %zu", table.path.string().c_str(), rows));
  return table;
}

}  // namespace

}  // namespace lv::factor
