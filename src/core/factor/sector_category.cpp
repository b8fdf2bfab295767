/*
 * Turns a JSON text that groups sector names into categories into a lookup from sector to
 * category, plus a merge threshold. A load walks a list of candidate paths, takes the text of the
 * first file that can be read, or the built-in literal when none can, and hands it to the one
 * parser. The parser stops at the first value of the wrong type, so a caller gets a whole mapping
 * or an error, not a part of one. No state is kept between calls.
 */
#include "core/factor/sector_category.h"

#include "common/file.h"
#include "common/json.h"
#include "platform/platform.h"

namespace lv::factor {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMappingFile = "sector_category_mapping.json";

// Kept as JSON text so the built-in copy and a user's file go through the
// same parser and the same rules.
constexpr std::string_view kBuiltinMapping = R"({
  "version": "2.0.0",
  "merge_threshold": 100000,
  "categories": [
    {"category": "金融", "sectors": ["全国性银行", "地方性银行", "证券", "保险", "多元金融"]},
    {"category": "有色金属", "sectors": ["工业金属", "贵金属", "能源金属", "稀有金属", "金属新材料"]},
    {"category": "钢铁", "sectors": ["冶钢原料", "普钢", "特钢"]},
    {"category": "石油", "sectors": ["油气开采", "油服工程"]},
    {"category": "电力", "sectors": ["电力"]},
    {"category": "煤炭", "sectors": ["煤炭开采", "焦炭加工"]},
    {"category": "化工", "sectors": ["石油化工", "日用化工", "化纤", "化学原料", "化学制品", "塑料", "橡胶", "农用化工", "电子化学品"]},
    {"category": "建材", "sectors": ["水泥", "玻璃玻纤", "装饰建材", "非金属材料"]},
    {"category": "农业", "sectors": ["种植业", "养殖业", "林业", "渔业", "饲料", "农产品加工", "动物保健"]},
    {"category": "食品饮料", "sectors": ["酿酒", "饮料乳品", "调味品", "休闲食品", "食品加工"]},
    {"category": "汽车", "sectors": ["乘用车", "商用车", "汽车零部件", "汽车服务", "摩托车及其他"]},
    {"category": "化学制药", "sectors": ["化学制药"]},
    {"category": "生物制药", "sectors": ["生物制品"]},
    {"category": "医疗保健", "sectors": ["医疗器械", "医疗服务", "医疗美容"]},
    {"category": "中成药", "sectors": ["中药"]},
    {"category": "医药商业", "sectors": ["医药商业"]},
    {"category": "商业", "sectors": ["一般零售", "商业物业经营", "专业连锁", "贸易"]},
    {"category": "出版业", "sectors": ["出版业"]},
    {"category": "影视传媒", "sectors": ["影视院线", "广播电视"]},
    {"category": "广告包装", "sectors": ["包装印刷", "广告营销"]},
    {"category": "文教休闲", "sectors": ["文娱用品", "教育培训", "专业服务"]},
    {"category": "旅游酒店", "sectors": ["体育", "酒店餐饮", "旅游"]},
    {"category": "交通运输", "sectors": ["公路铁路", "航空机场", "航运港口", "物流"]},
    {"category": "机械", "sectors": ["轨交设备", "通用设备", "专用设备", "工程机械", "自动化设备"]},
    {"category": "电力设备", "sectors": ["电机制造", "电池", "电网设备", "光伏设备", "风电设备", "其他发电设备"]},
    {"category": "公用事业", "sectors": ["燃气", "水务", "环保设备", "环境治理", "环境监测"]},
    {"category": "建筑", "sectors": ["房屋建设", "基础建设", "专业工程", "工程咨询服务", "装修装饰"]},
    {"category": "房地产", "sectors": ["房地产开发", "房产服务"]},
    {"category": "半导体", "sectors": ["半导体"]},
    {"category": "元器件", "sectors": ["元器件", "其他电子"]},
    {"category": "消费电子", "sectors": ["消费电子", "光学光电"]},
    {"category": "通信", "sectors": ["通信设备", "电信服务", "通信工程"]},
    {"category": "IT设备", "sectors": ["IT设备"]},
    {"category": "软件服务", "sectors": ["软件服务", "云服务", "产业互联网"]},
    {"category": "互联网", "sectors": ["游戏", "电子商务", "数字媒体"]},
    {"category": "纺织", "sectors": ["纺织制造"]},
    {"category": "服饰", "sectors": ["服装家纺", "饰品"]},
    {"category": "家居用品", "sectors": ["家居用品"]},
    {"category": "造纸", "sectors": ["造纸"]},
    {"category": "家用电器", "sectors": ["白色家电", "黑色家电", "小家电", "厨卫电器", "家电零部件"]},
    {"category": "军工", "sectors": ["地面兵装", "航空装备", "航天装备", "航海装备", "军工电子"]},
    {"category": "综合类", "sectors": ["综合类"]}
  ]
}
)";

// For text that is valid JSON but has the wrong shape; the detail names the key or level at fault.
Error parseError(const std::string& detail) { return Error{"解析分类映射表失败: " + detail}; }

}  // namespace

// The view points into a string literal, so it stays valid for the whole run.
std::string_view builtinSectorCategoryMappingJson() { return kBuiltinMapping; }

Result<SectorCategoryMapping> parseSectorCategoryMapping(std::string_view text) {
  // An empty file found at one of the places ends here too, as an error: it was read, so the
  // search has already stopped.
  if (text.empty()) return fail("加载分类映射表失败: 内置数据为空");
  auto doc = parseJson(text);
  if (!doc) return std::unexpected(wrap("解析分类映射表失败", doc.error()));
  if (!doc->is_object()) return std::unexpected(parseError("顶层不是对象"));

  SectorCategoryMapping m;
  // A missing key and an explicit null both leave the threshold at 0. A number must be written as
  // an integer: 100000 is taken, 100000.0 is refused.
  if (auto it = doc->find("merge_threshold"); it != doc->end() && !it->is_null()) {
    if (!it->is_number_integer()) return std::unexpected(parseError("merge_threshold 不是整数"));
    m.mergeThreshold = it->get<int>();
  }
  auto cats = doc->find("categories");
  // Without categories the result is still a success: an empty map together with whatever
  // threshold was read above.
  if (cats == doc->end() || cats->is_null()) return m;
  if (!cats->is_array()) return std::unexpected(parseError("categories 不是数组"));
  for (const auto& c : *cats) {
    if (!c.is_object()) return std::unexpected(parseError("categories 的元素不是对象"));
    std::string category;
    // An entry without a category name is not skipped: its sectors are mapped to the empty string.
    if (auto it = c.find("category"); it != c.end() && !it->is_null()) {
      if (!it->is_string()) return std::unexpected(parseError("category 不是文本"));
      category = it->get<std::string>();
    }
    auto sectors = c.find("sectors");
    if (sectors == c.end() || sectors->is_null()) continue;
    if (!sectors->is_array()) return std::unexpected(parseError("sectors 不是数组"));
    for (const auto& s : *sectors) {
      if (!s.is_string()) return std::unexpected(parseError("sectors 的元素不是文本"));
      // Assignment, not insertion, is what lets a later category win: with a sector under A and
      // then under B, insert or emplace would keep A.
      m.categoryOf[s.get<std::string>()] = category;
    }
  }
  return m;
}

std::vector<fs::path> sectorCategoryMappingPlaces(const fs::path& outputRoot) {
  fs::path exeDir = platform::programDir();
  std::vector<fs::path> places;
  places.push_back(exeDir / "config" / kMappingFile);
  places.push_back(exeDir.parent_path() / "config" / kMappingFile);
  // The path is shortened as text, without looking at the disk: /a/b/c gives /a/config/ plus the
  // file name. An empty root is left out, since it would yield a path relative to the working
  // folder.
  if (!outputRoot.empty()) places.push_back((outputRoot / ".." / ".." / "config" / kMappingFile).lexically_normal());
  places.push_back(fs::path("config") / kMappingFile);
  return places;
}

Result<SectorCategoryMapping> loadSectorCategoryMappingFrom(const std::vector<fs::path>& places) {
  for (const auto& p : places) {
    // A failed read, whatever its cause, only moves the search on to the next place.
    auto text = readFile(p);
    if (text) return parseSectorCategoryMapping(*text);
  }
  return parseSectorCategoryMapping(kBuiltinMapping);
}

// Passes no output root, so the place two folders above it is not searched, and drops the merge
// threshold. The move hands the map over without copying it, as a member of a local is not moved
// by itself on return.
Result<std::map<std::string, std::string>> LoadSectorCategoryMapping() {
  LV_ASSIGN_OR_RETURN(auto m, loadSectorCategoryMappingFrom(sectorCategoryMappingPlaces()));
  return std::move(m.categoryOf);
}

}  // namespace lv::factor
