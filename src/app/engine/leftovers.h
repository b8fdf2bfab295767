// What the writers and the publishes leave on the disk, and its removal:
// temporary files of writers killed in the middle, and what a computation
// replaced.
#pragma once

#include <filesystem>
#include <vector>

#include "common/parallel.h"

namespace lv::engine {

namespace fs = std::filesystem;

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
// the run's end. The served sets it swapped out and the fund-data tables wait
// in this folder of the quote root; the next computation removes them beside
// its first steps.
fs::path replacedFolderFor(const fs::path& quoteRoot);
// After a publish that is done: the served sets it swapped out leave
// <kind>/encrypted.new (or encrypted.old) for replacedFolderFor, so that the
// output root holds the served folders alone. An empty one, and one that
// cannot be moved there (another file system), is removed where it is.
void setReplacedSetsAside(const fs::path& quoteRoot, const fs::path& outputRoot);
// Every folder that may hold what a computation replaced: that one and the
// places of the served sets swapped out, where a publish cut short may leave
// them.
std::vector<fs::path> replacedFolders(const fs::path& quoteRoot, const fs::path& outputRoot);
// Removes all of that; what cannot be removed stays for the next time.
void removeReplacedFiles(const fs::path& quoteRoot, const fs::path& outputRoot);
// removeReplacedFiles on a thread of its own (here when no thread can be
// had); the task's get(), or its destruction, waits for it.
[[nodiscard]] KeptTask<void> removeReplacedFilesAside(const fs::path& quoteRoot, const fs::path& outputRoot);

}  // namespace lv::engine
