/*
 * Throws from guarded bodies and reads back the crash.log that results, then checks the text
 * helpers by themselves. The fixture leads the log into a scratch folder through APPDATA and
 * afterwards restores that variable and clears the secret, since both belong to the whole process
 * and would leak into later tests. A fixed clock makes the record headers exact, so they can be
 * compared as text.
 */
#include "app/shell/crash_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <vector>

#include "common/file.h"
#include "support/fifo.h"
#include "support/scratch_dir.h"

namespace lv::shell {
namespace {

// Points the per-user folder at a fresh temporary folder for one test.
class CrashGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string before setenv, which may invalidate the pointer getenv returned. An
    // empty optional means the variable was not set, and TearDown then unsets it again.
    if (const char* old = std::getenv("APPDATA")) oldAppData_ = old;
    setenv("APPDATA", dir_.path().c_str(), 1);
  }
  void TearDown() override {
    if (oldAppData_) setenv("APPDATA", oldAppData_->c_str(), 1);
    else unsetenv("APPDATA");
    // An empty secret switches the masking off.
    setCrashLogSecret("");
  }
  // A missing log reads as empty text.
  std::string log() {
    auto text = readFile(dir_ / "LanvueDesk" / "crash.log");
    return text ? *text : std::string();
  }

  ScratchDir dir_{"crash_guard"};
  std::optional<std::string> oldAppData_;
};

const FixedClock kClock(LocalTime{Date{2026, 3, 9}, 14, 5, 7});

TEST_F(CrashGuardTest, CrashInAJobWritesOneRecordAndMarksTheJobFailed) {
  std::vector<std::string> failures;
  const bool ok = crashGuard(
      "全量计算",
      [] {
        std::vector<int> v(3);
        (void)v.at(5);
      },
      [&](const std::string& failure) { failures.push_back(failure); }, kClock);

  EXPECT_FALSE(ok);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("std::out_of_range"), std::string::npos) << failures[0];
  const std::string text = log();
  // rfind with position 0 can match only at the very start, so this is a prefix test.
  EXPECT_EQ(text.rfind("===== [全量计算] panic @ 2026-03-09 14:05:07 =====\npanic: std::out_of_range: ", 0), 0u)
      << text;
  EXPECT_NE(text.find("(which is 5)"), std::string::npos);  // the index and the length
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find("===== ["), text.rfind("===== ["));  // exactly one record

  // An int has no what(), so the record carries the type name alone. The empty handler is skipped
  // by the guard.
  crashGuard("刷新行业池", [] { throw 42; }, {}, kClock);
  const std::string two = log();
  EXPECT_EQ(two.find(text), 0u);  // appended, the first record untouched
  EXPECT_NE(two.find("===== [刷新行业池] panic @ 2026-03-09 14:05:07 =====\npanic: int\n"), std::string::npos);
}

TEST_F(CrashGuardTest, NormalEndWritesNothingAndCallsNoHandler) {
  bool called = false;
  EXPECT_TRUE(crashGuard("全量计算", [] {}, [&](const std::string&) { called = true; }, kClock));
  EXPECT_FALSE(called);
  // writeCrashLog makes the folder before it appends, so a missing folder shows that it was not
  // reached.
  EXPECT_FALSE(fs::exists(dir_ / "LanvueDesk"));
}

TEST_F(CrashGuardTest, LostRecordStillTellsTheJobAndAThrowingHandlerIsContained) {
  // A plain file under the folder's name makes makeDirs fail, and writeCrashLog returns before it
  // appends.
  ASSERT_TRUE(writeFileAtomic(dir_ / "LanvueDesk", "a file where the folder should be"));
  int calls = 0;
  EXPECT_FALSE(crashGuard(
      "全量计算", [] { throw std::runtime_error("boom"); },
      [&](const std::string&) {
        ++calls;
        throw std::runtime_error("handler fails too");
      },
      kClock));
  EXPECT_EQ(calls, 1);
}

// A FIFO, or a link to one, where crash.log goes: the record is lost, but the
// guard neither waits for a reader nor forgets to tell the job.
TEST_F(CrashGuardTest, AFifoInPlaceOfTheLogNeitherHoldsTheGuardNorKeepsTheJobUntold) {
  const fs::path folder = dir_ / "LanvueDesk";
  ASSERT_TRUE(makeDirs(folder));
  const fs::path fifo = folder / "elsewhere";
  ASSERT_TRUE(makeFifo(fifo));
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "a link to a FIFO" : "a FIFO");
    std::error_code ec;
    // The second round must clear the FIFO of the first, or the link could not be created under
    // that name.
    fs::remove(folder / "crash.log", ec);
    if (linked) {
      fs::create_symlink(fifo, folder / "crash.log");
    } else {
      ASSERT_TRUE(makeFifo(folder / "crash.log"));
    }
    int calls = 0;
    bool ok = true;
    // A plain open of a FIFO for writing blocks until a reader comes, which would hold the job
    // here for good.
    EXPECT_TRUE(endsWithoutWaitingOn({folder / "crash.log"}, [&] {
      ok = crashGuard("全量计算", [] { throw std::runtime_error("boom"); }, [&](const std::string&) { ++calls; },
                      kClock);
    }));
    EXPECT_FALSE(ok);
    EXPECT_EQ(calls, 1);
    // status follows links, so in both rounds this sees the FIFO itself: the guard has not put a
    // regular file in its place.
    EXPECT_EQ(fs::status(folder / "crash.log").type(), fs::file_type::fifo);
  }
}

TEST_F(CrashGuardTest, TheSecretNeverReachesTheLog) {
  const std::string secret(64, 'a');
  setCrashLogSecret(secret);
  // The secret sits inside the exception's text, so it enters the record through what() and is
  // masked just before the append; the words around it must survive.
  crashGuard("全量计算", [&] { throw std::runtime_error("token " + secret + " leaked"); }, {}, kClock);
  const std::string text = log();
  EXPECT_EQ(text.find(secret), std::string::npos);
  EXPECT_NE(text.find("token *** leaked"), std::string::npos);
}

TEST(CrashRecord, DumpListsTheThreadsAndTheRecordKeepsItsLayout) {
  EXPECT_NE(stackDump().find("thread "), std::string::npos);
  EXPECT_EQ(formatCrashRecord("L", LocalTime{Date{2026, 1, 2}, 3, 4, 5}, "f", "d"),
            "===== [L] panic @ 2026-01-02 03:04:05 =====\npanic: f\nd\n");
}

TEST(CrashRecord, DumpIsCutAtOneMebibyte) {
  // Written out instead of taken from kStackDumpLimit, so a change of that constant fails the
  // test.
  constexpr std::size_t kMiB = 1048576;
  // Bytes that differ along the dump, so a cut that keeps the wrong part shows.
  auto dump = [](std::size_t n) {
    std::string s(n, '\0');
    // The 23-letter cycle does not divide a mebibyte, so position shows in the bytes: the last
    // mebibyte of a dump of 4 MiB + 3 begins at index 3145731, with 'v' and not 'a'.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 23);
    return s;
  };
  struct Case {
    std::size_t size;
    std::size_t limit;
    std::size_t kept;
  };
  // The last row passes a limit above the default, which must win over it: 2 MiB are kept, not 1.
  const Case cases[] = {{10, 4, 4}, {4, 4, 4}, {3, 4, 3}, {0, 4, 0}, {5 * kMiB, 2 * kMiB, 2 * kMiB}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(cutStackDump(dump(c.size), c.limit), dump(c.kept));
  }
  // The limit the crash log uses.
  for (std::size_t size : {kMiB - 1, kMiB, kMiB + 1, 4 * kMiB + 3}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(cutStackDump(dump(size)), dump(std::min(size, kMiB)));
  }
}

}  // namespace
}  // namespace lv::shell
