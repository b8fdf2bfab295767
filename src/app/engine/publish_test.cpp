/*
 * Publishes small sets of containers in a scratch directory and checks which run each kind then
 * serves. Some tests let the publish finish, some make it fail through the hook after a chosen
 * swap, and some end a child process there so that only the journal is left to recover from. File
 * contents of "old" and "new" stand for the two runs, which lets a mixed or half-filled folder be
 * told from a whole one. The last test reads the latest date back from encrypted tables.
 */
#include "app/engine/publish.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "app/engine/leftovers.h"
#include "common/file.h"
#include "core/dataobfuscator/rfx1.h"
#include "support/scratch_dir.h"

namespace lv::engine {

class ServedSetTest : public ::testing::Test {
 protected:
  ScratchDir root_{"publish"};
};

TEST_F(ServedSetTest, PostProcessingSwapsInExactlyThisRunsContainers) {
  fs::path src = root_ / "source";
  // Only index gets a served folder. The publish has to create the other two itself, because a
  // swap needs a folder on both sides.
  for (const char* kind : {"index", "sector", "market"}) fs::create_directories(src / kind / "plain");
  fs::create_directories(src / "index" / "encrypted");
  ASSERT_TRUE(writeFileAtomic(src / "index" / "encrypted" / "old.dat", "old"));
  ASSERT_TRUE(writeFileAtomic(src / "index" / "plain" / "new.dat", "new"));
  ASSERT_TRUE(writeFileAtomic(src / "index" / "plain" / "keep.csv", "csv"));
  // Exchanging the two folders leaves the replaced set under the staging name, encrypted.new. The
  // fallback with two renames would leave it in encrypted.old instead.
  ASSERT_TRUE(postProcessOutputs(src));
  EXPECT_EQ(*readFile(src / "index" / "encrypted" / "new.dat"), "new");
  EXPECT_FALSE(fs::exists(src / "index" / "encrypted" / "old.dat"));
  EXPECT_TRUE(fs::exists(src / "index" / "plain" / "keep.csv"));
  EXPECT_FALSE(fs::exists(src / "index" / "plain" / "new.dat"));
  EXPECT_TRUE(fs::is_directory(src / "market" / "encrypted"));
  // The set replaced waits aside, with what a run set aside in the quote
  // root, until the next computation removes them.
  EXPECT_EQ(*readFile(src / "index" / "encrypted.new" / "old.dat"), "old");
  const fs::path hq = root_ / "hqdata";
  ASSERT_TRUE(makeDirs(replacedFolderFor(hq)) && makeDirs(src / "sector" / "encrypted.old"));
  ASSERT_TRUE(writeFileAtomic(replacedFolderFor(hq) / "table.dat.tmp1", "aside"));
  ASSERT_TRUE(writeFileAtomic(src / "sector" / "encrypted.old" / "x.dat", "older"));
  removeReplacedFiles(hq, src);
  for (const fs::path& gone : {src / "index" / "encrypted.new", src / "sector" / "encrypted.old", replacedFolderFor(hq)})
    EXPECT_FALSE(fs::exists(gone)) << gone;
  EXPECT_EQ(*readFile(src / "index" / "encrypted" / "new.dat"), "new");
  // Nothing new: the served folders end up empty.
  ASSERT_TRUE(postProcessOutputs(src));
  // new.dat left plain in the first publish, so the second gathers nothing and swaps in an empty
  // folder rather than keeping the earlier set.
  EXPECT_TRUE(fs::is_empty(src / "index" / "encrypted"));
  // A missing plain folder is an error naming it.
  fs::remove_all(src / "sector" / "plain");
  // Gathering fails when the plain folder cannot be listed, which happens before the journal is
  // written or any folder is swapped.
  auto st = postProcessOutputs(src);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message.find("读取 "), std::string::npos);
}

// Once a publish is done, the sets it swapped out leave the output root for
// the quote root's folder of replaced files; an empty one is simply removed.
TEST_F(ServedSetTest, TheSetsReplacedGoBesideTheQuoteRootOnceThePublishIsDone) {
  const fs::path src = root_ / "source";
  const fs::path hq = root_ / "hqdata";
  for (const char* kind : {"index", "sector", "market"}) fs::create_directories(src / kind / "plain");
  fs::create_directories(src / "index" / "encrypted");
  ASSERT_TRUE(writeFileAtomic(src / "index" / "encrypted" / "old.dat", "old"));
  ASSERT_TRUE(writeFileAtomic(src / "index" / "plain" / "new.dat", "new"));
  ASSERT_TRUE(postProcessOutputs(src));
  // Made by hand, since a publish that exchanges folders puts nothing in encrypted.old.
  fs::create_directories(src / "market" / "encrypted.old");
  ASSERT_TRUE(writeFileAtomic(src / "market" / "encrypted.old" / "older.dat", "older"));
  setReplacedSetsAside(hq, src);
  for (const char* kind : {"index", "sector", "market"})
    for (const char* folder : {"encrypted.new", "encrypted.old"})
      EXPECT_FALSE(fs::exists(src / kind / folder)) << kind << "/" << folder;
  // The kind becomes part of the folder's name, so sets of different kinds do not collide in the
  // one shared folder.
  EXPECT_EQ(*readFile(replacedFolderFor(hq) / "index.encrypted.new" / "old.dat"), "old");
  EXPECT_EQ(*readFile(replacedFolderFor(hq) / "market.encrypted.old" / "older.dat"), "older");
  // Sector had nothing served before, so the folder swapped out was the empty one the publish had
  // created.
  EXPECT_FALSE(fs::exists(replacedFolderFor(hq) / "sector.encrypted.new"));
  EXPECT_EQ(*readFile(src / "index" / "encrypted" / "new.dat"), "new");
  // The next run's removal takes them.
  removeReplacedFiles(hq, src);
  EXPECT_FALSE(fs::exists(replacedFolderFor(hq)));
}

// Served sets of two runs: "old" served, "new" waiting in plain.
class PublishTest : public ServedSetTest {
 protected:
  void SetUp() override {
    for (const char* kind : {"index", "sector", "market"}) {
      ASSERT_TRUE(makeDirs(src_ / kind / "plain") && makeDirs(src_ / kind / "encrypted"));
      ASSERT_TRUE(writeFileAtomic(src_ / kind / "encrypted" / (std::string(kind) + ".dat"), "old"));
      ASSERT_TRUE(writeFileAtomic(src_ / kind / "plain" / (std::string(kind) + ".dat"), "new"));
      // This second file exists only in the new set, so a served folder holding files of both runs
      // can be recognised.
      ASSERT_TRUE(writeFileAtomic(src_ / kind / "plain" / "only_new.dat", "new"));
    }
  }
  // The hook is a static object that outlives the test, and one test's hook refers to a local
  // variable, so it must be cleared even when an assertion ends the test early.
  void TearDown() override { setPublishHookForTests({}); }

  // Which run each kind serves: "old", "new", or what else it holds.
  std::vector<std::string> servedRuns() const {
    std::vector<std::string> out;
    for (const char* kind : {"index", "sector", "market"}) {
      const fs::path served = src_ / kind / "encrypted";
      auto table = readFile(served / (std::string(kind) + ".dat"));
      std::string run = table ? *table : "missing";
      const bool onlyNew = fs::exists(served / "only_new.dat");
      // An old table beside only_new.dat, or a new table without it, means the folder was not
      // swapped as a whole.
      if ((run == "old" && onlyNew) || (run == "new" && !onlyNew)) run = "torn";
      out.push_back(run);
    }
    return out;
  }

  fs::path src_ = root_ / "source";
  const std::vector<std::string> allOld_{"old", "old", "old"};
  const std::vector<std::string> allNew_{"new", "new", "new"};
};

TEST_F(PublishTest, AFailureAfterAnySwapServesTheOldSetsAgainAndKeepsTheNewTablesForTheNextRun) {
  // Each round starts from what the last one left, so it also relies on the failed publish having
  // returned the new tables to plain.
  for (const std::string failAfter : {"index", "sector", "market"}) {
    SCOPED_TRACE(failAfter);
    // The hook runs after the kind's swap. Failing at "sector" leaves index and sector new and
    // market old, so two kinds have to be put back; failing at "market" means putting back all
    // three.
    setPublishHookForTests([&](const std::string& kind) -> Status {
      if (kind == failAfter) return fail("rename: No space left on device");
      return ok();
    });
    auto st = postProcessOutputs(src_);
    ASSERT_FALSE(st);
    // The hook's own error comes through unchanged because the undo succeeded; had the undo
    // failed, its error would be returned instead.
    EXPECT_EQ(st.error().message, "rename: No space left on device");
    EXPECT_EQ(servedRuns(), allOld_);
    EXPECT_FALSE(fs::exists(publishJournalFor(src_)));
    for (const char* kind : {"index", "sector", "market"})
      EXPECT_EQ(readFile(src_ / kind / "plain" / (std::string(kind) + ".dat")).value_or(""), "new") << kind;
  }
  setPublishHookForTests({});
  // With the hook cleared, the same tables publish without being written again, which shows that
  // the failed rounds lost none of them.
  ASSERT_TRUE(postProcessOutputs(src_));
  EXPECT_EQ(servedRuns(), allNew_);
  EXPECT_FALSE(fs::exists(publishJournalFor(src_)));
}

TEST_F(PublishTest, APublishKilledBetweenItsSwapsIsUndoneBeforeTheServedSetIsRead) {
  struct Case {
    const char* killedAfter;
    std::vector<std::string> left;  // what the kill leaves served
    bool byRemoval;                 // undone by the next run's removal of what was replaced
  };
  const Case cases[] = {
      {"index", {"new", "old", "old"}, false},
      {"sector", {"new", "new", "old"}, true},
      {"market", {"new", "new", "new"}, false},  // all swapped, the journal not yet removed
  };
  const fs::path hq = root_ / "hqdata";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.killedAfter);
    // The publish runs in a child that ends on the spot after the swap, as a
    // killed process would: nothing of it runs after that.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The name is captured by value, so the hook holds no reference to the loop's case. _exit
      // skips destructors and exit handlers, so the child does not tear down its copy of the
      // fixture.
      setPublishHookForTests([stop = std::string(c.killedAfter)](const std::string& kind) -> Status {
        if (kind == stop) ::_exit(0);
        return ok();
      });
      (void)postProcessOutputs(src_);
      ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Status 0 comes from the hook at the chosen kind; status 1 means the publish returned without
    // stopping there.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the publish did not reach the swap";
    EXPECT_EQ(servedRuns(), c.left);
    EXPECT_TRUE(fs::exists(publishJournalFor(src_)));

    // After the kill the replaced sets lie in the very folders this removal clears, so the old
    // sets can be served again only if the publish is undone before anything is deleted.
    if (c.byRemoval)
      removeReplacedFiles(hq, src_);
    else
      ASSERT_TRUE(recoverServedSet(src_));
    EXPECT_EQ(servedRuns(), allOld_);
    EXPECT_FALSE(fs::exists(publishJournalFor(src_)));
    // With the journal gone, recovery returns at once and must not swap the sets a second time.
    ASSERT_TRUE(recoverServedSet(src_)) << "a second recovery has nothing to do";
    EXPECT_EQ(servedRuns(), allOld_);

    // The killed run's tables are gone with it; the next run's go in whole.
    for (const char* kind : {"index", "sector", "market"}) {
      // Recovery leaves the new tables in the staging folders, which the next publish clears
      // before gathering, so plain has to be filled again.
      ASSERT_TRUE(writeFileAtomic(src_ / kind / "plain" / (std::string(kind) + ".dat"), "new"));
      ASSERT_TRUE(writeFileAtomic(src_ / kind / "plain" / "only_new.dat", "new"));
    }
    ASSERT_TRUE(postProcessOutputs(src_));
    EXPECT_EQ(servedRuns(), allNew_);
    // Back to the old set served, for the next case.
    for (const char* kind : {"index", "sector", "market"}) {
      // The whole folder is removed because a leftover only_new.dat beside the old table would
      // read as "torn" in the next case.
      fs::remove_all(src_ / kind / "encrypted");
      ASSERT_TRUE(makeDirs(src_ / kind / "encrypted"));
      ASSERT_TRUE(writeFileAtomic(src_ / kind / "encrypted" / (std::string(kind) + ".dat"), "old"));
      ASSERT_TRUE(writeFileAtomic(src_ / kind / "plain" / (std::string(kind) + ".dat"), "new"));
      ASSERT_TRUE(writeFileAtomic(src_ / kind / "plain" / "only_new.dat", "new"));
    }
  }
}

TEST_F(PublishTest, AJournalThatIsNoFileIsAnErrorNamingItAndChangesNothing) {
  // The FIFO exists, so recovery goes on to read it, and that read has to fail rather than wait
  // for a writer.
  ASSERT_EQ(::mkfifo(publishJournalFor(src_).c_str(), 0644), 0);
  auto st = recoverServedSet(src_);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message.find(publishJournalFor(src_).string() + ": 不是普通文件"), std::string::npos)
      << st.error().message;
  // A publish runs the recovery first and stops on its error, before it clears staging or moves
  // any table. That is why the message is the same and the old sets are still served.
  auto post = postProcessOutputs(src_);
  ASSERT_FALSE(post);
  EXPECT_EQ(post.error().message, st.error().message);
  EXPECT_EQ(servedRuns(), allOld_);
}

TEST_F(ServedSetTest, LatestDateSkipsTablesWhoseLastDateIsTooShort) {
  fs::path src = root_ / "source";
  fs::path enc = src / "index" / "encrypted";
  fs::create_directories(enc);
  auto put = [&](const std::string& name, const std::string& csv) {
    auto bytes = obf::SimpleEncryptCSVData(csv, "t");
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(writeFileAtomic(enc / name, *bytes));
  };
  // The last date "12" has two characters, and a date needs at least eight to count, so the search
  // moves on to b.dat.
  put("a.dat", "tradeDate,v\n12,1\n");
  put("b.dat", "tradeDate,v\n2024-01-05,1\n");
  put("c.dat", "tradeDate,v\n2024-02-01,1\n");
  // The first usable container in name order decides, not the newest date: b.dat wins although
  // c.dat ends on 2024-02-01.
  EXPECT_EQ(latestEncryptedDate(src), "2024-01-05");
  EXPECT_EQ(latestEncryptedFiles(src).size(), 3u);
  // A root without served folders gives an empty list of containers, and so an empty date instead
  // of an error.
  EXPECT_EQ(latestEncryptedDate(root_ / "nothing"), "");
}

}  // namespace lv::engine
