/*
 * Pins the text of a failure record and the way the log file takes it. The first tests need no
 * disk: they compare whole records, the scope judged from an error text, and the diagnostics
 * gathered by several threads. The fixture tests then call fundFailLogf below a scratch folder,
 * with files, FIFOs, folders and links set up in the log's place beforehand. They look at what is
 * on disk afterwards and, where a record is lost, at what reached stderr, since the call itself
 * returns nothing.
 */
#include "app/funddata/fund_fail_log.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/file.h"
#include "common/strings.h"
#include "support/fifo.h"
#include "support/scratch_dir.h"

namespace lv::funddata {
namespace {

// Minute 5, second 9 and millisecond 42 are all shorter than their fields, so a record shows the
// zero padding: 16:05:09.042.
const LocalTime kAt{Date{2026, 12, 18}, 16, 5, 9, 42};

TEST(FundFailLog, RecordLinesFollowTheRunAndTheMarkersOnDisk) {
  struct Case {
    const char* name;
    FundFailRecord record;
    std::string text;
  };
  // The records are filled by position, so these rows depend on the field order of FundFailRecord.
  // Rows that stop after the diagnostics leave marginRows and etfRows at true, and then the
  // markers alone decide the last line.
  const Case cases[] = {
      {"full run with an allowed date, diagnostics, no marker",
       {kAt, kStageFetchFailed, "20261218", true, "资金数据更新失败（两融:两融抓取失败）", false, false,
        "两融日线 20261217 抓取失败：HTTP 500；两融日线 20261218 抓取失败：HTTP 500"},
       "时间：2026-12-18 16:05:09.042\n"
       "阶段：抓取失败\n"
       "轮次：全量（allowDate=20261218）\n"
       "错误：资金数据更新失败（两融:两融抓取失败）\n"
       "明细：两融日线 20261217 抓取失败：HTTP 500；两融日线 20261218 抓取失败：HTTP 500\n"
       "完成标记：两融完成标记=缺失，ETF完成标记=缺失\n"
       "影响视图：融资统计/行业融资对比图\n"
       "后续动作：未写完成标记，下次同步将全量重抓"},
      {"margin failed, ETF marker written: only the margin side starts again",
       {kAt, kStageFetchFailed, "", false, "资金数据更新失败（两融:x）", false, true, ""},
       "时间：2026-12-18 16:05:09.042\n"
       "阶段：抓取失败\n"
       "轮次：增量\n"
       "错误：资金数据更新失败（两融:x）\n"
       "完成标记：两融完成标记=缺失，ETF完成标记=存在\n"
       "影响视图：融资统计/行业融资对比图\n"
       "后续动作：未写两融完成标记，下次同步将全量重抓两融数据"},
      {"margin marker written, ETF failed",
       {kAt, kStageFetchFailed, "20240105", false, "资金数据更新失败（ETF份额:y）", true, false, ""},
       "时间：2026-12-18 16:05:09.042\n"
       "阶段：抓取失败\n"
       "轮次：增量（allowDate=20240105）\n"
       "错误：资金数据更新失败（ETF份额:y）\n"
       "完成标记：两融完成标记=存在，ETF完成标记=缺失\n"
       "影响视图：行业ETF份额表/行业ETF净值数据表\n"
       "后续动作：未写ETF完成标记，下次同步将全量重抓ETF份额"},
      {"a crash after both markers",
       {LocalTime{Date{2024, 1, 2}, 9, 0, 0, 7}, kStagePanic, "", true, "panic: boom", true, true, ""},
       "时间：2024-01-02 09:00:00.007\n"
       "阶段：后台协程崩溃（panic）\n"
       "轮次：全量\n"
       "错误：panic: boom\n"
       "完成标记：两融完成标记=存在，ETF完成标记=存在\n"
       "影响视图：资金类视图（错误串无法判定具体范围）\n"
       "后续动作：完成标记均在，下次同步将增量续抓"},
      {"both markers, but the margin table reads as empty (say its container was overwritten)",
       {kAt, kStageFetchFailed, "", false, "资金数据更新失败（两融:x）", true, true, "", false, true},
       "时间：2026-12-18 16:05:09.042\n"
       "阶段：抓取失败\n"
       "轮次：增量\n"
       "错误：资金数据更新失败（两融:x）\n"
       "完成标记：两融完成标记=存在，ETF完成标记=存在\n"
       "影响视图：融资统计/行业融资对比图\n"
       "后续动作：两融表为空或无法解码，下次同步将全量重抓两融数据"},
      {"no margin marker, and no ETF rows though its marker stands",
       {kAt, kStageFetchFailed, "", false, "资金数据更新失败（两融:x）", false, true, "", true, false},
       "时间：2026-12-18 16:05:09.042\n"
       "阶段：抓取失败\n"
       "轮次：增量\n"
       "错误：资金数据更新失败（两融:x）\n"
       "完成标记：两融完成标记=缺失，ETF完成标记=存在\n"
       "影响视图：融资统计/行业融资对比图\n"
       "后续动作：未写两融完成标记，下次同步将全量重抓两融数据；ETF份额表为空或无法解码，下次同步将全量重抓ETF份额"},
  };
  // The whole text is compared, so a line that is left out (明细 without diagnostics) must not leave
  // an empty line behind, and the last line has no line feed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fundSyncFailDetail(c.record), c.text);
  }
}

TEST(FundFailLog, ScopeFromTheErrorText) {
  // One matching word is enough for a side. A text that names both sides gets both scopes joined
  // by "、", margin first, and one that names neither, the empty text included, gets the fallback.
  const std::pair<const char*, const char*> cases[] = {
      {"两融:超时", "融资统计/行业融资对比图"},
      {"融资余额为空", "融资统计/行业融资对比图"},
      {"ETF份额:沪:HTTP 500", "行业ETF份额表/行业ETF净值数据表"},
      {"etf list", "行业ETF份额表/行业ETF净值数据表"},
      {"份额表写入失败", "行业ETF份额表/行业ETF净值数据表"},
      {"资金数据更新失败（两融:a; ETF份额:b）", "融资统计/行业融资对比图、行业ETF份额表/行业ETF净值数据表"},
      {"无本地最新交易日", "资金类视图（错误串无法判定具体范围）"},
      {"", "资金类视图（错误串无法判定具体范围）"},
  };
  for (const auto& [error, scope] : cases) {
    SCOPED_TRACE(error);
    EXPECT_EQ(failScopeText(error), scope);
  }
}

TEST(FundFailLog, DiagnosticsKeepTheFirst200FromConcurrentDays) {
  FundDiagnostics d;
  EXPECT_EQ(d.text(), "");
  std::vector<std::thread> workers;
  // Four threads offer 60 lines each, 240 in all, so 40 must be dropped at the limit of 200. Which
  // ones are lost depends on timing, so only the number is checked.
  for (int w = 0; w < 4; ++w)
    workers.emplace_back([&d, w] {
      for (int i = 0; i < 60; ++i) d.add(strprintf("w%d-%02d", w, i));
    });
  for (auto& t : workers) t.join();
  const std::string text = d.text();
  // Joined text has one separator fewer than it has entries, so the count starts at one.
  std::size_t entries = 1;
  // The separator is several bytes long in UTF-8. Going on from at + 1 lands inside it, but no
  // match can begin there, so none is counted twice.
  for (std::size_t at = text.find("；"); at != std::string::npos; at = text.find("；", at + 1)) ++entries;
  EXPECT_EQ(entries, 200u);
  // The list is still full, so this line is dropped; reset() is what makes room for the next two.
  d.add("later");
  EXPECT_FALSE(contains(d.text(), "later"));
  d.reset();
  d.add("a");
  d.add("b");
  EXPECT_EQ(d.text(), "a；b");
}

// Gives each test a quote folder in a scratch directory of its own. The logs folder is
// deliberately absent after SetUp: a test either lets fundFailLogf make it or puts something else
// at that name.
class FundFailLogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    hq_ = base_ / "hqdata";
    ASSERT_TRUE(makeDirs(hq_));
  }
  fs::path log() const { return base_ / "logs" / "fund_sync.log"; }

  ScratchDir base_{"fund_fail_log"};
  fs::path hq_;
};

TEST_F(FundFailLogFile, LivesBesideTheQuoteFolderAndAppendsRecords) {
  EXPECT_EQ(fundSyncLogPath(hq_), log());
  // Appending an empty path gives "hqdata/" with a trailing slash, whose parent by plain path
  // rules would be hqdata itself. The log must still land beside the folder.
  EXPECT_EQ(fundSyncLogPath(hq_ / ""), log());
  fundFailLogf(hq_, "一\n二");
  fundFailLogf(hq_, "三");
  // An empty text or an empty root returns before the disk is touched, so neither adds a blank
  // line to the log.
  fundFailLogf(hq_, "");
  fundFailLogf({}, "nowhere");
  EXPECT_EQ(readFile(log()).value_or("?"), "一\n二\n三\n");
  EXPECT_EQ(fs::status(log()).permissions() & fs::perms::all, fs::perms(0644));
}

TEST_F(FundFailLogFile, RotatesOnlyALogLargerThan4MiB) {
  struct Case {
    std::uintmax_t size;
    bool rotated;
  };
  // The limit itself does not rotate: 4194305 bytes are moved aside, while exactly 4194304 stay
  // and grow by the new record.
  for (const Case c : {Case{kFundSyncLogRotateBytes + 1, true}, Case{kFundSyncLogRotateBytes, false}}) {
    SCOPED_TRACE(c.size);
    fs::remove_all(base_ / "logs");
    ASSERT_TRUE(makeDirs(base_ / "logs"));
    // An older log is put there first, to tell a rotation that replaces it from a run that leaves
    // it alone.
    ASSERT_TRUE(writeFileAtomic(log().string() + ".1", "older"));
    ASSERT_TRUE(writeFileAtomic(log(), std::string(c.size, 'x')));
    fundFailLogf(hq_, "新记录");
    if (c.rotated) {
      EXPECT_EQ(readFile(log()).value_or("?"), "新记录\n");
      EXPECT_EQ(fs::file_size(log().string() + ".1"), c.size) << "the older one is replaced";
    } else {
      EXPECT_EQ(fs::file_size(log()), c.size + std::string("新记录\n").size());
      EXPECT_EQ(readFile(log().string() + ".1").value_or("?"), "older");
    }
  }
}

// A FIFO where a record goes costs that record only: the call never waits
// for a reader, and rotation still puts a full log aside over a FIFO in the
// place of the older one.
TEST_F(FundFailLogFile, AFifoInPlaceOfTheLogOrItsOlderOneNeverHoldsTheCaller) {
  const fs::path older = log().string() + ".1";
  struct Case {
    const char* name;
    bool logIsFifo;
    std::uintmax_t logSize;  // of a regular log
    bool olderIsFifo;
    const char* logAfter;  // null: the log is still the FIFO
  };
  // A row with logIsFifo has logSize 0, as no regular log is written for it. The three bytes of
  // the last row end without a line feed, so the record follows them directly.
  const Case cases[] = {
      {"the log is a FIFO", true, 0, false, nullptr},
      {"both are FIFOs", true, 0, true, nullptr},
      {"a full log rotates over a FIFO", false, kFundSyncLogRotateBytes + 1, true, "新记录\n"},
      {"a small log beside a FIFO", false, 3, true, "xxx新记录\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(base_ / "logs");
    ASSERT_TRUE(makeDirs(base_ / "logs"));
    if (c.logIsFifo) {
      ASSERT_TRUE(makeFifo(log()));
    } else {
      ASSERT_TRUE(writeFileAtomic(log(), std::string(c.logSize, 'x')));
    }
    if (c.olderIsFifo) {
      ASSERT_TRUE(makeFifo(older));
    }
    // Opening a FIFO for writing normally blocks until a reader opens the other end, and nothing
    // here reads, so a plain open would hold the caller.
    EXPECT_TRUE(endsWithoutWaitingOn({log(), older}, [&] { fundFailLogf(hq_, "新记录"); }));
    if (c.logAfter) {
      EXPECT_EQ(readFile(log()).value_or("?"), c.logAfter);
    } else {
      EXPECT_EQ(fs::status(log()).type(), fs::file_type::fifo);
    }
    // Only the size of a regular log asks for rotation. In the other rows a FIFO at the older name
    // must be left as it is.
    const bool rotated = c.logSize > kFundSyncLogRotateBytes;
    if (rotated) {
      // The older name now has the full log's size, so the rename took the FIFO's place instead of
      // writing into it.
      EXPECT_EQ(fs::file_size(older), c.logSize);
    } else if (c.olderIsFifo) {
      EXPECT_EQ(fs::status(older).type(), fs::file_type::fifo);
    }
  }
}

TEST_F(FundFailLogFile, AFolderThatCannotBeMadeIsGivenUpAndTold) {
  // A regular file at "logs" makes the folder creation fail, so the call gives up before it looks
  // at the log path at all.
  ASSERT_TRUE(writeFileAtomic(base_ / "logs", "a file where the folder belongs"));
  // The standard log goes to stderr, which is the one place where the loss can be seen.
  testing::internal::CaptureStderr();
  fundFailLogf(hq_, "lost");
  const std::string told = testing::internal::GetCapturedStderr();
  EXPECT_EQ(readFile(base_ / "logs").value_or("?"), "a file where the folder belongs");
  EXPECT_TRUE(contains(told, "资金同步失败记录未能写入日志: mkdir " + (base_ / "logs").string())) << told;
}

// Whatever stands in the log's place and is no plain file costs the record,
// and the loss is told on the standard log. A link there is neither written
// through, however it points, nor moved aside by the size of what it points
// to; the file it points to stays as it was.
TEST_F(FundFailLogFile, ARecordThatCannotBeWrittenIsToldAndNeverGoesThroughALink) {
  const fs::path outside = base_ / "outside";
  const fs::path target = outside / "someone else's file";
  const fs::path older = log().string() + ".1";
  enum class There { Fifo, Folder, LinkToFile, LinkToLargeFile, LinkToNothing };
  const std::pair<const char*, There> cases[] = {
      {"a FIFO", There::Fifo},
      {"a folder", There::Folder},
      {"a link to a file outside", There::LinkToFile},
      {"a link to a file larger than the rotation size", There::LinkToLargeFile},
      {"a link to nothing", There::LinkToNothing},
  };
  for (const auto& [name, there] : cases) {
    SCOPED_TRACE(name);
    // remove_all deletes a link left by the previous case but not what it points to, so the
    // outside folder is cleared separately.
    fs::remove_all(base_ / "logs");
    fs::remove_all(outside);
    ASSERT_TRUE(makeDirs(base_ / "logs"));
    ASSERT_TRUE(makeDirs(outside));
    // With the large target, a size measured through the link would pass the rotation limit and
    // move the link aside.
    const std::string kept = there == There::LinkToLargeFile ? std::string(kFundSyncLogRotateBytes + 1, 'k') : "kept\n";
    if (there != There::LinkToNothing) {
      ASSERT_TRUE(writeFileAtomic(target, kept));
    }
    switch (there) {
      case There::Fifo: ASSERT_TRUE(makeFifo(log())); break;
      // Making the child also makes a folder at the log's own path, and leaves that folder
      // non-empty.
      case There::Folder: ASSERT_TRUE(makeDirs(log() / "inside")); break;
      // A link can be made without its target, so LinkToNothing shares this branch; its target was
      // skipped above.
      case There::LinkToFile:
      case There::LinkToLargeFile:
      case There::LinkToNothing: fs::create_symlink(target, log()); break;
    }
    // symlink_status reports the link itself, where status would report the file behind it. The
    // type is kept to show after the call that the entry was not replaced.
    const fs::file_type type = fs::symlink_status(log()).type();

    testing::internal::CaptureStderr();
    std::vector<fs::path> fifos;
    if (there == There::Fifo) fifos.push_back(log());
    EXPECT_TRUE(endsWithoutWaitingOn(fifos, [&] { fundFailLogf(hq_, "新记录"); }));
    const std::string told = testing::internal::GetCapturedStderr();

    // Each of the five kinds gets past the folder step and is refused when the append opens the
    // log, so one message fits them all.
    EXPECT_TRUE(contains(told, "资金同步失败记录未能写入日志: open " + log().string() + ": 不是普通文件")) << told;
    EXPECT_EQ(fs::symlink_status(log()).type(), type);
    // With symlink_status even a dangling link at the older name would count as existing, so a
    // moved link could not go unnoticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(older))) << "nothing was moved aside";
    if (there == There::LinkToNothing) {
      // An append that followed the dangling link would have created this file.
      EXPECT_FALSE(fs::exists(target));
    } else {
      EXPECT_EQ(readFile(target).value_or("?"), kept);
    }
  }
}

// The older log's name may hold a link: a full log moved aside replaces the
// link itself, and the file it pointed to keeps its bytes.
TEST_F(FundFailLogFile, AFullLogMovedAsideReplacesALinkAtTheOlderName) {
  const fs::path older = log().string() + ".1";
  const fs::path target = base_ / "outside";
  ASSERT_TRUE(writeFileAtomic(target, "kept\n"));
  ASSERT_TRUE(makeDirs(base_ / "logs"));
  fs::create_symlink(target, older);
  ASSERT_TRUE(writeFileAtomic(log(), std::string(kFundSyncLogRotateBytes + 1, 'x')));
  fundFailLogf(hq_, "新记录");
  EXPECT_EQ(readFile(log()).value_or("?"), "新记录\n");
  // A regular file here means that the rename replaced the link; had it been followed, the link
  // would remain and the target would hold the old log.
  EXPECT_EQ(fs::symlink_status(older).type(), fs::file_type::regular);
  EXPECT_EQ(fs::file_size(older), kFundSyncLogRotateBytes + 1);
  EXPECT_EQ(readFile(target).value_or("?"), "kept\n");
}

}  // namespace
}  // namespace lv::funddata
