#include <cstdio>
#include <filesystem>

#include "app/engine/served_sync.h"
#include "common/json.h"
#include "common/log.h"

#include "core/dataobfuscator/rfx1.h"
#include "platform/platform.h"
#include "lvtool/lvtool.h"

namespace lvtool {

std::map<std::string, CommandInfo>& registry() {
  static std::map<std::string, CommandInfo> r;
  return r;
}

std::optional<std::string> flagValue(const Args& args, const std::string& name) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == name) return args[i + 1];
  return std::nullopt;
}

bool hasFlag(const Args& args, const std::string& name) {
  for (const auto& a : args)
    if (a == name) return true;
  return false;
}

std::vector<std::string> positional(const Args& args, const std::vector<std::string>& valueFlags) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    bool isValueFlag = false;
    for (const auto& f : valueFlags) isValueFlag |= args[i] == f;
    if (isValueFlag) {
      ++i;
      continue;
    }
    if (args[i].rfind("--", 0) == 0) continue;
    out.push_back(args[i]);
  }
  return out;
}

namespace {

// --today as a date: nullopt without the flag, an error printed and false on
// a bad one.
bool todayFromArgs(const Args& args, std::optional<lv::Date>& day) {
  day.reset();
  auto today = flagValue(args, "--today");
  if (!today) return true;
  day = lv::parseAnyDate(*today);
  if (!day) std::fprintf(stderr, "--today: not a YYYY-MM-DD or YYYYMMDD date: %s\n", today->c_str());
  return day.has_value();
}

}  // namespace

std::unique_ptr<lv::Clock> clockFromArgs(const Args& args) {
  std::optional<lv::Date> day;
  if (!todayFromArgs(args, day)) return nullptr;
  if (!day) return std::make_unique<lv::SystemClock>();
  return std::make_unique<lv::FixedClock>(lv::LocalTime{*day, 17, 0, 0});
}

std::unique_ptr<lv::Clock> generatorClockFromArgs(const Args& args) {
  std::optional<lv::Date> day;
  if (!todayFromArgs(args, day)) return nullptr;
  return std::make_unique<lv::FixedClock>(day ? lv::LocalTime{*day, 0, 0, 0} : lv::systemClock().now());
}

void printErrLine(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
}

std::optional<GenSetup> genSetup(const Args& args, const char* usage) {
  auto hq = flagValue(args, "--hq");
  auto out = flagValue(args, "--out");
  if (!hq || !out) {
    std::fprintf(stderr, "usage: %s\n", usage);
    return std::nullopt;
  }
  auto clock = generatorClockFromArgs(args);
  if (!clock) return std::nullopt;
  progressToStderr();
  lv::obf::SetEncryptOutput(hasFlag(args, "--encrypt"));
  return GenSetup{*hq, *out, std::move(clock)};
}

void progressToStderr() { lv::setProgressSink(printErrLine); }

namespace {

int printEncoded(const lv::Result<std::string>& text) {
  if (!text) {
    std::fprintf(stderr, "%s\n", text.error().message.c_str());
    return 1;
  }
  std::fwrite(text->data(), 1, text->size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}

}  // namespace

int printJsonLine(const lv::ordered_json& value) { return printEncoded(lv::encodeJson(value)); }
int printJsonIndented(const lv::json& value) { return printEncoded(lv::encodeJsonIndented(value)); }
int printJsonIndented(const lv::ordered_json& value) { return printEncoded(lv::encodeJsonIndented(value)); }

}  // namespace lvtool

namespace {

// A command on a data root sees its served set whole, as the program does at
// its start: a computation stopped while it put its tables in place is undone
// first. A failure is told; the next computation tries again.
int runOnDataRoot(const lvtool::CommandInfo& command, const lvtool::Args& args) {
  if (auto root = lvtool::flagValue(args, "--root")) {
    if (auto st = lv::engine::recoverServedSet(std::filesystem::path(*root) / "source"); !st)
      std::fprintf(stderr, "%s\n", st.error().message.c_str());
  }
  return command.run(args);
}

}  // namespace

int main(int argc, char** argv) {
  lv::platform::growHeapsInLargeSteps();
  auto& reg = lvtool::registry();
  // Commands may have two words ("gen index"): try the longest name first.
  if (argc >= 3) {
    auto it = reg.find(std::string(argv[1]) + " " + argv[2]);
    if (it != reg.end()) return runOnDataRoot(it->second, lvtool::Args(argv + 3, argv + argc));
  }
  if (argc >= 2) {
    auto it = reg.find(argv[1]);
    if (it != reg.end()) return runOnDataRoot(it->second, lvtool::Args(argv + 2, argv + argc));
  }
  std::fprintf(stderr, "usage:\n");
  for (const auto& [name, info] : reg) std::fprintf(stderr, "  lvtool %s\n", info.usage.c_str());
  return 2;
}
