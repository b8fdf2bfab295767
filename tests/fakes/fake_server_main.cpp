/*
 * Collects options as name plus setter or flag pointer, and run() then matches the command line
 * against them, checks the result and calls the server function. That function reports its address
 * through listening() and may block in waitForStop(), which depends on the signal set run() has
 * filled. Variables bound to options are written through references, so they must outlive run().
 */
#include "fakes/fake_server_main.h"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <string_view>
#include <utility>

#include "common/file.h"

namespace lv::fakes {

FakeServerMain::FakeServerMain(std::string program, std::string usage)
    : program_(std::move(program)), usage_(std::move(usage)) {}

FakeServerMain& FakeServerMain::option(std::string name, std::string& to) {
  return option(std::move(name), [&to](const char* v) { to = v; });
}

FakeServerMain& FakeServerMain::option(std::string name, std::function<void(const char*)> set) {
  options_.push_back(Option{std::move(name), std::move(set), nullptr});
  return *this;
}

FakeServerMain& FakeServerMain::flag(std::string name, bool& to) {
  options_.push_back(Option{std::move(name), {}, &to});
  return *this;
}

FakeServerMain& FakeServerMain::urlFileOption() { return option("--url-file", urlFile_); }

FakeServerMain& FakeServerMain::stopOnSignals() {
  stopOnSignals_ = true;
  return *this;
}

int FakeServerMain::usage() const {
  std::fprintf(stderr, "usage: %s %s\n", program_.c_str(), usage_.c_str());
  return 2;
}

int FakeServerMain::run(int argc, char** argv, const std::function<bool()>& valid,
                        const std::function<Status()>& serve) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const Option* found = nullptr;
    // The scan does not stop at a match, so of two options with the same name the later one wins.
    for (const auto& o : options_)
      if (o.name == arg) found = &o;
    if (found == nullptr) return usage();
    if (found->flag != nullptr) {
      *found->flag = true;
    } else if (i + 1 >= argc) {
      return usage();
    } else {
      // The next argument is taken whatever it looks like, even if it starts with "--".
      found->set(argv[++i]);
    }
  }
  if (!valid()) return usage();

  if (stopOnSignals_) {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
  }
  try {
    if (auto st = serve(); !st) {
      std::fprintf(stderr, "%s\n", st.error().message.c_str());
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", program_.c_str(), e.what());
    return 1;
  }
  return 0;
}

Status FakeServerMain::listening(const std::string& url, const std::string& line) const {
  if (!urlFile_.empty()) LV_RETURN_IF_ERROR(writeFileAtomic(urlFile_, url + "\n"));
  std::printf("%s\n", line.c_str());
  // Output to a pipe is block-buffered, so a waiting script would not see the line without the
  // flush.
  std::fflush(stdout);
  return ok();
}

void FakeServerMain::waitForStop() const {
  int sig = 0;
  sigwait(&signals_, &sig);
}

}  // namespace lv::fakes
