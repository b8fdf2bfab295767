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
  if (auto st = makeFolders(root); !st) return std::unexpected(wrap("创建数据目录失败", st.error()));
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
  fd_ = std::exchange(other.fd_, -1);
#endif
}

RootLock& RootLock::operator=(RootLock&& other) noexcept {
  if (this != &other) {
    release();
#ifdef _WIN32
    handle_ = std::exchange(other.handle_, nullptr);
#else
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

}  // namespace

bool RootLock::held() const { return handle_ != nullptr; }

Result<RootLock> RootLock::take(const fs::path& root) {
  const fs::path file = root / kRootLockName;
  // Not inherited: the apply script and the browser the program starts would
  // otherwise keep the root after the program has ended.
  HANDLE h = ::CreateFileW(file.wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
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
    const bool read = ::ReadFile(h, buf, sizeof buf, &n, &at);
    ::CloseHandle(h);
    return std::unexpected(heldBy(root, read ? pidIn(std::string_view(buf, n)) : std::nullopt));
  }
  // The pid is only for a refused process's message; a root held without it
  // is still held.
  const std::string pid = pidText();
  OVERLAPPED at{};
  DWORD written = 0;
  ::SetFilePointer(h, 0, nullptr, FILE_BEGIN);
  ::SetEndOfFile(h);
  (void)::WriteFile(h, pid.data(), static_cast<DWORD>(pid.size()), &written, &at);
  return RootLock(static_cast<void*>(h));
}

void RootLock::release() {
  if (!handle_) return;
  HANDLE h = static_cast<HANDLE>(handle_);
  ::SetFilePointer(h, 0, nullptr, FILE_BEGIN);
  ::SetEndOfFile(h);
  OVERLAPPED range = lockRange();
  ::UnlockFileEx(h, 0, 1, 0, &range);
  ::CloseHandle(h);
  handle_ = nullptr;
}

#else

bool RootLock::held() const { return fd_ >= 0; }

Result<RootLock> RootLock::take(const fs::path& root) {
  const fs::path file = root / kRootLockName;
  // O_CLOEXEC: the apply script, the browser and every other program started
  // from here would otherwise inherit the descriptor and hold the root after
  // the program has ended, so that the update's restart finds its own root
  // taken. O_NOFOLLOW: a link in its place would have the lock, and the pid,
  // land on a file elsewhere. O_NONBLOCK: a FIFO in its place is refused
  // below instead of holding the open up.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0644);
  if (fd < 0) return std::unexpected(cannotLock(file, errnoText(errno)));
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return std::unexpected(cannotLock(file, errnoText(e)));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(cannotLock(file, "不是普通文件"));
  }
  // flock, not fcntl: a POSIX record lock belongs to the process and goes
  // as soon as the process closes any descriptor of the file, so a later
  // open and close of this file anywhere in the program (a read of the root's
  // files, a copy) would silently let the root go. A flock belongs to this
  // open file and goes only with it. (On NFS the system turns a flock into a
  // record lock; a data root belongs on a local disk.)
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int e = errno;
    if (e != EWOULDBLOCK) {
      ::close(fd);
      return std::unexpected(cannotLock(file, errnoText(e)));
    }
    char buf[32];
    const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
    ::close(fd);
    return std::unexpected(heldBy(root, n > 0 ? pidIn(std::string_view(buf, static_cast<std::size_t>(n))) : std::nullopt));
  }
  // The pid is only for a refused process's message: a full disk that keeps
  // it out leaves the root held all the same, and the refusal without a pid.
  const std::string pid = pidText();
  if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, pid.data(), pid.size(), 0);
  return RootLock(fd);
}

void RootLock::release() {
  if (fd_ < 0) return;
  (void)!::ftruncate(fd_, 0);
  // Closing the only descriptor of this open file drops the lock. The file
  // itself stays: removing it would let a process that has it open lock a
  // file no longer in the root while a third locks a new one.
  ::close(fd_);
  fd_ = -1;
}

#endif

}  // namespace lv::platform
