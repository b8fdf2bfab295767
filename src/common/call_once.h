// A callback that is called once: when told to, or at the latest when its
// holder goes, whichever way the holder's scope ends.
#pragma once

#include <functional>
#include <mutex>
#include <utility>

namespace lv {

class CallOnce {
 public:
  explicit CallOnce(std::function<void()> fn) : fn_(std::move(fn)) {}
  CallOnce(const CallOnce&) = delete;
  CallOnce& operator=(const CallOnce&) = delete;
  ~CallOnce() { (*this)(); }
  // From any thread; every call after the first does nothing.
  void operator()() {
    std::lock_guard lock(mu_);
    if (fn_) std::exchange(fn_, nullptr)();
  }

 private:
  std::mutex mu_;
  std::function<void()> fn_;
};

}  // namespace lv
