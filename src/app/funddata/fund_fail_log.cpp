#include "app/funddata/fund_fail_log.h"

#include <system_error>
#include <utility>

#include "common/file.h"
#include "common/log.h"
#include "common/strings.h"
#include "core/layout/served_layout.h"

namespace lv::funddata {

// ---- diagnostics ----

void FundDiagnostics::reset() {
  std::lock_guard lock(mu_);
  lines_.clear();
}

void FundDiagnostics::add(std::string line) {
  std::lock_guard lock(mu_);
  if (lines_.size() < kFundDiagLimit) lines_.push_back(std::move(line));
}

std::string FundDiagnostics::text() const {
  std::lock_guard lock(mu_);
  return join(lines_, "；");
}

// ---- the record ----

fs::path fundSyncLogPath(const fs::path& quoteRoot) {
  return layout::dataRootOfQuoteRoot(quoteRoot) / "logs" / kFundSyncLogName;
}

std::string failScopeText(std::string_view errText) {
  const bool margin = contains(errText, "两融") || contains(errText, "融资");
  const bool etf = contains(errText, "ETF") || contains(errText, "etf") || contains(errText, "份额");
  if (margin && etf) return "融资统计/行业融资对比图、行业ETF份额表/行业ETF净值数据表";
  if (margin) return "融资统计/行业融资对比图";
  if (etf) return "行业ETF份额表/行业ETF净值数据表";
  return "资金类视图（错误串无法判定具体范围）";
}

namespace {

// What the next run does follows from the markers and the tables on disk: a
// missing marker, or a table that reads as empty (none yet, or one that
// cannot be decoded), makes its side start again from the history start; a
// present one with rows lets it go on from its last stored day.
std::string nextStepText(const FundFailRecord& r) {
  const bool marginFull = !r.marginMarker || !r.marginRows;
  const bool etfFull = !r.etfMarker || !r.etfRows;
  if (!marginFull && !etfFull) return "后续动作：完成标记均在，下次同步将增量续抓";
  if (!r.marginMarker && !r.etfMarker) return "后续动作：未写完成标记，下次同步将全量重抓";
  std::vector<std::string> parts;
  if (marginFull)
    parts.push_back(r.marginMarker ? "两融表为空或无法解码，下次同步将全量重抓两融数据"
                                   : "未写两融完成标记，下次同步将全量重抓两融数据");
  if (etfFull)
    parts.push_back(r.etfMarker ? "ETF份额表为空或无法解码，下次同步将全量重抓ETF份额"
                                : "未写ETF完成标记，下次同步将全量重抓ETF份额");
  return "后续动作：" + join(parts, "；");
}

}  // namespace

std::string fundSyncFailDetail(const FundFailRecord& r) {
  const LocalTime& t = r.at;
  std::vector<std::string> lines;
  lines.push_back(strprintf("时间：%04d-%02d-%02d %02d:%02d:%02d.%03d", t.date.year, t.date.month, t.date.day, t.hour,
                            t.minute, t.second, t.millisecond));
  lines.push_back("阶段：" + std::string(r.stage));
  std::string round = std::string("轮次：") + (r.full ? "全量" : "增量");
  if (!r.allowDate.empty()) round += "（allowDate=" + r.allowDate + "）";
  lines.push_back(std::move(round));
  lines.push_back("错误：" + r.error);
  if (!r.diagnostics.empty()) lines.push_back("明细：" + r.diagnostics);
  lines.push_back(std::string("完成标记：两融完成标记=") + (r.marginMarker ? "存在" : "缺失") +
                  "，ETF完成标记=" + (r.etfMarker ? "存在" : "缺失"));
  lines.push_back("影响视图：" + failScopeText(r.error));
  lines.push_back(nextStepText(r));
  return join(lines, "\n");
}

// ---- the log ----

void fundFailLogf(const fs::path& quoteRoot, std::string_view text) {
  if (quoteRoot.empty() || text.empty()) return;
  static std::mutex logMu;
  std::lock_guard lock(logMu);
  const fs::path path = fundSyncLogPath(quoteRoot);
  // A record that cannot be kept is not worth failing the sync for, but its
  // loss is told: the run's failure has no other trace on disk.
  auto lost = [](const Error& why) { logLine("资金同步失败记录未能写入日志: " + why.message); };
  if (auto st = makeDirs(path.parent_path()); !st) return lost(st.error());
  // Only the log itself is moved aside: a link in its place is neither
  // measured by what it points to nor renamed (the append refuses it), and
  // the rename replaces whatever stands at the older name without writing
  // through it.
  std::error_code ec;
  const fs::file_status what = fs::symlink_status(path, ec);
  if (!ec && fs::is_regular_file(what)) {
    const std::uintmax_t size = fs::file_size(path, ec);
    if (!ec && size > kFundSyncLogRotateBytes) {
      fs::path older = path;
      older += ".1";
      fs::rename(path, older, ec);
    }
  }
  std::string record(text);
  record += '\n';
  if (auto st = appendFile(path, record); !st) lost(st.error());
}

}  // namespace lv::funddata
