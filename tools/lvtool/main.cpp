#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "app/engine/publish.h"
#include "core/layout/served_layout.h"
#include "common/file.h"
#include "common/json.h"
#include "common/log.h"
#include "core/dataobfuscator/rfx1.h"
#include "platform/platform.h"
#include "platform/root_lock.h"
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
  // Into a pipe or a file standard output is written a buffer at a time: an
  // import's progress records would reach whoever follows them only at its
  // end. Each line goes out whole as it is printed.
  std::fflush(stdout);
  return 0;
}

}  // namespace

int printJsonLine(const lv::ordered_json& value) { return printEncoded(lv::encodeJson(value)); }
int printJsonIndented(const lv::json& value) { return printEncoded(lv::encodeJsonIndented(value)); }
int printJsonIndented(const lv::ordered_json& value) { return printEncoded(lv::encodeJsonIndented(value)); }

}  // namespace lvtool

namespace {

namespace fs = std::filesystem;

// Where a command writes, and so which data root it holds while it runs.
enum class RootUse {
  none,       // reads only, or writes only where its arguments say: no lock, no recovery
  dataRoot,   // the flag names the data root
  quoteRoot,  // the flag names the quote folder (hqdata) of the data root above it
  below,      // the flag names a folder it writes; held is the data root that folder lies in, if any
};

struct RootOf {
  RootUse use;
  const char* flag = "--root";
};

// Every command, in one place. One that is missing here is taken for a
// command that writes under the data root its --root names: the lock is the
// safe side to err on.
const std::map<std::string, RootOf, std::less<>>& rootUses() {
  static const std::map<std::string, RootOf, std::less<>> uses{
      {"compute", {RootUse::dataRoot}},
      {"refresh-pools", {RootUse::dataRoot}},
      {"fund-chip", {RootUse::dataRoot}},
      {"import-day", {RootUse::dataRoot}},
      {"import-tq", {RootUse::dataRoot}},
      {"serve", {RootUse::dataRoot}},
      // The program's updater by hand, over the root's client.ini: like the
      // program's own, it runs only in the one process that has the root.
      {"update-check", {RootUse::dataRoot}},
      {"update-download", {RootUse::dataRoot}},
      {"fund-margin", {RootUse::quoteRoot}},
      {"fund-etf", {RootUse::quoteRoot}},
      {"fund-splits", {RootUse::quoteRoot}},
      {"gen index", {RootUse::below, "--out"}},
      {"gen market", {RootUse::below, "--out"}},
      {"gen sector", {RootUse::below, "--out"}},
      {"gen pools", {RootUse::below, "--pooldir"}},
      {"rfx-name", {RootUse::none}},
      // It writes the one file it is given, as a copy would.
      {"rfx-pack", {RootUse::none}},
      {"rfx-unpack", {RootUse::none}},
      {"pool-verify", {RootUse::none}},
      {"share-map", {RootUse::none}},
  };
  return uses;
}

// A folder named on the command line, as an absolute path without a final
// separator, so that its parent is the folder above it as written.
fs::path asWritten(const std::string& arg) {
  std::error_code ec;
  fs::path p = fs::absolute(arg, ec);
  if (ec) p = arg;  // no working folder to resolve it against: as given
  if (!p.has_filename() && p.has_parent_path()) p = p.parent_path();
  return p;
}

// A folder as the system resolves it when the command opens it: a link
// first, then the ".." after it, so that a path through a link into a held
// root names that root, and not the folder the text seems to. What does not
// exist yet (a root or an output folder the command makes) is taken as
// written below the nearest folder that does.
fs::path resolved(const fs::path& folder) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(folder, ec);
  if (ec) p = folder.lexically_normal();
  if (!p.has_filename() && p.has_parent_path()) p = p.parent_path();
  return p;
}

// A folder the program or the tool has worked on as a data root: it holds a
// lock file. Whatever stands in the lock file's place (a FIFO, a folder, a
// link) marks a root all the same, which taking it then refuses. A root
// another process holds is one even when its lock file has been taken away.
bool marksDataRoot(const fs::path& folder) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(folder / lv::platform::kRootLockName, ec)) ||
         lv::platform::folderHeldByAnother(folder);
}

// The data root a folder that a generator writes lies in: the nearest root
// from it upward, first along the folders the system writes to (so that a
// link from anywhere, another root included, into a root is that root's),
// then along the path as written, each step as the system resolves it (so
// that a folder of a root that is a link to another disk, which leads to no
// root, is still that root's). A folder in no root is nobody's.
std::optional<fs::path> enclosingDataRoot(const fs::path& written) {
  for (const fs::path& start : {resolved(written), written}) {
    for (fs::path p = start;; p = p.parent_path()) {
      if (marksDataRoot(p)) return resolved(p);
      if (!p.has_relative_path()) break;
    }
  }
  return std::nullopt;
}

// The data root of a quote folder: the root a link leads it into, where the
// command writes, else the folder it is named in (a root's quote folder kept
// on another disk).
fs::path dataRootOfQuoteFolder(const fs::path& written) {
  const fs::path ledInto = lv::layout::dataRootOfQuoteRoot(resolved(written));
  return marksDataRoot(ledInto) ? ledInto : resolved(lv::layout::dataRootOfQuoteRoot(written));
}

// The data root the command holds while it runs, if any. The roots named
// outright are made when missing, as the program makes its own.
std::optional<fs::path> dataRootFor(const RootOf& of, const lvtool::Args& args) {
  if (of.use == RootUse::none) return std::nullopt;
  auto value = lvtool::flagValue(args, of.flag);
  if (!value) return std::nullopt;  // the command prints its usage
  const fs::path folder = asWritten(*value);
  switch (of.use) {
    case RootUse::below: return enclosingDataRoot(folder);
    case RootUse::quoteRoot: return dataRootOfQuoteFolder(folder);
    default: return resolved(folder);
  }
}

// A command that writes under a data root holds it while it runs, and sees
// its served set whole first, as the program does at its start: a
// computation stopped while it put its tables in place is undone. A root
// another process holds stops the command before it does anything.
int runCommand(const std::string& name, const lvtool::CommandInfo& command, const lvtool::Args& args) {
  const auto& uses = rootUses();
  const auto it = uses.find(name);
  const RootOf of = it != uses.end() ? it->second : RootOf{RootUse::dataRoot};
  const auto root = dataRootFor(of, args);
  if (!root) return command.run(args);
  auto lock = lv::platform::holdDataRoot(*root, lvtool::printErrLine);
  if (!lock) {
    lvtool::printErrLine(lock.error().message);
    return 1;
  }
  // A failure is told; the next computation tries again.
  if (auto st = lv::engine::recoverServedSet(lv::layout::outputRootOf(*root)); !st)
    lvtool::printErrLine(st.error().message);
  return command.run(args);
}

}  // namespace

int main(int argc, char** argv) {
  lv::platform::growHeapsInLargeSteps();
  auto& reg = lvtool::registry();
  // Commands may have two words ("gen index"): try the longest name first.
  if (argc >= 3) {
    auto it = reg.find(std::string(argv[1]) + " " + argv[2]);
    if (it != reg.end()) return runCommand(it->first, it->second, lvtool::Args(argv + 3, argv + argc));
  }
  if (argc >= 2) {
    auto it = reg.find(argv[1]);
    if (it != reg.end()) return runCommand(it->first, it->second, lvtool::Args(argv + 2, argv + argc));
  }
  // Asked for, the usage is the answer; after a command it does not know, a
  // mistake.
  const bool asked = argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h");
  std::FILE* to = asked ? stdout : stderr;
  std::fprintf(to, "usage:\n");
  for (const auto& [name, info] : reg) std::fprintf(to, "  lvtool %s\n", info.usage.c_str());
  return asked ? 0 : 2;
}
