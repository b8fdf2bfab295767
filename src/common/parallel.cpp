#include "common/parallel.h"

#include <cstdlib>
#include <exception>
#include <mutex>
#include <system_error>

#ifdef __linux__
#include <sched.h>
#endif

namespace lv {

unsigned workerCount() {
  if (const char* env = std::getenv("LV_THREADS"); env && *env) {
    int v = std::atoi(env);
    if (v >= 1) return static_cast<unsigned>(v);
  }
#ifdef __linux__
  // The process may be held to fewer CPUs than the machine has (taskset, a
  // container); more workers than those only take turns on them.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int n = CPU_COUNT(&allowed);
    if (n > 0) return static_cast<unsigned>(n);
  }
#endif
  unsigned hw = std::thread::hardware_concurrency();
  return hw ? hw : 1;
}

void parallelFor(std::size_t n, const std::function<void(std::size_t)>& fn) {
  if (n == 0) return;
  unsigned workers = static_cast<unsigned>(std::min<std::size_t>(workerCount(), n));
  if (workers <= 1) {
    for (std::size_t i = 0; i < n; ++i) fn(i);
    return;
  }
  // An exception on a worker would end the process past every guard; the
  // first one stops the handing out of items and goes to the caller once
  // every worker has ended.
  std::atomic<std::size_t> next{0};
  std::mutex mu;
  std::exception_ptr first;
  auto loop = [&] {
    try {
      for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < n;) fn(i);
    } catch (...) {
      std::lock_guard lock(mu);
      if (!first) first = std::current_exception();
      next.store(n, std::memory_order_relaxed);
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(workers - 1);
  for (unsigned t = 1; t < workers; ++t) {
    try {
      threads.emplace_back(loop);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the ones there are do the work
    }
  }
  loop();
  for (auto& t : threads) t.join();
  if (first) std::rethrow_exception(first);
}

}  // namespace lv
