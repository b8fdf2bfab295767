// File helpers. Anything that is rewritten goes through writeFileAtomic, so a
// crash leaves either the old file or the new one, never a cut one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace lv {

namespace fs = std::filesystem;

// Whole file as bytes; the error names the path and the cause.
Result<std::string> readFile(const fs::path& path);

// A file open for reading at offsets, closed when it goes. Errors name the
// path and the cause; a file that became shorter than asked is one too.
class ReadOnlyFile {
 public:
  ReadOnlyFile() = default;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile();

  Status open(const fs::path& path);
  // The size when it was opened.
  std::uint64_t size() const { return size_; }
  // Exactly n bytes from `offset` into `into`.
  Status readAt(std::uint64_t offset, char* into, std::size_t n) const;
  // Hands the lines to fn(line, terminated) from the last to the first, until
  // fn returns true. Lines are split at line feeds and handed over without
  // them; `terminated` is false only for a last line without a line feed after
  // it (an empty piece after the final line feed is no line). Read from the
  // end in chunks of `firstChunk` bytes, then 64 KiB; a line that crosses a
  // chunk border is put together first, so it is never judged by half of it.
  Status forEachLineFromEnd(std::size_t firstChunk,
                            const std::function<bool(std::string_view line, bool terminated)>& fn) const;

 private:
  fs::path path_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};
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
