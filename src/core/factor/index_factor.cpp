#include "core/factor/index_factor.h"

#include <optional>
#include <unordered_map>
#include <utility>

#include "common/csv.h"
#include "common/file.h"
#include "common/log.h"
#include "common/number.h"
#include "common/parallel.h"
#include "common/strings.h"
#include "core/data/quote_format.h"
#include "core/dataobfuscator/rfx1.h"
#include "core/factor/index_internal.h"
#include "core/factor/wave_band.h"
#include "core/layout/tables.h"

namespace lv::factor {

namespace ii = index_internal;

std::vector<IndexConfig> getDefaultIndexes() {
  const std::pair<const char*, const char*> indexes[] = {
      {"999999", "上证综指"}, {"399001", "深证成指"}, {"399006", "创业板指"}, {"000688", "科创50"}};
  std::vector<IndexConfig> out;
  for (const auto& [code, name] : indexes) out.push_back({code, name, data::tdxQuoteFileName("index", code)});
  return out;
}

namespace index_internal {

void BarCache::prefetch(const std::vector<std::pair<std::string, std::string>>& codesAndNames) {
  std::vector<std::pair<std::string, std::string>> missing;
  {
    std::lock_guard lock(mu_);
    for (const auto& [code, name] : codesAndNames) {
      if (bars_.count(code)) continue;
      bool listed = false;
      for (const auto& m : missing) listed = listed || m.first == code;
      if (!listed) missing.emplace_back(code, name);
    }
  }
  std::vector<std::unique_ptr<const Result<Bars>>> read(missing.size());
  parallelFor(missing.size(), [&](std::size_t i) {
    read[i] = std::make_unique<const Result<Bars>>(reader_.ReadIndexData(missing[i].first, missing[i].second));
  });
  std::lock_guard lock(mu_);
  for (std::size_t i = 0; i < missing.size(); ++i) bars_.emplace(missing[i].first, std::move(read[i]));
}

const Result<Bars>& BarCache::get(const std::string& code, const std::string& name) {
  {
    std::lock_guard lock(mu_);
    if (auto it = bars_.find(code); it != bars_.end()) return *it->second;
  }
  auto read = std::make_unique<const Result<Bars>>(reader_.ReadIndexData(code, name));
  std::lock_guard lock(mu_);
  // Two threads may race on the same code; both read the same file, and the
  // first to arrive keeps its copy.
  return *bars_.emplace(code, std::move(read)).first->second;
}

}  // namespace index_internal

IndexFactorGenerator::IndexFactorGenerator(data::Reader& reader, const std::filesystem::path& outputRoot,
                                           int dataYears, const Clock& clock)
    : dataReader_(reader),
      outputDir_(layout::kindFolders(outputRoot, layout::Kind::index).plain),
      dataYears_(dataYears <= 0 ? 2 : dataYears),
      clock_(clock) {
  loadIndexList();
}

IndexFactorGenerator::~IndexFactorGenerator() = default;

// A list file that is missing, malformed or without a usable row silently
// gives the built-in list: the index steps must always have something to do.
void IndexFactorGenerator::loadIndexList() {
  indexList_.clear();
  if (auto list = data::ReadIndexList(dataReader_.RootDir())) indexList_ = std::move(*list);
  if (indexList_.empty()) indexList_ = getDefaultIndexes();
}

std::string IndexFactorGenerator::yearsBack(int years) const {
  return formatIso(addYears(clock_.today(), -years));
}

std::string IndexFactorGenerator::nameOf(const std::string& code) const {
  for (const auto& ix : indexList_)
    if (ix.Code == code) return ix.Name;
  return std::string();
}

Result<std::vector<models::IndexData>> IndexFactorGenerator::loadIndexDailyData(const std::string& code) {
  return dataReader_.ReadIndexData(code, nameOf(code), data::kDailyCycle);
}

Result<IndexFactorGenerator::PreparedTable> IndexFactorGenerator::prepareTable(const std::string& fileName,
                                                                               Result<std::string> csv) const {
  if (!csv) return std::unexpected(std::move(csv).error());
  std::filesystem::path path = outputDir_ / fileName;
  auto file = obf::PrepareCSVOutput(path, *csv);
  if (!file) return std::unexpected(wrap("写入CSV失败", file.error()));
  return PreparedTable{WrittenTable{std::move(path), std::move(*csv)}, std::move(*file)};
}

Result<WrittenTable> IndexFactorGenerator::commitTable(Result<PreparedTable> prepared) {
  if (!prepared) return std::unexpected(std::move(prepared).error());
  if (auto st = obf::CommitCSVOutput(prepared->file); !st) return std::unexpected(wrap("写入CSV失败", st.error()));
  return std::move(prepared->table);
}

Result<WrittenTable> IndexFactorGenerator::writeTable(const std::string& fileName, Result<std::string> csv) const {
  return commitTable(prepareTable(fileName, std::move(csv)));
}

Result<std::vector<models::FactorFileResult>> IndexFactorGenerator::GenerateAll() {
  const std::string generateTime = formatDateTime(clock_.now());
  (void)makeDirs(outputDir_);  // a failure shows up as each step's write error
  if (indexList_.empty()) return fail("指数清单为空，请检查indexlist.csv");

  // Every step below reads from this one cache, so each quote file is read
  // once per run, all of them in parallel up front.
  ii::BarCache bars(dataReader_);
  std::vector<std::pair<std::string, std::string>> wanted;
  for (const auto& ix : indexList_) wanted.emplace_back(ix.Code, ix.Name);
  wanted.emplace_back(ii::kShCode, ii::kShName);
  for (const auto& f : kCorrIndexes) wanted.emplace_back(f.code, f.name);
  bars.prefetch(wanted);

  // The tables are computed and flushed to disk in parallel but put in place
  // one after the other in record order: a code listed twice then ends up
  // exactly as in a one-thread run, the later table replacing the earlier one.
  // The wave bands and the correlation look back five years whatever the
  // configuration says (and that value stays for later runs of this
  // generator). All of them go in one parallel call, the correlation, the
  // longest, first: the step's tables are the last of a run to be done, and
  // a later call's items would wait behind the other steps' queued work.
  constexpr int kLongYears = 5;
  const int years = dataYears_;
  const std::size_t n = indexList_.size();
  WaveBandGenerator waves(*this, waveBandConfirmDays_ < 1 ? 12 : waveBandConfirmDays_);
  std::optional<Result<PreparedTable>> merged, corr;
  std::vector<std::optional<Result<PreparedTable>>> band(n), calendar(n), wave(n);
  parallelFor(2 * n + 2, [&](std::size_t t) {
    if (t == 0) {
      corr = prepareTable(layout::kIndexCorr60d.fileName(), buildIndexCorr60(bars, kLongYears));
    } else if (t == 1) {
      merged = prepareTable(layout::kIndexRhythmCompare.fileName(), buildMergeIndexes(bars, years));
    } else if (t < n + 2) {
      const IndexConfig& ix = indexList_[t - 2];
      band[t - 2] =
          prepareTable(layout::kTurnoverRhythm.fileName(ix.Code), buildIndexBand(bars, ix.Code, ix.Name, years));
      calendar[t - 2] = prepareTable(layout::kIndexMonthlyCalendar.fileName(ix.Code),
                                     buildMonthlyCalendar(bars, ix.Code, ix.Name));
    } else {
      wave[t - n - 2] = waves.prepareWaveBand(bars, t - n - 2, "", kLongYears);
    }
  });

  std::vector<models::FactorFileResult> results;
  auto add = [&](const std::string& fileName, Result<PreparedTable> prepared) {
    auto written = commitTable(std::move(prepared));
    results.push_back(written ? successRecord(*written, generateTime)
                              : failureRecord(fileName, written.error().message, generateTime));
  };
  add(layout::kIndexRhythmCompare.fileName(), std::move(*merged));
  for (std::size_t i = 0; i < n; ++i) {
    add(layout::kTurnoverRhythm.fileName(indexList_[i].Code), std::move(*band[i]));
    add(layout::kIndexMonthlyCalendar.fileName(indexList_[i].Code), std::move(*calendar[i]));
  }
  dataYears_ = kLongYears;
  for (auto& r : waves.commitWaveBands(wave)) results.push_back(std::move(r));
  add(layout::kIndexCorr60d.fileName(), std::move(*corr));
  return results;
}

Result<WrittenTable> IndexFactorGenerator::GenerateMergeIndexes() {
  ii::BarCache bars(dataReader_);
  return writeTable(layout::kIndexRhythmCompare.fileName(), buildMergeIndexes(bars, dataYears_));
}

Result<std::string> IndexFactorGenerator::buildMergeIndexes(ii::BarCache& cache, int years) const {
  if (indexList_.empty()) return fail("指数清单为空");
  const std::string start = yearsBack(years);

  // Per distinct code: the close of the first kept bar of each date. A code
  // listed twice is one series shown in two columns.
  struct Series {
    std::unordered_map<std::string, double> closeByDate;
    double value = 100;
    double prevClose = 0;
  };
  std::vector<Series> series;
  std::unordered_map<std::string, std::size_t> seriesOf;
  std::vector<std::size_t> column;  // list entry -> series
  std::vector<std::string> calendar;

  for (std::size_t i = 0; i < indexList_.size(); ++i) {
    const IndexConfig& ix = indexList_[i];
    const Result<ii::Bars>& r = cache.get(ix.Code, ix.Name);
    if (!r) return std::unexpected(wrap("读取" + ix.Name + "数据失败", r.error()));
    if (r->empty()) return fail(ix.Name + "数据为空");

    bool anyRecent = false;
    for (const auto& b : *r) anyRecent = anyRecent || b.Date >= start;
    auto [it, added] = seriesOf.emplace(ix.Code, series.size());
    if (added) series.emplace_back();
    Series& s = series[it->second];
    s.closeByDate.clear();  // the later read of a repeated code wins
    std::vector<std::string> keptDates;
    for (const auto& b : *r) {
      if (anyRecent && b.Date < start) continue;
      s.closeByDate.emplace(b.Date, b.Close);
      if (i == 0) keptDates.push_back(b.Date);
    }
    if (i == 0) calendar = std::move(keptDates);
    column.push_back(it->second);
  }

  std::string out;
  CsvRecord rec = layout::headerOf(layout::kIndexRhythmCompare);
  for (const auto& ix : indexList_) rec.push_back(layout::indexCloseColumn(ix.Code));
  appendCsvRecord(out, rec);

  for (std::size_t j = 0; j < calendar.size(); ++j) {
    const std::string& d = calendar[j];
    for (Series& s : series) {
      auto it = s.closeByDate.find(d);
      double close = it == s.closeByDate.end() ? 0 : it->second;
      // A date without a bar breaks the chain: the move across the gap is
      // not counted, because the previous close is then 0.
      if (j > 0 && s.prevClose > 0 && close > 0) s.value = roundTo(close / s.prevClose * s.value, 2);
      s.prevClose = close;
    }
    rec.assign(1, d);
    for (std::size_t c : column) rec.push_back(formatFixed(series[c].value, 2));
    appendCsvRecord(out, rec);
  }
  return out;
}

}  // namespace lv::factor
