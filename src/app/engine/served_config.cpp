/*
 * Builds the display configuration and the pool list as JSON, encodes them and writes them to the
 * config folder. The display text starts from a built-in template, gets its sector targets from
 * the pool names, and is encoded once for both of its destinations. A later sync can restore the
 * served copy from the config file. Steps that fail return their error at once, so files already
 * written stay in place.
 */
#include "app/engine/served_config.h"

#include <set>
#include <string>

#include "app/engine/display_config.h"
#include "app/engine/file_md5.h"
#include "common/file.h"
#include "common/json.h"
#include "core/dataobfuscator/rfx1.h"
#include "core/layout/served_layout.h"
#include "core/models/models_json.h"

namespace lv::engine {

Status syncDisplayToSource(const fs::path& outputRoot) {
  fs::path src = layout::configDirFor(outputRoot) / layout::kDisplayConfigFile;
  // With no source there is nothing to serve: the call succeeds and leaves an existing copy as it
  // is.
  if (!fileExists(src)) return ok();
  fs::path dstDir = layout::displayCopyFolder(outputRoot);
  fs::path dst = dstDir / layout::kDisplayConfigFile;
  // A missing copy or a failed digest compares as different, so both lead to a fresh copy.
  if (sameFileMD5(src, dst)) return ok();
  LV_RETURN_IF_ERROR(makeDirs(dstDir));
  if (auto st = copyFile(src, dst); !st)
    return std::unexpected(wrap("拷贝 factor_display_config.json.dat 到 source/factor_config 失败", st.error()));
  return ok();
}

Status writeDisplayConfigForPools(const fs::path& outputRoot, const std::vector<models::SectorPoolInfo>& pools) {
  std::set<std::string> distinct;
  for (const auto& p : pools)
    if (!p.Name.empty()) distinct.insert(p.Name);
  std::vector<std::string> names(distinct.begin(), distinct.end());  // ascending by bytes

  const std::string& tmpl = builtinDisplayTemplate();
  if (tmpl.empty()) return fail("内置 factor_display_config.json 模板为空");
  auto parsed = parseOrderedJson(tmpl);
  if (!parsed) return std::unexpected(wrap("解析 factor_display_config.json 失败", parsed.error()));
  auto config = displayConfigFromJson(*parsed);
  if (!config) return std::unexpected(wrap("解析 factor_display_config.json 失败", config.error()));
  LV_RETURN_IF_ERROR(syncDisplaySectorTargets(&*config, names));
  auto text = encodeJsonIndented(toJson(*config));
  if (!text) return std::unexpected(wrap("序列化 factor_display_config 失败", text.error()));
  std::string bytes = obf::SimpleEncryptJSONConfig(*text);

  fs::path configDir = layout::configDirFor(outputRoot);
  LV_RETURN_IF_ERROR(makeDirs(configDir));
  // A failed write fails the call: the caller must not report a catalogue
  // that the pages will never see.
  LV_RETURN_IF_ERROR(writeFileAtomic(configDir / layout::kDisplayConfigFile, bytes));
  // The output root is not created here. While it is absent, syncDisplayToSource can make the copy
  // later.
  if (dirExists(outputRoot)) {
    const fs::path copyDir = layout::displayCopyFolder(outputRoot);
    LV_RETURN_IF_ERROR(makeDirs(copyDir));
    LV_RETURN_IF_ERROR(writeFileAtomic(copyDir / layout::kDisplayConfigFile, bytes));
  }
  return ok();
}

Status writeSectorPoolList(const fs::path& configDir, const std::vector<models::SectorPoolInfo>& pools) {
  LV_RETURN_IF_ERROR(makeDirs(configDir));
  ordered_json j;
  j["count"] = pools.size();
  // An explicit array keeps an empty pool list as [] instead of null.
  ordered_json list = ordered_json::array();
  for (const auto& p : pools) list.push_back(models::toJson(p));
  j["pools"] = list;
  j["version"] = "1.0.0";
  LV_ASSIGN_OR_RETURN(std::string text, encodeJsonIndented(j));
  return writeFileAtomic(configDir / layout::kPoolListFile, obf::SimpleEncryptJSONConfig(text));
}

}  // namespace lv::engine
