#include "platform/root_lock.h"

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "common/file.h"
#include "common/strings.h"
#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace lv::platform {

namespace {

Error heldBy(const fs::path& root, std::optional<long> pid) {
  const std::string who = pid ? strprintf("进程 %ld ", *pid) : std::string("另一进程");
  return Error{"数据目录已被占用: " + root.string() + " 正由" + who + "使用，同一数据目录同时只能由一个进程使用"};
}

Error cannotLock(const fs::path& file, const std::string& cause) {
  return Error{"锁定数据目录失败: " + file.string() + ": " + cause};
}

// The holder writes its pid and a line feed; anything else names nobody.
std::optional<long> pidIn(std::string_view text) {
  auto pid = parseInt(trimChars(text, "\r\n \t"));
  if (!pid || *pid <= 0) return std::nullopt;
  return static_cast<long>(*pid);
}

std::string pidText() { return std::to_string(currentProcessId()) + "\n"; }

std::string newDataRootLine(const fs::path& root) { return "新建数据目录 " + root.string(); }

}  // namespace

Result<bool> makeDataRoot(const fs::path& root) {
  if (dirExists(root)) return false;
  if (auto st = makeDirs(root); !st) return std::unexpected(wrap("创建数据目录失败", st.error()));
  return true;
}

Result<RootLock> holdDataRoot(const fs::path& root, const std::function<void(std::string_view)>& say) {
  LV_ASSIGN_OR_RETURN(const bool made, makeDataRoot(root));
  if (made) say(newDataRootLine(root));
  return RootLock::take(root);
}

RootLock::RootLock(RootLock&& other) noexcept {
#ifdef _WIN32
  handle_ = std::exchange(other.handle_, nullptr);
#else
  folderFd_ = std::exchange(other.folderFd_, -1);
  fd_ = std::exchange(other.fd_, -1);
#endif
}

RootLock& RootLock::operator=(RootLock&& other) noexcept {
  if (this != &other) {
    release();
#ifdef _WIN32
    handle_ = std::exchange(other.handle_, nullptr);
#else
    folderFd_ = std::exchange(other.folderFd_, -1);
    fd_ = std::exchange(other.fd_, -1);
#endif
  }
  return *this;
}

RootLock::~RootLock() { release(); }

#ifdef _WIN32

namespace {

// The lock covers one byte far beyond the pid, so that a refused process can
// still read the pid: a locked range cannot be read by another process.
constexpr DWORD kLockOffsetHigh = 1;

OVERLAPPED lockRange() {
  OVERLAPPED ov{};
  ov.OffsetHigh = kLockOffsetHigh;
  return ov;
}

// Only the lock file's own contents are rewritten: through a second name the
// write would land in a file elsewhere.
bool ownsItsContents(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  return ::GetFileInformationByHandle(h, &info) && info.nNumberOfLinks == 1;
}

}  // namespace

bool RootLock::held() const { return handle_ != nullptr; }

Result<RootLock> RootLock::take(const fs::path& root) {
  const fs::path file = root / kRootLockName;
  // Resolved first, so that every spelling of the root is one lock file.
  std::error_code ec;
  const fs::path resolved = fs::canonical(root, ec);
  if (ec) return std::unexpected(cannotLock(file, strprintf("错误码 %d", ec.value())));
  // Not inherited: the apply script and the browser the program starts would
  // otherwise keep the root after the program has ended. Not shared for
  // deleting: while it is held the file can be neither removed nor replaced
  // (by hand, or a backup unpacked over the root), which would let a second
  // process make a new one and take the root.
  HANDLE h = ::CreateFileW((resolved / kRootLockName).wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(cannotLock(file, strprintf("错误码 %lu", ::GetLastError())));
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    ::CloseHandle(h);
    return std::unexpected(cannotLock(file, "不是普通文件"));
  }
  OVERLAPPED range = lockRange();
  if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range)) {
    const DWORD e = ::GetLastError();
    if (e != ERROR_LOCK_VIOLATION && e != ERROR_IO_PENDING) {
      ::CloseHandle(h);
      return std::unexpected(cannotLock(file, strprintf("错误码 %lu", e)));
    }
    char buf[32];
    DWORD n = 0;
    OVERLAPPED at{};
    const bool read = ownsItsContents(h) && ::ReadFile(h, buf, sizeof buf, &n, &at);
    ::CloseHandle(h);
    return std::unexpected(heldBy(root, read ? pidIn(std::string_view(buf, n)) : std::nullopt));
  }
  // The pid is only for a refused process's message; a root held without it
  // (a lock file that is a second name of another file) is still held.
  if (ownsItsContents(h)) {
    const std::string pid = pidText();
    OVERLAPPED at{};
    DWORD written = 0;
    ::SetFilePointer(h, 0, nullptr, FILE_BEGIN);
    ::SetEndOfFile(h);
    (void)::WriteFile(h, pid.data(), static_cast<DWORD>(pid.size()), &written, &at);
  }
  return RootLock(static_cast<void*>(h));
}

// The lock file of a held root can be neither removed nor replaced here, so
// the lock file alone marks it.
bool folderHeldByAnother(const fs::path&) { return false; }

void RootLock::release() {
  if (!handle_) return;
  HANDLE h = static_cast<HANDLE>(handle_);
  // A link made to the file while it was held shares its contents now.
  if (ownsItsContents(h)) {
    ::SetFilePointer(h, 0, nullptr, FILE_BEGIN);
    ::SetEndOfFile(h);
  }
  OVERLAPPED range = lockRange();
  ::UnlockFileEx(h, 0, 1, 0, &range);
  ::CloseHandle(h);
  handle_ = nullptr;
}

#else

namespace {

// The pid in a lock file the caller has open, when it is the holder's: a
// regular file of one name (the contents of a hard link are another file's).
std::optional<long> pidIn(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return std::nullopt;
  char buf[32];
  const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
  return n > 0 ? pidIn(std::string_view(buf, static_cast<std::size_t>(n))) : std::nullopt;
}

// The pid in the lock file of a root another process holds; none when the
// file has gone or is not the holder's.
std::optional<long> holderOf(int folderFd) {
  const int fd = ::openat(folderFd, std::string(kRootLockName).c_str(),
                          O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  auto pid = pidIn(fd);
  ::close(fd);
  return pid;
}

// Only the lock file's own contents are rewritten: through a second name the
// write would land in a file elsewhere.
bool ownsItsContents(int fd) {
  struct stat st{};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
}

// flock, not fcntl: a POSIX record lock belongs to the process and goes as
// soon as the process closes any descriptor of the file, so a later open and
// close of it anywhere in the program would silently let the root go. A
// flock belongs to this open file and goes only with it. 0, or the errno.
int lockNow(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0)
    if (errno != EINTR) return errno;
  return 0;
}

}  // namespace

bool RootLock::held() const { return folderFd_ >= 0; }

Result<RootLock> RootLock::take(const fs::path& root) {
  const fs::path file = root / kRootLockName;
  // The lock is the root folder's own flock, not the lock file's: the file
  // can be removed or replaced under the holder (by hand, or by a backup
  // unpacked over the root), and a lock that went with it would let a second
  // process make a new file and take the root in use. The folder is resolved
  // first, as every open below the root resolves it, and opened without
  // following a link put in its place since. O_CLOEXEC: the apply
  // script, the browser and every other program started from here would
  // otherwise inherit the descriptor and hold the root after the program has
  // ended, so that the update's restart finds its own root taken.
  std::error_code ec;
  const fs::path resolved = fs::canonical(root, ec);
  if (ec) return std::unexpected(cannotLock(file, errnoText(ec.value())));
  const int folderFd = ::open(resolved.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
  if (folderFd < 0) return std::unexpected(cannotLock(file, errnoText(errno)));
  const auto fail = [&](Error error) {
    ::close(folderFd);
    return std::unexpected(std::move(error));
  };
  // A folder that takes no flock (NFS turns a flock into a record lock,
  // which a folder opened to read cannot take) is held by the file alone, as
  // before; a data root belongs on a local disk.
  if (const int e = lockNow(folderFd); e == EWOULDBLOCK) return fail(heldBy(root, holderOf(folderFd)));

  // The lock file still carries the pid for a refused process's message, and
  // its flock too: an older version on the same root takes only that one, so
  // the two refuse each other. O_NOFOLLOW: a link in its place would have the
  // pid land on a file elsewhere. O_NONBLOCK: a FIFO in its place is refused
  // below instead of holding the open up.
  const int fd = ::openat(folderFd, std::string(kRootLockName).c_str(),
                          O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0644);
  if (fd < 0) return fail(cannotLock(file, errnoText(errno)));
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return fail(cannotLock(file, errnoText(e)));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(cannotLock(file, "不是普通文件"));
  }
  if (const int e = lockNow(fd); e != 0) {
    auto pid = e == EWOULDBLOCK ? pidIn(fd) : std::nullopt;
    ::close(fd);
    return fail(e == EWOULDBLOCK ? heldBy(root, pid) : cannotLock(file, errnoText(e)));
  }
  // The pid is only for a refused process's message: a full disk that keeps
  // it out, or a lock file that is a second name of another file, leaves the
  // root held all the same, and the refusal without a pid.
  const std::string pid = pidText();
  if (ownsItsContents(fd) && ::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, pid.data(), pid.size(), 0);
  return RootLock(folderFd, fd);
}

bool folderHeldByAnother(const fs::path& folder) {
  // O_NOFOLLOW: the folder asked about, not one a link in its place leads to.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
  if (fd < 0) return false;
  // Shared, and let go at once: the probe never holds the folder for longer
  // than the call.
  int e = 0;
  do e = ::flock(fd, LOCK_SH | LOCK_NB) == 0 ? 0 : errno;
  while (e == EINTR);
  ::close(fd);
  return e == EWOULDBLOCK;
}

void RootLock::release() {
  if (folderFd_ < 0) return;
  if (fd_ >= 0) {
    // A link made to the file while it was held shares its contents now.
    if (ownsItsContents(fd_)) (void)!::ftruncate(fd_, 0);
    // Closing the only descriptor of this open file drops its lock. The file
    // itself stays: removing it would let a process that has it open lock a
    // file no longer in the root while a third locks a new one.
    ::close(fd_);
    fd_ = -1;
  }
  ::close(folderFd_);
  folderFd_ = -1;
}

#endif

}  // namespace lv::platform
