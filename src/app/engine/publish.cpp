#include "app/engine/publish.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include "app/engine/folder_files.h"
#include "common/file.h"
#include "common/strings.h"
#include "common/system_error_text.h"
#include "core/dataobfuscator/rfx1.h"
#include "core/layout/served_layout.h"

namespace lv::engine {

using layout::Kind;
using layout::KindFolders;

namespace {

std::string errText(const std::error_code& ec) { return systemErrorText(ec); }

// Removes the record of a publish; one already gone is no error.
Status removeJournal(const fs::path& outputRoot) {
  const fs::path journal = publishJournalFor(outputRoot);
  if (::unlink(journal.c_str()) != 0 && errno != ENOENT) return fail("删除 " + journal.string() + " 失败: " + errnoText(errno));
  return ok();
}

}  // namespace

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
