// The real tool on a data root that lives on a small file system of its own
// (a tmpfs in a mount namespace of this test), filled to the brim. A
// computation must fail and leave every served container as it was; an
// import must leave every quote file whole, with either its old rows or all
// of its new ones; once space is freed, both go through. And the update
// scripts install a release on a disk that has room for the new program only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/engine/publish.h"
#include "app/update/apply_script.h"
#include "common/file.h"
#include "common/json.h"
#include "common/strings.h"
#include "kill/tool_runs.h"
#include "support/scratch_dir.h"


namespace {

namespace fs = std::filesystem;

const fs::path kLvtool = LV_LVTOOL_PATH;
const fs::path kMkmarket = LV_MKMARKET_PATH;

bool writeProc(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// Moves this test process into a mount namespace of its own and mounts a
// tmpfs of `megabytes` at `dir`; the children it starts see it too. False
// where the system allows no such namespace.
bool mountSmallDisk(const fs::path& dir, int megabytes) {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWNS) != 0) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    if (!writeProc("/proc/self/setgroups", "deny") ||
        !writeProc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !writeProc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      return false;
  }
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  std::error_code ec;
  fs::create_directories(dir, ec);
  const std::string options = "size=" + std::to_string(megabytes) + "m,mode=0755";
  return ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

// Free inodes of the file system holding `dir`.
std::uint64_t freeInodes(const fs::path& dir) {
  struct statvfs st{};
  return ::statvfs(dir.c_str(), &st) == 0 ? st.f_ffree : 0;
}

// Creates or removes empty files in `fillers` until the file system has
// exactly `wanted` inodes free; false when it cannot.
bool leaveFreeInodes(const fs::path& fillers, std::uint64_t wanted, std::vector<fs::path>& made) {
  while (freeInodes(fillers) > wanted) {
    const fs::path f = fillers / std::to_string(made.size());
    const int fd = ::open(f.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return false;
    ::close(fd);
    made.push_back(f);
  }
  while (freeInodes(fillers) < wanted && !made.empty()) {
    fs::remove(made.back());
    made.pop_back();
  }
  return freeInodes(fillers) == wanted;
}

// Runs a program to its end with its standard output in `out`; the exit status.
int run(const fs::path& program, const std::vector<std::string>& args, const fs::path& out = "/dev/null") {
  return lv::tooltest::waitExit(lv::tooltest::spawn(program, args, out));
}

// Writes a file until the file system has no byte left; its size.
std::uintmax_t fillTheDisk(const fs::path& filler) {
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return 0;
  const std::string block(1 << 16, 'f');
  for (std::size_t chunk : {block.size(), std::size_t{4096}, std::size_t{1}})
    while (::write(fd, block.data(), chunk) == static_cast<ssize_t>(chunk)) {
    }
  ::close(fd);
  return fs::file_size(filler);
}

// Every file below `dir` (relative name → bytes).
std::map<std::string, std::string> files(const fs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) out[fs::relative(it->path(), dir).string()] = lv::readFile(it->path()).value_or("?");
  return out;
}

// The served containers of one kind of a data root.
std::map<std::string, std::string> servedKind(const fs::path& root, const std::string& kind) {
  return files(root / "source" / kind / "encrypted");
}

// The served containers of a data root.
std::map<std::string, std::string> served(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const char* kind : {"index", "sector", "market"})
    for (auto& [name, bytes] : files(root / "source" / kind / "encrypted")) out[std::string(kind) + "/" + name] = bytes;
  return out;
}

class FullDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    market_ = base_ / "market";
    ASSERT_EQ(run(kMkmarket, {"--out", market_.string(), "--seed", "11", "--stocks", "300", "--years", "6"}), 0);
    disk_ = base_ / "disk";
    if (!mountSmallDisk(disk_, 160)) GTEST_SKIP() << "no mount namespace to be had for a small file system";
  }
  void TearDown() override { ::umount2(disk_.c_str(), MNT_DETACH); }

  // A data root holding only the stock list, as before a first import.
  fs::path freshRoot(const fs::path& root) {
    fs::create_directories(root / "hqdata" / "stock");
    fs::copy_file(market_ / "stocklist.csv", root / "hqdata" / "stock" / "stocklist.csv");
    return root;
  }
  std::vector<std::string> importArgs(const fs::path& root, const std::string& today) {
    return {"import-day", "--root", root.string(), "--vipdoc", (market_ / "vipdoc").string(), "--today", today};
  }
  std::vector<std::string> computeArgs(const fs::path& root) {
    return {"compute", "--root", root.string(), "--today", "2026-12-18"};
  }

  lv::ScratchDir base_{"lv_full_disk"};
  fs::path market_, disk_;
};

TEST_F(FullDiskTest, AComputationOnAFullDiskFailsKeepsTheServedSetAndSucceedsOnceThereIsRoom) {
  const fs::path root = freshRoot(disk_ / "root");
  ASSERT_EQ(run(kLvtool, importArgs(root, "20261218")), 0);
  ASSERT_EQ(run(kLvtool, computeArgs(root)), 0);
  const auto before = served(root);
  ASSERT_GT(before.size(), 100u);

  ASSERT_GT(fillTheDisk(disk_ / "filler"), 0u);
  const fs::path out = base_ / "compute.out";
  EXPECT_EQ(run(kLvtool, computeArgs(root), out), 1);
  const auto lines = lv::split(lv::readFile(out).value_or(""), '\n');
  const std::string last = lines.size() >= 2 ? std::string(lines[lines.size() - 2]) : std::string();
  EXPECT_NE(last.find("\"success\":false"), std::string::npos) << last;
  EXPECT_NE(last.find("磁盘空间不足"), std::string::npos) << last;
  EXPECT_TRUE(served(root) == before) << "the served containers changed";

  fs::remove(disk_ / "filler");
  ASSERT_EQ(run(kLvtool, computeArgs(root), out), 0);
  EXPECT_NE(lv::readFile(out).value_or("").find("\"success\":true"), std::string::npos);
  EXPECT_EQ(served(root).size(), before.size());
}

TEST_F(FullDiskTest, AnImportOnAFullDiskLeavesEveryQuoteFileWholeWithItsOldRowsOrAllItsNewOnes) {
  // What each quote file holds after a clean import up to each of the two days.
  const fs::path early = freshRoot(base_ / "early");
  ASSERT_EQ(run(kLvtool, importArgs(early, "20261201")), 0);
  const fs::path late = freshRoot(base_ / "late");
  ASSERT_EQ(run(kLvtool, importArgs(late, "20261218")), 0);
  const auto old = files(early / "hqdata");
  const auto whole = files(late / "hqdata");

  const fs::path root = freshRoot(disk_ / "root");
  ASSERT_EQ(run(kLvtool, importArgs(root, "20261201")), 0);
  ASSERT_GT(fillTheDisk(disk_ / "filler"), 0u);
  (void)run(kLvtool, importArgs(root, "20261218"));  // fails part of the way: that is the point

  int kept = 0;
  int appended = 0;
  for (const auto& [name, bytes] : files(root / "hqdata")) {
    if (!name.ends_with(".txt") || name.find("/daily/") == std::string::npos) continue;
    SCOPED_TRACE(name);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.back(), '\n');
    const auto o = old.find(name);
    const auto w = whole.find(name);
    ASSERT_NE(w, whole.end());
    if (o != old.end() && bytes == o->second) {
      ++kept;
    } else if (bytes == w->second) {
      ++appended;
    } else {
      ADD_FAILURE() << "neither the old rows nor all the new ones";
    }
  }
  std::printf("full disk import: %d quote files kept their rows, %d took all the new ones\n", kept, appended);
  EXPECT_GT(kept, 0) << "the disk never filled";

  fs::remove(disk_ / "filler");
  ASSERT_EQ(run(kLvtool, importArgs(root, "20261218")), 0);
  for (const auto& [name, bytes] : files(root / "hqdata")) {
    if (!name.ends_with(".txt") || name.find("/daily/") == std::string::npos) continue;
    EXPECT_EQ(bytes, whole.at(name)) << name;
  }
}

// Out of inodes, a computation may stop anywhere: at every fill level the
// data root serves one run's three sets, the last run's while the computation
// fails, the new one's once it is done, and leaves no record of a publish
// behind. The runs take turns computing as of two days, whose tables differ
// in every kind, so that a set of two runs is seen as such. (Putting the
// tables in place takes fewer inodes than writing them, so here the runs fail
// in their writes; a failure between the swaps is made by the tool's hook in
// the kill tests.)
TEST_F(FullDiskTest, AComputationOutOfInodesServesOneRunsTablesAtEveryFillLevel) {
  const fs::path disk = base_ / "inodes";
  fs::create_directories(disk);
  ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=400m,nr_inodes=6000,mode=0755"), 0);
  struct Unmount {
    fs::path dir;
    ~Unmount() { ::umount2(dir.c_str(), MNT_DETACH); }
  } unmount{disk};

  const std::vector<std::string> kinds{"index", "sector", "market"};
  const std::vector<std::string> days{"2026-12-18", "2026-12-01"};
  const fs::path root = freshRoot(disk / "root");
  ASSERT_EQ(run(kLvtool, importArgs(root, "20261218")), 0);
  const fs::path clean = base_ / "clean";
  fs::copy(root, clean, fs::copy_options::recursive);
  using Sets = std::map<std::string, std::map<std::string, std::string>>;
  std::map<std::string, Sets> of;
  for (const auto& day : days) {
    ASSERT_EQ(run(kLvtool, {"compute", "--root", clean.string(), "--today", day}), 0);
    for (const auto& kind : kinds) of[day][kind] = servedKind(clean, kind);
  }
  for (const auto& kind : kinds) ASSERT_NE(of[days[0]][kind], of[days[1]][kind]) << kind;
  ASSERT_EQ(run(kLvtool, {"compute", "--root", root.string(), "--today", days[1]}), 0);
  Sets serving = of[days[1]];

  const fs::path fillers = disk / "fillers";
  fs::create_directories(fillers);
  std::vector<fs::path> made;
  std::map<std::string, int> failedIn;
  int done = 0;
  for (std::uint64_t level = 0; level < 400 && done < 3; ++level) {
    const std::string day = days[done % 2];
    SCOPED_TRACE(std::to_string(level) + " free inodes, as of " + day);
    ASSERT_TRUE(leaveFreeInodes(fillers, level, made));
    const fs::path out = base_ / "compute.out";
    const int code = run(kLvtool, {"compute", "--root", root.string(), "--today", day}, out);
    ASSERT_TRUE(code == 0 || code == 1) << code;
    const auto lines = lv::split(lv::readFile(out).value_or(""), '\n');
    const auto last = lv::parseJson(lines.size() >= 2 ? lines[lines.size() - 2] : "{}");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->value("success", code != 0), code == 0) << last->dump();
    if (code == 0) {
      serving = of[day];
      ++done;
    } else {
      EXPECT_NE(last->value("message", "").find("磁盘空间不足"), std::string::npos) << last->dump();
      ++failedIn[last->value("step", "")];
    }
    for (const auto& kind : kinds) EXPECT_TRUE(servedKind(root, kind) == serving[kind]) << kind;
    EXPECT_FALSE(fs::exists(lv::engine::publishJournalFor(root / "source")));
  }
  std::string steps;
  for (const auto& [step, n] : failedIn) steps += " " + step + ":" + std::to_string(n);
  std::printf("out of inodes: %d runs done, failed runs by step%s\n", done, steps.c_str());
  EXPECT_EQ(done, 3) << "no level left the computation room enough";
}

}  // namespace

namespace {

// The update scripts on a small disk that holds the installed program and
// its stage: the install needs room for the new program only, and a failure
// for want of room after the old program was put aside puts it back.
class UpdateOnASmallDiskTest : public ::testing::Test {
 protected:
  static constexpr std::size_t kMiB = std::size_t{1} << 20;

  void SetUp() override {
    disk_ = base_ / "disk";
    markers_ = base_ / "markers";
    ASSERT_TRUE(lv::makeDirs(markers_));
    if (!mountSmallDisk(disk_, 16)) GTEST_SKIP() << "no mount namespace to be had for a small file system";
  }
  void TearDown() override { ::umount2(disk_.c_str(), MNT_DETACH); }

  // A stand-in program of `size` bytes that notes how it was started; the
  // shell stops reading at its exit, before the padding.
  std::string program(const std::string& who, std::size_t size) const {
    std::string text = "#!/bin/sh\necho \"" + who + " $*\" >> " + lv::update::shQuoted((markers_ / "started").string()) +
                       "\nexit 0\n";
    text.resize(size, static_cast<char>('a' + who.size()));
    return text;
  }
  static void writeExecutable(const fs::path& p, const std::string& text) {
    ASSERT_TRUE(lv::writeFileAtomic(p, text));
    fs::permissions(p, fs::perms(0755), fs::perm_options::replace);
  }
  static std::uintmax_t freeBytes(const fs::path& dir) { return fs::space(dir).available; }

  // The started program runs in the background; its note, once written.
  std::string startedNote() const {
    for (int i = 0; i < 500; ++i) {
      auto t = lv::readFile(markers_ / "started");
      if (t && t->ends_with("\n")) return *t;
      ::usleep(20'000);
    }
    return {};
  }

  lv::ScratchDir base_{"lv_update_disk"};
  fs::path disk_, markers_;
};

TEST_F(UpdateOnASmallDiskTest, InstallsWithRoomForOneProgramAndPutsTheOldOneBackWhenRoomRunsOut) {
  enum class Room { ForAll, ForTheProgramOnly, ForNothing };
  struct Case {
    const char* name;
    std::size_t programSize;     // the old program and the new one
    std::size_t configSize;      // the stage's configuration file
    std::size_t leftAfterSetUp;  // when not 0, a filler takes the rest
    Room room;
  };
  const Case cases[] = {
      // Room for the new program beside the old one, not for a second copy of either.
      {"room for one program", 5 * kMiB, 1000, 0, Room::ForAll},
      // The new program goes in, then its configuration finds no room.
      {"no room for the configuration", 4 * kMiB, 3 * kMiB, 0, Room::ForTheProgramOnly},
      // Not even the new program fits beside the old one.
      {"no room for the new program", 4 * kMiB, 1000, 3 * kMiB, Room::ForNothing},
  };
  for (const auto& c : cases) {
    for (const bool now : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (now ? ", apply now" : ", at the next start"));
      for (const auto& e : fs::directory_iterator(disk_)) fs::remove_all(e.path());
      fs::remove(markers_ / "started");
      const fs::path install = disk_ / "install";
      const fs::path update = disk_ / "update";
      const fs::path stage = update / "LanvueDesk_1.2.0";
      ASSERT_TRUE(lv::makeDirs(install / "config") && lv::makeDirs(stage / "config"));
      const fs::path p = install / "LanvueDesk";
      const std::string oldProgram = program("old", c.programSize);
      const std::string newProgram = program("new", c.programSize);
      writeExecutable(p, oldProgram);
      writeExecutable(stage / "LanvueDesk_1.2.0", newProgram);
      ASSERT_TRUE(lv::writeFileAtomic(stage / "config" / "factor_display_config.json", std::string(c.configSize, 'c')));
      const lv::update::ApplyScriptInput in{update.string(), stage.string(), (stage / "LanvueDesk_1.2.0").string(),
                                            p.string(), install.string(), {"factor_display_config.json"}};
      const fs::path script = update / (now ? "apply_update.sh" : "apply_staged.sh");
      ASSERT_TRUE(lv::writeFileAtomic(script, now ? lv::update::applyUpdateSh(in, 999999) : lv::update::applyStagedSh(in)));
      if (c.leftAfterSetUp > 0) {
        const std::uintmax_t available = freeBytes(disk_);
        ASSERT_GT(available, c.leftAfterSetUp);
        ASSERT_TRUE(lv::writeFileAtomic(disk_ / "filler", std::string(available - c.leftAfterSetUp, 'f')));
      }
      const std::uintmax_t room = freeBytes(disk_);
      switch (c.room) {
        case Room::ForAll:
          ASSERT_GT(room, c.programSize + c.configSize);
          ASSERT_LT(room, 2 * c.programSize) << "room for a copy of the old program beside the new one";
          break;
        case Room::ForTheProgramOnly:
          ASSERT_GT(room, c.programSize);
          ASSERT_LT(room, c.programSize + c.configSize);
          break;
        case Room::ForNothing:
          ASSERT_LT(room, c.programSize);
          break;
      }

      const bool installs = c.room == Room::ForAll;
      EXPECT_EQ(run("/bin/sh", {script.string()}), installs ? 0 : 1);
      EXPECT_FALSE(fs::exists(script));
      EXPECT_FALSE(fs::exists(p.string() + ".old"));
      EXPECT_FALSE(fs::exists(p.string() + ".update"));
      if (installs) {
        EXPECT_EQ(startedNote(), "new \n");
        EXPECT_TRUE(lv::readFile(p) == newProgram) << "not the new program";
        EXPECT_EQ(lv::readFile(install / "config" / "factor_display_config.json").value_or("").size(), c.configSize);
        EXPECT_FALSE(fs::exists(stage));
      } else {
        EXPECT_EQ(startedNote(), "old --skip-staged-update\n");
        EXPECT_TRUE(lv::readFile(p) == oldProgram) << "not the old program";
        EXPECT_EQ(fs::status(p).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
        EXPECT_TRUE(fs::exists(update / "apply_failed.log"));
        EXPECT_FALSE(fs::exists(stage));
        EXPECT_TRUE(lv::readFile(update / "LanvueDesk_1.2.0.failed" / "LanvueDesk_1.2.0") == newProgram);
      }
    }
  }
}

}  // namespace
