#include "app/engine/served_sync.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <set>
#include <system_error>

#include "app/engine/display_config.h"
#include "common/digest.h"
#include "common/file.h"
#include "common/json.h"
#include "common/strings.h"
#include "core/dataobfuscator/pool_store.h"
#include "core/dataobfuscator/rfx1.h"
#include "core/layout/served_layout.h"
#include "core/layout/tables.h"
#include "core/models/models_json.h"

namespace lv::engine {

using layout::Kind;
using layout::KindFolders;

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

void removeStaleTemporaries(const fs::path& quoteRoot, const fs::path& outputRoot) {
  for (const fs::path& root : {quoteRoot, outputRoot, configDirFor(outputRoot)})
    (void)removeStaleTempFiles(root);  // one left behind now is tried again at the next start
}

KeptTask<void> removeStaleTemporariesAside(const fs::path& quoteRoot, const fs::path& outputRoot) {
  return runKeptTask([quoteRoot, outputRoot] { removeStaleTemporaries(quoteRoot, outputRoot); });
}

namespace {

// Removes the record of a publish; one already gone is no error.
Status removeJournal(const fs::path& outputRoot) {
  const fs::path journal = publishJournalFor(outputRoot);
  if (::unlink(journal.c_str()) != 0 && errno != ENOENT) return fail("删除 " + journal.string() + " 失败: " + errnoText(errno));
  return ok();
}

}  // namespace

fs::path replacedFolderFor(const fs::path& quoteRoot) { return quoteRoot / ".replaced"; }

std::vector<fs::path> replacedFolders(const fs::path& quoteRoot, const fs::path& outputRoot) {
  std::vector<fs::path> folders{replacedFolderFor(quoteRoot)};
  for (Kind kind : layout::kKinds) {
    const KindFolders f = layout::kindFolders(outputRoot, kind);
    folders.push_back(f.staging);
    folders.push_back(f.old);
  }
  return folders;
}

void removeReplacedFiles(const fs::path& quoteRoot, const fs::path& outputRoot) {
  // While a publish cut short is not undone, a staging folder may hold a
  // kind's served set: those folders stay until it is.
  const auto folders = recoverServedSet(outputRoot) ? replacedFolders(quoteRoot, outputRoot)
                                                    : std::vector<fs::path>{replacedFolderFor(quoteRoot)};
  for (const auto& folder : folders) {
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
  fs::path folder = layout::poolMirrorFolder(outputRoot);
  LV_RETURN_IF_ERROR(obf::VerifyPoolChecksums(folder));
  LV_ASSIGN_OR_RETURN(CsvTable top, obf::ReadPoolTable(folder, layout::kSectorTopPools.name));
  if (!obf::ReadPoolTable(folder, layout::kPoolIndex.name)) return fail("行业池索引文件缺失（pool_index）");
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
    if (!startsWith(name, layout::kPoolMembers.prefix) || !endsWith(toLower(name), ".dat")) continue;
    // Only pool_<integer>.dat names; the index and the checksum list never match.
    std::string_view middle(name);
    middle.remove_prefix(layout::kPoolMembers.prefix.size());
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
  fs::path dst = layout::poolMirrorFolder(outputRoot);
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
  fs::path dstDir = layout::displayCopyFolder(outputRoot);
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
    const fs::path copyDir = layout::displayCopyFolder(outputRoot);
    LV_RETURN_IF_ERROR(makeDirs(copyDir));
    LV_RETURN_IF_ERROR(writeFileAtomic(copyDir / "factor_display_config.json.dat", bytes));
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
  for (Kind kind : layout::kKinds)
    if (auto out = containersIn(layout::kindFolders(outputRoot, kind).served); !out.empty()) return out;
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

std::function<Status(const std::string& kind)>& publishHook() {
  static std::function<Status(const std::string&)> hook;
  return hook;
}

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

// A folder's identity, which goes with it through renames and exchanges: it
// tells which of a kind's folders holds which set, whatever their names are
// now. 0 when there is no such folder.
std::uint64_t folderId(const fs::path& dir) {
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
  return static_cast<std::uint64_t>(st.st_ino);
}

// A kind of the publish under way: its new set and the set it replaces.
struct JournalEntry {
  Kind kind;
  std::uint64_t newSet = 0;
  std::uint64_t oldSet = 0;
};

std::string journalText(const std::vector<JournalEntry>& entries) {
  std::string text;
  for (const auto& e : entries)
    text += strprintf("%s %llu %llu\n", std::string(layout::kindName(e.kind)).c_str(),
                      static_cast<unsigned long long>(e.newSet), static_cast<unsigned long long>(e.oldSet));
  return text;
}

Result<std::vector<JournalEntry>> parseJournal(const fs::path& path, std::string_view text) {
  std::vector<JournalEntry> entries;
  for (const std::string& line : split(text, '\n')) {
    if (line.empty()) continue;
    const auto fields = split(line, ' ');
    const auto kind = fields.size() == 3 ? layout::kindNamed(fields[0]) : std::nullopt;
    const auto newSet = kind ? parseInt(fields[1]) : std::nullopt;
    const auto oldSet = kind ? parseInt(fields[2]) : std::nullopt;
    if (!newSet || !oldSet || *newSet <= 0 || *oldSet <= 0) return fail("读取 " + path.string() + " 失败: 记录无效");
    entries.push_back({*kind, static_cast<std::uint64_t>(*newSet), static_cast<std::uint64_t>(*oldSet)});
  }
  return entries;
}

Status renameDir(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return fail("移动 " + from.string() + " → " + to.string() + " 失败: " + errText(ec));
  return ok();
}

// Puts the kind's new set in the served folder's place; the old one ends in
// the staging folder, or in encrypted.old where folders cannot be swapped
// (the served folder is then missing for a moment).
Status swapIn(const KindFolders& f) {
  if (exchangeDirs(f.staging, f.served)) return ok();
  LV_RETURN_IF_ERROR(renameDir(f.served, f.old));
  if (auto st = renameDir(f.staging, f.served); !st) {
    (void)renameDir(f.old, f.served);
    return st;
  }
  return ok();
}

// Serves the kind's old set again, wherever a swap in, whole or cut short,
// has left it; the new set goes back to the staging folder. A served folder
// that is neither set is left alone.
Status putBack(const KindFolders& f, const JournalEntry& e) {
  const std::uint64_t served = folderId(f.served);
  if (served == e.oldSet) return ok();
  if (served != 0 && served != e.newSet) return fail("恢复 " + f.served.string() + " 失败: 报表目录已被替换");
  if (served != 0 && folderId(f.staging) == e.oldSet) {
    if (exchangeDirs(f.staging, f.served)) return ok();
    return fail("移动 " + f.staging.string() + " → " + f.served.string() + " 失败: " + errnoText(errno));
  }
  if (folderId(f.old) == e.oldSet) {
    if (served != 0) LV_RETURN_IF_ERROR(renameDir(f.served, f.staging));
    return renameDir(f.old, f.served);
  }
  return fail("恢复 " + f.served.string() + " 失败: 原报表目录不见了");
}

// The containers gathered for a publish that did not go ahead return to the
// plain folder they came from, where a failed run's tables wait for the next
// run. Best effort: the next run writes them all again.
void returnToPlain(const KindFolders& f) {
  for (const auto& file : containersIn(f.staging)) {
    std::error_code ec;
    fs::rename(file, f.plain / file.filename(), ec);
  }
}

// Removes what the last publish of the kind left in its staging folders.
Status clearStaging(const KindFolders& f) {
  std::error_code ec;
  for (const fs::path& stale : {f.staging, f.old}) {
    fs::remove_all(stale, ec);
    if (ec) return fail("清理 " + stale.string() + " 失败: " + errText(ec));
  }
  return ok();
}

// Moves the kind's new containers from plain into its staging folder.
Status gather(const KindFolders& f) {
  std::error_code ec;
  LV_RETURN_IF_ERROR(makeDirs(f.staging));
  // The served folder is always there to be swapped with, so that a kind's
  // old set is always a folder that the journal can name.
  LV_RETURN_IF_ERROR(makeDirs(f.served));
  auto files = listFiles(f.plain);
  if (!files) return fail("读取 " + f.plain.string() + " 失败: " + errnoText(ENOENT));
  for (const auto& file : *files) {
    if (!endsWith(toLower(file.filename().string()), ".dat")) continue;
    fs::path target = f.staging / file.filename();
    fs::rename(file, target, ec);
    if (ec) {
      fs::remove(target, ec);
      fs::rename(file, target, ec);
      if (ec) return fail("移动 " + file.string() + " → " + target.string() + " 失败: " + errText(ec));
    }
  }
  return ok();
}

// Serves every kind's old set again; the first failure, with the journal kept
// for the next start to finish the work.
Status putAllBack(const fs::path& outputRoot, const std::vector<JournalEntry>& entries) {
  Status result = ok();
  for (const auto& e : entries) {
    auto st = putBack(layout::kindFolders(outputRoot, e.kind), e);
    if (!st && result) result = st;
  }
  if (!result) return result;
  return removeJournal(outputRoot);
}

}  // namespace

fs::path publishJournalFor(const fs::path& outputRoot) { return outputRoot / ".publishing"; }

void setPublishHookForTests(std::function<Status(const std::string& kind)> hook) { publishHook() = std::move(hook); }

Status recoverServedSet(const fs::path& outputRoot) {
  const fs::path journal = publishJournalFor(outputRoot);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(journal, ec))) return ok();
  LV_ASSIGN_OR_RETURN(std::string text, readFile(journal));
  LV_ASSIGN_OR_RETURN(auto entries, parseJournal(journal, text));
  return putAllBack(outputRoot, entries);
}

Status postProcessOutputs(const fs::path& outputRoot) {
  // A publish cut short before this one is undone first: its staging folders
  // may hold a served set.
  LV_RETURN_IF_ERROR(recoverServedSet(outputRoot));
  std::vector<KindFolders> kinds;
  for (Kind kind : layout::kKinds) kinds.push_back(layout::kindFolders(outputRoot, kind));
  // Only the staging folders gathered here hold this run's tables (another
  // may still hold what the last run replaced).
  std::size_t gathered = 0;
  auto giveUp = [&](const Error& e) -> Status {
    for (std::size_t i = 0; i < gathered; ++i) returnToPlain(kinds[i]);
    return std::unexpected(e);
  };
  for (const auto& f : kinds) {
    if (auto st = clearStaging(f); !st) return giveUp(st.error());
    ++gathered;
    if (auto st = gather(f); !st) return giveUp(st.error());
  }

  // The three kinds are swapped in one after another: what each replaces is
  // written down before the first swap, so that a run stopped between two of
  // them (a failure here, a kill) serves the three old sets again instead of
  // two runs' tables side by side.
  std::vector<JournalEntry> entries;
  for (const auto& f : kinds) entries.push_back({f.kind, folderId(f.staging), folderId(f.served)});
  for (const auto& e : entries)
    if (e.newSet == 0 || e.oldSet == 0) return giveUp(Error{"读取 " + outputRoot.string() + " 失败: 报表目录不见了"});
  if (auto st = writeFileAtomic(publishJournalFor(outputRoot), journalText(entries)); !st) return giveUp(st.error());

  Status swapped = ok();
  for (const auto& f : kinds) {
    swapped = swapIn(f);
    if (swapped && publishHook()) swapped = publishHook()(std::string(layout::kindName(f.kind)));
    if (!swapped) break;
  }
  // Without its journal the publish is done; one that cannot be removed
  // would have the next start undo it, so it is undone now.
  if (swapped) swapped = removeJournal(outputRoot);
  if (swapped) return ok();
  if (auto st = putAllBack(outputRoot, entries); !st) return st;  // the next start finishes it
  return giveUp(swapped.error());
}

}  // namespace lv::engine
