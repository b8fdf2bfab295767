/*
 * Shares one atomic counter among the threads; the first exception caught stops the handing out of
 * indices and is rethrown after the join.
 */
#include "app/funddata/day_workers.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace lv::funddata {

void runDayWorkers(std::size_t count, std::size_t workers, const std::function<void(std::size_t)>& task) {
  std::atomic<std::size_t> next{0};
  std::mutex errorMu;
  std::exception_ptr error;
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < count;) {
      try {
        task(i);
      } catch (...) {
        std::lock_guard lock(errorMu);
        if (!error) error = std::current_exception();
        // Pushes the counter to the end, so every later fetch_add fails the loop test.
        next.store(count);
      }
    }
  };
  const std::size_t n = std::min(workers, count);
  std::vector<std::thread> threads;
  threads.reserve(n);
  for (std::size_t t = 0; t < n; ++t) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer workers; the ones running take every index
    }
  }
  // With count 0 no thread is started either, and the loop ends at once.
  if (threads.empty()) work();
  for (auto& t : threads) t.join();
  if (error) std::rethrow_exception(error);
}

}  // namespace lv::funddata
