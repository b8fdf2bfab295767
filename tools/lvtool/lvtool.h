// lvtool: developer commands over the program's libraries. Each command lives
// in its own cmd_<name>.cpp and registers itself with LV_TOOL_COMMAND.
#pragma once

#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/date.h"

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

// The clock the commands run on: the system clock, or with --today D a clock
// standing at D 17:00 (after the close, so the day counts as finished).
// Prints the problem and returns null on a bad date.
std::unique_ptr<lv::Clock> clockFromArgs(const Args& args);

// Sends progress lines to standard error, so standard output holds only the
// command's own result.
void progressToStderr();

}  // namespace lvtool

#define LV_TOOL_CONCAT_(a, b) a##b
#define LV_TOOL_CONCAT(a, b) LV_TOOL_CONCAT_(a, b)
// LV_TOOL_COMMAND("gen index", "gen index --hq HQ --out OUT", [](const lvtool::Args& a) { ... });
#define LV_TOOL_COMMAND(name, usage, ...) \
  static ::lvtool::Registrar LV_TOOL_CONCAT(lv_tool_reg_, __LINE__)(name, usage, __VA_ARGS__)
