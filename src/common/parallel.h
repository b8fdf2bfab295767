// Runs independent work on all cores. Callers keep output deterministic by
// writing each item's result into its own slot and joining in index order.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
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
// a new one. The threads are kept, a few of them idle at most, so that many
// short tasks do not each make and end a thread (which costs every core of
// the process a flush of its address translations). fn must not throw.
// Throws std::system_error when no thread is idle and none can be made.
void runOnKeptThread(std::move_only_function<void()> fn);

}  // namespace lv
