// Pool candidates, member selection, the pool build and the pool-table readers.

#include <algorithm>
#include <system_error>

#include "common/csv.h"
#include "common/system_error_text.h"
#include "common/file.h"
#include "common/number.h"
#include "common/parallel.h"
#include "common/strings.h"
#include "core/config/config.h"
#include "core/dataobfuscator/pool_store.h"
#include "core/dataobfuscator/rfx1.h"
#include "core/factor/sector_factor.h"
#include "core/factor/stock_list.h"
#include "core/layout/tables.h"

namespace lv::factor {

namespace {

// Also keeps the window arithmetic in summarizeStock valid: the unsigned subtraction of
// kTurnoverBars cannot wrap as long as this minimum is at least as large as that window.
constexpr std::size_t kMinMemberBars = 250;
constexpr std::size_t kTurnoverBars = 20;

// A folder next to `dir` in the same parent, so that renaming it into place
// stays on one file system.
fs::path siblingOf(const fs::path& dir, std::string_view suffix) {
  // With a trailing slash the path has no filename, so its parent is the folder itself. For
  // out/sector/pool and the suffix ".building" the result is out/sector/.pool.building.
  fs::path d = dir;
  if (!d.has_filename()) d = d.parent_path();
  return d.parent_path() / ("." + d.filename().string() + std::string(suffix));
}

// Puts the freshly built folder where the old one was. The old folder is
// moved aside first and moved back if the new one cannot take its place.
Status replaceFolder(const fs::path& target, const fs::path& staging) {
  std::error_code ec;
  fs::path backup = siblingOf(target, ".previous");
  // A backup left by an interrupted build has to go first, because a folder cannot be renamed onto
  // one that still has content.
  fs::remove_all(backup, ec);
  bool hadOld = fs::exists(target, ec);
  if (hadOld) {
    fs::rename(target, backup, ec);
    if (ec) return fail("替换行业池目录失败 " + target.string() + ": " + systemErrorText(ec));
  }
  fs::rename(staging, target, ec);
  if (ec) {
    // The restore gets its own error code so that the message below still reports why the new
    // folder could not be moved in. The staging folder stays on disk here; the caller deletes it.
    std::error_code restore;
    if (hadOld) fs::rename(backup, target, restore);
    return fail("替换行业池目录失败 " + target.string() + ": " + systemErrorText(ec));
  }
  fs::remove_all(backup, ec);  // a leftover is cleared by the next build
  return ok();
}

// Ranks must be final before this runs, since the file column is built from the rank: rank 2 gives
// "pool_2", the name its member table is written under. GetSectorPoolList reads the columns by
// position, so their order is part of the format. Turnovers are stored with two decimals, so
// values read back may differ slightly from those in memory.
CsvTable poolListRows(const std::vector<models::SectorPoolInfo>& pools) {
  CsvTable rows{{"rank", "code", "name", "total_turnover", "avg_turnover", "stock_count", "type", "file"}};
  for (const auto& p : pools)
    rows.push_back({std::to_string(p.Rank), p.Code, p.Name, formatFixed(p.TotalTurnover, 2),
                    formatFixed(p.AvgTurnover, 2), std::to_string(p.StockCount), p.Type,
                    "pool_" + std::to_string(p.Rank)});
  return rows;
}

CsvTable poolIndexRows(const std::vector<models::SectorPoolInfo>& pools) {
  CsvTable rows{{"index", "code", "name", "type"}};
  for (const auto& p : pools) rows.push_back({std::to_string(p.Rank), p.Code, p.Name, p.Type});
  return rows;
}

// readStockPoolFromFile takes these five columns by position and recognises the full format by
// their number, so adding, removing or moving one means changing the reader too. The capital is
// rounded to four decimals: 12.34567 is stored as 12.3457.
CsvTable memberRows(const std::vector<models::StockPoolItem>& members) {
  CsvTable rows{{"code", "name", "filename", "turnover", "whole_capital"}};
  for (const auto& m : members)
    rows.push_back({m.Code, m.Name, m.Filename, formatFixed(m.Turnover, 2), formatFixed(m.WholeCapital, 4)});
  return rows;
}

// A damaged cell becomes 0 instead of failing the whole table, so a reader cannot tell a bad
// number from a real zero.
double numberOr0(const std::string& s) {
  auto v = parseFiniteDouble(s);
  return v ? *v : 0;
}

int intOr0(const std::string& s) {
  auto v = parseInt(s);
  return v ? static_cast<int>(*v) : 0;
}

}  // namespace

// Groups the sectors by category and decides for each category between one merged candidate and
// one candidate per sector. Merging needs at least two sectors and at least one of them below the
// threshold. With threshold 25, sectors of 10 and 40 stocks become one candidate of 50, while
// sectors of 25 and 26 stay apart.
Result<std::vector<MergedSector>> SectorFactorGenerator::mergeSectors(int threshold) {
  LV_ASSIGN_OR_RETURN(auto mapping, loadSectorCategoryMapping());
  if (threshold <= 0) threshold = 25;

  // Categories in the order their first sector appears in the sector list,
  // so the candidates (and the ties of the later sort) come out the same on
  // every run.
  std::vector<std::pair<std::string, std::vector<const SectorConfig*>>> groups;
  // Maps a category to its position in groups, so the lookup is quick while the vector keeps the
  // order of first appearance.
  std::unordered_map<std::string, std::size_t> groupOf;
  for (const auto& s : sectorList_) {
    auto it = mapping.find(s.Name);
    // A sector with no category, or an empty one, gets a category built from its own name, so
    // unrelated unmapped sectors are not merged with each other.
    std::string category = it != mapping.end() && !it->second.empty() ? it->second : "其他_" + s.Name;
    auto [g, added] = groupOf.try_emplace(category, groups.size());
    if (added) groups.push_back({category, {}});
    // Stores pointers into sectorList_, which must therefore not change until the candidates are
    // built.
    groups[g->second].second.push_back(&s);
  }

  // Counts listed stocks, before the history check in summarizeStock, so a candidate's StockCount
  // can be larger than the number of members it ends up with.
  auto stockCount = [&](const std::string& sectorName) {
    auto it = stocksByBusiness_.find(sectorName);
    return it == stocksByBusiness_.end() ? 0 : static_cast<int>(it->second.size());
  };

  std::vector<MergedSector> out;
  for (const auto& [category, sectors] : groups) {
    std::vector<int> counts;
    bool anySmall = false;
    for (const auto* s : sectors) {
      counts.push_back(stockCount(s->Name));
      anySmall |= counts.back() < threshold;
    }
    if (sectors.size() > 1 && anySmall) {
      MergedSector m;
      // This prefix is more than a label: RefreshSectorPools derives the pool type from it and
      // poolStocksFrom picks the older file name by it. The category is upper-cased in the code
      // only, so "c2" gives the code MERGED_C2 and the name c2.
      m.MergedCode = "MERGED_" + toUpper(category);
      m.MergedName = category;
      m.Category = category;
      for (std::size_t i = 0; i < sectors.size(); ++i) {
        m.SectorCodes.push_back(sectors[i]->Code);
        m.SectorNames.push_back(sectors[i]->Name);
        m.StockCount += counts[i];
      }
      out.push_back(std::move(m));
      continue;
    }
    for (std::size_t i = 0; i < sectors.size(); ++i) {
      // Sectors without stocks are dropped here. A merged candidate can still have a count of 0;
      // selectMembers then rejects it for its empty stock list.
      if (counts[i] <= 0) continue;
      MergedSector m;
      m.MergedCode = sectors[i]->Code;
      // The candidate takes the category's name, not the sector's, so several candidates can share
      // a name and only the code tells them apart.
      m.MergedName = category;
      m.Category = category;
      m.SectorCodes = {sectors[i]->Code};
      m.SectorNames = {sectors[i]->Name};
      m.StockCount = counts[i];
      out.push_back(std::move(m));
    }
  }
  return out;
}

// Returns positions in stockList_, sector by sector in the order of SectorNames. The same
// positions index the summaries passed to selectMembers.
std::vector<std::size_t> SectorFactorGenerator::candidateStocks(const MergedSector& candidate) const {
  std::vector<std::size_t> out;
  for (const auto& name : candidate.SectorNames) {
    auto it = stocksByBusiness_.find(name);
    if (it != stocksByBusiness_.end()) out.insert(out.end(), it->second.begin(), it->second.end());
  }
  return out;
}

// Runs on several threads at once through parallelFor, so it only returns its result and leaves
// storing it to the caller. A failed read and a history that is too short give the same unusable
// summary: 249 bars are rejected, 250 are enough.
SectorFactorGenerator::MemberSummary SectorFactorGenerator::summarizeStock(std::size_t stockIndex) {
  const auto& s = stockList_[stockIndex];
  // Only the count (up to the minimum) and the last turnovers matter.
  auto turnovers = dataReader_.ReadLastStockTurnovers(s.Code, kMinMemberBars, data::kDailyCycle);
  if (!turnovers || turnovers->size() < kMinMemberBars) return {};
  double sum = 0;
  // Averages the newest bars, which stand at the end: with 250 values the loop runs from index 230
  // to 249.
  for (std::size_t k = turnovers->size() - kTurnoverBars; k < turnovers->size(); ++k) sum += (*turnovers)[k];
  return {true, sum / static_cast<double>(kTurnoverBars)};
}

// Expects summaries to have one slot per entry of stockList_, not per entry of stocks. A maxN or
// minN of 0 or less switches that limit off, so without a minimum the result can be an empty list
// rather than an error.
Result<std::vector<models::StockPoolItem>> SectorFactorGenerator::selectMembers(
    int maxN, int minN, const MergedSector& candidate, const std::vector<std::size_t>& stocks,
    const std::vector<MemberSummary>& summaries) const {
  if (stocks.empty()) return fail(strprintf("板块 %s 没有个股", candidate.MergedName.c_str()));
  std::vector<models::StockPoolItem> members;
  for (std::size_t idx : stocks) {
    if (!summaries[idx].usable) continue;
    const auto& s = stockList_[idx];
    members.push_back(models::StockPoolItem{s.Code, s.Name, s.Filename, summaries[idx].turnover, s.WholeCapital});
  }
  // Stable, so equal turnovers keep stock-list order on every run.
  std::stable_sort(members.begin(), members.end(),
                   [](const auto& a, const auto& b) { return a.Turnover > b.Turnover; });
  // The minimum is tested before the cut to maxN, so it judges how many usable stocks the sector
  // has. With minN 25, a sector of 26 stocks of which two have too little history fails with 24.
  if (minN > 0 && static_cast<int>(members.size()) < minN)
    return fail(strprintf("板块 %s 过滤后成分股 %zu 只，不足 %d 只，跳过建池", candidate.MergedName.c_str(),
                          members.size(), minN));
  if (maxN > 0 && static_cast<int>(members.size()) > maxN) members.resize(static_cast<std::size_t>(maxN));
  return members;
}

Result<std::vector<models::StockPoolItem>> SectorFactorGenerator::generateMergedSectorPool(
    int maxN, int minN, const MergedSector& candidate) {
  auto stocks = candidateStocks(candidate);
  // Sized for the whole stock list although few slots are filled, because selectMembers looks
  // summaries up by stock-list position.
  std::vector<MemberSummary> summaries(stockList_.size());
  parallelFor(stocks.size(), [&](std::size_t i) { summaries[stocks[i]] = summarizeStock(stocks[i]); });
  return selectMembers(maxN, minN, candidate, stocks, summaries);
}

Result<std::vector<models::SectorPoolInfo>> SectorFactorGenerator::RefreshSectorPools(int count) {
  if (count <= 0) count = topSectorsCount_;
  if (auto st = makeDirs(poolDir_); !st)
    return std::unexpected(wrap("创建行业池输出目录失败 " + poolDir_.string(), st.error()));
  // Has to come before the threshold is read, since the mapping can carry its own. A mapping
  // without one leaves mergeThreshold_ at 0, and 25 applies.
  if (auto m = loadSectorCategoryMapping(); !m) return std::unexpected(wrap("加载行业分类映射失败", m.error()));
  int threshold = mergeThreshold_ > 0 ? mergeThreshold_ : 25;

  auto candidates = mergeSectors(threshold);
  if (!candidates) return std::unexpected(wrap("合并板块失败", candidates.error()));
  if (candidates->empty()) return fail("没有可用的板块");

  // Every stock of every candidate is read once, in parallel; each result
  // lands in the stock's own slot, so the pools do not depend on the threads.
  std::vector<std::vector<std::size_t>> stocksOf;
  std::vector<char> wanted(stockList_.size(), 0);
  for (const auto& c : *candidates) {
    stocksOf.push_back(candidateStocks(c));
    for (std::size_t idx : stocksOf.back()) wanted[idx] = 1;
  }
  // Going through the flags lists each stock once even if candidates share it, so no two threads
  // write the same summary slot.
  std::vector<std::size_t> toRead;
  for (std::size_t i = 0; i < wanted.size(); ++i)
    if (wanted[i]) toRead.push_back(i);
  std::vector<MemberSummary> summaries(stockList_.size());
  parallelFor(toRead.size(), [&](std::size_t i) { summaries[toRead[i]] = summarizeStock(toRead[i]); });

  struct BuiltPool {
    models::SectorPoolInfo info;
    std::vector<models::StockPoolItem> members;
  };
  std::vector<BuiltPool> pools;
  int poolStocks = config::PoolStocks();
  for (std::size_t c = 0; c < candidates->size(); ++c) {
    const auto& cand = (*candidates)[c];
    // Goes by listed stocks, not usable ones: 49 listed stocks allow at most 25 members, 50 allow
    // the configured number.
    int maxN = cand.StockCount < 50 ? 25 : poolStocks;
    // A threshold above 100 merges nearly everything, and then a single usable stock is enough for
    // a pool; otherwise 25 are required.
    int minN = threshold > 100 ? 1 : 25;
    auto members = selectMembers(maxN, minN, cand, stocksOf[c], summaries);
    if (!members || members->empty()) continue;  // such a candidate simply gets no pool
    BuiltPool p;
    p.info.Code = cand.MergedCode;
    p.info.Name = cand.MergedName;
    // Sums only the members left after the cut, so total and average describe the pool and not the
    // whole sector. The list is not empty here, which keeps the division below valid.
    for (const auto& m : *members) p.info.TotalTurnover += m.Turnover;
    p.info.StockCount = static_cast<int>(members->size());
    p.info.AvgTurnover = p.info.TotalTurnover / static_cast<double>(members->size());
    p.info.Type = startsWith(cand.MergedCode, "MERGED_") ? "merged" : "original";
    p.members = std::move(*members);
    pools.push_back(std::move(p));
  }
  if (pools.empty()) return fail("没有生成有效的个股池子");

  // Ranks by average, so a pool does not rise merely by having more members: one stock at 2.5
  // comes before two stocks totalling 4.
  std::stable_sort(pools.begin(), pools.end(),
                   [](const auto& a, const auto& b) { return a.info.AvgTurnover > b.info.AvgTurnover; });
  // The last fallback: if the generator's own count is not positive either, 20 pools are kept.
  std::size_t keep = static_cast<std::size_t>(count > 0 ? count : 20);
  if (pools.size() > keep) pools.resize(keep);
  std::vector<models::SectorPoolInfo> kept;
  for (std::size_t i = 0; i < pools.size(); ++i) {
    // Ranks are given after the sort and the cut, so they run from 1 without gaps. The copy in
    // kept has no PoolFile; that field is filled when the list is read back from disk.
    pools[i].info.Rank = static_cast<int>(i + 1);
    kept.push_back(pools[i].info);
  }

  // Everything goes into a fresh folder first. Only a complete set of tables
  // replaces the old pools: a half-written refresh would leave the pool list
  // pointing at member tables of another pool from an earlier build.
  fs::path staging = siblingOf(poolDir_, ".building");
  std::error_code ec;
  // Tables left from an interrupted build would otherwise be moved into place together with the
  // new ones.
  fs::remove_all(staging, ec);
  if (auto st = makeDirs(staging); !st)
    return std::unexpected(wrap("创建行业池输出目录失败 " + staging.string(), st.error()));
  // Shared exit for failures once staging exists: it removes the half-built folder and passes the
  // error on, while poolDir_ keeps its old tables.
  auto abandon = [&](Error e) -> Result<std::vector<models::SectorPoolInfo>> {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    return std::unexpected(std::move(e));
  };

  if (auto w = poolTableWriter_(staging, layout::kSectorTopPools.name, poolListRows(kept)); !w)
    return abandon(wrap("保存池子名单失败", w.error()));
  if (auto w = poolTableWriter_(staging, layout::kPoolIndex.name, poolIndexRows(kept)); !w)
    return abandon(wrap("保存池子名单失败", wrap("写入池子索引失败", w.error())));

  // Each kept pool writes its own members under its own rank.
  std::vector<std::optional<Error>> writeErrors(pools.size());
  parallelFor(pools.size(), [&](std::size_t i) {
    auto w = poolTableWriter_(staging, layout::kPoolMembers.fileName(std::to_string(pools[i].info.Rank)),
                              memberRows(pools[i].members));
    if (!w) writeErrors[i] = w.error();
  });
  // Errors are looked at only after all writers have finished and in rank order, so when several
  // writes fail the best-ranked pool is reported on every run.
  for (std::size_t i = 0; i < pools.size(); ++i)
    if (writeErrors[i]) return abandon(wrap("保存池子 " + pools[i].info.Name + " 个股清单失败", *writeErrors[i]));

  if (auto st = replaceFolder(poolDir_, staging); !st) return abandon(st.error());
  return kept;
}

Result<std::vector<models::SectorPoolInfo>> SectorFactorGenerator::GetSectorPoolList() const {
  LV_ASSIGN_OR_RETURN(CsvTable rows, obf::ReadPoolTable(poolDir_, layout::kSectorTopPools.name));
  // Row 0 is the header, so a table with nothing else counts as empty.
  if (rows.size() < 2) return fail("池子名单为空");
  std::vector<models::SectorPoolInfo> pools;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const auto& r = rows[i];
    if (r.size() < 7) continue;
    models::SectorPoolInfo p;
    p.Rank = intOr0(r[0]);
    p.Code = r[1];
    p.Name = r[2];
    p.TotalTurnover = numberOr0(r[3]);
    p.AvgTurnover = numberOr0(r[4]);
    p.StockCount = intOr0(r[5]);
    p.Type = r[6];
    // The file column is optional. Without it PoolFile stays empty and poolStocksFrom goes
    // straight to the older file names.
    if (r.size() >= 8) p.PoolFile = r[7];
    pools.push_back(std::move(p));
  }
  return pools;
}

Result<std::vector<models::StockPoolItem>> SectorFactorGenerator::GetSectorPoolStocks(const std::string& code,
                                                                                      const std::string& name) const {
  return poolStocksFrom(GetSectorPoolList(), code, name);
}

Result<std::vector<models::StockPoolItem>> SectorFactorGenerator::poolStocksFrom(
    const Result<std::vector<models::SectorPoolInfo>>& list, const std::string& code, const std::string& name) const {
  // A list that cannot be read is no error here; the search continues with the names built from
  // the arguments.
  if (list) {
    for (const auto& p : *list) {
      // The name counts only when no code is given. The first match ends the search, even if its
      // file turns out to be unreadable.
      bool match = code.empty() ? p.Name == name : p.Code == code;
      if (!match) continue;
      if (!p.PoolFile.empty()) {
        // A stored name that would leave the folder is not followed; the
        // older file names below are tried instead.
        if (auto path = fileInFolder(poolDir_, p.PoolFile + ".dat"); path) {
          auto members = readStockPoolFromFile(*path);
          if (members) return members;
        }
      }
      break;
    }
  }
  // For code 881001 and name "金融 A" this tries 881001_金融_A_stocks.csv and then 881001_stocks.csv.
  // Merged and custom codes leave the name out, so both attempts are the same file.
  std::string first = startsWith(code, "MERGED_") || startsWith(code, "CUSTOM_")
                          ? code + "_stocks.csv"
                          : code + "_" + sanitizeFileName(name) + "_stocks.csv";
  std::string second = code + "_stocks.csv";
  for (const auto& f : {first, second}) {
    // Unlike the stored name above, a code that does not form a plain file name ends the lookup
    // with an error. The first file that exists decides, even if reading it fails.
    LV_ASSIGN_OR_RETURN(fs::path path, fileInFolder(poolDir_, f));
    if (fileExists(path)) return readStockPoolFromFile(path);
  }
  return fail("个股清单文件不存在，尝试过: [" + first + " " + second + "]");
}

Result<std::vector<models::StockPoolItem>> SectorFactorGenerator::readStockPoolFromFile(const fs::path& path) const {
  CsvTable rows;
  if (endsWith(toLower(path.string()), ".dat")) {
    LV_ASSIGN_OR_RETURN(auto table, obf::SimpleDecryptDAT(path));
    rows = std::move(table.records);
  } else {
    LV_ASSIGN_OR_RETURN(std::string text, readFile(path));
    LV_ASSIGN_OR_RETURN(rows, parseCsv(text));
  }
  if (rows.size() < 2) return fail("个股清单为空");
  std::vector<models::StockPoolItem> members;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const auto& r = rows[i];
    if (r.size() < 2) continue;
    models::StockPoolItem m;
    m.Code = r[0];
    m.Name = r[1];
    // Tables with two to four columns are treated as the older kind, and any cells after the name
    // are ignored.
    if (r.size() >= 5) {
      m.Filename = r[2];
      m.Turnover = numberOr0(r[3]);
      m.WholeCapital = numberOr0(r[4]);
    } else {
      // An older table of codes and names only: the rest comes from the
      // stock list.
      auto it = std::find_if(stockList_.begin(), stockList_.end(), [&](const auto& s) { return s.Code == m.Code; });
      // A code missing from the stock list stays a member, with an empty file name and no capital.
      if (it != stockList_.end()) {
        m.Filename = it->Filename;
        m.WholeCapital = it->WholeCapital;
      }
    }
    members.push_back(std::move(m));
  }
  return members;
}

}  // namespace lv::factor
