// Two outputs: the standard log (start-up lines, with local date and time in
// front) and the progress sink on standard output that generators and
// importers print to, which tests silence.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lv {

// "YYYY/MM/DD HH:MM:SS text" on standard error.
void logLine(std::string_view text);

using ProgressSink = std::function<void(std::string_view)>;
// Prints one progress line (a line feed is added).
void progress(std::string_view text);
// Replaces the sink; an empty function silences progress. Returns the old one.
ProgressSink setProgressSink(ProgressSink sink);

// The mark in front of a progress line that tells of an input a step passed
// over or made do without ("[警告] 读取北证50(899050)数据失败: ...").
inline constexpr std::string_view kWarningMark = "[警告] ";
// Prints one warning line through progress(): the mark, then `text`.
void progressWarning(std::string_view text);

// While it lives, keeps the text after the mark of every warning line
// printed through progress(), from any thread, silenced or not. A job opens
// one for its run, so that what the run passed over reaches the job's record
// and not only a console nobody reads. It keeps the lines of whatever prints
// them meanwhile: one job at a time opens one.
class WarningLog {
 public:
  WarningLog();
  ~WarningLog();
  WarningLog(const WarningLog&) = delete;
  WarningLog& operator=(const WarningLog&) = delete;

  // The warnings kept so far, sorted, each once: steps that run side by side
  // print theirs in no fixed order, and a record must not depend on it.
  std::vector<std::string> warnings() const;

 private:
  friend void progress(std::string_view text);
  std::vector<std::string> lines_;  // guarded by the lock of the progress sink
};

}  // namespace lv
