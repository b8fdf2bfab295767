#include "common/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"
#include "support/fifo.h"
#include "support/scratch_dir.h"

namespace lv {

class FileTest : public ::testing::Test {
 protected:
  ScratchDir dir_{"lv_file_test"};
};

TEST_F(FileTest, AtomicWriteThatFailsHalfWayLeavesTheOldFileIntact) {
  ASSERT_TRUE(makeDirs(dir_ / "a" / "b"));
  fs::path p = dir_ / "a" / "b" / "table.dat";
  ASSERT_TRUE(writeFileAtomic(p, "old contents"));
  setAtomicWriteFaultForTests(3);
  auto st = writeFileAtomic(p, "new contents that never land");
  ASSERT_FALSE(st);
  EXPECT_EQ(*readFile(p), "old contents");
  // No temporary file is left behind.
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(p.parent_path())) ++entries;
  EXPECT_EQ(entries, 1);
  ASSERT_TRUE(writeFileAtomic(p, "new"));
  EXPECT_EQ(*readFile(p), "new");
}

// The same bytes are not written again (the file stays the same inode);
// different bytes, even of the same length, and a missing file are.
TEST_F(FileTest, AnAppendThatRunsOutOfRoomIsTakenBackToTheOldLength) {
  ASSERT_TRUE(makeDirs(dir_));
  const fs::path p = dir_ / "quotes.txt";
  ASSERT_TRUE(appendFile(p, "2024/01/02,1,2,3,4,5,6\n"));
  // A file-size limit stands in for a full disk: the append's first bytes
  // land, the rest are refused.
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit low = old;
  low.rlim_cur = fs::file_size(p) + 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
  auto st = appendFile(p, "2024/01/03,1,2,3,4,5,6\n2024/01/04,1,2,3,4,5,6\n");
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
  ::signal(SIGXFSZ, SIG_DFL);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message.rfind("write " + p.string() + ": ", 0), 0u) << st.error().message;
  EXPECT_EQ(readFile(p).value_or(""), "2024/01/02,1,2,3,4,5,6\n");
  ASSERT_TRUE(appendFile(p, "2024/01/03,1,2,3,4,5,6\n"));
  EXPECT_EQ(readFile(p).value_or(""), "2024/01/02,1,2,3,4,5,6\n2024/01/03,1,2,3,4,5,6\n");
}

// What stands where a file is written: a regular file or nothing is opened,
// anything else is refused at once, by name, and left as it was. A FIFO
// nobody reads used to hold the writer in open() for good.
TEST_F(FileTest, WritesOpenOnlyARegularFileAndNeverWaitForAReader) {
  ASSERT_TRUE(makeDirs(dir_ / "folder"));
  const fs::path fifo = dir_ / "fifo";
  const fs::path read = dir_ / "fifo with a reader";
  ASSERT_TRUE(makeFifo(fifo));
  ASSERT_TRUE(makeFifo(read));
  const int reader = ::open(read.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  fs::create_symlink(fifo, dir_ / "link to a fifo");
  fs::create_symlink("/dev/null", dir_ / "link to a device");

  for (const char* name : {"fifo", "fifo with a reader", "link to a fifo", "link to a device", "folder"}) {
    const fs::path p = dir_ / name;
    const auto type = fs::symlink_status(p).type();
    SCOPED_TRACE(name);
    Result<int> opened = fail("not run");
    Status appended = ok();
    EXPECT_TRUE(endsWithoutWaitingOn({fifo, read}, [&] {
      opened = openRegularFileToWrite(p, WriteMode::Append);
      appended = appendFile(p, "a line\n");
    }));
    if (opened) ::close(*opened);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message, "open " + p.string() + ": 不是普通文件");
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error().message, "open " + p.string() + ": 不是普通文件");
    EXPECT_EQ(fs::symlink_status(p).type(), type);
  }
  char got[16];
  EXPECT_LE(::read(reader, got, sizeof got), 0) << "nothing reached the reader";
  ::close(reader);

  // A regular file, or none, is written; its size before the open is told.
  struct Step {
    WriteMode mode;
    std::string_view bytes;
    std::uint64_t sizeBefore;
    const char* after;
  };
  const fs::path p = dir_ / "log";
  for (const Step& s : {Step{WriteMode::Append, "abc", 0, "abc"}, Step{WriteMode::Append, "yz", 3, "abcyz"}}) {
    SCOPED_TRACE(s.after);
    std::uint64_t size = 99;
    auto fd = openRegularFileToWrite(p, s.mode, &size);
    ASSERT_TRUE(fd) << fd.error().message;
    EXPECT_EQ(::write(*fd, s.bytes.data(), s.bytes.size()), static_cast<ssize_t>(s.bytes.size()));
    ::close(*fd);
    EXPECT_EQ(size, s.sizeBefore);
    EXPECT_EQ(readFile(p).value_or("?"), s.after);
  }
}

// A link at the very file a write opens: an append refuses it and leaves
// both the link and what it points to as they were, unless the caller asks
// for the link to be followed. A link to nothing is refused as well, and
// nothing appears where it points. Links at the folders above the file are
// followed as ever.
TEST_F(FileTest, WritesNeverGoThroughALinkAtTheFileItselfUnlessAskedTo) {
  const fs::path outside = dir_ / "outside";
  ASSERT_TRUE(makeDirs(outside));
  ASSERT_TRUE(makeDirs(dir_ / "root"));
  const fs::path target = outside / "target";
  const fs::path linkToFile = dir_ / "root" / "to a file";
  const fs::path linkToNothing = dir_ / "root" / "to nothing";
  fs::create_symlink(target, linkToFile);
  fs::create_symlink(outside / "absent", linkToNothing);
  for (const fs::path& p : {linkToFile, linkToNothing}) {
    SCOPED_TRACE(p.filename().string());
    ASSERT_TRUE(writeFileAtomic(target, "kept\n"));
    auto appended = appendFile(p, "a line\n");
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error().message, "open " + p.string() + ": 不是普通文件");
    auto opened = openRegularFileToWrite(p, WriteMode::Append);
    if (opened) ::close(*opened);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message, "open " + p.string() + ": 不是普通文件");
    EXPECT_TRUE(fs::is_symlink(p));
    EXPECT_EQ(readFile(target).value_or("?"), "kept\n");
    EXPECT_FALSE(fs::exists(outside / "absent"));
  }

  // Asked to, the append goes through the link.
  ASSERT_TRUE(appendFile(linkToFile, "a line\n", LinkAtFile::Follow));
  EXPECT_EQ(readFile(target).value_or("?"), "kept\na line\n");
  // A linked folder above the file is no link at the file.
  fs::create_symlink(outside, dir_ / "root" / "linked folder");
  ASSERT_TRUE(appendFile(dir_ / "root" / "linked folder" / "target", "more\n"));
  EXPECT_EQ(readFile(target).value_or("?"), "kept\na line\nmore\n");
}

// A file made new takes away whatever stood at its path, a link itself and
// never what it points to, and is always a regular file of its own making.
TEST_F(FileTest, ANewFileReplacesWhatStoodThereWithoutWritingThroughIt) {
  const fs::path outside = dir_ / "outside";
  ASSERT_TRUE(makeDirs(outside));
  const fs::path target = outside / "target";
  const fs::path fifo = outside / "fifo";
  ASSERT_TRUE(makeFifo(fifo));
  const fs::path p = dir_ / "new";
  enum class There { Nothing, File, Fifo, LinkToFile, LinkToFifo, LinkToNothing, EmptyFolder };
  const std::pair<const char*, There> cases[] = {
      {"nothing", There::Nothing},          {"a file", There::File},
      {"a FIFO", There::Fifo},              {"a link to a file", There::LinkToFile},
      {"a link to a FIFO", There::LinkToFifo}, {"a link to nothing", There::LinkToNothing},
      {"an empty folder", There::EmptyFolder},
  };
  for (const auto& [name, there] : cases) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(writeFileAtomic(target, "kept"));
    std::error_code ec;
    fs::remove(p, ec);
    switch (there) {
      case There::Nothing: break;
      case There::File: ASSERT_TRUE(writeFileAtomic(p, "an older file, longer than the new one")); break;
      case There::Fifo: ASSERT_TRUE(makeFifo(p)); break;
      case There::LinkToFile: fs::create_symlink(target, p); break;
      case There::LinkToFifo: fs::create_symlink(fifo, p); break;
      case There::LinkToNothing: fs::create_symlink(outside / "absent", p); break;
      case There::EmptyFolder: ASSERT_TRUE(makeDirs(p)); break;
    }
    Result<int> made = fail("not run");
    EXPECT_TRUE(endsWithoutWaitingOn({fifo}, [&] { made = createNewFileToWriteFor(p, "创建文件失败"); }));
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(::write(*made, "new", 3), 3);
    ::close(*made);
    EXPECT_EQ(fs::symlink_status(p).type(), fs::file_type::regular);
    EXPECT_EQ(readFile(p).value_or("?"), "new");
    EXPECT_EQ(readFile(target).value_or("?"), "kept");
    EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
    EXPECT_FALSE(fs::exists(outside / "absent"));
  }
  // A folder that holds something is not taken away.
  std::error_code ec;
  fs::remove(p, ec);
  ASSERT_TRUE(makeDirs(p));
  ASSERT_TRUE(writeFileAtomic(p / "inside", "x"));
  auto refused = createNewFileToWriteFor(p, "创建文件失败");
  if (refused) ::close(*refused);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "创建文件失败: 不是普通文件");
  EXPECT_EQ(readFile(p / "inside").value_or("?"), "x");
}

TEST_F(FileTest, AtomicWriteIfChangedWritesOnlyNewBytes) {
  ASSERT_TRUE(makeDirs(dir_));
  const fs::path p = dir_ / "list.csv";
  auto inode = [&] {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  ASSERT_TRUE(writeFileAtomicIfChanged(p, "a,b\n"));
  EXPECT_EQ(*readFile(p), "a,b\n");
  const auto first = inode();
  ASSERT_TRUE(writeFileAtomicIfChanged(p, "a,b\n"));
  EXPECT_EQ(inode(), first);
  ASSERT_TRUE(writeFileAtomicIfChanged(p, "a,c\n"));
  EXPECT_EQ(*readFile(p), "a,c\n");
  EXPECT_NE(inode(), first);
  ASSERT_TRUE(writeFileAtomicIfChanged(p, "a,c,d\n"));
  EXPECT_EQ(*readFile(p), "a,c,d\n");
}

// What a writer killed between writing and renaming leaves: only files of
// the writer's own naming, of processes no longer running, are taken away.
// A pending file is on disk under its temporary name only; the target keeps
// its old bytes until commit, and a pending file dropped or failed leaves
// nothing behind.
TEST_F(FileTest, PendingFilesReachTheirTargetOnlyByCommit) {
  ASSERT_TRUE(makeDirs(dir_));
  const fs::path p = dir_ / "table.dat";
  ASSERT_TRUE(writeFileAtomic(p, "old"));
  auto entries = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  {
    auto first = prepareFileAtomic(p, "first");
    auto second = prepareFileAtomic(p, "second");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*readFile(p), "old");
    EXPECT_EQ(entries().size(), 3u) << "two temporaries beside the old file";
    // Put in place in the caller's order: the later commit wins.
    ASSERT_TRUE(second->commit());
    ASSERT_TRUE(first->commit());
    EXPECT_EQ(*readFile(p), "first");
    EXPECT_FALSE(first->commit()) << "a pending file lands once";
  }
  {
    auto dropped = prepareFileAtomic(p, "dropped");
    ASSERT_TRUE(dropped);
    PendingFile moved = std::move(*dropped);
    EXPECT_EQ(moved.target(), p);
  }
  EXPECT_EQ(*readFile(p), "first");
  EXPECT_EQ(entries(), std::vector<std::string>{"table.dat"});

  setAtomicWriteFaultForTests(2);
  EXPECT_FALSE(prepareFileAtomic(p, "never lands"));
  EXPECT_EQ(entries(), std::vector<std::string>{"table.dat"});
  EXPECT_EQ(*readFile(p), "first");
}

// A file put in place with its old one set aside: the target holds the new
// bytes, the old bytes are in the folder aside under the target's name and
// nothing else is left; with no old file, or no folder to set it aside in, it
// lands as by commit.
TEST_F(FileTest, AFileReplacedAsideKeepsItsOldBytesInTheFolderAside) {
  const fs::path aside = dir_ / "aside";
  ASSERT_TRUE(makeDirs(aside));
  const fs::path p = dir_ / "table.dat";
  auto files = [](const fs::path& folder) {
    std::vector<std::string> named;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.is_regular_file()) named.push_back(e.path().filename().string() + "=" + *readFile(e.path()));
    std::sort(named.begin(), named.end());
    return named;
  };
  auto put = [&](const char* bytes, const fs::path& folder) {
    auto pending = prepareFileAtomic(p, bytes);
    ASSERT_TRUE(pending);
    ASSERT_TRUE(pending->commitSettingOldAside(folder));
    EXPECT_FALSE(pending->commit()) << "a pending file lands once";
  };
  put("first", aside);  // nothing to set aside
  EXPECT_EQ(files(dir_), std::vector<std::string>{"table.dat=first"});
  EXPECT_TRUE(fs::is_empty(aside));
  put("second", aside);
  EXPECT_EQ(files(aside), std::vector<std::string>{"table.dat=first"});
  put("third", aside);  // over the one set aside before
  EXPECT_EQ(files(dir_), std::vector<std::string>{"table.dat=third"});
  EXPECT_EQ(files(aside), std::vector<std::string>{"table.dat=second"});
  put("fourth", dir_ / "missing");
  EXPECT_EQ(files(dir_), std::vector<std::string>{"table.dat=fourth"});
  EXPECT_EQ(files(aside), std::vector<std::string>{"table.dat=second"});
}

TEST_F(FileTest, StaleTemporaryFilesOfDeadWritersAreRemoved) {
  ASSERT_TRUE(makeDirs(dir_ / "a" / "b"));
  // A child that has exited and been waited for: its pid names nobody.
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  const std::string deadSuffix = ".tmp" + std::to_string(dead) + ".3.0123abcd";
  const std::string liveSuffix = ".tmp" + std::to_string(::getpid()) + ".4.0123abcd";
  const std::vector<std::pair<fs::path, bool>> files = {
      {dir_ / ("t.dat" + deadSuffix), true},
      {dir_ / "a" / "b" / ("SH#000001.txt" + deadSuffix), true},
      {dir_ / ("mine.dat" + liveSuffix), false},         // this process may still be writing it
      {dir_ / "a" / "notes.tmp", false},                  // not the writer's naming
      {dir_ / "a" / ("x.tmp" + std::to_string(dead) + ".3.0123ABCD"), false},
      {dir_ / "a" / ("y.tmp" + std::to_string(dead) + ".3"), false},
      {dir_ / "table.dat", false},
  };
  for (const auto& [p, gone] : files) ASSERT_TRUE(writeFileAtomic(p, "x"));
  EXPECT_EQ(removeStaleTempFiles(dir_), 2);
  for (const auto& [p, gone] : files) EXPECT_EQ(fs::exists(p), !gone) << p;
  EXPECT_EQ(removeStaleTempFiles(dir_ / "missing"), 0);
}

// Folders removed while the sweep runs (what the run before replaced goes
// beside it) are left out; the walk goes on through the rest.
TEST_F(FileTest, StaleTemporariesAreRemovedWhileOtherFoldersVanishBesideTheSweep) {
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  const std::string deadSuffix = ".tmp" + std::to_string(dead) + ".1.0123abcd";
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    std::vector<fs::path> stale, vanishing;
    for (int i = 0; i < 40; ++i) {
      const fs::path keep = dir_ / ("keep" + std::to_string(i));
      const fs::path gone = dir_ / ("gone" + std::to_string(i));
      ASSERT_TRUE(makeDirs(keep) && makeDirs(gone / "a" / "b"));
      ASSERT_TRUE(writeFileUnsynced(gone / "a" / "b" / "t.dat", "x"));
      stale.push_back(keep / ("t.dat" + deadSuffix));
      ASSERT_TRUE(writeFileUnsynced(stale.back(), "x"));
      vanishing.push_back(gone);
    }
    std::thread remover([&] {
      for (const auto& v : vanishing) fs::remove_all(v);
    });
    const int removed = removeStaleTempFiles(dir_);
    remover.join();
    EXPECT_EQ(removed, 40);
    for (const auto& p : stale) ASSERT_FALSE(fs::exists(p)) << p;
  }
}

// A folder that cannot be made is named with the reason in the program's
// words, whatever the system's own text for it says.
TEST_F(FileTest, AFolderThatCannotBeMadeSaysWhyInTheProgramsWords) {
  const ScratchDir& base = dir_;
  ASSERT_TRUE(makeDirs(base / "a" / "b"));
  EXPECT_TRUE(fs::is_directory(base / "a" / "b"));
  ASSERT_TRUE(makeDirs(base / "a" / "b")) << "a folder that is there is made";
  { std::ofstream(base / "file") << "x"; }
  const fs::path readOnly = base / "read-only";
  ASSERT_TRUE(makeDirs(readOnly));
  fs::permissions(readOnly, fs::perms(0555), fs::perm_options::replace);

  struct Case {
    fs::path dir;
    std::string message;  // empty: not on this system or for this user
  };
  const Case cases[] = {
      {base / "file", "mkdir " + (base / "file").string() + ": 不是文件夹"},
      {base / "file" / "root", "mkdir " + (base / "file").string() + ": 不是文件夹"},
      {"/proc/lv_no_such_folder", fs::is_directory("/proc/self") ? "mkdir /proc/lv_no_such_folder: 此处不能新建文件夹" : ""},
      // Root writes anywhere.
      {readOnly / "root", ::geteuid() != 0 ? "mkdir " + (readOnly / "root").string() + ": 没有权限在此新建文件夹" : ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir.string());
    if (c.message.empty()) continue;
    auto st = makeDirs(c.dir);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, c.message);
  }
  fs::permissions(readOnly, fs::perms(0755), fs::perm_options::replace);
}

TEST_F(FileTest, ModesAreFixedWhateverTheUmask) {
  mode_t old = ::umask(077);
  ASSERT_TRUE(makeDirs(dir_ / "x"));
  ASSERT_TRUE(writeFileAtomic(dir_ / "x" / "f", "1"));
  ASSERT_TRUE(appendFile(dir_ / "x" / "g", "1"));
  ::umask(old);
  struct stat st{};
  ::stat((dir_ / "x" / "f").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_TRUE(appendFile(dir_ / "x" / "g", "2"));
  EXPECT_EQ(*readFile(dir_ / "x" / "g"), "12");
}

// A new file appears whole or not at all; a name already taken is replaced.
TEST_F(FileTest, NewFilesAppearWholeOrNotAtAll) {
  ASSERT_TRUE(makeDirs(dir_));
  const fs::path p = dir_ / "SH#600000.txt";
  mode_t old = ::umask(077);
  ASSERT_TRUE(writeNewFileUnsynced(p, "title\nrows\n"));
  ::umask(old);
  EXPECT_EQ(*readFile(p), "title\nrows\n");
  struct stat st{};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_TRUE(writeNewFileUnsynced(p, "again\n"));
  EXPECT_EQ(*readFile(p), "again\n");

  // A write that fails half way leaves neither the file nor a temporary.
  const fs::path q = dir_ / "SZ#000001.txt";
  setAtomicWriteFaultForTests(3);
  EXPECT_FALSE(writeNewFileUnsynced(q, "would be cut"));
  EXPECT_FALSE(fs::exists(q));
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 1);
  auto missing = writeNewFileUnsynced(dir_ / "no" / "such.txt", "x");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("such.txt"), std::string::npos) << missing.error().message;
}

TEST_F(FileTest, MissingFileIsAnErrorNamingThePath) {
  auto r = readFile(dir_ / "nope.txt");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("nope.txt"), std::string::npos);
}

// Whole-file reads around the sizes where the buffer's first room ends (a
// string's own bytes, the 64 KiB taken for a file that says it is empty),
// and a file that says it is empty but is not (procfs).
TEST_F(FileTest, ReadsEveryByteOfFilesOfEverySize) {
  for (std::size_t n : {0, 1, 14, 15, 16, 17, 31, 4096, 65535, 65536, 65537, 300001}) {
    SCOPED_TRACE(n);
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>('a' + i % 23);
    const fs::path p = dir_ / ("f" + std::to_string(n));
    ASSERT_TRUE(writeFileAtomic(p, bytes));
    EXPECT_EQ(readFile(p).value_or("?"), bytes);
    std::string reused(100, 'z');
    ASSERT_TRUE(readFileInto(p, reused));
    EXPECT_EQ(reused, bytes);
  }
  auto status = readFile("/proc/self/status");
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_TRUE(status->starts_with("Name:")) << *status;
  EXPECT_TRUE(status->ends_with("\n"));
}

// One buffer serves file after file, however their sizes go, and a file
// over the limit is refused with the buffer left empty.
TEST_F(FileTest, ReadIntoKeepsOneBufferAndRefusesAFileOverTheLimit) {
  ASSERT_TRUE(makeDirs(dir_));
  const std::string big(200000, 'x');
  ASSERT_TRUE(writeFileAtomic(dir_ / "big", big));
  ASSERT_TRUE(writeFileAtomic(dir_ / "small", "abc"));
  ASSERT_TRUE(writeFileAtomic(dir_ / "empty", ""));
  std::string buf;
  ASSERT_TRUE(readFileInto(dir_ / "small", buf));
  EXPECT_EQ(buf, "abc");
  ASSERT_TRUE(readFileInto(dir_ / "big", buf));
  EXPECT_EQ(buf, big);
  ASSERT_TRUE(readFileInto(dir_ / "empty", buf));
  EXPECT_EQ(buf, "");
  ASSERT_TRUE(readFileInto(dir_ / "small", buf, 3));
  EXPECT_EQ(buf, "abc");
  auto refused = readFileInto(dir_ / "big", buf, 199999);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("big"), std::string::npos);
  EXPECT_EQ(buf, "");
  EXPECT_FALSE(readFileInto(dir_ / "nope", buf));
  EXPECT_EQ(buf, "");
}

TEST(Progress, SinkCanBeSilencedAndRestored) {
  std::vector<std::string> lines;
  auto old = setProgressSink([&](std::string_view l) { lines.emplace_back(l); });
  progress("步骤1");
  setProgressSink(nullptr);
  progress("silent");
  setProgressSink(old);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "步骤1");
}

}  // namespace lv
