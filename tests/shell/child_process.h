// The built program as a child process for the tests that run it the way a
// user does, and a free loopback port for it to listen on.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/file.h"
#include "shell/http_probe.h"

extern char** environ;

namespace lv::shelltest {

namespace fs = std::filesystem;

inline std::uint16_t freePort() {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor a(ioc, {boost::asio::ip::address_v4::loopback(), 0});
  return a.local_endpoint().port();
}

// The program as a child process, its standard output and error in files.
// `extraEnv` ("NAME=value") replaces or adds variables of this process's
// environment.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const fs::path& logDir, bool withDisplay = true,
        const std::vector<std::string>& extraEnv = {})
      : logDir_(logDir) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    auto replaced = [&](std::string_view v) {
      for (const auto& x : extraEnv)
        if (v.starts_with(x.substr(0, x.find('=') + 1))) return true;
      return false;
    };
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string_view v(*e);
      if (!withDisplay && (v.starts_with("DISPLAY=") || v.starts_with("WAYLAND_DISPLAY="))) continue;
      if (replaced(v)) continue;
      env.emplace_back(v);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    // The crash log and the web view's own files stay inside the test's folder.
    env.push_back("APPDATA=" + (logDir / "appdata").string());
    env.push_back("XDG_DATA_HOME=" + (logDir / "xdg-data").string());
    env.push_back("XDG_CACHE_HOME=" + (logDir / "xdg-cache").string());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, (logDir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, (logDir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int rc = posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) pid_ = -1;
  }
  ~Child() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  bool running() {
    poll();
    return pid_ > 0 && !status_;
  }
  // Waits for the exit (killing it after a generous limit); the exit status.
  int wait(std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (running() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (running()) {
      kill(pid_, SIGKILL);
      int st = 0;
      waitpid(pid_, &st, 0);
      status_ = -1;
    }
    return *status_;
  }
  int terminate() {
    if (running()) kill(pid_, SIGTERM);
    return wait();
  }
  std::string out() const { return readText("stdout"); }
  std::string err() const { return readText("stderr"); }

 private:
  void poll() {
    if (pid_ <= 0 || status_) return;
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  std::string readText(const char* name) const {
    auto t = readFile(logDir_ / name);
    return t ? *t : std::string();
  }

  fs::path logDir_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Until an HTTP server answers on the port or the program ends.
inline bool waitForHttp(Child& child, std::uint16_t port) {
  for (int i = 0; i < 600 && child.running(); ++i) {
    if (send(port, "GET", "/js/none").status != -1) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace lv::shelltest
