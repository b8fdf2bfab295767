// What the background fund synchronisation keeps of its failures: the
// per-day diagnostics of the current run, and the failure log
// logs/fund_sync.log beside the quote folder, one record per failed run:
//
//   时间：2026-12-18 16:05:09.042
//   阶段：抓取失败
//   轮次：全量（allowDate=20261218）
//   错误：资金数据更新失败（两融:…）
//   明细：两融日线 20261217 抓取失败：HTTP 500；…     (left out without diagnostics)
//   完成标记：两融完成标记=缺失，ETF完成标记=存在
//   影响视图：融资统计/行业融资对比图
//   后续动作：未写两融完成标记，下次同步将全量重抓两融数据
//
// The log is UTF-8, records follow one another, and a log grown past 4 MiB
// is moved to fund_sync.log.1 before the next record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/date.h"

namespace lv::funddata {

namespace fs = std::filesystem;

inline constexpr std::size_t kFundDiagLimit = 200;
inline constexpr std::uintmax_t kFundSyncLogRotateBytes = 4194304;
inline constexpr std::string_view kFundSyncLogName = "fund_sync.log";

inline constexpr std::string_view kStageFetchFailed = "抓取失败";
inline constexpr std::string_view kStagePanic = "后台协程崩溃（panic）";

// The failed days of one run, as the day workers report them (at the same
// time). Past the limit further lines are dropped.
class FundDiagnostics {
 public:
  void reset();
  void add(std::string line);
  // The lines joined by "；", "" without any.
  std::string text() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// <parent of the quote root>/logs/fund_sync.log ("hqdata/" counts as "hqdata").
fs::path fundSyncLogPath(const fs::path& quoteRoot);

// The views a failure leaves without fresh data, judged from its text.
std::string failScopeText(std::string_view errText);

struct FundFailRecord {
  LocalTime at;
  std::string_view stage;  // kStageFetchFailed or kStagePanic
  std::string allowDate;   // YYYYMMDD or ""
  bool full = false;       // the run's full flag: "全量", else "增量"
  std::string error;
  bool marginMarker = false;  // .margin_done present when the record is made
  bool etfMarker = false;     // .etf_done likewise
  std::string diagnostics;    // FundDiagnostics::text()
  // Whether margin_market.csv and etf_share.csv read with rows: a side whose
  // table reads as empty starts again from the history start, marker or not.
  bool marginRows = true;
  bool etfRows = true;
};

// The record's lines, each ended by a line feed but the last.
std::string fundSyncFailDetail(const FundFailRecord& record);

// Appends the text and a line feed to the log of the quote root, moving a log
// larger than the rotation size aside first. A log that cannot be written
// (a FIFO, a folder or a link in its place: none is written through) must not
// turn into a failure of its own: the loss is told on the standard log and
// nothing is returned. Appends of all roots are one after another.
void fundFailLogf(const fs::path& quoteRoot, std::string_view text);

}  // namespace lv::funddata
