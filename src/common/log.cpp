/*
 * Writes time-stamped log lines to standard error and sends progress lines to a replaceable sink,
 * copying marked warnings into every open WarningLog. One mutex guards the sink, the list of open
 * logs and their lines.
 */
#include "common/log.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "common/date.h"
#include "common/strings.h"

namespace lv {

namespace {
std::mutex g_mu;
ProgressSink g_sink = [](std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
};
// Not owned: the constructor adds each log and the destructor takes it out, so no pointer outlives
// its object.
std::vector<WarningLog*> g_warningLogs;  // the open ones
}  // namespace

void logLine(std::string_view text) {
  LocalTime t = systemClock().now();
  std::string line = strprintf("%04d/%02d/%02d %02d:%02d:%02d ", t.date.year, t.date.month, t.date.day, t.hour,
                               t.minute, t.second);
  line += text;
  if (line.empty() || line.back() != '\n') line += '\n';
  std::lock_guard lock(g_mu);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void progress(std::string_view text) {
  std::lock_guard lock(g_mu);
  // The sink runs with g_mu held and the mutex is not recursive, so a sink must not call
  // progress(), logLine() or setProgressSink().
  if (g_sink) g_sink(text);
  if (text.starts_with(kWarningMark))
    for (WarningLog* log : g_warningLogs) log->lines_.emplace_back(text.substr(kWarningMark.size()));
}

void progressWarning(std::string_view text) {
  std::string line(kWarningMark);
  line += text;
  progress(line);
}

WarningLog::WarningLog() {
  std::lock_guard lock(g_mu);
  g_warningLogs.push_back(this);
}

WarningLog::~WarningLog() {
  std::lock_guard lock(g_mu);
  std::erase(g_warningLogs, this);
}

std::vector<std::string> WarningLog::warnings() const {
  std::vector<std::string> out;
  {
    std::lock_guard lock(g_mu);
    out = lines_;
  }
  // unique() drops only neighbouring repeats, hence the sort first; both work on the copy, outside
  // the lock.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

ProgressSink setProgressSink(ProgressSink sink) {
  std::lock_guard lock(g_mu);
  ProgressSink old = std::move(g_sink);
  g_sink = std::move(sink);
  return old;
}

}  // namespace lv
