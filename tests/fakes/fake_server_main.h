// The frame every stand-alone fake server's main shares, so that they all
// take their command line, stop and say where they listen in the same way:
//
// - options "--name VALUE" and bare flags "--name"; anything else, or a
//   command line `valid` refuses, prints "usage: PROGRAM USAGE" and ends
//   with 2;
// - with stopOnSignals(), the server runs until SIGINT or SIGTERM;
// - listening() writes the url file (with urlFileOption()) and prints the
//   line that says where the server listens;
// - a failed Status of the server is printed and ends with 1, and so is an
//   exception, after the program's name.
#pragma once

#include <signal.h>

#include <concepts>
#include <cstdlib>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/error.h"

namespace lv::fakes {

class FakeServerMain {
 public:
  FakeServerMain(std::string program, std::string usage);

  // "--name VALUE" into `to`: the text, or the number it starts with.
  FakeServerMain& option(std::string name, std::string& to);
  template <std::integral T>
  FakeServerMain& option(std::string name, T& to) {
    return option(std::move(name), [&to](const char* v) {
      if constexpr (std::is_signed_v<T>) {
        to = static_cast<T>(std::strtoll(v, nullptr, 10));
      } else {
        to = static_cast<T>(std::strtoull(v, nullptr, 10));
      }
    });
  }
  FakeServerMain& option(std::string name, std::function<void(const char*)> set);
  // "--name" alone sets `to`.
  FakeServerMain& flag(std::string name, bool& to);
  // "--url-file FILE": once the server listens its base address goes there,
  // in one step, so a script polling for the file never reads half of it.
  FakeServerMain& urlFileOption();
  // The server runs until SIGINT or SIGTERM. They are blocked before the
  // server starts: its threads inherit the mask, so only waitForStop() sees
  // them and the server stops in order.
  FakeServerMain& stopOnSignals();

  // Parses the command line, checks it with `valid`, then runs `serve`.
  int run(int argc, char** argv, const std::function<bool()>& valid, const std::function<Status()>& serve);

  // For `serve`, once the server listens at `url`: the url file, if one was
  // asked for, then `line` on standard output.
  Status listening(const std::string& url, const std::string& line) const;
  // For `serve`: until SIGINT or SIGTERM.
  void waitForStop() const;

 private:
  struct Option {
    std::string name;
    std::function<void(const char*)> set;  // empty for a flag
    bool* flag = nullptr;
  };
  int usage() const;

  std::string program_, usage_;
  std::vector<Option> options_;
  std::string urlFile_;
  bool stopOnSignals_ = false;
  sigset_t signals_{};
};

}  // namespace lv::fakes
