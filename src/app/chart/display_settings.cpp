/*
 * Converts display settings between JSON and displaySettings and keeps them in one file. Posted
 * forms and the stored file pass through the same type checks in updateFromJson, and apply() then
 * lays the keys found over a default record. Nothing is cached: the store's public readers and
 * writers take mu_ and go to the file each time. The Locked methods expect mu_ to be held and must
 * not take it, since std::mutex cannot be locked twice by one thread.
 */
#include "app/chart/display_settings.h"

#include <limits>

#include "common/file.h"
#include "common/text.h"

namespace lv::chart {

namespace {

constexpr const char* kFileName = "display_settings.json";

// One element that is not text fails the whole list. An empty array passes and gives an empty
// list.
template <class J>
Result<std::vector<std::string>> textList(const J& v, const char* key) {
  if (!v.is_array()) return fail(std::string(key) + " 应为文本列表");
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    if (!e.is_string()) return fail(std::string(key) + " 应为文本列表");
    out.push_back(e.template get<std::string>());
  }
  return out;
}

template <class J>
Result<int> integer(const J& v, const char* key) {
  // Unsigned values are tested first because is_number_integer() is true for them too. Read as
  // int64, 18446744073709551615 would become -1 and pass the range check below.
  if (v.is_number_unsigned()) {
    if (v.template get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
      return fail(std::string(key) + " 超出范围");
    return static_cast<int>(v.template get<std::uint64_t>());
  }
  if (v.is_number_integer()) {
    const auto x = v.template get<std::int64_t>();
    if (x < std::numeric_limits<int>::min() || x > std::numeric_limits<int>::max())
      return fail(std::string(key) + " 超出范围");
    return static_cast<int>(x);
  }
  // Fractions end here, so 5.5 is refused rather than cut to 5.
  return fail(std::string(key) + " 应为整数");
}

template <class J>
Result<std::string> text(const J& v, const char* key) {
  if (!v.is_string()) return fail(std::string(key) + " 应为文本");
  return v.template get<std::string>();
}

// Reads the keys of a settings object; null and absent keys stay unset.
Result<displaySettingsUpdate> updateFromJson(const json& j, bool withVipdoc, std::string* vipdocOut) {
  displaySettingsUpdate u;
  if (j.is_null()) return u;
  if (!j.is_object()) return fail("设置应为对象");
  // Treats an absent key and a null one alike. The pointer leads into j, so nothing is copied and
  // it is valid only as long as j.
  auto present = [&](const char* key) -> const json* {
    auto it = j.find(key);
    return it == j.end() || it->is_null() ? nullptr : &*it;
  };
  // The first key of a wrong type ends the reading with its error, so a caller never gets half a
  // record.
  if (auto* v = present("sector_whitelist")) {
    LV_ASSIGN_OR_RETURN(u.sector_whitelist, textList(*v, "sector_whitelist"));
  }
  if (auto* v = present("index_whitelist")) {
    LV_ASSIGN_OR_RETURN(u.index_whitelist, textList(*v, "index_whitelist"));
  }
  if (auto* v = present("max_sector")) {
    LV_ASSIGN_OR_RETURN(u.max_sector, integer(*v, "max_sector"));
  }
  if (auto* v = present("max_index")) {
    LV_ASSIGN_OR_RETURN(u.max_index, integer(*v, "max_index"));
  }
  if (auto* v = present("default_time_range")) {
    LV_ASSIGN_OR_RETURN(u.default_time_range, text(*v, "default_time_range"));
  }
  // vipdocOut is touched only under this flag, so it may be null when the flag is false. A form's
  // vipdoc_dir is then ignored, whatever its type.
  if (withVipdoc) {
    if (auto* v = present("vipdoc_dir")) {
      LV_ASSIGN_OR_RETURN(*vipdocOut, text(*v, "vipdoc_dir"));
    }
  }
  return u;
}

// An unset key leaves the value in s alone, while a set but empty list or text overwrites it.
void apply(displaySettings& s, const displaySettingsUpdate& u) {
  if (u.sector_whitelist) s.sector_whitelist = *u.sector_whitelist;
  if (u.index_whitelist) s.index_whitelist = *u.index_whitelist;
  if (u.max_sector) s.max_sector = *u.max_sector;
  if (u.max_index) s.max_index = *u.max_index;
  if (u.default_time_range) s.default_time_range = *u.default_time_range;
}

}  // namespace

ordered_json toJson(const displaySettings& s) {
  ordered_json j;
  j["sector_whitelist"] = s.sector_whitelist;
  j["index_whitelist"] = s.index_whitelist;
  j["max_sector"] = s.max_sector;
  j["max_index"] = s.max_index;
  j["default_time_range"] = s.default_time_range;
  if (!s.vipdoc_dir.empty()) j["vipdoc_dir"] = s.vipdoc_dir;
  return j;
}

// There is no upper limit: -3 becomes the default, 500 stays. The numbers repeat the initialisers
// in displaySettings, so change both together.
void fillDisplaySettingsDefaults(displaySettings& s) {
  if (s.max_sector < 1) s.max_sector = 31;
  if (s.max_index < 1) s.max_index = 8;
  if (s.default_time_range.empty()) s.default_time_range = "1y";
}

Result<displaySettingsUpdate> parseDisplaySettingsUpdate(std::string_view jsonText) {
  LV_ASSIGN_OR_RETURN(json j, parseJson(jsonText));
  // Ranges are not checked here: a max_index of 0 passes and becomes 8 when the record is written.
  return updateFromJson(j, false, nullptr);
}

DisplaySettingsStore::DisplaySettingsStore(fs::path configDir)
    : dir_(std::move(configDir)), path_(dir_ / kFileName) {}

// Needs mu_ held. Each early return gives the untouched defaults, so one wrongly typed key also
// discards the good keys beside it, the data folder included.
displaySettings DisplaySettingsStore::loadLocked() const {
  displaySettings s;
  auto bytes = readFile(path_);
  if (!bytes) return s;
  auto j = parseJson(stripBom(*bytes));
  if (!j) return s;
  std::string vipdoc;
  auto u = updateFromJson(*j, true, &vipdoc);
  if (!u) return s;
  apply(s, *u);
  s.vipdoc_dir = std::move(vipdoc);
  fillDisplaySettingsDefaults(s);
  return s;
}

// Needs mu_ held. The text is built before the disk is touched, so a failed encoding leaves the
// stored file as it was.
Status DisplaySettingsStore::writeLocked(displaySettings s) {
  fillDisplaySettingsDefaults(s);
  auto text = encodeJsonIndented(toJson(s));
  if (!text) return fail("序列化失败");
  if (auto st = makeDirs(dir_); !st) return std::unexpected(wrap("创建配置目录失败", st.error()));
  if (auto st = writeFileAtomic(path_, *text); !st) return std::unexpected(wrap("保存失败", st.error()));
  return ok();
}

displaySettings DisplaySettingsStore::load() const {
  std::lock_guard lock(mu_);
  return loadLocked();
}

Status DisplaySettingsStore::save(const displaySettingsUpdate& update) {
  std::lock_guard lock(mu_);
  // Starts from the defaults, not the stored record: with 9 stored, a form holding only max_index
  // saves max_sector as 31.
  displaySettings s;
  apply(s, update);
  // Read under the same lock as the write below, or a folder set in between would be lost.
  s.vipdoc_dir = loadLocked().vipdoc_dir;
  return writeLocked(std::move(s));
}

std::string DisplaySettingsStore::vipdocDir() const {
  std::lock_guard lock(mu_);
  return loadLocked().vipdoc_dir;
}

Status DisplaySettingsStore::setVipdocDir(const std::string& dir) {
  std::lock_guard lock(mu_);
  // The whole record is read and written back, so the other settings survive. If none can be read,
  // the folder is stored beside the defaults.
  displaySettings s = loadLocked();
  s.vipdoc_dir = dir;
  return writeLocked(std::move(s));
}

Status DisplaySettingsStore::clearVipdocDir() {
  std::lock_guard lock(mu_);
  displaySettings s = loadLocked();
  // toJson leaves an empty folder out, so the key disappears from the file.
  s.vipdoc_dir.clear();
  return writeLocked(std::move(s));
}

}  // namespace lv::chart
