#include "mkmarket/market.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/catalog/catalog.h"
#include "app/engine/list_files.h"
#include "app/importer/day_format.h"
#include "app/importer/quote_file.h"
#include "core/data/list_format.h"
#include "core/data/quote_format.h"
#include "core/data/quote_layout.h"
#include "common/file.h"
#include "common/log.h"
#include "common/number.h"
#include "common/parallel.h"
#include "common/strings.h"
#include "common/text.h"
#include "core/layout/served_layout.h"
#include "mkmarket/rng.h"

namespace mkmarket {

namespace {

using lv::importer::DayRecord;

constexpr std::int64_t kMaxVolume = 2'000'000'000;  // volume is a signed 32-bit field
constexpr std::int64_t kMaxTicks = 2'000'000'000;
constexpr double kTradingDaysPerYear = 244.0;

std::int32_t ymdNumber(const lv::Date& d) { return d.year * 10000 + d.month * 100 + d.day; }

bool isWeekend(const lv::Date& d) {
  int w = lv::weekday(d);
  return w == 0 || w == 6;
}

// ---------------------------------------------------------------- calendar

// A festival that falls on a weekend is made up on the following Monday.
void dayOff(std::set<std::int64_t>& off, lv::Date d) {
  while (isWeekend(d)) d = lv::addDays(d, 1);
  off.insert(lv::daysFromCivil(d));
}

void daysOff(std::set<std::int64_t>& off, lv::Date from, int n) {
  for (int i = 0; i < n; ++i) off.insert(lv::daysFromCivil(lv::addDays(from, i)));
}

std::set<std::int64_t> holidaysOf(std::uint64_t seed, int year) {
  Rng r(deriveSeed(seed, "holidays:" + std::to_string(year)));
  std::set<std::int64_t> off;
  dayOff(off, {year, 1, 1});
  // The lunar festivals move from year to year; a seeded offset stands in
  // for the lunar calendar.
  daysOff(off, lv::addDays({year, 1, 21}, static_cast<int>(r.below(25))), 7);  // spring festival week
  dayOff(off, {year, 4, 4 + static_cast<int>(r.below(2))});                     // Qingming
  daysOff(off, {year, 5, 1}, 5);                                                // labour day
  dayOff(off, lv::addDays({year, 5, 28}, static_cast<int>(r.below(26))));       // dragon boat
  dayOff(off, lv::addDays({year, 9, 8}, static_cast<int>(r.below(25))));        // mid-autumn
  daysOff(off, {year, 10, 1}, 7);                                               // national day
  return off;
}

// ---------------------------------------------------------------- market

struct Market {
  const Options* opt = nullptr;
  std::vector<lv::Date> dates;    // the shared trading calendar
  std::vector<std::int32_t> ymd;  // the same as YYYYMMDD numbers
  std::size_t indexStart = 0;     // first calendar day of the index window
  std::size_t start = 0;          // first calendar day of everything else
  std::vector<double> mret;       // market factor, log return of the day
  std::vector<double> activity;   // volatility and turnover regime, around 1
  fs::path vipdoc;
  fs::path hqdata;

  std::size_t days() const { return ymd.size(); }
  std::size_t windowDays() const { return ymd.size() - start; }
  std::size_t firstOnOrAfter(const lv::Date& d) const {
    return static_cast<std::size_t>(std::lower_bound(dates.begin(), dates.end(), d) - dates.begin());
  }
};

// Volatility clusters (a slow log-volatility process) and a rare sell-off
// day give the closes the fat tails and calm and busy stretches of a market.
void buildMarketFactor(Market& mk) {
  Rng r(deriveSeed(mk.opt->seed, "market"));
  mk.mret.resize(mk.days());
  mk.activity.resize(mk.days());
  double h = 0;
  for (std::size_t t = 0; t < mk.days(); ++t) {
    h = 0.97 * h + 0.085 * r.normal();
    double act = detExp(h);
    double ret = 0.0003 + 0.011 * act * r.normal();
    if (r.chance(0.004)) ret += r.normal(-0.035, 0.015);
    mk.mret[t] = ret;
    mk.activity[t] = act;
  }
}

// ---------------------------------------------------------------- bars

struct Limits {
  std::int64_t down = 1;
  std::int64_t up = kMaxTicks;
};

// The exchanges' rule: the previous close times (1 ± limit), rounded to the
// tick, half up.
Limits limitsOf(std::int64_t prev, int pct) {
  if (pct <= 0) return {};
  return {std::max<std::int64_t>(1, (prev * (100 - pct) + 50) / 100), (prev * (100 + pct) + 50) / 100};
}

struct Bar {
  std::int64_t open = 0, high = 0, low = 0, close = 0;
};

// lr: log return close to close; gap: log move at the open; range: typical
// excursion of high and low beyond open and close.
Bar makeBar(Rng& r, std::int64_t prev, double lr, double gap, double range, const Limits& lim) {
  auto px = [&](double x) { return std::clamp<std::int64_t>(std::llround(x), lim.down, lim.up); };
  double p = static_cast<double>(prev);
  Bar b;
  b.close = px(p * detExp(lr));
  b.open = px(p * detExp(gap));
  std::int64_t top = std::max(b.open, b.close);
  std::int64_t bottom = std::min(b.open, b.close);
  b.high = std::max(top, px(static_cast<double>(top) * detExp(std::fabs(r.normal()) * range)));
  b.low = std::min(bottom, px(static_cast<double>(bottom) * detExp(-std::fabs(r.normal()) * range)));
  return b;
}

// An average trade price inside the day's range, in ticks.
double tradePrice(Rng& r, const Bar& b) {
  return static_cast<double>(b.low) + static_cast<double>(b.high - b.low) * r.uniform(0.3, 0.7);
}

DayRecord record(std::int32_t ymd, const Bar& b, double amount, std::int64_t volume) {
  DayRecord d;
  d.date = ymd;
  d.open = static_cast<std::int32_t>(b.open);
  d.high = static_cast<std::int32_t>(b.high);
  d.low = static_cast<std::int32_t>(b.low);
  d.close = static_cast<std::int32_t>(b.close);
  d.amount = static_cast<float>(amount);
  d.volume = static_cast<std::int32_t>(std::clamp<std::int64_t>(volume, 0, kMaxVolume));
  return d;
}

// Shares traded at a turnover rate of the float, in whole lots of 100.
std::int64_t lotsVolume(double shares) {
  return std::clamp<std::int64_t>(std::llround(shares / 100.0) * 100, 100, kMaxVolume);
}

double logTicks(std::int64_t ticks, int scale) { return detLog(static_cast<double>(ticks) / scale); }

// ---------------------------------------------------------------- output

lv::Status writeInstrument(const Market& mk, std::string_view kind, const std::string& code, std::string_view name,
                           const std::vector<DayRecord>& recs) {
  std::string mkt = lv::toLower(lv::data::tdxCatMkt(kind, code));
  std::string bytes;
  bytes.reserve(recs.size() * lv::importer::kDayRecordSize);
  for (const auto& r : recs) lv::importer::appendDayRecord(bytes, r);
  // The folder is new (the program refuses a non-empty one), so there is no
  // old file to keep safe: one plain write per file, without the flush to
  // disk of an atomic replace, which would cost more than all the rest.
  LV_RETURN_IF_ERROR(lv::appendFile(mk.vipdoc / mkt / "lday" / (mkt + code + ".day"), bytes));
  if (!mk.opt->hqdata || recs.empty()) return lv::ok();

  // The rows the day-file import would append for these records.
  const int scale = lv::importer::dayPriceScale(kind);
  const int decimals = lv::importer::dayPriceDecimals(kind);
  auto price = [&](std::int32_t v) { return lv::formatFixed(static_cast<double>(v) / scale, decimals); };
  std::vector<lv::importer::TdxRow> rows;
  rows.reserve(recs.size());
  for (const auto& r : recs) {
    rows.push_back({lv::data::tdxFormatDate(std::to_string(r.date)), price(r.open), price(r.high), price(r.low),
                    price(r.close), std::to_string(r.volume), lv::formatFixed(static_cast<double>(r.amount), 2)});
  }
  // The market's own today, which may lie ahead of the machine's.
  const lv::FixedClock clock(lv::LocalTime{mk.opt->today, 16, 0, 0});
  auto n = lv::importer::tdxAppendRows(lv::data::tdxDailyPath(mk.hqdata, kind, code),
                                       lv::data::tdxTitleLine(code, name), lv::data::kDailyHeader,
                                       std::move(rows), false, clock);
  if (!n) return std::unexpected(n.error());
  return lv::ok();
}

// ---------------------------------------------------------------- indexes

lv::Status writeIndex(const Market& mk, const std::string& code, const std::string& name) {
  Rng r(deriveSeed(mk.opt->seed, "index:" + code));
  const bool composite = code == "999999";
  const double beta = composite ? 1.0 : r.uniform(0.75, 1.35);
  const double idio = composite ? 0.0015 : r.uniform(0.002, 0.006);
  const double level = composite ? 3000.0 : std::clamp(r.logNormal(detLog(3000.0), 0.7), 800.0, 15000.0);
  const double anchor = detLog(level);
  const double baseAmount = composite ? 3.5e11 : std::clamp(r.logNormal(detLog(6e10), 0.9), 3e9, 6e11);
  const double sharePrice = r.uniform(7.0, 35.0);  // average price of a member share, for the volume

  double lp = anchor + r.normal(0.0, 0.2);
  std::int64_t prev = std::llround(detExp(lp) * 100);
  std::vector<DayRecord> recs;
  recs.reserve(mk.days() - mk.indexStart);
  for (std::size_t t = mk.indexStart; t < mk.days(); ++t) {
    const double act = mk.activity[t];
    double lr = beta * mk.mret[t] + idio * act * r.normal() - 0.002 * (lp - anchor);
    double gap = 0.25 * lr + 0.002 * r.normal();
    Bar b = makeBar(r, prev, lr, gap, 0.004 * act, Limits{});
    // Turnover grew with the market: older years trade less.
    double yearsBack = static_cast<double>(mk.days() - 1 - t) / kTradingDaysPerYear;
    double amount = baseAmount * detExp(-0.07 * yearsBack) * act * r.logNormal(0.0, 0.2) * (1.0 + 6.0 * std::fabs(lr));
    std::int64_t lots = std::clamp<std::int64_t>(std::llround(amount / sharePrice / 100.0), 1, kMaxVolume);
    recs.push_back(record(mk.ymd[t], b, amount, lots));
    prev = b.close;
    lp = logTicks(prev, 100);
  }
  return writeInstrument(mk, "index", code, name, recs);
}

// ---------------------------------------------------------------- stocks

struct Board {
  int lo, hi;          // code range
  int moreLo, moreHi;  // codes the board has yet to give out (see stockCodes)
  int limitPct;        // daily price limit
  double share;        // part of the listed stocks
  double capScale;
  double volScale;
  double turnScale;
  lv::Date opened;
};

// Shanghai main board, STAR market, Shenzhen main board, ChiNext, Beijing.
const Board kBoards[] = {
    {600000, 605999, 606000, 609999, 10, 0.32, 1.6, 1.0, 1.0, {1990, 12, 19}},
    {688000, 688999, 689000, 689999, 20, 0.11, 0.6, 1.3, 1.6, {2019, 7, 22}},
    {1, 3999, 4000, 9999, 10, 0.29, 1.0, 1.0, 1.0, {1991, 4, 3}},
    {300000, 302999, 303000, 309999, 20, 0.24, 0.5, 1.25, 1.6, {2009, 10, 30}},
    {920000, 920999, 921000, 921999, 30, 0.04, 0.25, 1.5, 1.3, {2021, 11, 15}},
};

struct StockPlan {
  std::string code;
  std::string name;
  int board = 0;
  int sector = 0;
  double floatCap = 0;  // 1e8 shares, as written in the stock list
  double totalCap = 0;
  std::string listDate;  // YYYYMMDD
  std::size_t firstDay = 0;
  bool newListing = false;
};

// Moves what does not fit into a board's range to the open boards with room,
// in board order; what fits nowhere stays where it was.
void spreadExcess(std::vector<int>& counts, const std::vector<int>& room, lv::Date lately) {
  for (std::size_t k = 0; k < counts.size(); ++k) {
    for (std::size_t j = 0; j < counts.size(); ++j) {
      int excess = counts[k] - room[k];
      if (excess <= 0) break;
      if (j == k || kBoards[j].opened > lately) continue;
      int moved = std::clamp(excess, 0, std::max(room[j] - counts[j], 0));
      counts[k] -= moved;
      counts[j] += moved;
    }
  }
}

}  // namespace

lv::Result<std::vector<std::string>> stockCodes(const Options& opt, std::vector<int>& boardOf) {
  Rng r(deriveSeed(opt.seed, "codes"));
  const int n = opt.stocks;
  std::vector<int> counts, room, moreRoom;
  int given = 0;
  // A board that opened only lately (for an early --today) lists nothing yet.
  const lv::Date lately = lv::addDays(opt.today, -30);
  for (const auto& b : kBoards) {
    counts.push_back(b.opened <= lately ? static_cast<int>(n * b.share) : 0);
    room.push_back(b.hi - b.lo + 1);
    moreRoom.push_back(b.moreHi - b.moreLo + 1);
    given += counts.back();
  }
  counts[0] += n - given;
  spreadExcess(counts, room, lately);
  std::vector<int> more(counts.size());
  for (std::size_t k = 0; k < counts.size(); ++k) {
    more[k] = std::max(counts[k] - room[k], 0);
    counts[k] -= more[k];
  }
  spreadExcess(more, moreRoom, lately);
  for (std::size_t k = 0; k < counts.size(); ++k) {
    if (more[k] > moreRoom[k])
      return lv::fail(lv::strprintf("%d stocks do not fit the code ranges of the boards open on %s", n,
                                    lv::formatIso(opt.today).c_str()));
  }
  std::vector<std::pair<std::string, int>> codes;
  auto draw = [&](int count, int lo, int hi, int board) {
    std::unordered_set<int> taken;
    while (static_cast<int>(taken.size()) < count) {
      taken.insert(lo + static_cast<int>(r.below(static_cast<std::uint64_t>(hi - lo + 1))));
    }
    std::vector<int> sorted(taken.begin(), taken.end());
    std::sort(sorted.begin(), sorted.end());
    for (int c : sorted) codes.emplace_back(lv::strprintf("%06d", c), board);
  };
  for (std::size_t k = 0; k < counts.size(); ++k) {
    const Board& b = kBoards[k];
    draw(counts[k], b.lo, b.hi, static_cast<int>(k));
    draw(more[k], b.moreLo, b.moreHi, static_cast<int>(k));
  }
  std::sort(codes.begin(), codes.end());
  std::vector<std::string> out;
  boardOf.clear();
  for (auto& [code, board] : codes) {
    out.push_back(code);
    boardOf.push_back(board);
  }
  return out;
}

namespace {

std::vector<std::string> stockNames(const Options& opt, std::size_t n) {
  static const char* const kHead[] = {"华", "国", "中", "金", "东", "海", "天", "新", "联", "信", "安", "恒", "泰",
                                      "宏", "瑞", "达", "光", "明", "通", "力", "科", "创", "盛", "鑫", "德", "康",
                                      "正", "隆", "兴", "远", "航", "宇", "汇", "嘉", "永", "长", "融", "凯", "亿",
                                      "万", "博", "昌", "佳", "富", "利", "美", "丰", "源", "晶", "润"};
  static const char* const kTail[] = {"科技", "股份", "电子", "医药", "能源", "材料", "智能", "控股", "实业", "精密",
                                      "传媒", "环境", "生物", "电气", "机械", "化工", "食品", "药业", "装备", "信息",
                                      "网络", "软件", "物流", "建设", "环保", "汽车", "新材", "光电", "微电", "动力",
                                      "重工", "纺织", "农业", "矿业", "电力", "置业", "文化", "健康", "通信", "集团"};
  constexpr std::uint64_t kHeads = std::size(kHead);
  constexpr std::uint64_t kTails = std::size(kTail);
  Rng r(deriveSeed(opt.seed, "names"));
  std::unordered_set<std::string> used;
  std::vector<std::string> out;
  out.reserve(n);
  while (out.size() < n) {
    std::uint64_t a = r.below(kHeads), b = r.below(kHeads - 1);
    if (b >= a) ++b;
    std::string name = std::string(kHead[a]) + kHead[b] + kTail[r.below(kTails)];
    if (used.insert(name).second) out.push_back(std::move(name));
  }
  return out;
}

// How many stocks each research industry gets: one at least (when there are
// enough stocks), the rest by a seeded weight. A few industries are kept
// small on purpose, so that some fall under a pool's minimum size.
std::vector<int> sectorOfStocks(const Options& opt, std::size_t sectors, std::size_t n) {
  Rng r(deriveSeed(opt.seed, "sectors"));
  std::vector<double> w(sectors);
  for (auto& x : w) x = r.logNormal(0.0, 0.45);
  std::vector<std::size_t> order(sectors);
  for (std::size_t k = 0; k < sectors; ++k) order[k] = k;
  r.shuffle(order);
  for (std::size_t k = 0; k < std::min<std::size_t>(16, sectors); ++k) w[order[k]] *= 0.12;

  std::vector<int> ids;
  ids.reserve(n);
  if (n >= sectors) {
    for (std::size_t k = 0; k < sectors; ++k) ids.push_back(static_cast<int>(k));
  }
  const std::size_t rest = n - ids.size();
  double total = 0;
  for (double x : w) total += x;
  // Largest remainders, ties to the lower index, so the counts add up exactly.
  std::vector<std::size_t> count(sectors);
  std::vector<std::pair<double, std::size_t>> frac;
  std::size_t given = 0;
  for (std::size_t k = 0; k < sectors; ++k) {
    double q = static_cast<double>(rest) * w[k] / total;
    count[k] = static_cast<std::size_t>(q);
    given += count[k];
    frac.emplace_back(-(q - static_cast<double>(count[k])), k);
  }
  std::sort(frac.begin(), frac.end());
  for (std::size_t i = 0; given < rest; ++i, ++given) ++count[frac[i % sectors].second];
  for (std::size_t k = 0; k < sectors; ++k) ids.insert(ids.end(), count[k], static_cast<int>(k));
  r.shuffle(ids);
  return ids;
}

lv::Date randomDate(Rng& r, lv::Date from, lv::Date to) {
  std::int64_t a = lv::daysFromCivil(from), b = lv::daysFromCivil(to);
  if (b <= a) return from;
  return lv::civilFromDays(a + static_cast<std::int64_t>(r.below(static_cast<std::uint64_t>(b - a + 1))));
}

lv::Result<std::vector<StockPlan>> stockPlans(const Market& mk, const lv::catalog::CodeTextList& sectors) {
  const Options& opt = *mk.opt;
  std::vector<int> boardOf;
  LV_ASSIGN_OR_RETURN(std::vector<std::string> codes, stockCodes(opt, boardOf));
  std::vector<std::string> names = stockNames(opt, codes.size());
  std::vector<int> sectorIds = sectorOfStocks(opt, sectors.size(), codes.size());
  const lv::Date windowFirst = mk.dates[mk.start];

  std::vector<StockPlan> out(codes.size());
  for (std::size_t i = 0; i < codes.size(); ++i) {
    StockPlan& s = out[i];
    Rng r(deriveSeed(opt.seed, "stock:" + codes[i]));
    const Board& b = kBoards[boardOf[i]];
    s.code = codes[i];
    s.name = names[i];
    s.board = boardOf[i];
    s.sector = sectorIds[i];
    s.floatCap = lv::roundTo(std::clamp(r.logNormal(detLog(4.5 * b.capScale), 1.0), 0.25, 2500.0), 2);
    s.totalCap = lv::roundTo(s.floatCap * (1.0 + std::max(0.0, r.normal(0.15, 0.35))), 2);
    // About one stock in seven lists inside the window (every one of a board
    // that opened inside it); its history starts on its listing day.
    bool inside = r.chance(0.15) || b.opened >= windowFirst;
    // At least a week of history, and never before the board opened.
    const std::size_t earliest = std::max(mk.start + 1, mk.firstOnOrAfter(b.opened));
    if (inside && earliest + 6 <= mk.days()) {
      s.newListing = true;
      s.firstDay = earliest + static_cast<std::size_t>(r.below(mk.days() - 5 - earliest));
      s.listDate = std::to_string(mk.ymd[s.firstDay]);
    } else {
      s.firstDay = mk.start;
      s.listDate = lv::formatCompact(randomDate(r, b.opened, lv::addDays(windowFirst, -1)));
    }
  }
  return out;
}

struct StockPath {
  std::vector<DayRecord> recs;
  std::vector<std::uint32_t> day;  // calendar day of each record
};

StockPath stockPath(const Market& mk, const StockPlan& s, const std::vector<double>& sectorFactor) {
  Rng r(deriveSeed(mk.opt->seed, "path:" + s.code));
  const Board& b = kBoards[s.board];
  const double beta = std::clamp(r.normal(1.0, 0.25), 0.3, 1.8);
  const double load = std::clamp(r.normal(1.0, 0.3), 0.2, 2.0);
  const double idio = std::clamp(r.logNormal(detLog(0.015), 0.35), 0.007, 0.05) * b.volScale;
  const double anchor = detLog(std::clamp(r.logNormal(detLog(12.0), 0.75), 2.5, 400.0));
  const double baseTurn = std::clamp(r.logNormal(detLog(0.012), 0.6), 0.001, 0.15) * b.turnScale;
  const double floatShares = s.floatCap * 1e8;

  double lp = s.newListing ? anchor + r.normal(0.0, 0.3) : anchor + r.normal(0.0, 0.25);
  std::int64_t prev = std::llround(detExp(lp) * 100);
  StockPath out;
  out.recs.reserve(mk.days() - s.firstDay);
  out.day.reserve(mk.days() - s.firstDay);
  int suspended = 0;
  for (std::size_t t = s.firstDay; t < mk.days(); ++t) {
    const bool first = t == s.firstDay;
    // About 1 % of the days are suspended: short breaks, now and then a long one.
    if (suspended > 0) {
      --suspended;
      continue;
    }
    if (!first && r.chance(0.0024)) {
      suspended = r.chance(0.05) ? 9 + static_cast<int>(r.below(40)) : static_cast<int>(r.below(5));
      continue;
    }
    const double act = mk.activity[t];
    Limits lim = limitsOf(prev, b.limitPct);
    double lr = beta * mk.mret[t] + load * sectorFactor[t - mk.start] + idio * act * r.normal() - 0.004 * (lp - anchor);
    double gap = 0.3 * lr + 0.25 * idio * r.normal();
    double turnover = baseTurn * std::sqrt(act) * r.logNormal(0.0, 0.4) * (1.0 + 10.0 * std::fabs(lr));
    if (first && s.newListing) {
      // The listing day has no limit: new issues open well above their price.
      double pop = b.limitPct > 10 ? r.uniform(0.0, 1.5) : r.uniform(0.1, 0.44);
      lr = detLog(1.0 + pop);
      gap = detLog(1.0 + pop * r.uniform(0.3, 1.0));
      turnover = r.uniform(0.3, 0.8);
      lim = Limits{};
    }
    Bar bar = makeBar(r, prev, lr, gap, 0.45 * idio * act, lim);
    if (bar.close == lim.up) turnover *= bar.low == bar.high ? 0.1 : 0.5;  // sealed limit-up boards trade little
    turnover = std::min(turnover, 0.6);
    std::int64_t volume = lotsVolume(floatShares * turnover);
    double amount = static_cast<double>(volume) * tradePrice(r, bar) / 100.0;
    out.recs.push_back(record(mk.ymd[t], bar, amount, volume));
    out.day.push_back(static_cast<std::uint32_t>(t));
    prev = bar.close;
    lp = logTicks(prev, 100);
  }
  return out;
}

// ---------------------------------------------------------------- sectors

std::vector<double> factorSeries(const Market& mk, Rng& r, double vol, double drift) {
  std::vector<double> f(mk.windowDays());
  for (std::size_t i = 0; i < f.size(); ++i) f[i] = drift + vol * mk.activity[mk.start + i] * r.normal();
  return f;
}

// A research-industry index follows its members: each day moves by the
// float-weighted mean move of the members that traded, and its amount is
// theirs. On days no member trades (or when the industry has none) it
// follows the market and its own factor.
lv::Status writeSector(const Market& mk, const std::string& code, const std::string& name,
                       const std::vector<StockPlan>& plans, const std::vector<std::size_t>& members) {
  Rng r(deriveSeed(mk.opt->seed, "sector:" + code));
  const double vol = r.uniform(0.005, 0.011);
  const double drift = r.normal(0.0, 0.0002);
  const double beta = r.uniform(0.8, 1.2);
  const double baseAmount = r.logNormal(detLog(1.5e10), 0.8);
  const double sharePrice = r.uniform(6.0, 30.0);
  std::vector<double> factor = factorSeries(mk, r, vol, drift);

  std::vector<StockPath> paths;
  paths.reserve(members.size());
  for (std::size_t m : members) {
    paths.push_back(stockPath(mk, plans[m], factor));
    LV_RETURN_IF_ERROR(writeInstrument(mk, "stock", plans[m].code, plans[m].name, paths.back().recs));
  }

  std::vector<std::size_t> cursor(paths.size(), 0);
  std::int64_t prev = std::llround(r.logNormal(detLog(2000.0), 0.5) * 100);
  std::vector<DayRecord> recs;
  recs.reserve(mk.windowDays());
  for (std::size_t t = mk.start; t < mk.days(); ++t) {
    double w = 0, rc = 0, ro = 0, rh = 0, rl = 0, amount = 0;
    std::int64_t volume = 0;
    bool traded = false;
    for (std::size_t m = 0; m < paths.size(); ++m) {
      const StockPath& p = paths[m];
      std::size_t& c = cursor[m];
      if (c >= p.day.size() || p.day[c] != t) continue;
      const DayRecord& d = p.recs[c];
      traded = true;
      amount += d.amount;
      volume += d.volume;
      if (c > 0) {
        const double pc = p.recs[c - 1].close;
        const double wt = plans[members[m]].floatCap * pc;
        w += wt;
        rc += wt * (d.close / pc - 1.0);
        ro += wt * (d.open / pc - 1.0);
        rh += wt * (d.high / pc - 1.0);
        rl += wt * (d.low / pc - 1.0);
      }
      ++c;
    }
    // The draws below are made every day, so the synthetic days do not
    // depend on which days the members traded.
    const double act = mk.activity[t];
    const double lr = beta * mk.mret[t] + factor[t - mk.start] + 0.002 * act * r.normal();
    const double gap = 0.25 * lr + 0.002 * r.normal();
    Bar b = makeBar(r, prev, lr, gap, 0.006 * act, Limits{});
    const double noise = r.logNormal(0.0, 0.25);
    if (w > 0) {
      const double p = static_cast<double>(prev);
      auto tick = [](double x) { return std::clamp<std::int64_t>(std::llround(x), 1, kMaxTicks); };
      b.close = tick(p * (1.0 + rc / w));
      b.open = tick(p * (1.0 + ro / w));
      b.high = std::max({tick(p * (1.0 + rh / w)), b.open, b.close});
      b.low = std::min({tick(p * (1.0 + rl / w)), b.open, b.close});
    }
    if (!traded) {
      amount = baseAmount * act * noise * (1.0 + 6.0 * std::fabs(lr));
      volume = std::llround(amount / sharePrice);
    }
    recs.push_back(record(mk.ymd[t], b, amount, std::max<std::int64_t>(1, volume / 100)));
    prev = b.close;
  }
  return writeInstrument(mk, "sector", code, name, recs);
}

// ---------------------------------------------------------------- ETFs

struct EtfPlan {
  std::string code;
  std::string name;
  const std::vector<double>* theme = nullptr;
  bool zeroCloses = false;
};

lv::Status writeEtf(const Market& mk, const EtfPlan& e) {
  Rng r(deriveSeed(mk.opt->seed, "etf:" + e.code));
  const double beta = r.uniform(0.7, 1.2);
  const double load = r.uniform(0.85, 1.1);
  const double idio = r.uniform(0.001, 0.003);
  const double anchor = detLog(std::clamp(r.logNormal(detLog(1.1), 0.5), 0.35, 6.0));
  // Spread wide enough that some ETFs trade under the list's 50-million floor.
  const double baseAmount = std::clamp(r.logNormal(detLog(2.5e8), 1.3), 3e6, 8e9);
  const std::size_t window = mk.windowDays();
  std::size_t firstDay = mk.start;
  double lp = anchor + r.normal(0.0, 0.2);
  if (r.chance(0.1) && window >= 8) {
    // A new fund lists at 1 yuan.
    firstDay = mk.start + 1 + static_cast<std::size_t>(r.below(window - 6));
    lp = 0.0;
  }
  std::int64_t prev = std::llround(detExp(lp) * 1000);
  std::vector<DayRecord> recs;
  recs.reserve(mk.days() - firstDay);
  for (std::size_t t = firstDay; t < mk.days(); ++t) {
    const double act = mk.activity[t];
    double lr = beta * mk.mret[t] + load * (*e.theme)[t - mk.start] + idio * act * r.normal() - 0.003 * (lp - anchor);
    double gap = 0.3 * lr + 0.001 * r.normal();
    Bar b = makeBar(r, prev, lr, gap, 0.004 * act, limitsOf(prev, 10));
    double amount = baseAmount * std::sqrt(act) * r.logNormal(0.0, 0.5) * (1.0 + 8.0 * std::fabs(lr));
    double price = tradePrice(r, b);
    // A few funds have days on which the terminal reports no price at all.
    if (e.zeroCloses && t > firstDay && r.chance(0.03)) {
      recs.push_back(record(mk.ymd[t], Bar{}, 0.0, 0));
      continue;
    }
    std::int64_t volume = lotsVolume(amount / (price / 1000.0));
    recs.push_back(record(mk.ymd[t], b, static_cast<double>(volume) * price / 1000.0, volume));
    prev = b.close;
    lp = logTicks(prev, 1000);
  }
  return writeInstrument(mk, "etf", e.code, e.name, recs);
}

// ---------------------------------------------------------------- stock list

std::string stockListText(const std::vector<StockPlan>& plans, const lv::catalog::CodeTextList& sectors) {
  std::string out = std::string(lv::data::kStockListHeader) + "\n";
  for (const auto& s : plans) {
    out += s.code + "," + s.name + "," + sectors[s.sector].second + "," + lv::formatFixed(s.floatCap, 2) + "," +
           lv::formatFixed(s.totalCap, 2) + "," + s.listDate + "\n";
  }
  return out;
}

}  // namespace

std::vector<lv::Date> tradingCalendar(std::uint64_t seed, lv::Date first, lv::Date last) {
  std::vector<lv::Date> out;
  std::set<std::int64_t> off;
  for (int y = first.year; y <= last.year; ++y) off.merge(holidaysOf(seed, y));
  const std::int64_t end = lv::daysFromCivil(last);
  for (std::int64_t d = lv::daysFromCivil(first); d <= end; ++d) {
    lv::Date date = lv::civilFromDays(d);
    if (isWeekend(date)) continue;
    if (d != end && off.contains(d)) continue;
    out.push_back(date);
  }
  return out;
}

lv::Status writeMarket(const Options& opt) {
  if (opt.stocks < 0 || opt.stocks > kMaxStocks) return lv::fail(lv::strprintf("--stocks must be 0 to %d", kMaxStocks));
  if (opt.years < 1 || opt.years > kMaxYears) return lv::fail(lv::strprintf("--years must be 1 to %d", kMaxYears));
  const int indexYears = opt.indexYears > 0 ? opt.indexYears : opt.years;
  if (indexYears > kMaxYears) return lv::fail(lv::strprintf("--index-years must be 1 to %d", kMaxYears));

  Market mk;
  mk.opt = &opt;
  mk.vipdoc = opt.out / "vipdoc";
  mk.hqdata = lv::layout::quoteRootOf(opt.out);
  const lv::Date first = lv::addDays(lv::addYears(opt.today, -opt.years), 1);
  const lv::Date indexFirst = lv::addDays(lv::addYears(opt.today, -indexYears), 1);
  mk.dates = tradingCalendar(opt.seed, std::min(first, indexFirst), opt.today);
  for (const auto& d : mk.dates) mk.ymd.push_back(ymdNumber(d));
  mk.start = mk.firstOnOrAfter(first);
  mk.indexStart = mk.firstOnOrAfter(indexFirst);
  if (mk.start >= mk.days() || mk.indexStart >= mk.days()) return lv::fail("no trading day in the window");
  buildMarketFactor(mk);
  lv::progress(lv::strprintf("mkmarket: %zu trading days %d to %d (indexes from %d)", mk.windowDays(),
                             mk.ymd[mk.start], mk.ymd.back(), mk.ymd[mk.indexStart]));

  for (const char* m : {"sh", "sz", "bj"}) LV_RETURN_IF_ERROR(lv::makeDirs(mk.vipdoc / m / "lday"));

  const auto& sectors = lv::catalog::builtinSectorNames();
  LV_ASSIGN_OR_RETURN(std::vector<StockPlan> plans, stockPlans(mk, sectors));
  std::string listText = stockListText(plans, sectors);
  auto gbk = lv::utf8ToGbk(listText);
  if (!gbk) return std::unexpected(lv::wrap("stock list", gbk.error()));
  LV_RETURN_IF_ERROR(lv::writeFileAtomic(opt.out / "stocklist.csv", *gbk));
  if (opt.hqdata) {
    const fs::path stockList = lv::data::stockListPath(mk.hqdata);
    LV_RETURN_IF_ERROR(lv::makeDirs(stockList.parent_path()));
    LV_RETURN_IF_ERROR(lv::writeFileAtomic(stockList, *gbk));
  }

  std::vector<std::vector<std::size_t>> members(sectors.size());
  for (std::size_t i = 0; i < plans.size(); ++i) members[static_cast<std::size_t>(plans[i].sector)].push_back(i);

  // One theme factor per ETF industry: funds of one industry move together.
  std::map<std::string, std::vector<double>> themes;
  for (const auto& [code, industry] : lv::catalog::builtinEtfIndustries()) {
    if (themes.contains(industry)) continue;
    Rng r(deriveSeed(opt.seed, "theme:" + industry));
    double vol = r.uniform(0.006, 0.013);
    themes[industry] = factorSeries(mk, r, vol, r.normal(0.0, 0.0002));
  }
  std::vector<EtfPlan> etfs;
  for (const auto& code : lv::catalog::builtinEtfCodes()) {
    etfs.push_back({code, std::string(lv::catalog::builtinEtfName(code)),
                    &themes[std::string(lv::catalog::builtinEtfIndustry(code))], false});
  }
  {
    Rng r(deriveSeed(opt.seed, "zero-close"));
    for (int k = 0; k < 3 && !etfs.empty(); ++k) etfs[r.below(etfs.size())].zeroCloses = true;
  }

  // The big industries go first so that no worker is left with one at the end.
  struct Task {
    char kind;
    std::size_t index;
  };
  std::vector<Task> tasks;
  std::vector<std::size_t> bySize(sectors.size());
  for (std::size_t k = 0; k < bySize.size(); ++k) bySize[k] = k;
  std::stable_sort(bySize.begin(), bySize.end(),
                   [&](std::size_t a, std::size_t b) { return members[a].size() > members[b].size(); });
  for (std::size_t k : bySize) tasks.push_back({'s', k});
  for (std::size_t k = 0; k < etfs.size(); ++k) tasks.push_back({'e', k});
  const auto& indexes = lv::catalog::builtinIndexNames();
  for (std::size_t k = 0; k < indexes.size(); ++k) tasks.push_back({'i', k});

  std::vector<lv::Status> results(tasks.size());
  lv::parallelFor(tasks.size(), [&](std::size_t i) {
    const Task& task = tasks[i];
    try {
      switch (task.kind) {
        case 's':
          results[i] = writeSector(mk, sectors[task.index].first, sectors[task.index].second, plans,
                                   members[task.index]);
          break;
        case 'e':
          results[i] = writeEtf(mk, etfs[task.index]);
          break;
        default:
          results[i] = writeIndex(mk, indexes[task.index].first, indexes[task.index].second);
          break;
      }
    } catch (const std::exception& e) {
      results[i] = lv::fail(e.what());
    }
  });
  for (const auto& s : results) LV_RETURN_IF_ERROR(s);
  lv::progress(lv::strprintf("mkmarket: %zu indexes, %zu sectors, %zu ETFs, %zu stocks in %s", indexes.size(),
                             sectors.size(), etfs.size(), plans.size(), mk.vipdoc.string().c_str()));

  if (opt.hqdata) {
    LV_RETURN_IF_ERROR(lv::engine::ensureHQDataDirs(mk.hqdata));
    LV_RETURN_IF_ERROR(lv::engine::ensureListFiles(mk.hqdata));
    lv::progress("mkmarket: quote files and list files in " + mk.hqdata.string());
  }
  return lv::ok();
}

}  // namespace mkmarket
