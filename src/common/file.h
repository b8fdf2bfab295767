// File helpers. Anything that is rewritten goes through writeFileAtomic, so a
// crash leaves either the old file or the new one, never a cut one.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace lv {

namespace fs = std::filesystem;

// Opens a file for reading, only when it is a regular file: a FIFO, a device
// or a folder in its place is refused ("open <path>: 不是普通文件") without
// waiting for a writer. Returns the descriptor, to be closed by the caller,
// and puts the file's size when it was opened into `size` when given.
Result<int> openRegularFile(const fs::path& path, std::uint64_t* size = nullptr);
// The same, for a caller whose message names the file its own way: the error
// text is `context`, ": " and the cause alone.
Result<int> openRegularFileFor(const fs::path& path, std::string_view context);

// How a file opened for writing starts: at its end. Nothing is emptied in
// place: a file written anew goes to a temporary that is renamed over it
// (writeFileAtomic), or is made new (createNewFileToWriteFor).
enum class WriteMode { Append };
// What a write does with a symbolic link standing at the file's own path.
// Links at the folders above it are followed either way.
enum class LinkAtFile {
  // Refused like any other file that is not a regular one: a link left in
  // the data root would have the program write wherever it points.
  Refuse,
  // Written through, for a file of the user's own folder that the user may
  // have put elsewhere on purpose.
  Follow,
};
// Opens a file for writing, only when it is a regular file or missing (then
// it is created, mode 0644 before the umask): a FIFO, a device, a folder or a
// symbolic link in its place is refused at once ("open <path>: 不是普通文件"),
// never waited on for a reader nor written through, and is left as it is.
// Every open of a path that may already be there goes through here; a fresh
// temporary made with O_EXCL need not. Returns the descriptor, to be closed
// by the caller, and puts the file's size when it was opened into `size`
// when given.
Result<int> openRegularFileToWrite(const fs::path& path, WriteMode mode, std::uint64_t* size = nullptr,
                                   LinkAtFile links = LinkAtFile::Refuse);
// Makes a new file for writing, mode 0644 before the umask, after taking away
// whatever stands at the path (a file, a FIFO, a link itself and never what
// it points to, an empty folder). The file is created with O_EXCL, so what
// comes back is always a file of this call's own making. For a file that is
// written again from its start whenever it is made (a download, an unpacked
// entry). The error text is `context`, ": " and the cause alone.
Result<int> createNewFileToWriteFor(const fs::path& path, std::string_view context);

// Whole file as bytes; the error names the path and the cause. A file too
// large to hold in memory is an error too, not an exception.
Result<std::string> readFile(const fs::path& path);
// readFile into `out`, whose buffer is kept for the next file: a caller that
// reads thousands of files one after another allocates once. A file larger
// than maxSize is an error, found before anything is allocated for it. `out`
// is left empty on failure.
Status readFileInto(const fs::path& path, std::string& out, std::size_t maxSize = SIZE_MAX);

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
  // A line longer than `maxLine` ends the walk with an error ("行超过 N 字节").
  Status forEachLineFromEnd(std::size_t firstChunk,
                            const std::function<bool(std::string_view line, bool terminated)>& fn,
                            std::size_t maxLine = kMaxLineFromEnd) const;
  static constexpr std::size_t kMaxLineFromEnd = 1 << 20;

 private:
  fs::path path_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};
// Reads a regular file line by line through one buffer that starts at the
// file's size and grows up to `maxLine` bytes, so a typical file arrives in a
// single read and nothing of it is kept once its lines have been handed out.
// Lines are handed over without their line feed (a carriage return stays).
// A line that does not fit the buffer with its line feed ends the reading
// with the error "read <path>: 行超过 <maxLine> 字节"; the lines before it
// have been handed out.
class LineReader {
 public:
  LineReader(fs::path path, std::size_t maxLine) : path_(std::move(path)), maxLine_(maxLine) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader();

  Status open();
  std::size_t fileSize() const { return size_; }
  // fn(line) for every line in file order.
  template <class Fn>
  Status forEachLine(Fn&& fn);

 private:
  Result<std::size_t> readSome(char* into, std::size_t n);
  Status overLong() const;

  fs::path path_;
  std::size_t maxLine_;
  int fd_ = -1;
  std::size_t size_ = 0;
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
  // As commit, but the file replaced is not taken off the disk: it is moved
  // into the folder `aside` (on the same file system), under the target's
  // name, for the caller to remove later. Freeing a file's blocks can cost
  // many times a rename; this keeps that off the caller's path. Where the old
  // file cannot be set aside (no such swap on this system, no such folder,
  // another file system) it goes as with commit.
  Status commitSettingOldAside(const fs::path& aside);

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
// Creates the folder and its parents with mode 0755. Fails with "mkdir
// <folder>: <cause>" for the first folder that could not be made, the cause
// in the program's words ("不是文件夹" where a file is in the way).
Status makeDirs(const fs::path& dir);
// Appends bytes, creating the file with mode 0644 when missing. A failed
// append leaves the file at the length it had. Anything but a regular file
// at the path is refused at once (see openRegularFileToWrite); a link at it
// is written through only with LinkAtFile::Follow.
Status appendFile(const fs::path& path, std::string_view bytes, LinkAtFile links = LinkAtFile::Refuse);

bool fileExists(const fs::path& path);   // a regular file
bool dirExists(const fs::path& path);

// A path as UTF-8 text, whatever the system's own code page for paths is
// (on Windows, path::string() gives the ANSI code page, which loses what it
// cannot spell). For text that others read as UTF-8: scripts, arguments.
std::string pathText(const fs::path& p);

// The text of an OS error for the user (systemErrorText).
std::string errnoText(int err);

// Test hook: makes the next writeFileAtomic fail after writing `bytes` bytes
// of its temporary file, as a full disk would. Reset after use.
void setAtomicWriteFaultForTests(long long failAfterBytes);

template <class Fn>
Status LineReader::forEachLine(Fn&& fn) {
  constexpr std::size_t kMinBuffer = 4096;
  // One byte beyond the size lets the first read already see the end.
  std::size_t cap = std::clamp(size_ + 1, std::min(kMinBuffer, maxLine_), maxLine_);
  auto buf = std::make_unique_for_overwrite<char[]>(cap);
  std::size_t begin = 0;  // start of the line not yet handed out
  std::size_t end = 0;    // end of the bytes read
  for (;;) {
    if (begin > 0) {
      std::memmove(buf.get(), buf.get() + begin, end - begin);
      end -= begin;
      begin = 0;
    }
    if (end == cap) {
      // A full buffer without a line feed: the line does not fit. This also
      // holds for a last line that fills the buffer exactly, end of file or not.
      if (cap == maxLine_) return overLong();
      std::size_t bigger = std::min(cap * 2, maxLine_);
      auto grown = std::make_unique_for_overwrite<char[]>(bigger);
      std::memcpy(grown.get(), buf.get(), end);
      buf = std::move(grown);
      cap = bigger;
    }
    LV_ASSIGN_OR_RETURN(std::size_t n, readSome(buf.get() + end, cap - end));
    if (n == 0) {
      if (end > begin) fn(std::string_view(buf.get() + begin, end - begin));
      return ok();
    }
    // The bytes before `end` were searched already.
    std::size_t from = end;
    end += n;
    while (from < end) {
      const void* nl = std::memchr(buf.get() + from, '\n', end - from);
      if (!nl) break;
      std::size_t pos = static_cast<std::size_t>(static_cast<const char*>(nl) - buf.get());
      fn(std::string_view(buf.get() + begin, pos - begin));
      begin = from = pos + 1;
    }
  }
}

}  // namespace lv
