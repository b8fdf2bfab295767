// The pool folders: the mirror of the quote root's pool folder under the
// output root, the pool names read back from it, and the tidying of a pool
// folder once the pool builder has written it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"

namespace lv::engine {

namespace fs = std::filesystem;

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
// Mirrors <quote root>/sector/pool into <output root>/sector/pool.
Result<SyncCounts> syncPoolToSource(const fs::path& quoteRoot, const fs::path& outputRoot);

}  // namespace lv::engine
