// lvtool: developer commands over the program's libraries. Each command lives
// in its own cmd_<name>.cpp and registers itself with LV_TOOL_COMMAND.
#pragma once

#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/date.h"
#include "common/json.h"

namespace lvtool {

using Args = std::vector<std::string>;
// Returns the process exit code.
using Command = std::function<int(const Args&)>;

struct CommandInfo {
  Command run;
  std::string usage;
};

std::map<std::string, CommandInfo>& registry();

struct Registrar {
  Registrar(const std::string& name, const std::string& usage, Command run) {
    registry()[name] = CommandInfo{std::move(run), usage};
  }
};

// "--name value" lookup; nullopt when absent.
std::optional<std::string> flagValue(const Args& args, const std::string& name);
bool hasFlag(const Args& args, const std::string& name);
// Arguments that are neither flags nor flag values.
std::vector<std::string> positional(const Args& args, const std::vector<std::string>& valueFlags);

// The clock the engine and the importers run on: the system clock, or with
// --today D a clock standing at D 17:00 (after the close, so the day counts as
// finished). D is YYYY-MM-DD, YYYYMMDD or YYYY/MM/DD. Prints the problem and
// returns null on a bad date.
std::unique_ptr<lv::Clock> clockFromArgs(const Args& args);

// The clock the generators run on: standing at D 00:00 with --today D, else
// at the system clock's time when it is made. It never moves, so every record
// of a run carries the same time. Prints the problem and returns null on a
// bad date.
std::unique_ptr<lv::Clock> generatorClockFromArgs(const Args& args);

// One line to standard error.
void printErrLine(std::string_view line);

// The common start of the generator commands: --hq and --out required (the
// usage line printed otherwise), the generator clock, progress to standard
// error and the encryption switch from --encrypt. Null means exit code 2.
struct GenSetup {
  std::string hq;
  std::string out;
  std::unique_ptr<lv::Clock> clock;
};
std::optional<GenSetup> genSetup(const Args& args, const char* usage);

// Sends progress lines to standard error, so standard output holds only the
// command's own result.
void progressToStderr();

// `value` as one JSON line on standard output. An encoding error is printed
// to standard error instead and gives 1.
int printJsonLine(const lv::ordered_json& value);

// `value` as indented JSON on standard output. An encoding error is printed
// to standard error instead and gives 1.
int printJsonIndented(const lv::json& value);
int printJsonIndented(const lv::ordered_json& value);

}  // namespace lvtool

#define LV_TOOL_CONCAT_(a, b) a##b
#define LV_TOOL_CONCAT(a, b) LV_TOOL_CONCAT_(a, b)
// LV_TOOL_COMMAND("gen index", "gen index --hq HQ --out OUT", [](const lvtool::Args& a) { ... });
#define LV_TOOL_COMMAND(name, usage, ...) \
  static ::lvtool::Registrar LV_TOOL_CONCAT(lv_tool_reg_, __LINE__)(name, usage, __VA_ARGS__)
