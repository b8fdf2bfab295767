#include "app/shell/crash_guard.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <typeinfo>

#include "common/file.h"
#include "common/strings.h"
#include "platform/platform.h"

namespace lv::shell {

namespace {

std::mutex g_secretMu;
std::string g_secret;

std::string demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

// What was thrown, with its type, so a bare std::out_of_range from some .at()
// still says what it was.
std::string describeCurrentException() {
  const std::type_info* type = abi::__cxa_current_exception_type();
  const std::string typeName = type ? demangle(type->name()) : "unknown";
  try {
    throw;
  } catch (const std::exception& e) {
    return typeName + ": " + e.what();
  } catch (...) {
    return typeName;
  }
}

std::string threadList() {
  std::string out;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string tid = it->path().filename().string();
    auto comm = readFile(it->path() / "comm");
    auto stat = readFile(it->path() / "stat");
    std::string state = "?";
    // The state follows the parenthesised name, which may itself hold blanks.
    if (stat) {
      const auto close = stat->rfind(')');
      if (close != std::string::npos && close + 2 < stat->size()) state = stat->substr(close + 2, 1);
    }
    out += "thread " + tid + " [" + std::string(trimSpace(comm ? *comm : std::string())) + "] state " + state + "\n";
  }
  return out;
}

}  // namespace

void setCrashLogSecret(std::string secret) {
  std::lock_guard lock(g_secretMu);
  g_secret = std::move(secret);
}

fs::path crashLogPath() { return platform::userDataDir() / "LanvueDesk" / "crash.log"; }

std::string formatCrashRecord(std::string_view label, const LocalTime& at, std::string_view failure,
                              std::string_view dump) {
  std::string out = "===== [";
  out += label;
  out += "] panic @ ";
  out += formatDateTime(at);
  out += " =====\npanic: ";
  out += failure;
  out += "\n";
  out += dump;
  out += "\n";
  return out;
}

std::string stackDump() {
  // The stacks of the other threads are out of reach without stopping them;
  // their list still shows what else was running at the moment of the catch.
  std::string out = threadList();
  void* frames[128];
  const int n = backtrace(frames, 128);
  out += "stack of the failing thread:\n";
  if (char** names = backtrace_symbols(frames, n)) {
    for (int i = 0; i < n; ++i) {
      out += "  ";
      out += names[i];
      out += "\n";
    }
    std::free(names);
  }
  return cutStackDump(std::move(out));
}

std::string cutStackDump(std::string dump, std::size_t limit) {
  if (dump.size() > limit) dump.resize(limit);
  return dump;
}

void writeCrashLog(std::string_view text) {
  try {
    std::string record(text);
    {
      std::lock_guard lock(g_secretMu);
      if (!g_secret.empty()) record = replaceAll(std::move(record), g_secret, "***");
    }
    const fs::path path = crashLogPath();
    if (!makeDirs(path.parent_path())) return;
    // The log lies in the user's own folder, outside the data root, where a
    // link at it is the user's own way of keeping it elsewhere: followed.
    (void)appendFile(path, record, LinkAtFile::Follow);  // a crash record has nowhere else to go
  } catch (...) {
    // Out of memory while writing the record of a crash: nothing left to do.
  }
}

bool crashGuard(std::string_view label, const std::function<void()>& body, const CrashHandler& onCrash,
                const Clock& clock) {
  std::string failure;
  try {
    body();
    return true;
  } catch (...) {
    try {
      failure = describeCurrentException();
      writeCrashLog(formatCrashRecord(label, clock.now(), failure, stackDump()));
    } catch (...) {
      // The record is lost; the job is still told.
    }
  }
  if (onCrash) {
    try {
      onCrash(failure);
    } catch (...) {
      // A failing handler must not undo the guard.
    }
  }
  return false;
}

}  // namespace lv::shell
