// market_rotation_rhythm.csv: each trading day's five strongest sectors, how
// often each has been among the five strongest over the last 10 and 20 such
// days, its peaks of those counts and its mean change on those days.
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/csv.h"
#include "common/file.h"
#include "common/log.h"
#include "common/number.h"
#include "common/strings.h"
#include "core/dataobfuscator/rfx1.h"
#include "core/factor/market_factor.h"
#include "core/factor/market_internal.h"

namespace lv::factor {

namespace mi = market_internal;

namespace {

constexpr int kDataYears = mi::kFixedLookBackYears;
constexpr std::size_t kTop = 5;
constexpr std::size_t kSpan10 = 10;
constexpr std::size_t kSpan20 = 20;
constexpr std::size_t kSpan5 = 5;

struct SectorChange {
  int Id = 0;  // the sector's name, as an index into the name table
  double Change = 0;
};

struct DailyTop5 {
  std::string Date;
  std::vector<SectorChange> Top5;  // largest change first

  const SectorChange* find(int id) const {
    for (const auto& s : Top5)
      if (s.Id == id) return &s;
    return nullptr;
  }
};

Status writeRotationRhythmCSV(const std::filesystem::path& path, const std::vector<RotationRhythmRecord>& records,
                              std::string& csv) {
  csv.clear();
  appendCsvRecord(csv, layout::headerOf(layout::kMarketRotationRhythm));
  for (const auto& r : records)
    appendCsvRecord(csv, {r.TradeDate, r.SectorName, std::to_string(r.A10), std::to_string(r.A20),
                          std::to_string(r.MaxA10), std::to_string(r.MaxA20), formatFixed(r.B10, 2),
                          formatFixed(r.B5, 2)});
  return obf::WriteCSVOutput(path, csv);
}

// The sectors that take part: those read with a bar on or after the data
// start, in list order. An unreadable sector is told and passed over.
Result<std::vector<mi::SectorSeries>> rotationSectors(const mi::MarketBars& bars, const std::string& dataStart) {
  const auto& list = bars.sectorList();
  if (list.empty()) return fail("板块清单为空，请检查行情数据目录下的sector/sectorlist.csv文件");
  for (std::size_t i = 0; i < list.size(); ++i)
    if (!bars.sectorRead(i))
      progress(strprintf("[调试] 读取板块 %s(%s) 失败: %s", list[i].Name.c_str(), list[i].Code.c_str(),
                         bars.sectorRead(i).error().message.c_str()));
  std::vector<mi::SectorSeries> sectors = bars.sectorsFrom(dataStart);
  progress(strprintf("[调试] 板块清单数量: %zu, 有效板块数量: %zu", list.size(), sectors.size()));
  if (sectors.empty()) return fail("没有有效的板块数据");
  return sectors;
}

// The trading days in file order, each with its position. A date is taken
// once: a repeated one would count one day twice.
struct TradingDays {
  std::vector<std::string> dates;
  std::unordered_map<std::string, std::size_t> position;

  void add(const std::string& d) {
    if (position.emplace(d, dates.size()).second) dates.push_back(d);
  }
};

// The Shanghai composite's dates from the data start on, or, when it gives
// none, the first sector's.
TradingDays rotationCalendar(mi::MarketBars& bars, const std::vector<mi::SectorSeries>& sectors,
                             const std::string& dataStart) {
  TradingDays calendar;
  const auto& shBars = bars.index(mi::kShCode, mi::kShName);
  if (shBars)
    for (const auto& b : *shBars)
      if (b.Date >= dataStart) calendar.add(b.Date);
  if (calendar.dates.empty()) {
    std::string why = shBars ? strprintf("%s 之后无数据", dataStart.c_str()) : shBars.error().message;
    progressWarning(strprintf("上证综指不可用（%s），交易日基准回退到第一个板块日期集", why.c_str()));
    for (const auto& b : sectors.front().Data) calendar.add(b.Date);
  }
  progress(strprintf("[调试] 交易日数量: %zu", calendar.dates.size()));
  return calendar;
}

// Each calendar day's sector changes, in sector-list order. Sectors are
// counted by name; ids keep the counting loops off strings.
struct DayChanges {
  std::vector<std::string> names;                // by id
  std::vector<std::vector<SectorChange>> byDay;  // by calendar position
};
DayChanges changesByDay(const TradingDays& calendar, const std::vector<mi::SectorSeries>& sectors) {
  DayChanges out{{}, std::vector<std::vector<SectorChange>>(calendar.dates.size())};
  std::unordered_map<std::string, int> idOf;
  for (const auto& s : sectors) {
    auto [it, added] = idOf.emplace(s.Name, static_cast<int>(out.names.size()));
    if (added) out.names.push_back(s.Name);
    for (const auto& b : s.Data) {
      auto p = calendar.position.find(b.Date);
      if (p != calendar.position.end()) out.byDay[p->second].push_back({it->second, b.ChangePct});
    }
  }
  return out;
}

// The valid days, in calendar order: those with at least five sectors, each
// with its five strongest.
std::vector<DailyTop5> validDays(const TradingDays& calendar, std::vector<std::vector<SectorChange>> byDay) {
  std::vector<DailyTop5> days;
  for (std::size_t t = 0; t < calendar.dates.size(); ++t) {
    auto& changes = byDay[t];
    if (changes.size() < kTop) continue;
    std::stable_sort(changes.begin(), changes.end(),
                     [](const SectorChange& a, const SectorChange& b) { return a.Change > b.Change; });
    changes.resize(kTop);
    days.push_back({calendar.dates[t], std::move(changes)});
  }
  progress(strprintf("[调试] 有效交易日数量: %zu", days.size()));
  return days;
}

// One sector on one valid day from the 20th on.
struct DailySectorStats {
  std::size_t Day;  // its position among the valid days
  int Id;
  int A10 = 0, A20 = 0;
  double B10 = 0, B5 = 0;
};
// The statistics in day order, and each sector's peaks of its counts over all
// of them.
struct SectorStatistics {
  std::vector<DailySectorStats> stats;
  std::vector<int> maxA10, maxA20;  // by sector id
};

// Statistics of every sector in the top five of the last 10 valid days, for
// each valid day from the 20th on.
SectorStatistics sectorStatistics(const std::vector<DailyTop5>& days, std::size_t sectorCount) {
  std::vector<DailySectorStats> stats;
  std::vector<int> maxA10(sectorCount, 0), maxA20(sectorCount, 0);
  std::vector<std::size_t> seenAt(sectorCount, SIZE_MAX);
  for (std::size_t h = kSpan20 - 1; h < days.size(); ++h) {
    for (std::size_t k = h + 1 - kSpan10; k <= h; ++k) {
      for (const auto& top : days[k].Top5) {
        if (seenAt[top.Id] == h) continue;
        seenAt[top.Id] = h;
        DailySectorStats st{h, top.Id};
        double sum10 = 0, sum5 = 0;
        int n5 = 0;
        for (std::size_t j = h + 1 - kSpan20; j <= h; ++j) {
          const SectorChange* c = days[j].find(top.Id);
          if (!c) continue;
          ++st.A20;
          if (j + kSpan10 > h) {
            ++st.A10;
            sum10 += c->Change;
          }
          if (j + kSpan5 > h) {
            ++n5;
            sum5 += c->Change;
          }
        }
        st.B10 = sum10 / st.A10;
        st.B5 = n5 ? sum5 / n5 : 0;
        maxA10[top.Id] = std::max(maxA10[top.Id], st.A10);
        maxA20[top.Id] = std::max(maxA20[top.Id], st.A20);
        stats.push_back(st);
      }
    }
  }
  progress(strprintf("[调试] 统计记录数量: %zu", stats.size()));
  return {std::move(stats), std::move(maxA10), std::move(maxA20)};
}

// The rows of the valid days from the row start on, up to a non-empty end
// date: each day's top five, in the day's own order.
std::vector<RotationRhythmRecord> rhythmRows(const std::vector<DailyTop5>& days, const SectorStatistics& statistics,
                                             const std::vector<std::string>& names, const std::string& rowStart,
                                             const std::string& endDate) {
  const std::vector<DailySectorStats>& stats = statistics.stats;
  std::vector<RotationRhythmRecord> records;
  std::size_t next = 0;
  for (std::size_t h = kSpan20 - 1; h < days.size(); ++h) {
    std::size_t first = next;
    while (next < stats.size() && stats[next].Day == h) ++next;
    const std::string& date = days[h].Date;
    if (date < rowStart || (!endDate.empty() && date > endDate)) continue;
    for (const auto& top : days[h].Top5) {
      for (std::size_t i = first; i < next; ++i) {
        if (stats[i].Id != top.Id) continue;
        records.push_back({date, names[top.Id], stats[i].A10, stats[i].A20, statistics.maxA10[top.Id],
                           statistics.maxA20[top.Id], stats[i].B10, stats[i].B5});
        break;
      }
    }
  }
  progress(strprintf("[调试] 输出记录数量: %zu", records.size()));
  if (!records.empty()) {
    const auto& r = records.front();
    progress(strprintf("[调试] 首条记录: %s %s a10=%d a20=%d", r.TradeDate.c_str(), r.SectorName.c_str(), r.A10,
                       r.A20));
  }
  return records;
}

}  // namespace

Result<WrittenTable> MarketFactorGenerator::GenerateRotationRhythm(const std::string& endDate) {
  mi::MarketBars bars(dataReader_, sectorBarsFrom());
  return rotationRhythm(endDate, bars);
}

Result<WrittenTable> MarketFactorGenerator::rotationRhythm(const std::string& endDate, mi::MarketBars& bars) {
  progress("[调试] 轮动节奏因子生成（新版表格方案）被调用");
  const std::string rowStart = mi::lookBackStart(clock_, dataYears_);
  const std::string dataStart = mi::lookBackStart(clock_, kDataYears);

  LV_ASSIGN_OR_RETURN(const std::vector<mi::SectorSeries> sectors, rotationSectors(bars, dataStart));
  const TradingDays calendar = rotationCalendar(bars, sectors, dataStart);
  DayChanges changes = changesByDay(calendar, sectors);
  const std::vector<DailyTop5> days = validDays(calendar, std::move(changes.byDay));
  const SectorStatistics statistics = sectorStatistics(days, changes.names.size());
  const std::vector<RotationRhythmRecord> records = rhythmRows(days, statistics, changes.names, rowStart, endDate);

  WrittenTable table{outputDir_ / layout::kMarketRotationRhythm.fileName(), {}};
  (void)makeDirs(outputDir_);  // a failure shows in the write below
  if (auto st = writeRotationRhythmCSV(table.path, records, table.csv); !st)
    return std::unexpected(wrap("写入板块轮动节奏数据失败", st.error()));
  progress("[调试] 轮动节奏因子已写入: " + table.path.string());
  return table;
}

}  // namespace lv::factor
