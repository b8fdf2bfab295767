#include "app/engine/served_sync.h"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <set>
#include <system_error>

#include "app/engine/display_config.h"
#include "common/digest.h"
#include "common/file.h"
#include "common/json.h"
#include "common/strings.h"
#include "core/dataobfuscator/pool_store.h"
#include "core/dataobfuscator/rfx1.h"
#include "core/models/models_json.h"

namespace lv::engine {

namespace {

// Regular files of a folder in ascending name order; nullopt when unreadable.
std::optional<std::vector<fs::path>> listFiles(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  std::vector<fs::path> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    std::error_code e2;
    if (!it->is_directory(e2)) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().string() < b.filename().string();
  });
  return out;
}

std::string errText(const std::error_code& ec) { return ec.message(); }

}  // namespace

fs::path configDirFor(const fs::path& outputRoot) {
  fs::path root = outputRoot;
  if (root.filename().empty()) root = root.parent_path();  // trailing separator
  return root.parent_path() / "config";
}

void removeStaleTemporaries(const fs::path& quoteRoot, const fs::path& outputRoot) {
  for (const fs::path& root : {quoteRoot, outputRoot, configDirFor(outputRoot)})
    (void)removeStaleTempFiles(root);  // one left behind now is tried again at the next start
}

KeptTask<void> removeStaleTemporariesAside(const fs::path& quoteRoot, const fs::path& outputRoot) {
  return runKeptTask([quoteRoot, outputRoot] { removeStaleTemporaries(quoteRoot, outputRoot); });
}

fs::path replacedFolderFor(const fs::path& quoteRoot) { return quoteRoot / ".replaced"; }

std::vector<fs::path> replacedFolders(const fs::path& quoteRoot, const fs::path& outputRoot) {
  std::vector<fs::path> folders{replacedFolderFor(quoteRoot)};
  for (const char* kind : {"index", "sector", "market"})
    for (const char* set : {"encrypted.new", "encrypted.old"}) folders.push_back(outputRoot / kind / set);
  return folders;
}

void removeReplacedFiles(const fs::path& quoteRoot, const fs::path& outputRoot) {
  for (const auto& folder : replacedFolders(quoteRoot, outputRoot)) {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
}

KeptTask<void> removeReplacedFilesAside(const fs::path& quoteRoot, const fs::path& outputRoot) {
  try {
    return runKeptTask([quoteRoot, outputRoot] { removeReplacedFiles(quoteRoot, outputRoot); });
  } catch (const std::system_error&) {
    removeReplacedFiles(quoteRoot, outputRoot);
    return {};
  }
}

Result<std::vector<std::string>> readPoolNames(const fs::path& outputRoot) {
  fs::path folder = outputRoot / "sector" / "pool";
  LV_RETURN_IF_ERROR(obf::VerifyPoolChecksums(folder));
  LV_ASSIGN_OR_RETURN(CsvTable top, obf::ReadPoolTable(folder, "sector_top_pools"));
  if (!obf::ReadPoolTable(folder, "pool_index")) return fail("行业池索引文件缺失（pool_index）");
  if (top.size() < 2) return fail("行业池名单为空");
  std::vector<std::string> names;
  for (std::size_t i = 1; i < top.size(); ++i) {
    if (top[i].size() < 3) continue;
    std::string name(trimSpace(top[i][2]));
    if (!name.empty()) names.push_back(std::move(name));
  }
  if (names.empty()) return fail("行业池名单解析为空");
  return names;
}

void cleanPoolPlainFiles(const fs::path& folder) {
  auto files = listFiles(folder);
  if (!files) return;
  for (const auto& f : *files) {
    if (endsWith(toLower(f.filename().string()), ".csv")) {
      std::error_code ec;
      fs::remove(f, ec);
    }
  }
}

void cleanStalePoolDats(const fs::path& folder, int keepCount) {
  auto files = listFiles(folder);
  if (!files) return;
  for (const auto& f : *files) {
    std::string name = f.filename().string();
    if (!startsWith(name, "pool_") || !endsWith(toLower(name), ".dat")) continue;
    // Only pool_<integer>.dat names; the index and the checksum list never match.
    std::string_view middle(name);
    middle.remove_prefix(5);
    if (!endsWith(middle, ".dat")) continue;
    middle.remove_suffix(4);
    auto n = parseInt(middle);
    if (!n || middle.empty() || middle.front() == '+' || middle.front() == '-') continue;
    if (*n > 0 && *n > keepCount) {
      std::error_code ec;
      fs::remove(f, ec);
    }
  }
}

void finishPoolFolder(const fs::path& folder, std::optional<int> keepCount) {
  cleanPoolPlainFiles(folder);
  if (keepCount) cleanStalePoolDats(folder, *keepCount);
  (void)obf::SavePoolChecksums(folder);  // a folder without the list counts as unbuilt, so it is built again
  obf::HidePoolDir(folder);
}

Result<std::string> fileMD5(const fs::path& path) { return fileDigestHex(path, DigestKind::Md5); }

bool sameFileMD5(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (!fs::exists(b, ec) || fs::is_directory(b, ec)) return false;
  auto ma = fileMD5(a);
  auto mb = fileMD5(b);
  return ma && mb && *ma == *mb;
}

Status copyFile(const fs::path& source, const fs::path& target) {
  LV_ASSIGN_OR_RETURN(std::string bytes, readFile(source));
  LV_RETURN_IF_ERROR(makeDirs(target.parent_path()));
  // Through a temporary file: a copy cut short never replaces a good one.
  return writeFileAtomic(target, bytes);
}

Result<SyncCounts> syncPoolToSource(const fs::path& quoteRoot, const fs::path& outputRoot, SyncCounts* soFar) {
  fs::path src = quoteRoot / "sector" / "pool";
  fs::path dst = outputRoot / "sector" / "pool";
  SyncCounts counts;
  auto report = [&] {
    if (soFar) *soFar = counts;
  };
  auto srcFiles = listFiles(src);
  if (!srcFiles) {
    report();
    return counts;
  }
  if (auto st = makeDirs(dst); !st) {
    report();
    return std::unexpected(wrap("创建 pool 目标目录失败", st.error()));
  }
  std::set<std::string> names;
  for (const auto& f : *srcFiles) names.insert(f.filename().string());
  if (auto dstFiles = listFiles(dst)) {
    for (const auto& f : *dstFiles) {
      if (names.count(f.filename().string())) continue;
      std::error_code ec;
      if (fs::remove(f, ec)) ++counts.removed;
    }
  }
  for (const auto& f : *srcFiles) {
    fs::path target = dst / f.filename();
    if (sameFileMD5(f, target)) continue;
    if (auto st = copyFile(f, target); !st) {
      report();
      return std::unexpected(wrap("拷贝 " + f.filename().string() + " 失败", st.error()));
    }
    ++counts.copied;
  }
  obf::HidePoolDir(dst);
  report();
  return counts;
}

Status syncDisplayToSource(const fs::path& outputRoot) {
  fs::path src = configDirFor(outputRoot) / "factor_display_config.json.dat";
  if (!fileExists(src)) return ok();
  fs::path dstDir = outputRoot / "factor_config";
  fs::path dst = dstDir / "factor_display_config.json.dat";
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

  fs::path configDir = configDirFor(outputRoot);
  LV_RETURN_IF_ERROR(makeDirs(configDir));
  // A failed write fails the call: the caller must not report a catalogue
  // that the pages will never see.
  LV_RETURN_IF_ERROR(writeFileAtomic(configDir / "factor_display_config.json.dat", bytes));
  if (dirExists(outputRoot)) {
    LV_RETURN_IF_ERROR(makeDirs(outputRoot / "factor_config"));
    LV_RETURN_IF_ERROR(writeFileAtomic(outputRoot / "factor_config" / "factor_display_config.json.dat", bytes));
  }
  return ok();
}

Status writeSectorPoolList(const fs::path& configDir, const std::vector<models::SectorPoolInfo>& pools) {
  LV_RETURN_IF_ERROR(makeDirs(configDir));
  ordered_json j;
  j["count"] = pools.size();
  ordered_json list = ordered_json::array();
  for (const auto& p : pools) list.push_back(models::toJson(p));
  j["pools"] = list;
  j["version"] = "1.0.0";
  LV_ASSIGN_OR_RETURN(std::string text, encodeJsonIndented(j));
  return writeFileAtomic(configDir / "sector_pool_list.json.dat", obf::SimpleEncryptJSONConfig(text));
}

std::vector<fs::path> containersIn(const fs::path& folder) {
  std::vector<fs::path> out;
  if (auto files = listFiles(folder))
    for (const auto& f : *files)
      if (endsWith(f.filename().string(), ".dat")) out.push_back(f);
  return out;
}

std::vector<fs::path> latestEncryptedFiles(const fs::path& outputRoot) {
  for (const char* kind : {"index", "sector", "market"})
    if (auto out = containersIn(outputRoot / kind / "encrypted"); !out.empty()) return out;
  return {};
}

std::string latestDateOf(const std::vector<fs::path>& containers) {
  for (const auto& path : containers) {
    auto table = obf::SimpleDecryptDAT(path);
    if (!table || table->records.size() < 2) continue;
    const auto& last = table->records.back();
    if (!last.empty() && last[0].size() > 7) return last[0];
  }
  return std::string();
}

std::string latestEncryptedDate(const fs::path& outputRoot) { return latestDateOf(latestEncryptedFiles(outputRoot)); }

namespace {

// Swaps two folders in one step where the system allows it.
bool exchangeDirs(const fs::path& a, const fs::path& b) {
#if defined(__linux__) && defined(RENAME_EXCHANGE)
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
#else
  (void)a;
  (void)b;
  return false;
#endif
}

// Moves the kind's new containers in; the set they replaced is left in
// encrypted.new (or encrypted.old) for the next computation to remove.
Status publishKind(const fs::path& outputRoot, const std::string& kind) {
  fs::path served = outputRoot / kind / "encrypted";
  fs::path staging = outputRoot / kind / "encrypted.new";
  fs::path plain = outputRoot / kind / "plain";
  std::error_code ec;
  fs::remove_all(staging, ec);
  if (ec) return fail("清理 " + staging.string() + " 失败: " + errText(ec));
  LV_RETURN_IF_ERROR(makeDirs(staging));
  auto files = listFiles(plain);
  if (!files) return fail("读取 " + plain.string() + " 失败: " + errnoText(ENOENT));
  for (const auto& f : *files) {
    if (!endsWith(toLower(f.filename().string()), ".dat")) continue;
    fs::path target = staging / f.filename();
    fs::rename(f, target, ec);
    if (ec) {
      fs::remove(target, ec);
      fs::rename(f, target, ec);
      if (ec) return fail("移动 " + f.string() + " → " + target.string() + " 失败: " + errText(ec));
    }
  }
  // Swap the new set in; the old one stays where the new one was gathered.
  if (dirExists(served) && exchangeDirs(staging, served)) return ok();
  fs::path old = outputRoot / kind / "encrypted.old";
  fs::remove_all(old, ec);
  if (dirExists(served)) {
    fs::rename(served, old, ec);
    if (ec) return fail("清理 " + served.string() + " 失败: " + errText(ec));
  }
  fs::rename(staging, served, ec);
  if (ec) return fail("移动 " + staging.string() + " → " + served.string() + " 失败: " + errText(ec));
  return ok();
}

}  // namespace

Status postProcessOutputs(const fs::path& outputRoot) {
  for (const char* kind : {"index", "sector", "market"}) LV_RETURN_IF_ERROR(publishKind(outputRoot, kind));
  return ok();
}

}  // namespace lv::engine
