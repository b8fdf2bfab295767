/*
 * Keeps a mirror of the pool folder and reads names out of it. syncPoolToSource first drops what
 * the source no longer has, then copies what differs; readPoolNames accepts the mirror only when
 * its checksums verify. finishPoolFolder runs the two cleaners on a folder before saving its
 * checksum list, so the list is made from the files that stay.
 */
#include "app/engine/pool_sync.h"

#include <set>
#include <system_error>

#include "app/engine/file_md5.h"
#include "app/engine/folder_files.h"
#include "common/file.h"
#include "common/strings.h"
#include "core/dataobfuscator/pool_store.h"
#include "core/layout/served_layout.h"
#include "core/layout/tables.h"

namespace lv::engine {

Result<std::vector<std::string>> readPoolNames(const fs::path& outputRoot) {
  fs::path folder = layout::poolMirrorFolder(outputRoot);
  LV_RETURN_IF_ERROR(obf::VerifyPoolChecksums(folder));
  LV_ASSIGN_OR_RETURN(CsvTable top, obf::ReadPoolTable(folder, layout::kSectorTopPools.name));
  // The index rows are not used here; the table only has to be readable for the names to be
  // accepted.
  if (!obf::ReadPoolTable(folder, layout::kPoolIndex.name)) return fail("行业池索引文件缺失（pool_index）");
  if (top.size() < 2) return fail("行业池名单为空");
  std::vector<std::string> names;
  // Row 0 is the header, which is why a table of fewer than two rows counts as empty.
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
    if (!startsWith(name, layout::kPoolMembers.prefix) || !endsWith(toLower(name), ".dat")) continue;
    // Only pool_<integer>.dat names; the index and the checksum list never match.
    std::string_view middle(name);
    middle.remove_prefix(layout::kPoolMembers.prefix.size());
    // The test above ignores case but this one does not, so a name ending in ".DAT" is kept.
    if (!endsWith(middle, ".dat")) continue;
    middle.remove_suffix(4);
    auto n = parseInt(middle);
    if (!n || middle.empty() || middle.front() == '+' || middle.front() == '-') continue;
    // With keepCount 42, number 43 is removed and 42 stays; number 0 stays whatever the count.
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

Result<SyncCounts> syncPoolToSource(const fs::path& quoteRoot, const fs::path& outputRoot) {
  fs::path src = layout::poolHomeFolder(quoteRoot);
  fs::path dst = layout::poolMirrorFolder(outputRoot);
  SyncCounts counts;
  auto srcFiles = listFiles(src);
  // Returning before the mirror is touched keeps its files when the source folder cannot be
  // listed.
  if (!srcFiles) return counts;
  if (auto st = makeDirs(dst); !st) return std::unexpected(wrap("创建 pool 目标目录失败", st.error()));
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
    // The first failed copy ends the pass. Files already copied stay, and a later call skips them
    // as equal.
    if (auto st = copyFile(f, target); !st)
      return std::unexpected(wrap("拷贝 " + f.filename().string() + " 失败", st.error()));
    ++counts.copied;
  }
  obf::HidePoolDir(dst);
  return counts;
}

}  // namespace lv::engine
