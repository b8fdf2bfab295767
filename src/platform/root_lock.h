// One process per data root. The program and every tool command that writes
// under a root hold it through a lock file in the root, for as long as they
// run: two processes that compute, import or recover one root at once leave
// its served set mixed, or undo each other's publish.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "common/error.h"

namespace lv::platform {

namespace fs = std::filesystem;

// The lock file, at the top of the data root beside hqdata, source and config
// (never inside them: their contents are compared and hashed).
inline constexpr std::string_view kRootLockName = ".lanvue.lock";

// Makes a missing data root with its parents (mode 0755); true when it was
// made, so that the caller can say so and a misspelt path is seen. Fails with
// "创建数据目录失败: …".
Result<bool> makeDataRoot(const fs::path& root);

// Holds a data root for this process until it goes, or until the process
// ends in any way: the system drops the lock with the process, so a killed
// holder leaves no stale lock behind and the next process takes the root at
// once. The root is the folder its path names once the system has resolved
// it (links, "..") so that every spelling of one folder is one root. The
// holder's process id is written into the lock file for a refused process
// to name; it is read without the lock.
class RootLock {
 public:
  // Takes the root, which must exist, without waiting. Another holder
  // (another process, or another RootLock of this one) refuses it with
  // "数据目录已被占用: <root> 正由进程 <pid> 使用，…", or "正由另一进程"
  // when the lock file names nobody; a root or a lock file that cannot be
  // opened, or a lock file that is not a regular file, with
  // "锁定数据目录失败: …". Removing or replacing the lock file does not let a
  // held root go, and a lock file that shares its contents with another name
  // (a hard link) is neither written nor emptied.
  static Result<RootLock> take(const fs::path& root);

  RootLock() = default;
  RootLock(RootLock&& other) noexcept;
  RootLock& operator=(RootLock&& other) noexcept;
  RootLock(const RootLock&) = delete;
  RootLock& operator=(const RootLock&) = delete;
  ~RootLock();

  bool held() const;
  // Lets the root go; the pid is wiped first, so that the file of a root
  // nobody holds names nobody.
  void release();

 private:
#ifdef _WIN32
  explicit RootLock(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
#else
  RootLock(int folderFd, int fd) : folderFd_(folderFd), fd_(fd) {}
  int folderFd_ = -1;  // the root folder, whose flock is the lock
  int fd_ = -1;        // the lock file: the pid, and the lock older versions take
#endif
};

// Whether another open of the folder holds it as a root (the folder's own
// lock, which stays while the root is held even after its lock file has been
// removed or replaced). A folder that cannot be opened is held by nobody.
bool folderHeldByAnother(const fs::path& folder);

// What the program and the tool do with their data root first: make it when
// it is missing, saying so through `say` ("新建数据目录 <root>"), then take
// it. Fails with makeDataRoot's or RootLock::take's error.
Result<RootLock> holdDataRoot(const fs::path& root, const std::function<void(std::string_view)>& say);

}  // namespace lv::platform
