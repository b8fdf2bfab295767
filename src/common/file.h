// File helpers. Anything that is rewritten goes through writeFileAtomic, so a
// crash leaves either the old file or the new one, never a cut one.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.h"

namespace lv {

namespace fs = std::filesystem;

// Whole file as bytes; the error names the path and the cause.
Result<std::string> readFile(const fs::path& path);
// Temporary file in the same folder, written, flushed to disk, renamed over
// the target; mode 0644. On failure the old file is untouched.
Status writeFileAtomic(const fs::path& path, std::string_view bytes);
// writeFileAtomic, unless the file already holds exactly these bytes: then
// nothing is written (nor flushed) and the file keeps its times.
Status writeFileAtomicIfChanged(const fs::path& path, std::string_view bytes);
// A file written and flushed to disk under a temporary name beside its
// target, not yet in place; commit() renames it over the target. Dropped
// uncommitted, it removes its temporary. Lets a writer of many files flush
// them all at once, on many threads, and still put each in place only after
// its bytes are on disk, in the order it chooses.
class PendingFile {
 public:
  PendingFile() = default;
  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&& other) noexcept;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();

  const fs::path& target() const { return target_; }
  // On failure the temporary is removed and the old file is untouched.
  Status commit();

 private:
  friend Result<PendingFile> prepareFileAtomic(const fs::path& path, std::string_view bytes);
  PendingFile(fs::path target, fs::path temp) : target_(std::move(target)), temp_(std::move(temp)) {}
  void discard();

  fs::path target_;
  fs::path temp_;  // empty once committed or discarded
};
// The first half of writeFileAtomic.
Result<PendingFile> prepareFileAtomic(const fs::path& path, std::string_view bytes);
// The same without the flush to disk: a killed process leaves the old file or
// the new one, never a cut one (a power cut may). For files made by the
// thousand, whose loss a rerun repairs.
Status writeFileUnsynced(const fs::path& path, std::string_view bytes);
// writeFileUnsynced for a file that is usually not there yet: it is written
// as an unnamed file in the target's folder and then linked under its name
// (a killed process leaves nothing); a name already taken, or a system that
// cannot do this, gets writeFileUnsynced.
Status writeNewFileUnsynced(const fs::path& path, std::string_view bytes);
// Removes the temporary files that writers of a process no longer running
// left below `root` (a kill between writing and renaming). Those of live
// processes, this one included, are left alone. Returns how many went.
int removeStaleTempFiles(const fs::path& root);
// Creates the folder and its parents with mode 0755.
Status makeDirs(const fs::path& dir);
// Appends bytes, creating the file with mode 0644 when missing.
Status appendFile(const fs::path& path, std::string_view bytes);

bool fileExists(const fs::path& path);   // a regular file
bool dirExists(const fs::path& path);

// Text of the OS error for the current errno.
std::string errnoText(int err);

// Test hook: makes the next writeFileAtomic fail after writing `bytes` bytes
// of its temporary file, as a full disk would. Reset after use.
void setAtomicWriteFaultForTests(long long failAfterBytes);

}  // namespace lv
