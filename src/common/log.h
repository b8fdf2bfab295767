// Two outputs: the standard log (start-up lines, with local date and time in
// front) and the progress sink on standard output that generators and
// importers print to, which tests silence.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace lv {

// "YYYY/MM/DD HH:MM:SS text" on standard error.
void logLine(std::string_view text);

using ProgressSink = std::function<void(std::string_view)>;
// Prints one progress line (a line feed is added).
void progress(std::string_view text);
// Replaces the sink; an empty function silences progress. Returns the old one.
ProgressSink setProgressSink(ProgressSink sink);

}  // namespace lv
