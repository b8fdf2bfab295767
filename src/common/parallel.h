// Runs independent work on all cores. Callers keep output deterministic by
// writing each item's result into its own slot and joining in index order.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace lv {

// Number of worker threads for parallelFor: the CPUs the calling thread may
// run on (the hardware threads where that cannot be asked), at least 1.
// LV_THREADS=1 in the environment forces one-thread runs for comparisons.
unsigned workerCount();

// How the items of a call share the workers with the calls made beside it.
enum class Priority {
  Normal,  // item by item with the others
  High,    // before the others: a worker that is free takes its items first
};

// Calls fn(i) for every i in [0, n), spread over the workers; returns when all
// are done. When fn throws, no further items are started and the first
// exception is thrown here once every worker has ended. Whatever the
// priority, the caller works on its own items as well, so a call never waits
// for one of higher priority to end.
void parallelFor(std::size_t n, const std::function<void(std::size_t)>& fn, Priority priority = Priority::Normal);

// Runs fn on a thread of its own for work that waits (a write and its sync),
// and returns at once: on a thread that an earlier such task left idle, or on
// a new one. The threads are kept (up to 64 of them idle), so that many
// short tasks do not each make and end a thread (which costs every core of
// the process a flush of its address translations). fn must not throw.
// Throws std::system_error when no thread is idle and none can be made.
void runOnKeptThread(std::move_only_function<void()> fn);

// The outcome of runKeptTask. Like the future of std::async it waits for the
// task when it goes (so a task may refer to what its caller holds), but it is
// ready as soon as the task has returned, without waiting for its thread to
// end: that wait can take milliseconds on a busy machine. A shared one
// (share(), SharedKeptTask) gives what the task returned to every caller of
// get(), on any thread.
template <class R, class Outcome = std::future<R>>
class KeptTask {
 public:
  KeptTask() = default;
  explicit KeptTask(Outcome outcome) : outcome_(std::move(outcome)) {}
  KeptTask(KeptTask&&) noexcept = default;
  KeptTask& operator=(KeptTask&& other) noexcept {
    wait();
    outcome_ = std::move(other.outcome_);
    return *this;
  }
  ~KeptTask() { wait(); }

  bool valid() const { return outcome_.valid(); }
  void wait() const {
    if (outcome_.valid()) outcome_.wait();
  }
  // The task has returned (or thrown); never waits.
  bool ready() const {
    return outcome_.valid() && outcome_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }
  R get()
    requires std::same_as<Outcome, std::future<R>>
  {
    return outcome_.get();
  }
  decltype(auto) get() const
    requires std::same_as<Outcome, std::shared_future<R>>
  {
    return outcome_.get();
  }
  // The same task, for many to read; this one no longer holds it.
  KeptTask<R, std::shared_future<R>> share() &&
    requires std::same_as<Outcome, std::future<R>>
  {
    return KeptTask<R, std::shared_future<R>>(outcome_.share());
  }

 private:
  Outcome outcome_;
};

template <class R>
using SharedKeptTask = KeptTask<R, std::shared_future<R>>;

// Runs fn on a kept thread (see runOnKeptThread); what it returns or throws
// is had from the task. Throws std::system_error when no thread can be had,
// as std::async does.
template <class Fn>
auto runKeptTask(Fn fn) -> KeptTask<std::invoke_result_t<Fn&>> {
  using R = std::invoke_result_t<Fn&>;
  std::packaged_task<R()> task(std::move(fn));
  KeptTask<R> outcome(task.get_future());
  runOnKeptThread([task = std::move(task)]() mutable { task(); });
  return outcome;
}

// runKeptTask for work that must be done even when no thread can be had: fn
// then runs here, and the task is ready when this returns.
template <class Fn>
auto runKeptTaskOrHere(Fn fn) -> KeptTask<std::invoke_result_t<Fn&>> {
  using R = std::invoke_result_t<Fn&>;
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
  KeptTask<R> outcome(task->get_future());
  try {
    runOnKeptThread([task] { (*task)(); });
  } catch (const std::system_error&) {
    (*task)();
  }
  return outcome;
}

// Items finished in any order, on any threads, handed on in index order:
// each as soon as it and every awaited item before it are finished, by the
// thread that finished the last of them. One thread hands on at a time; one
// that finds another at it leaves its item to that one. For work that must
// see the items in order (a summary that appends them) while later items
// still run. Items not awaited are passed over without waiting for them.
class InOrderHandOff {
 public:
  explicit InOrderHandOff(std::vector<char> awaited) : awaited_(std::move(awaited)), finished_(awaited_.size(), 0) {}
  InOrderHandOff(const InOrderHandOff&) = delete;
  InOrderHandOff& operator=(const InOrderHandOff&) = delete;

  // Item i is finished. Calls take(j)
  // outside the lock for every awaited item j whose turn has come; true, to
  // one caller only, once the last has been handed on. When take throws, the
  // exception reaches that caller and nothing more is handed on.
  template <class Take>
  bool finished(std::size_t i, Take&& take) {
    std::unique_lock lock(mu_);
    finished_[i] = 1;
    if (handing_) return false;  // that thread takes this item too when it gets to it
    handing_ = true;
    while (next_ < finished_.size() && (finished_[next_] || !awaited_[next_])) {
      const std::size_t j = next_;
      if (awaited_[j]) {
        lock.unlock();
        take(j);
        lock.lock();
      }
      ++next_;
    }
    handing_ = false;
    if (next_ < finished_.size() || ended_) return false;
    ended_ = true;
    return true;
  }

 private:
  const std::vector<char> awaited_;
  std::mutex mu_;  // guards the four below
  std::vector<char> finished_;
  std::size_t next_ = 0;  // the items before it are handed on
  bool handing_ = false;  // a thread is handing items on
  bool ended_ = false;    // the last has been handed on
};

}  // namespace lv

