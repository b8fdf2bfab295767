#include "platform/platform.h"

#include <cerrno>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "common/file.h"
#include "common/strings.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace lv::platform {

namespace {
std::mutex g_mu;
fs::path g_programDirOverride;
std::optional<std::vector<fs::path>> g_driveRoots;
}  // namespace

void growHeapsInLargeSteps() {
#ifdef __GLIBC__
  // The extra is only address space until it is touched; a heap keeps as
  // much free at its top when it gives memory back.
  (void)::mallopt(M_TOP_PAD, 8 << 20);
  // Setting the pad also stops the allocator from raising the size from
  // which a block is mapped by itself (at first 128 KiB) as large blocks are
  // freed: every vector of bars of a run was then mapped and unmapped on its
  // own, and each unmapping flushed the address translations of every core
  // the run's threads were on. The size is set where the allocator's own
  // raising ends.
  (void)::mallopt(M_MMAP_THRESHOLD, 32 << 20);
#endif
}

void returnFreeMemory() {
#ifdef __GLIBC__
  (void)::malloc_trim(0);
#endif
}

void setProgramDirOverride(const fs::path& dir) {
  std::lock_guard lock(g_mu);
  g_programDirOverride = dir;
}

fs::path programDir() {
  {
    std::lock_guard lock(g_mu);
    if (!g_programDirOverride.empty()) return g_programDirOverride;
  }
#ifdef _WIN32
  wchar_t buf[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(nullptr, buf, static_cast<DWORD>(std::size(buf)));
  if (n == 0) return fs::current_path();
  return fs::path(std::wstring(buf, n)).parent_path();
#else
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::current_path(ec);
  return exe.parent_path();
#endif
}

Result<fs::path> programPath() {
#ifdef _WIN32
  wchar_t buf[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(nullptr, buf, static_cast<DWORD>(std::size(buf)));
  if (n == 0 || n >= std::size(buf)) return fail("GetModuleFileNameW 失败");
  return fs::path(std::wstring(buf, n));
#else
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("读取 /proc/self/exe 失败: " + ec.message());
  return exe;
#endif
}

long currentProcessId() {
#ifdef _WIN32
  return static_cast<long>(GetCurrentProcessId());
#else
  return static_cast<long>(::getpid());
#endif
}

fs::path userDataDir() {
  if (const char* appdata = std::getenv("APPDATA"); appdata && *appdata) return fs::path(appdata);
#ifndef _WIN32
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return fs::path(xdg);
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".local" / "share";
#endif
  std::error_code ec;
  return fs::current_path(ec);
}

void hideDir([[maybe_unused]] const fs::path& dir) {
#ifdef _WIN32
  DWORD attrs = GetFileAttributesW(dir.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) SetFileAttributesW(dir.c_str(), attrs | FILE_ATTRIBUTE_HIDDEN);
#endif
}

void setDriveRoots(std::vector<fs::path> roots) {
  std::lock_guard lock(g_mu);
  g_driveRoots = std::move(roots);
}

std::vector<fs::path> driveRoots() {
  {
    std::lock_guard lock(g_mu);
    if (g_driveRoots) return *g_driveRoots;
  }
#ifdef _WIN32
  std::vector<fs::path> out;
  DWORD mask = GetLogicalDrives();
  for (int i = 0; i < 26; ++i)
    if (mask & (1u << i)) out.emplace_back(std::string(1, static_cast<char>('A' + i)) + ":\\");
  return out;
#else
  std::vector<fs::path> out;
  if (const char* env = std::getenv("LANVUE_DRIVE_ROOTS"); env && *env)
    for (const auto& part : split(env, ':'))
      if (!part.empty()) out.emplace_back(part);
  return out;
#endif
}

#ifndef _WIN32
namespace {
// posix_spawnp with a detached session and a thread that reaps the child;
// argv[0] is the program.
Status spawnDetached(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
#ifdef POSIX_SPAWN_SETSID
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
#endif
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(std::string("启动 ") + argv[0] + " 失败: " + errnoText(rc));
  // Nobody else waits for the child: without a reaper every browser hand-off
  // and script would stay behind as a zombie until the program ends.
  try {
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the child still runs, and is reaped with us.
  }
  return ok();
}
}  // namespace
#endif

Status openUrl(const std::string& url) {
  if (!startsWith(url, "http://") && !startsWith(url, "https://")) return fail("只能打开 http 或 https 地址: " + url);
#ifdef _WIN32
  ShellExecuteA(nullptr, "open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  return ok();
#else
  // xdg-open returns quickly after handing over to the browser.
  return spawnDetached({"xdg-open", url});
#endif
}

Status startDetachedScript(const fs::path& script, const std::vector<std::string>& args,
                           [[maybe_unused]] ScriptWindow window) {
#ifdef _WIN32
  std::wstring cmd = L"cmd.exe /c \"" + script.wstring() + L"\"";
  for (const auto& a : args) cmd += L" \"" + fs::path(a).wstring() + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  const DWORD flags = window == ScriptWindow::Visible ? CREATE_NEW_CONSOLE : (CREATE_NO_WINDOW | DETACHED_PROCESS);
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &si, &pi))
    return fail("启动脚本失败: " + script.string());
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return ok();
#else
  std::vector<std::string> argv{"/bin/sh", script.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return spawnDetached(argv);
#endif
}

}  // namespace lv::platform
