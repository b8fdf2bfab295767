#include "platform/root_lock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "common/file.h"
#include "common/strings.h"
#include "support/scratch_dir.h"

extern char** environ;

namespace lv::platform {
namespace {

// A process of its own that takes the root, runs `then` while it holds it,
// and keeps it until it is killed.
class Holder {
 public:
  explicit Holder(const fs::path& root, const std::function<void()>& then = {})
      : Holder([&] {
          // Kept until the process goes.
          static Result<RootLock> lock = RootLock::take(root);
          if (lock && then) then();
          return lock.has_value();
        }) {}
  // `hold` takes the root its own way, true when it has.
  explicit Holder(const std::function<bool()>& hold) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      const char c = hold() ? '1' : '0';
      (void)!::write(ready[1], &c, 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = '0';
    held_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1 && c == '1';
    ::close(ready[0]);
  }
  ~Holder() { kill(); }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  bool held() const { return held_; }
  pid_t pid() const { return pid_; }
  // SIGKILL, and waits until it is gone.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

std::string lockText(const fs::path& root) { return readFile(root / kRootLockName).value_or("<unreadable>"); }

TEST(RootLock, ASecondTakerIsRefusedWithTheRootAndTheHoldersPid) {
  ScratchDir root("root");
  Holder other(root);
  ASSERT_TRUE(other.held());
  EXPECT_EQ(lockText(root), std::to_string(other.pid()) + "\n");

  auto refused = RootLock::take(root);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "数据目录已被占用: " + root.string() + " 正由进程 " + std::to_string(other.pid()) +
                                         " 使用，同一数据目录同时只能由一个进程使用");
  EXPECT_EQ(lockText(root), std::to_string(other.pid()) + "\n") << "a refused taker leaves the holder's pid";

  // A killed holder leaves nothing that keeps the root: the next takes it at
  // once, and a second taker in the same process is refused all the same.
  other.kill();
  auto mine = RootLock::take(root);
  ASSERT_TRUE(mine) << mine.error().message;
  EXPECT_TRUE(mine->held());
  EXPECT_EQ(lockText(root), std::to_string(::getpid()) + "\n");
  auto again = RootLock::take(root);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().message.find("正由进程 " + std::to_string(::getpid()) + " 使用"), std::string::npos)
      << again.error().message;

  // Let go, it names nobody and is free.
  mine->release();
  EXPECT_FALSE(mine->held());
  EXPECT_EQ(lockText(root), "");
  Holder next(root);
  EXPECT_TRUE(next.held());
}

// What the holder does while it holds the root must not let it go: a record
// lock would be dropped by the first close of any descriptor of the file, and
// an inherited descriptor would keep the root held by a child (the update's
// apply script, a browser) after the holder has ended.
TEST(RootLock, TheRootStaysWithItsHolderAndEndsWithIt) {
  ScratchDir root("root");
  ScratchDir aside("aside");
  const fs::path childPidFile = aside / "child.pid";
  Holder holder(root, [&] {
    // The file read and closed, as a walk over the root's files would.
    (void)readFile(root / kRootLockName);
    const int fd = ::open((root / kRootLockName).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    // A program started from the holder that outlives it.
    char sleepArg[] = "sleep", sixty[] = "60";
    char* args[] = {sleepArg, sixty, nullptr};
    pid_t child = -1;
    if (::posix_spawnp(&child, "sleep", nullptr, nullptr, args, environ) == 0)
      (void)writeFileAtomic(childPidFile, std::to_string(child));
  });
  ASSERT_TRUE(holder.held());
  auto childPid = parseInt(readFile(childPidFile).value_or(""));
  ASSERT_TRUE(childPid) << "the holder's child did not start";

  EXPECT_FALSE(RootLock::take(root)) << "closing another descriptor of the lock file let the root go";
  holder.kill();
  ASSERT_EQ(::kill(static_cast<pid_t>(*childPid), 0), 0) << "the holder's child must outlive it for this test";
  auto mine = RootLock::take(root);
  EXPECT_TRUE(mine) << "the holder's child kept the root: " << mine.error().message;
  ::kill(static_cast<pid_t>(*childPid), SIGKILL);
}

// Whatever lies in the lock file's place is refused at once, and nothing is
// written through it.
TEST(RootLock, ALockFileThatIsNotARegularFileIsRefusedWithoutWaiting) {
  ScratchDir base("base");
  const fs::path elsewhere = base / "elsewhere.txt";
  ASSERT_TRUE(writeFileAtomic(elsewhere, "keep"));
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
      {"a link to a file elsewhere", [&](const fs::path& p) { fs::create_symlink(elsewhere, p); }},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path root = base / c.what;
    fs::create_directory(root);
    c.make(root / kRootLockName);
    auto lock = RootLock::take(root);
    ASSERT_FALSE(lock);
    EXPECT_TRUE(lock.error().message.starts_with("锁定数据目录失败: " + (root / kRootLockName).string() + ": "))
        << lock.error().message;
  }
  EXPECT_EQ(readFile(elsewhere).value_or(""), "keep");
}

// The lock file is only the holder's name tag: taken away or replaced under
// a holder (by hand, or a backup unpacked over the root), the root stays
// held, and a refused process names nobody rather than whatever now lies
// there.
TEST(RootLock, ARootStaysHeldWhenItsLockFileIsRemovedOrReplaced) {
  ScratchDir base("base");
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
  };
  const Case cases[] = {
      {"removed", [](const fs::path& file) { ASSERT_TRUE(fs::remove(file)); }},
      {"replaced by an empty file",
       [](const fs::path& file) {
         ASSERT_TRUE(writeFileAtomic(file.parent_path() / "unpacked", ""));
         fs::rename(file.parent_path() / "unpacked", file);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path root = base / c.what;
    fs::create_directory(root);
    EXPECT_FALSE(folderHeldByAnother(root));
    Holder holder(root);
    ASSERT_TRUE(holder.held());
    c.change(root / kRootLockName);
    // Seen as held by a search for roots as well, and the look leaves it so.
    EXPECT_TRUE(folderHeldByAnother(root));
    for (int taker = 0; taker < 2; ++taker) {
      auto refused = RootLock::take(root);
      ASSERT_FALSE(refused) << "a new lock file let a held root go";
      EXPECT_EQ(refused.error().message,
                "数据目录已被占用: " + root.string() + " 正由另一进程使用，同一数据目录同时只能由一个进程使用");
    }
    EXPECT_TRUE(folderHeldByAnother(root));
    holder.kill();
    EXPECT_FALSE(folderHeldByAnother(root));
    auto mine = RootLock::take(root);
    ASSERT_TRUE(mine) << mine.error().message;
    EXPECT_EQ(lockText(root), std::to_string(::getpid()) + "\n");
    // Held here, it is held for every other open of the folder as well.
    EXPECT_TRUE(folderHeldByAnother(root));
  }
  EXPECT_FALSE(folderHeldByAnother(base / "no such folder"));
}

// A lock file that is a second name of another file shares that file's
// contents: the root is held all the same, and the other file keeps what it
// holds, whether the link was there before the root was taken or was made
// while it was held.
TEST(RootLock, ALockFileWithASecondNameIsNeitherWrittenNorEmptied) {
  ScratchDir root("root");
  ScratchDir aside("aside");
  const fs::path file = root / kRootLockName;
  {
    SCOPED_TRACE("a link in the lock file's place");
    ASSERT_TRUE(writeFileAtomic(aside / "keep.txt", "keep"));
    fs::create_hard_link(aside / "keep.txt", file);
    auto lock = RootLock::take(root);
    ASSERT_TRUE(lock) << lock.error().message;
    EXPECT_EQ(readFile(aside / "keep.txt").value_or(""), "keep");
    auto refused = RootLock::take(root);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("正由另一进程使用"), std::string::npos) << refused.error().message;
    lock->release();
    EXPECT_EQ(readFile(aside / "keep.txt").value_or(""), "keep");
    ASSERT_TRUE(fs::remove(file));
  }
  {
    SCOPED_TRACE("a link made to the lock file while it is held");
    auto lock = RootLock::take(root);
    ASSERT_TRUE(lock) << lock.error().message;
    fs::create_hard_link(file, aside / "copy.txt");
    lock->release();
    EXPECT_EQ(readFile(aside / "copy.txt").value_or(""), std::to_string(::getpid()) + "\n");
  }
}

// A version before this one holds a root by the lock file's flock alone: it
// and this one refuse each other, whichever came first.
TEST(RootLock, AnOlderHolderOfTheLockFileAloneAndThisOneRefuseEachOther) {
  ScratchDir root("root");
  const fs::path file = root / kRootLockName;
  const auto olderTake = [&] {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
    const std::string pid = std::to_string(::getpid()) + "\n";
    return ::ftruncate(fd, 0) == 0 && ::pwrite(fd, pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size());
  };
  {
    Holder older(olderTake);
    ASSERT_TRUE(older.held());
    auto refused = RootLock::take(root);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("正由进程 " + std::to_string(older.pid()) + " 使用"), std::string::npos)
        << refused.error().message;
  }
  auto mine = RootLock::take(root);
  ASSERT_TRUE(mine) << mine.error().message;
  Holder older(olderTake);
  EXPECT_FALSE(older.held()) << "an older version took a root this one holds";
}

TEST(RootLock, AMissingDataRootIsMadeAndSaidSo) {
  ScratchDir base("base");
  const fs::path root = base / "a" / "b";
  auto made = makeDataRoot(root);
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_TRUE(*made);
  EXPECT_TRUE(dirExists(root));
  made = makeDataRoot(root);
  ASSERT_TRUE(made);
  EXPECT_FALSE(*made) << "an existing root is not made again";

  ASSERT_TRUE(writeFileAtomic(base / "file", "x"));
  made = makeDataRoot(base / "file" / "root");
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().message.starts_with("创建数据目录失败: ")) << made.error().message;
}

}  // namespace
}  // namespace lv::platform
