/*
 * Supplies the sector pools and index targets from files under the data root, or from the tables
 * below when a file gives nothing usable. Both loaders work in stages, and a failure at any stage
 * returns the complete built-in list, so callers get a list and never an error. Stored and
 * built-in entries are never mixed. The pools come from an encoded JSON file, the index targets
 * from a CSV file.
 */
#include "app/chart/reference_data.h"

#include "core/catalog/catalog.h"
#include "common/csv.h"
#include "common/file.h"
#include "common/strings.h"
#include "common/text.h"
#include "core/data/quote_layout.h"
#include "core/dataobfuscator/rfx1.h"
#include "core/layout/served_layout.h"

namespace lv::chart {

namespace {

// A merged pool's name is also part of its code, so renaming one changes the code that clients
// see.
struct BuiltinPool {
  const char* code;  // empty: a merged pool, coded MERGED_<name>
  const char* name;
};

// The pools the views fall back on when no pool list has been written yet.
constexpr BuiltinPool kBuiltinPools[] = {
    {"881319", "半导体"}, {"", "元器件"},       {"", "消费电子"},     {"", "通信"},       {"", "电力设备"},
    {"", "有色金属"},     {"", "机械"},         {"", "军工"},         {"", "化工"},       {"", "建材"},
    {"", "钢铁"},         {"", "金融"},         {"", "交通运输"},     {"", "汽车"},       {"", "软件服务"},
    {"", "互联网"},       {"881352", "IT设备"}, {"881231", "化学制药"}, {"881234", "生物制药"}, {"", "医疗保健"},
    {"881256", "中成药"}, {"881252", "医药商业"}, {"", "农业"},       {"", "食品饮料"},   {"881459", "电力"},
    {"", "石油"},         {"", "煤炭"},         {"", "房地产"},       {"", "建筑"},       {"", "家用电器"},
    {"", "旅游酒店"},     {"", "公用事业"},     {"", "商业"},         {"", "文教休闲"},   {"881167", "造纸"},
    {"", "广告包装"},     {"", "影视传媒"},     {"881380", "出版业"}, {"", "服饰"},       {"881177", "家居用品"},
    {"881151", "纺织"},   {"881478", "综合类"},
};

// Codes only, in the order served. Their names come from the catalog.
constexpr const char* kBuiltinIndexTargets[] = {"999999", "399001", "399006", "000300", "000010", "000015",
                                                "000016", "000510", "000680", "000685", "000688", "000852",
                                                "000905", "000991", "000992", "399106", "399303", "399330",
                                                "399363", "399438", "399673", "899050"};

// Outer blanks go first, since a blank outside the quotes would keep trimChars from reaching them.
std::string listField(std::string_view s) { return std::string(trimChars(trimSpace(s), "\"")); }

}  // namespace

std::vector<json> builtinSectorPoolList() {
  std::vector<json> out;
  int rank = 0;
  for (const auto& p : kBuiltinPools) {
    // The first entry becomes rank 1, code 881319, type "original". The second has no code and
    // becomes rank 2, code MERGED_元器件, type "merged".
    const bool merged = *p.code == '\0';
    json j = json::object();
    j["rank"] = ++rank;
    j["code"] = merged ? std::string("MERGED_") + p.name : std::string(p.code);
    j["name"] = p.name;
    j["type"] = merged ? "merged" : "original";
    out.push_back(std::move(j));
  }
  return out;
}

std::vector<json> loadSectorPoolList(const std::filesystem::path& dataRoot) {
  auto bytes = readFile(layout::configDirFor(layout::outputRootOf(dataRoot)) / layout::kPoolListFile);
  if (!bytes) return builtinSectorPoolList();
  auto text = obf::SimpleDecryptJSONConfig(*bytes);
  if (!text) return builtinSectorPoolList();
  // The byte order mark belongs to the decoded text, so it can only be stripped after decoding.
  auto j = parseJson(stripBom(*text));
  if (!j || !j->is_object()) return builtinSectorPoolList();
  auto it = j->find("pools");
  // An empty list counts as no list.
  if (it == j->end() || !it->is_array() || it->empty()) return builtinSectorPoolList();
  std::vector<json> out;
  int rank = 0;
  for (const auto& stored : *it) {
    // A list that holds something other than pool records is not a pool list.
    if (!stored.is_object()) return builtinSectorPoolList();
    // Works on a copy, because rank is overwritten with the position: stored ranks of 5 and 9 come
    // out as 1 and 2.
    json pool = stored;
    pool["rank"] = ++rank;
    out.push_back(std::move(pool));
  }
  return out;
}

std::vector<indexTarget> builtinIndexTargets() {
  std::vector<indexTarget> out;
  for (const char* code : kBuiltinIndexTargets) {
    const std::string_view name = catalog::builtinIndexName(code);
    // A code the catalog has no name for is left out, so the result can be shorter than the table.
    if (!name.empty()) out.push_back({code, std::string(name)});
  }
  return out;
}

std::vector<indexTarget> loadIndexTargets(const std::filesystem::path& dataRoot) {
  auto bytes = readFile(data::indexListPath(layout::quoteRootOf(dataRoot)));
  if (!bytes) return builtinIndexTargets();
  auto table = parseCsv(stripBom(*bytes));
  // The first record is taken as the header, so a single record means there are no rows.
  if (!table || table->size() <= 1) return builtinIndexTargets();
  std::vector<indexTarget> out;
  for (std::size_t r = 1; r < table->size(); ++r) {
    const CsvRecord& row = (*table)[r];
    // Guards the access to row[1] below. A short row is skipped without giving up the rest of the
    // list.
    if (row.size() < 2) continue;
    indexTarget t{listField(row[0]), listField(row[1])};
    // A row needs a code but not a name. Repeated codes are kept as they are.
    if (t.id.empty()) continue;
    out.push_back(std::move(t));
  }
  // Reached when there were rows but each of them was skipped.
  if (out.empty()) return builtinIndexTargets();
  return out;
}

}  // namespace lv::chart
