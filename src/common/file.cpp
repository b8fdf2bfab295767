#include "common/file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "common/strings.h"
#include "common/system_error_text.h"

namespace lv {

namespace {
std::atomic<long long> g_faultAfter{-1};

std::string tempSuffix() {
  static std::atomic<unsigned> counter{0};
  // One draw from the system's source per process; the counter keeps the
  // names of one process apart, the draw those of processes that share a pid.
  static const unsigned salt = std::random_device{}();
  return strprintf(".tmp%d.%u.%08x", static_cast<int>(getpid()), counter.fetch_add(1), salt);
}
}  // namespace

std::string pathText(const fs::path& p) {
  const auto u = p.u8string();
  return std::string(u.begin(), u.end());
}

std::string errnoText(int err) { return systemErrorText(err); }

void setAtomicWriteFaultForTests(long long failAfterBytes) { g_faultAfter = failAfterBytes; }

namespace {

// Why a file could not be opened as a regular one: the step that failed
// ("open" or "stat") and the cause alone.
struct OpenRefusal {
  const char* step;
  std::string cause;
};

// The size of the file open on `fd`, which must be a regular file; the
// caller closes `fd` when it is refused.
std::expected<std::uint64_t, OpenRefusal> regularFileSize(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(OpenRefusal{"stat", errnoText(errno)});
  if (!S_ISREG(st.st_mode)) return std::unexpected(OpenRefusal{"open", "不是普通文件"});
  return st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

std::expected<int, OpenRefusal> openRegular(const fs::path& path, std::uint64_t* size) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
  // A regular file's reads ignore the flag, so it stays on the descriptor.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(OpenRefusal{"open", errnoText(errno)});
  auto bytes = regularFileSize(fd);
  if (!bytes) {
    ::close(fd);
    return std::unexpected(std::move(bytes).error());
  }
  if (size) *size = *bytes;
  return fd;
}

// Opens for writing with `flags` added to the common ones; on failure, says
// what stands at the path when that is not a regular file.
std::expected<int, OpenRefusal> openToWrite(const fs::path& path, int flags, LinkAtFile links) {
  // Without O_NONBLOCK, opening a FIFO for writing waits for a reader that
  // may never come (a log nobody tails holds its job for good); with it, a
  // FIFO without a reader fails at once and one with a reader is refused
  // by the caller. O_NOCTTY: a terminal in the file's place never becomes
  // ours. O_NOFOLLOW: a link at the file fails with ELOOP instead of being
  // written through.
  flags |= O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (links == LinkAtFile::Refuse ? O_NOFOLLOW : 0);
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) {
    const int e = errno;
    // ENXIO (a FIFO nobody reads, a device with nothing behind it), EISDIR
    // and ELOOP say little; what stands there is what the caller needs to
    // hear. A link counts as what it is when it is not to be followed.
    struct stat st{};
    const int got = links == LinkAtFile::Refuse ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st);
    if (got == 0 && !S_ISREG(st.st_mode)) return std::unexpected(OpenRefusal{"open", "不是普通文件"});
    return std::unexpected(OpenRefusal{"open", errnoText(e)});
  }
  return fd;
}

// The writes of a regular file block: they ignore O_NONBLOCK on Linux, but a
// short write or EAGAIN on some other file system would cut a record.
bool blockingWrites(int fd) {
  const int fl = ::fcntl(fd, F_GETFL);
  return fl >= 0 && ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == 0;
}

std::expected<int, OpenRefusal> openRegularToWrite(const fs::path& path, WriteMode mode, std::uint64_t* size,
                                                   LinkAtFile links) {
  auto opened = openToWrite(path, mode == WriteMode::Append ? O_APPEND : 0, links);
  if (!opened) return opened;
  const int fd = *opened;
  auto refuse = [fd](OpenRefusal why) {
    ::close(fd);
    return std::unexpected(std::move(why));
  };
  auto bytes = regularFileSize(fd);
  if (!bytes) return refuse(std::move(bytes).error());
  if (!blockingWrites(fd)) return refuse({"open", errnoText(errno)});
  if (size) *size = *bytes;
  return fd;
}

std::expected<int, OpenRefusal> createNewToWrite(const fs::path& path) {
  // remove() takes a link itself away, never what it points to. A folder
  // with something in it stays, and the create below then says so.
  std::error_code ec;
  fs::remove(path, ec);
  auto opened = openToWrite(path, O_EXCL, LinkAtFile::Refuse);
  if (!opened) return opened;
  const int fd = *opened;
  if (!blockingWrites(fd)) {
    const int e = errno;
    ::close(fd);
    return std::unexpected(OpenRefusal{"open", errnoText(e)});
  }
  return fd;
}

// The two ways a refusal is told: "<step> <path>: <cause>", or the caller's
// context and the cause alone.
Result<int> namingPath(const fs::path& path, std::expected<int, OpenRefusal> fd) {
  if (!fd) return fail(std::string(fd.error().step) + " " + path.string() + ": " + fd.error().cause);
  return *fd;
}

Result<int> namingContext(std::string_view context, std::expected<int, OpenRefusal> fd) {
  if (!fd) return fail(std::string(context) + ": " + fd.error().cause);
  return *fd;
}

}  // namespace

Result<int> openRegularFile(const fs::path& path, std::uint64_t* size) {
  return namingPath(path, openRegular(path, size));
}

Result<int> openRegularFileFor(const fs::path& path, std::string_view context) {
  return namingContext(context, openRegular(path, nullptr));
}

Result<int> openRegularFileToWrite(const fs::path& path, WriteMode mode, std::uint64_t* size, LinkAtFile links) {
  return namingPath(path, openRegularToWrite(path, mode, size, links));
}

Result<int> createNewFileToWriteFor(const fs::path& path, std::string_view context) {
  return namingContext(context, createNewToWrite(path));
}

namespace {

// A file larger than the machine's memory cannot be held, whatever the
// allocator would promise: a whole-file read refuses it before reading.
bool largerThanMemory(std::uint64_t size) {
  // Asked once: the question is a system call, and every file read asks it.
  static const long pages = ::sysconf(_SC_PHYS_PAGES);
  static const long pageSize = ::sysconf(_SC_PAGESIZE);
  return pages > 0 && pageSize > 0 && size / static_cast<std::uint64_t>(pageSize) >= static_cast<std::uint64_t>(pages);
}

}  // namespace

Status readFileInto(const fs::path& path, std::string& out, std::size_t maxSize) {
  out.clear();
  std::uint64_t size = 0;
  LV_ASSIGN_OR_RETURN(const int fd, openRegularFile(path, &size));
  const auto tooLarge = [&] {
    ::close(fd);
    out.clear();
    out.shrink_to_fit();
    return fail(strprintf("read %s: 文件过大，内存不足（%llu 字节）", path.c_str(), static_cast<unsigned long long>(size)));
  };
  if (largerThanMemory(size)) return tooLarge();
  if (size > maxSize) {
    ::close(fd);
    return fail(strprintf("read %s: 文件过大（%llu 字节）", path.c_str(), static_cast<unsigned long long>(size)));
  }
  try {
    // One byte beyond the size lets the first read already see the end.
    // Reserved before the first read: a new string's own 15 bytes would
    // otherwise take a read of their own and then be copied out.
    const std::size_t want = size > 0 ? static_cast<std::size_t>(size) + 1 : std::size_t{1} << 16;
    out.reserve(want);
    for (;;) {
      if (out.size() == out.capacity()) out.reserve(std::max(out.size() + want, out.capacity() * 2));
      ssize_t n = 0;
      const std::size_t have = out.size();
      // Straight into the string: no copy through a second buffer, and no
      // zeroing of bytes the read is about to fill.
      out.resize_and_overwrite(out.capacity(), [&](char* p, std::size_t cap) {
        n = ::read(fd, p + have, cap - have);
        return have + static_cast<std::size_t>(std::max<ssize_t>(n, 0));
      });
      if (n < 0) {
        if (errno == EINTR) continue;
        int e = errno;
        ::close(fd);
        out.clear();
        return fail("read " + path.string() + ": " + errnoText(e));
      }
      if (n == 0) break;
      if (out.size() > maxSize) {  // grown since it was opened
        ::close(fd);
        out.clear();
        return fail(strprintf("read %s: 文件过大（超过 %zu 字节）", path.c_str(), maxSize));
      }
    }
  } catch (const std::bad_alloc&) {
    return tooLarge();
  } catch (const std::length_error&) {
    return tooLarge();
  }
  ::close(fd);
  return ok();
}

Result<std::string> readFile(const fs::path& path) {
  std::string out;
  LV_RETURN_IF_ERROR(readFileInto(path, out));
  return out;
}

LineReader::~LineReader() {
  if (fd_ >= 0) ::close(fd_);
}

Status LineReader::open() {
  std::uint64_t size = 0;
  LV_ASSIGN_OR_RETURN(fd_, openRegularFile(path_, &size));
  size_ = static_cast<std::size_t>(size);
  return ok();
}

Result<std::size_t> LineReader::readSome(char* into, std::size_t n) {
  for (;;) {
    const ssize_t got = ::read(fd_, into, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return fail("read " + path_.string() + ": " + errnoText(errno));
  }
}

Status LineReader::overLong() const { return fail(strprintf("read %s: 行超过 %zu 字节", path_.c_str(), maxLine_)); }

ReadOnlyFile::~ReadOnlyFile() {
  if (fd_ >= 0) ::close(fd_);
}

Status ReadOnlyFile::open(const fs::path& path) {
  path_ = path;
  LV_ASSIGN_OR_RETURN(fd_, openRegularFile(path, &size_));
  return ok();
}

Status ReadOnlyFile::readAt(std::uint64_t offset, char* into, std::size_t n) const {
  for (std::size_t done = 0; done < n;) {
    const ssize_t r = ::pread(fd_, into + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return fail("read " + path_.string() + ": " + errnoText(errno));
    if (r == 0) return fail("read " + path_.string() + ": 文件在读取中变短");
    done += static_cast<std::size_t>(r);
  }
  return ok();
}

Status ReadOnlyFile::forEachLineFromEnd(std::size_t firstChunk,
                                        const std::function<bool(std::string_view, bool)>& fn,
                                        std::size_t maxLine) const {
  std::uint64_t pos = size_;
  std::size_t chunkSize = std::max<std::size_t>(firstChunk, 1);
  std::string chunk;
  std::string carry;  // the start of a line whose end is in a later chunk
  bool last = true;   // the piece after the final line feed is still ahead
  while (pos > 0) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(chunkSize, pos));
    chunkSize = 64 * 1024;
    pos -= n;
    chunk.resize(n);
    LV_RETURN_IF_ERROR(readAt(pos, chunk.data(), n));
    std::size_t stop = n;  // end of the part of the chunk not handed out yet
    for (const char* at = chunk.data() + n;;) {
      const void* found = ::memrchr(chunk.data(), '\n', static_cast<std::size_t>(at - chunk.data()));
      if (!found) break;
      const std::size_t i = static_cast<std::size_t>(static_cast<const char*>(found) - chunk.data());
      at = chunk.data() + i;
      std::string_view line(chunk.data() + i + 1, stop - i - 1);
      std::string joined;  // only a line that crosses into the later chunk is copied
      if (!carry.empty()) {
        joined.assign(line).append(carry);
        carry.clear();
        line = joined;
      }
      stop = i;
      const bool wasLast = std::exchange(last, false);
      if (wasLast && line.empty()) continue;
      if (fn(line, !wasLast)) return ok();
    }
    carry.insert(0, chunk, 0, stop);
    if (carry.size() > maxLine) return fail(strprintf("read %s: 行超过 %zu 字节", path_.c_str(), maxLine));
  }
  if (!(last && carry.empty())) fn(carry, !last);
  return ok();
}

namespace {

// Why mkdir refused, in words about making a folder: the general text of the
// same cause would mislead here (ENOENT, once the parents are made, means a
// file system that allows no folder there, not a missing file).
std::string mkdirCause(int err) {
  switch (err) {
    case EEXIST: return "不是文件夹";
    case ENOTDIR: return "路径中有一段不是文件夹";
    case EACCES:
    case EPERM: return "没有权限在此新建文件夹";
    case EROFS: return "所在的文件系统只能读";
    case ENOSPC:
    case EDQUOT: return "磁盘空间不足";
    case ENAMETOOLONG: return "路径过长";
    case ELOOP: return "路径中的链接过多";
    // The parents are there (made first), so the file system itself allows
    // no folder here: /proc, /sys and the like.
    case ENOENT: return "此处不能新建文件夹";
    default: return strprintf("无法新建文件夹（错误码 %d）", err);
  }
}

}  // namespace

Status makeDirs(const fs::path& dir) {
  if (dir.empty()) return ok();
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return ok();
  fs::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) LV_RETURN_IF_ERROR(makeDirs(parent));
  if (::mkdir(dir.c_str(), 0755) != 0) {
    const int err = errno;
    if (err != EEXIST) return fail("mkdir " + dir.string() + ": " + mkdirCause(err));
  }
  if (!fs::is_directory(dir, ec)) return fail("mkdir " + dir.string() + ": " + mkdirCause(EEXIST));
  return ok();
}

namespace {

// The pid of a temporary name ("<name>.tmp<pid>.<n>.<8 hex>"), or 0 for any
// other name.
long tempFilePid(std::string_view name) {
  const auto at = name.rfind(".tmp");
  if (at == std::string_view::npos) return 0;
  std::string_view rest = name.substr(at + 4);
  auto digits = [&](std::string_view s, bool hex) {
    if (s.empty()) return false;
    for (char c : s)
      if (!(c >= '0' && c <= '9') && !(hex && ((c >= 'a' && c <= 'f')))) return false;
    return true;
  };
  const auto dot1 = rest.find('.');
  if (dot1 == std::string_view::npos) return 0;
  const auto dot2 = rest.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos) return 0;
  const std::string_view pid = rest.substr(0, dot1);
  const std::string_view count = rest.substr(dot1 + 1, dot2 - dot1 - 1);
  const std::string_view random = rest.substr(dot2 + 1);
  if (!digits(pid, false) || pid.size() > 9 || !digits(count, false) || random.size() != 8 || !digits(random, true))
    return 0;
  return std::stol(std::string(pid));
}

// Writes the bytes to a fresh temporary beside `path` (flushed to disk when
// `sync`) and returns its name; on failure nothing is left behind.
// Writes all of bytes to fd; 0 or the errno of the failure (the test hook's
// fault counts as a full disk).
int writeAll(int fd, std::string_view bytes) {
  long long faultAfter = g_faultAfter.exchange(-1);
  bool inject = faultAfter >= 0 && faultAfter < static_cast<long long>(bytes.size());
  std::size_t limit = inject ? static_cast<std::size_t>(faultAfter) : bytes.size();
  std::size_t written = 0;
  while (written < limit) {
    ssize_t n = ::write(fd, bytes.data() + written, limit - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    written += static_cast<std::size_t>(n);
  }
  return inject ? ENOSPC : 0;
}

Result<fs::path> writeTemp(const fs::path& path, std::string_view bytes, bool sync) {
  fs::path tmp = path;
  tmp += tempSuffix();
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return fail("open " + tmp.string() + ": " + errnoText(errno));
  ::fchmod(fd, 0644);  // independent of the umask
  int err = writeAll(fd, bytes);
  if (!err && sync && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (err) {
    ::unlink(tmp.c_str());
    return fail("write " + path.string() + ": " + errnoText(err));
  }
  return tmp;
}

Status renameOver(const fs::path& tmp, const fs::path& path) {
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return fail("rename " + path.string() + ": " + errnoText(e));
  }
  return ok();
}

Status writeViaTemp(const fs::path& path, std::string_view bytes, bool sync) {
  LV_ASSIGN_OR_RETURN(fs::path tmp, writeTemp(path, bytes, sync));
  return renameOver(tmp, path);
}

}  // namespace

PendingFile::PendingFile(PendingFile&& other) noexcept
    : target_(std::move(other.target_)), temp_(std::exchange(other.temp_, fs::path())) {}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
  if (this != &other) {
    discard();
    target_ = std::move(other.target_);
    temp_ = std::exchange(other.temp_, fs::path());
  }
  return *this;
}

PendingFile::~PendingFile() { discard(); }

void PendingFile::discard() {
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

Status PendingFile::commit() {
  if (temp_.empty()) return fail("rename " + target_.string() + ": 没有待落位的文件");
  return renameOver(std::exchange(temp_, fs::path()), target_);
}

Status PendingFile::commitSettingOldAside(const fs::path& aside) {
  if (temp_.empty()) return fail("rename " + target_.string() + ": 没有待落位的文件");
#if defined(__linux__) && defined(RENAME_EXCHANGE)
  // The new file and the old swap names in one step; the temporary's name
  // then names the old one, which goes aside under the target's name (over
  // any file of that name already there).
  if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) == 0) {
    const fs::path old = std::exchange(temp_, fs::path());
    if (::rename(old.c_str(), (aside / target_.filename()).c_str()) != 0) ::unlink(old.c_str());
    return ok();
  }
#else
  (void)aside;
#endif
  return commit();  // no old file, or no swap here
}

Result<PendingFile> prepareFileAtomic(const fs::path& path, std::string_view bytes) {
  LV_ASSIGN_OR_RETURN(fs::path tmp, writeTemp(path, bytes, true));
  return PendingFile(path, std::move(tmp));
}

Status writeFileAtomic(const fs::path& path, std::string_view bytes) { return writeViaTemp(path, bytes, true); }

Status writeFileAtomicIfChanged(const fs::path& path, std::string_view bytes) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == bytes.size()) {
    if (auto old = readFile(path); old && *old == bytes) return ok();
  }
  return writeFileAtomic(path, bytes);
}

Status writeFileUnsynced(const fs::path& path, std::string_view bytes) { return writeViaTemp(path, bytes, false); }

Status writeNewFileUnsynced(const fs::path& path, std::string_view bytes) {
#ifdef O_TMPFILE
  // An unnamed file in the target's folder, named only once it is whole: one
  // change to the folder instead of a create and a rename, which matters when
  // many threads fill one folder.
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  if (fd >= 0) {
    ::fchmod(fd, 0644);  // independent of the umask
    if (const int err = writeAll(fd, bytes)) {
      ::close(fd);
      return fail("write " + path.string() + ": " + errnoText(err));
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const bool linked = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
    ::close(fd);
    if (linked) return ok();
    // A name that is taken, or a system without /proc: the usual way below.
  }
#endif
  return writeViaTemp(path, bytes, false);
}

int removeStaleTempFiles(const fs::path& root) {
  // A walk of its own: the standard recursive iterator ends the whole walk at
  // the first folder it cannot open, and folders beside it may be removed
  // while it runs (what the run before replaced). Such a folder is left out.
  int removed = 0;
  std::vector<fs::path> folders{root};
  while (!folders.empty()) {
    const fs::path folder = std::move(folders.back());
    folders.pop_back();
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
      // The entry's type as the folder gives it: no stat of each of the
      // thousands of quote files, only of an entry of unknown type.
      std::error_code sec;
      const bool link = it->is_symlink(sec);
      if (!link && it->is_directory(sec)) {
        folders.push_back(it->path());
        continue;
      }
      const long pid = tempFilePid(it->path().filename().native());
      if (pid <= 0 || pid == static_cast<long>(::getpid()) || link || !it->is_regular_file(sec)) continue;
      // A pid that answers may be the writer still at work (or a stranger that
      // took its number): its file stays.
      if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
      std::error_code rec;
      if (fs::remove(it->path(), rec)) ++removed;
    }
  }
  return removed;
}

Status appendFile(const fs::path& path, std::string_view bytes, LinkAtFile links) {
  std::uint64_t size = 0;
  LV_ASSIGN_OR_RETURN(const int fd, openRegularFileToWrite(path, WriteMode::Append, &size, links));
  // A failed append is taken back to the length the file had, so that a full
  // disk never leaves a cut line behind for a reader to take as whole.
  const auto before = static_cast<off_t>(size);
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      (void)!::ftruncate(fd, before);
      ::close(fd);
      return fail("write " + path.string() + ": " + errnoText(e));
    }
    written += static_cast<std::size_t>(n);
  }
  // A close can still fail (a network file system writes back then). The
  // length is taken back through a second descriptor of the same file, never
  // through the path, where a link may stand by then.
  const int kept = ::dup(fd);
  if (::close(fd) != 0) {
    int e = errno;
    if (kept >= 0) (void)!::ftruncate(kept, before);
    if (kept >= 0) ::close(kept);
    return fail("close " + path.string() + ": " + errnoText(e));
  }
  if (kept >= 0) ::close(kept);
  return ok();
}

bool fileExists(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool dirExists(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

}  // namespace lv
