/*
 * Clears what earlier runs left below the quote root, the output root and the config folder.
 * Served sets swapped out by a publish are first moved into one folder of the quote root, and a
 * later removal deletes that folder together with any staging and old folders still in place. File
 * system errors do not stop the work; what remains is met again by a later run. The variants on a
 * thread copy their paths, since the task can outlive the caller's arguments.
 */
#include "app/engine/leftovers.h"

#include <system_error>

#include "app/engine/publish.h"
#include "common/file.h"
#include "core/layout/served_layout.h"

namespace lv::engine {

void removeStaleTemporaries(const fs::path& quoteRoot, const fs::path& outputRoot) {
  for (const fs::path& root : {quoteRoot, outputRoot, layout::configDirFor(outputRoot)})
    (void)removeStaleTempFiles(root);  // one left behind now is tried again at the next start
}

KeptTask<void> removeStaleTemporariesAside(const fs::path& quoteRoot, const fs::path& outputRoot) {
  return runKeptTask([quoteRoot, outputRoot] { removeStaleTemporaries(quoteRoot, outputRoot); });
}

fs::path replacedFolderFor(const fs::path& quoteRoot) { return quoteRoot / ".replaced"; }

std::vector<fs::path> replacedFolders(const fs::path& quoteRoot, const fs::path& outputRoot) {
  std::vector<fs::path> folders{replacedFolderFor(quoteRoot)};
  for (layout::Kind kind : layout::kKinds) {
    const layout::KindFolders f = layout::kindFolders(outputRoot, kind);
    folders.push_back(f.staging);
    folders.push_back(f.old);
  }
  return folders;
}

void setReplacedSetsAside(const fs::path& quoteRoot, const fs::path& outputRoot) {
  const fs::path aside = replacedFolderFor(quoteRoot);
  for (layout::Kind kind : layout::kKinds) {
    const layout::KindFolders f = layout::kindFolders(outputRoot, kind);
    for (const fs::path& folder : {f.staging, f.old}) {
      std::error_code ec;
      // symlink_status does not follow links, so a link to a folder is passed over, as is a
      // missing one.
      if (!fs::is_directory(fs::symlink_status(folder, ec))) continue;
      if (fs::is_empty(folder, ec) && !ec && fs::remove(folder, ec)) continue;
      // The kind in front keeps sets apart that share a folder name.
      const fs::path target = aside / (std::string(layout::kindName(kind)) + "." + folder.filename().string());
      fs::create_directories(aside, ec);
      // A rename cannot replace a folder that has content, so an older set of the same name goes
      // first.
      fs::remove_all(target, ec);
      fs::rename(folder, target, ec);
      if (ec) fs::remove_all(folder, ec);  // what cannot go is tried again by the next run
    }
  }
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

}  // namespace lv::engine
