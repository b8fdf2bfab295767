/*
 * Counts calls to check the worker pool: each index runs once, at most four calls overlap, and an
 * exception surfaces after the running calls have ended.
 */
#include "app/funddata/day_workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace lv::funddata {
namespace {

TEST(RunDayWorkers, EveryIndexOnceAndNeverMoreThanTheWorkersAtOnce) {
  for (std::size_t count : {0u, 1u, 3u, 40u}) {
    SCOPED_TRACE(count);
    std::vector<std::atomic<int>> calls(count);
    std::atomic<int> now{0}, most{0};
    runDayWorkers(count, 4, [&](std::size_t i) {
      const int n = now.fetch_add(1) + 1;
      // Raises the recorded peak without a lock. A failed exchange reloads m, so the loop ends
      // once another thread has stored a peak of at least n.
      for (int m = most.load(); n > m && !most.compare_exchange_weak(m, n);) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      calls[i].fetch_add(1);
      now.fetch_sub(1);
    });
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(calls[i].load(), 1) << i;
    EXPECT_LE(most.load(), 4);
  }
}

TEST(RunDayWorkers, AnExceptionReachesTheCallerAfterEveryWorkerHasEnded) {
  std::atomic<int> running{0}, started{0};
  EXPECT_THROW(runDayWorkers(100, 4,
                             [&](std::size_t i) {
                               running.fetch_add(1);
                               started.fetch_add(1);
                               std::this_thread::sleep_for(std::chrono::milliseconds(1));
                               running.fetch_sub(1);
                               // Thrown after the decrement, so the failing call does not itself
                               // leave running above 0.
                               if (i == 5) throw std::runtime_error("day 5");
                             }),
               std::runtime_error);
  EXPECT_EQ(running.load(), 0);
  EXPECT_LT(started.load(), 100);  // the days not yet taken are skipped
}

}  // namespace
}  // namespace lv::funddata
