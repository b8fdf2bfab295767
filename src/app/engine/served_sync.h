// Keeps the served side (source/ and config/) in step with what the
// computations and the pool builder produce.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/parallel.h"
#include "core/layout/served_layout.h"
#include "core/models/models.h"

namespace lv::engine {

namespace fs = std::filesystem;

using layout::configDirFor;

// Removes what writers killed in the middle left behind in the folders that
// computations and imports write: temporary files of processes no longer
// running, below the quote root, the output root and the config folder.
void removeStaleTemporaries(const fs::path& quoteRoot, const fs::path& outputRoot);
// removeStaleTemporaries on a thread of its own, beside a job that writes
// into the same folders (the job's own temporaries carry its pid and are
// never taken). The task's get(), or its destruction, waits for it.
[[nodiscard]] KeptTask<void> removeStaleTemporariesAside(const fs::path& quoteRoot, const fs::path& outputRoot);

// What a computation replaced is not taken off the disk on its own path:
// freeing the blocks of a few hundred files takes longer than the rest of
// the run's end. The served sets it swapped out stay in <kind>/encrypted.new
// (or encrypted.old), the fund-data tables in this folder of the quote root;
// the next computation removes them beside its first steps.
fs::path replacedFolderFor(const fs::path& quoteRoot);
// Every folder that may hold what a computation replaced: that one and the
// served sets swapped out.
std::vector<fs::path> replacedFolders(const fs::path& quoteRoot, const fs::path& outputRoot);
// Removes all of that; what cannot be removed stays for the next time.
void removeReplacedFiles(const fs::path& quoteRoot, const fs::path& outputRoot);
// removeReplacedFiles on a thread of its own (here when no thread can be
// had); the task's get(), or its destruction, waits for it.
[[nodiscard]] KeptTask<void> removeReplacedFilesAside(const fs::path& quoteRoot, const fs::path& outputRoot);

// Pool names from the mirror <output root>/sector/pool, checked first.
Result<std::vector<std::string>> readPoolNames(const fs::path& outputRoot);

void cleanPoolPlainFiles(const fs::path& folder);
void cleanStalePoolDats(const fs::path& folder, int keepCount);
// What a pool folder gets once the pool builder has written it: the plain
// tables removed, with keepCount the tables of pools past that count too, the
// checksum list saved and the folder hidden. Used by the full computation
// (which builds pools only when none are served) and the pool refresh alike.
void finishPoolFolder(const fs::path& folder, std::optional<int> keepCount = std::nullopt);

struct SyncCounts {
  int copied = 0;
  int removed = 0;
};
// Mirrors <quote root>/sector/pool into <output root>/sector/pool. On failure
// the counts so far come with the error.
Result<SyncCounts> syncPoolToSource(const fs::path& quoteRoot, const fs::path& outputRoot, SyncCounts* soFar = nullptr);
Status syncDisplayToSource(const fs::path& outputRoot);

bool sameFileMD5(const fs::path& a, const fs::path& b);
Result<std::string> fileMD5(const fs::path& path);
Status copyFile(const fs::path& source, const fs::path& target);

// Writes config/factor_display_config.json.dat (and its copy under the output
// root when that exists) from the built-in template and the pool list.
Status writeDisplayConfigForPools(const fs::path& outputRoot, const std::vector<models::SectorPoolInfo>& pools);
Status writeSectorPoolList(const fs::path& configDir, const std::vector<models::SectorPoolInfo>& pools);

// The containers (".dat") of a folder, in name order: those of a kind's
// served folder, or those of its plain folder that publishing it would serve.
std::vector<fs::path> containersIn(const fs::path& folder);
// The containers of the first kind (index, sector, market) that serves any.
std::vector<fs::path> latestEncryptedFiles(const fs::path& outputRoot);
// The first field of the last row of the first of the containers with a data
// row; empty when none has one.
std::string latestDateOf(const std::vector<fs::path>& containers);
std::string latestEncryptedDate(const fs::path& outputRoot);

// Moves this run's containers from <kind>/plain into <kind>/encrypted, for
// the three kinds or for none. Each kind's new set is gathered in a staging
// folder and swapped in whole, so the pages never see an empty or half-filled
// served folder; the sets replaced are left for removeReplacedFiles. A failure
// after the first swap serves the old sets again (their tables back in
// plain); a process killed between the swaps leaves a journal
// (publishJournalFor) from which recoverServedSet does the same.
Status postProcessOutputs(const fs::path& outputRoot);
// Where a publish writes down, before its first swap, which set each kind
// served; removed once all three are in place.
fs::path publishJournalFor(const fs::path& outputRoot);
// Makes the served set whole after a publish that was cut short: every kind
// serves the set it served before that publish (the new ones stay in the
// staging folders, for removeReplacedFiles). Without a journal it does
// nothing. To be called before anything reads the served folders, at the
// start of the program and of the tool; on failure the journal stays for the
// next try.
Status recoverServedSet(const fs::path& outputRoot);
// Test hook: called after each kind is swapped in; an error fails the publish
// there, as a failed swap would. Empty to remove.
void setPublishHookForTests(std::function<Status(const std::string& kind)> hook);

}  // namespace lv::engine
