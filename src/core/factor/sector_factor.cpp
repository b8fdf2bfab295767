/*
 * Sets up the sector generator's folders and input lists and holds its small settings, along with
 * the file-name check and the JSON form of a run's result. The sector and stock lists are loaded
 * at construction and again on ReloadLists; a list that fails to load is reported through progress
 * and does not stop the caller. Stocks are indexed by their Business text, with positions into the
 * stock list, so the two must change together.
 */
#include "core/factor/sector_factor.h"

#include "common/csv.h"
#include "common/file.h"
#include "common/log.h"
#include "common/strings.h"
#include "core/dataobfuscator/pool_store.h"
#include "core/factor/sector_category.h"
#include "core/factor/stock_list.h"
#include "core/layout/served_layout.h"

namespace lv::factor {

SectorFactorGenerator::SectorFactorGenerator(data::Reader& reader, const fs::path& outputRoot, int dataYears,
                                             int topSectorsCount, const Clock& clock)
    : dataReader_(reader),
      outputDir_(outputRoot),
      sectorDir_(layout::kindFolders(outputRoot, layout::Kind::sector).plain),
      poolDir_(layout::poolMirrorFolder(outputRoot)),
      dataYears_(dataYears),
      topSectorsCount_(topSectorsCount),
      poolTableWriter_(obf::writeEncryptedPoolFile),
      clock_(clock) {
  loadSectorList();
  loadStockBasicInfo();
}

// Everything is cleared first because the stock loader appends and both loaders return early on
// failure. A list that can no longer be read thus ends up empty instead of keeping old rows.
void SectorFactorGenerator::ReloadLists() {
  sectorList_.clear();
  stockList_.clear();
  stocksByBusiness_.clear();
  loadSectorList();
  loadStockBasicInfo();
}

void SectorFactorGenerator::loadSectorList() {
  auto list = data::ReadSectorList(dataReader_.RootDir());
  if (!list) {
    progress("加载行业概念清单失败: " + list.error().message);
    return;
  }
  sectorList_ = std::move(*list);
}

void SectorFactorGenerator::loadStockBasicInfo() {
  auto list = loadNewStockList(dataReader_.RootDir());
  if (!list) {
    progress("加载个股基本信息失败: " + list.error().message);
    return;
  }
  stockList_.reserve(list->size());
  for (auto& s : *list) {
    // Must come before the push below: the list's size is still the index this stock will get (0
    // for the first), and Business has not been moved out yet.
    stocksByBusiness_[s.Business].push_back(stockList_.size());
    stockList_.push_back(StockBasicInfo{std::move(s.Scode), std::move(s.Sname), std::move(s.FileName),
                                        std::move(s.Business), s.WholeCapital});
  }
}

void SectorFactorGenerator::SetTrendQualityWeight(int weight) {
  // Zero or less selects the default, the same 2 the member starts with; keep the two equal.
  trendQualityWeight_ = weight <= 0 ? 2 : weight;
  progress(strprintf("[行业因子] 走势质量分析因子涨跌幅权重设置为: %d", trendQualityWeight_));
}

void SectorFactorGenerator::SetTrendQualityThreshold(double threshold) {
  trendQualityThreshold_ = threshold <= 0 ? 3.8 : threshold;
  progress(strprintf("[行业因子] 走势质量分析因子上涨占比阈值设置为: %.1f%%", trendQualityThreshold_));
}

Result<std::map<std::string, std::string>> SectorFactorGenerator::loadSectorCategoryMapping() {
  // On an error the function returns here, and the threshold from an earlier load stays in place.
  LV_ASSIGN_OR_RETURN(auto m, loadSectorCategoryMappingFrom(sectorCategoryMappingPlaces(outputDir_)));
  mergeThreshold_ = m.mergeThreshold;
  return std::move(m.categoryOf);
}

Result<fs::path> fileInFolder(const fs::path& dir, const std::string& fileName) {
  // Pool names pass through sanitizeFileName first, but codes and the stored
  // member-table names do not, and the tables they come from are files a
  // user can edit.
  bool unsafe = fileName.empty() || fileName == "." || fileName == ".." ||
                fileName.find_first_of(std::string_view("/\\:\0", 4)) != std::string::npos;
  if (unsafe) return fail("文件名含有路径字符，已拒绝: " + fileName);
  // Reached only by a plain name: joining a rooted path would replace dir instead of extending it.
  return dir / fileName;
}

json toJson(const PoolFactorRunResult& r) {
  json j;
  j["planned_count"] = r.PlannedCount;
  j["factors_count"] = r.FactorsCount;
  j["success_count"] = r.SuccessCount;
  j["fail_count"] = r.FailCount;
  // Set up front so that a run without any tables still gives an empty object here, and an empty
  // array for failed below, instead of leaving the keys out.
  j["factors"] = json::object();
  for (const auto& [name, path] : r.Factors) j["factors"][name] = path;
  j["failed"] = json::array();
  for (const auto& f : r.Failed) j["failed"].push_back(json{{"pool_name", f.PoolName}, {"error_msg", f.ErrorMsg}});
  // SectorDeviationError is not passed on; a reader of the JSON sees only that this key is absent.
  if (r.SectorDeviationFile) j["sector_deviation_file"] = *r.SectorDeviationFile;
  return j;
}

}  // namespace lv::factor
