#include "common/parallel.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <cstdlib>
#include <string>
#include <vector>

namespace lv {

// The workers follow the CPUs the process may use, not the machine's count.
TEST(Parallel, WorkersFollowTheAllowedCpus) {
  ::unsetenv("LV_THREADS");
  cpu_set_t saved;
  ASSERT_EQ(::sched_getaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(workerCount(), static_cast<unsigned>(CPU_COUNT(&saved)));

  int one = 0;
  while (!CPU_ISSET(one, &saved)) ++one;
  cpu_set_t single;
  CPU_ZERO(&single);
  CPU_SET(one, &single);
  ASSERT_EQ(::sched_setaffinity(0, sizeof single, &single), 0);
  EXPECT_EQ(workerCount(), 1u);
  ::setenv("LV_THREADS", "3", 1);
  EXPECT_EQ(workerCount(), 3u) << "the setting still wins";
  ::unsetenv("LV_THREADS");
  ASSERT_EQ(::sched_setaffinity(0, sizeof saved, &saved), 0);

  std::vector<std::atomic<int>> hits(1000);
  parallelFor(hits.size(), [&](std::size_t i) { hits[i].fetch_add(1); });
  for (const auto& h : hits) EXPECT_EQ(h.load(), 1);
}

// A throw on any worker reaches the caller as itself, after the workers have
// ended and without items started after it; one worker or many alike.
TEST(Parallel, TheFirstExceptionReachesTheCallerOnceEveryWorkerHasEnded) {
  for (const char* threads : {"1", "8"}) {
    SCOPED_TRACE(threads);
    ::setenv("LV_THREADS", threads, 1);
    std::atomic<int> running{0};
    std::atomic<int> started{0};
    std::atomic<bool> leftRunning{false};
    try {
      parallelFor(10'000, [&](std::size_t i) {
        ++started;
        ++running;
        if (i == 40) {
          --running;
          throw std::bad_alloc();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        --running;
      });
      ADD_FAILURE() << "no exception";
    } catch (const std::bad_alloc&) {
      leftRunning = running.load() != 0;
    }
    EXPECT_FALSE(leftRunning);
    EXPECT_LT(started.load(), 10'000);
  }
  ::unsetenv("LV_THREADS");
}

// The workers are shared: calls made from inside an item and calls made from
// several threads at once each see every one of their items exactly once and
// return, however many calls there are beside them.
TEST(Parallel, NestedAndSimultaneousCallsEachRunEveryItemOnce) {
  ::setenv("LV_THREADS", "4", 1);
  constexpr std::size_t kOuter = 16, kInner = 300;
  std::vector<std::atomic<int>> hits(kOuter * kInner);
  parallelFor(kOuter, [&](std::size_t o) {
    parallelFor(kInner, [&](std::size_t i) { hits[o * kInner + i].fetch_add(1); });
  });
  for (const auto& h : hits) EXPECT_EQ(h.load(), 1);

  std::vector<std::atomic<int>> each(6 * kInner);
  std::vector<std::thread> callers;
  for (std::size_t c = 0; c < 6; ++c)
    callers.emplace_back([&, c] {
      for (int round = 0; round < 20; ++round)
        parallelFor(kInner, [&](std::size_t i) { each[c * kInner + i].fetch_add(1); });
    });
  for (auto& t : callers) t.join();
  for (const auto& h : each) EXPECT_EQ(h.load(), 20);

  // A throw inside a nested call reaches the outer caller, and the workers
  // still serve the calls after it.
  EXPECT_THROW(parallelFor(kOuter, [&](std::size_t o) {
                 parallelFor(kInner, [&](std::size_t i) {
                   if (o == 3 && i == 7) throw std::runtime_error("item");
                 });
               }),
               std::runtime_error);
  std::atomic<std::size_t> sum{0};
  parallelFor(1000, [&](std::size_t i) { sum += i; });
  EXPECT_EQ(sum.load(), 999u * 1000u / 2);
  ::unsetenv("LV_THREADS");
}

// While a call of high priority has items left, a worker that comes free
// takes one of them and not another call's; the other call goes on with its
// own caller meanwhile.
TEST(Parallel, AHighPriorityCallsItemsGoToTheWorkersFirst) {
  // As many workers as the pool has threads, or more (the calls before made
  // some): each call then has a ticket for every one of them.
  const int kWorkers = static_cast<int>(std::max(16u, std::thread::hardware_concurrency()));
  ::setenv("LV_THREADS", std::to_string(kWorkers).c_str(), 1);
  constexpr int kNormal = 400, kHigh = 200;
  std::mutex mu;
  std::condition_variable changed;
  bool open = false;
  int held = 0;
  std::atomic<int> highStarted{0}, normalRun{0}, highRun{0}, takenFromHigh{0};
  std::thread::id normalCaller;
  std::thread normal([&] {
    normalCaller = std::this_thread::get_id();
    parallelFor(kNormal, [&](std::size_t) {
      {
        // The first items hold the caller and every worker until the
        // other call has begun.
        std::unique_lock lock(mu);
        if (!open) {
          ++held;
          changed.notify_all();
          changed.wait(lock, [&] { return open; });
          ++normalRun;
          return;
        }
      }
      // A worker that took this call's item while the other had more items
      // left than there are threads.
      if (std::this_thread::get_id() != normalCaller && highStarted.load() < kHigh - kWorkers) ++takenFromHigh;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      ++normalRun;
    });
  });
  {
    std::unique_lock lock(mu);
    changed.wait(lock, [&] { return held == kWorkers; });
  }
  std::thread high([&] {
    parallelFor(kHigh, [&](std::size_t) {
      if (highStarted.fetch_add(1) == 0) {
        std::lock_guard lock(mu);
        open = true;
        changed.notify_all();
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      ++highRun;
    }, Priority::High);
  });
  high.join();
  normal.join();
  EXPECT_EQ(normalRun.load(), kNormal);
  EXPECT_EQ(highRun.load(), kHigh);
  EXPECT_EQ(takenFromHigh.load(), 0);
  ::unsetenv("LV_THREADS");
}

// Tasks given at once each get a thread (none waits for another to end);
// the threads left idle then take the tasks given after them instead of new
// ones (a thread counts the tasks it has run: a new one starts from none).
TEST(Parallel, KeptThreadsRunTasksAtOnceAndAreTakenAgainOnceIdle) {
  static thread_local int tasksHere = 0;
  constexpr int kAtOnce = 24;
  std::mutex mu;
  std::condition_variable changed;
  int started = 0, ended = 0;
  bool release = false;
  for (int i = 0; i < kAtOnce; ++i)
    runOnKeptThread([&] {
      ++tasksHere;
      std::unique_lock lock(mu);
      ++started;
      changed.notify_all();
      changed.wait(lock, [&] { return release; });
      ++ended;
      changed.notify_all();
    });
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return started == kAtOnce; }));
    release = true;
    changed.notify_all();
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return ended == kAtOnce; }));
  }
  // Let them reach their wait for the next task. On a loaded machine one
  // may still be on its way there when the first tasks come, which then get
  // a thread of their own: a few new threads are allowed, not one a task.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int newThreads = 0;
  for (int i = 0; i < 40; ++i) {
    std::promise<int> done;
    auto before = done.get_future();
    runOnKeptThread([&done] { done.set_value(tasksHere++); });
    if (before.get() == 0) ++newThreads;
  }
  EXPECT_LE(newThreads, 3);
}

// A shared task gives what it returned to every reader, on any thread, tells
// whether it has returned without waiting, and is waited for when it goes
// like any kept task (it may refer to what its caller holds).
TEST(Parallel, ASharedKeptTaskGivesItsOutcomeToEveryReaderAndIsWaitedForWhenItGoes) {
  std::promise<void> go;
  const std::shared_future<void> released = go.get_future().share();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "read" : "dropped unread");
    bool returned = false;
    {
      SharedKeptTask<std::string> task = runKeptTask([&] {
                                           released.wait();
                                           returned = true;
                                           return std::string("outcome");
                                         }).share();
      ASSERT_TRUE(task.valid());
      if (round == 0) {
        EXPECT_FALSE(task.ready());
        std::vector<char> read(8, 0);
        std::vector<KeptTask<void>> readers;
        for (std::size_t i = 0; i < read.size(); ++i)
          readers.push_back(runKeptTask([&task, &read, i] { read[i] = task.get() == "outcome"; }));
        go.set_value();
        for (auto& r : readers) r.get();
        EXPECT_EQ(std::count(read.begin(), read.end(), 1), 8);
        EXPECT_TRUE(task.ready());
        EXPECT_EQ(task.get(), "outcome");
      }
    }
    EXPECT_TRUE(returned);
  }
}

// Items finished in a scrambled order on many threads are handed on in index
// order, each once, the items not awaited passed over without being waited
// for (they never finish here), and one caller alone learns that the last
// was handed on, after it was.
TEST(Parallel, AnInOrderHandOffTakesTheAwaitedItemsInOrderOnceEach) {
  constexpr std::size_t kItems = 200;
  std::vector<char> awaited(kItems, 1);
  for (std::size_t i = 3; i < kItems; i += 7) awaited[i] = 0;
  std::vector<std::size_t> expected;
  for (std::size_t i = 0; i < kItems; ++i)
    if (awaited[i]) expected.push_back(i);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    InOrderHandOff handOff(awaited);
    std::vector<std::size_t> order(expected);  // finishing order: scrambled, the first items last
    for (std::size_t i = 0; i < order.size(); ++i) std::swap(order[i], order[(i * 37 + round) % order.size()]);
    std::reverse(order.begin(), order.begin() + order.size() / 4);
    std::mutex mu;
    std::vector<std::size_t> taken;
    std::atomic<int> lastSaid{0};
    std::atomic<std::size_t> takenWhenSaid{0};
    std::atomic<std::size_t> next{0};
    auto finisher = [&] {
      for (std::size_t k; (k = next.fetch_add(1)) < order.size();) {
        const std::size_t item = order[k];
        const bool last = handOff.finished(item, [&](std::size_t j) {
          std::lock_guard lock(mu);
          taken.push_back(j);
        });
        if (last) {
          ++lastSaid;
          std::lock_guard lock(mu);
          takenWhenSaid = taken.size();
        }
      }
    };
    std::vector<KeptTask<void>> threads;
    for (int t = 0; t < 4; ++t) threads.push_back(runKeptTask(finisher));
    finisher();
    for (auto& t : threads) t.get();
    EXPECT_EQ(taken, expected);
    EXPECT_EQ(lastSaid.load(), 1);
    EXPECT_EQ(takenWhenSaid.load(), expected.size());
  }
}

}  // namespace lv
