#include "common/parallel.h"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>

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

namespace {

// One call of parallelFor: its items, handed out one at a time to the caller
// and to the pool workers that join it.
struct Job {
  std::size_t n = 0;
  const std::function<void(std::size_t)>* fn = nullptr;
  std::atomic<std::size_t> next{0};
  std::mutex mu;  // guards first
  std::exception_ptr first;
  bool ahead = false;   // its tickets go before the others'
  unsigned joined = 0;  // workers doing an item; guarded by the pool's lock
  bool closed = false;  // no worker may join any more; the pool's lock too
  std::condition_variable left;

  // Does one item; false when none was left. An exception on a worker would
  // end the process past every guard; the first one stops the handing out
  // of items and goes to the caller once every worker has ended.
  bool step() {
    const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
    if (i >= n) return false;
    try {
      (*fn)(i);
    } catch (...) {
      std::lock_guard lock(mu);
      if (!first) first = std::current_exception();
      next.store(n, std::memory_order_relaxed);
      return false;
    }
    return true;
  }
};

// The threads that help the callers of parallelFor, made as they are first
// needed and kept for the life of the process (a run calls parallelFor a few
// hundred times, several calls at once). A call queues one ticket per helper
// it wants; a worker takes the first ticket, does one item of its call and
// puts the ticket back at the end of the queue, so calls made at once share
// the workers item by item; the tickets of a call of high priority go to the
// front instead, so the workers do its items before any other's. The caller
// works on its items too and, once they are all handed out, takes back the
// tickets no worker holds, so a call never waits for a worker that has not
// started on it: calls from inside a worker, or more calls than workers, are
// done by their callers where no one is free.
class Pool {
 public:
  // Never destroyed: the workers may still wait for tickets while the
  // process ends.
  static Pool& instance() {
    static Pool* pool = new Pool;
    return *pool;
  }

  void run(Job& job, unsigned helpers) {
    {
      std::lock_guard lock(mu_);
      try {
        for (unsigned i = 0; i < helpers; ++i) queue(&job);
      } catch (...) {
        std::erase(tickets_, &job);  // no worker may find a call that has gone
        throw;
      }
      // As many workers as the widest call has asked for: calls at once
      // share them, each with its caller. A thread that cannot be made
      // leaves its tickets to the others and, at the last, to the caller.
      while (threads_ < helpers) {
        try {
          std::thread([this] { work(); }).detach();
        } catch (...) {
          break;  // system_error or bad_alloc alike
        }
        ++threads_;
      }
    }
    wake_.notify_all();
    while (job.step()) {
    }
    std::unique_lock lock(mu_);
    job.closed = true;
    std::erase(tickets_, &job);
    job.left.wait(lock, [&] { return job.joined == 0; });
  }

 private:
  void work() {
    std::unique_lock lock(mu_);
    for (;;) {
      wake_.wait(lock, [&] { return !tickets_.empty(); });
      Job* job = tickets_.front();
      tickets_.pop_front();
      ++job->joined;
      lock.unlock();
      const bool more = job->step();
      lock.lock();
      if (more && !job->closed) queue(job);
      if (--job->joined == 0 && job->closed) job->left.notify_all();
    }
  }

  // Under the lock.
  void queue(Job* job) {
    if (job->ahead) tickets_.push_front(job);
    else tickets_.push_back(job);
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<Job*> tickets_;
  unsigned threads_ = 0;
};

// The threads of runOnKeptThread: each takes the task it was made for, then
// waits for the next one while no more than kIdle others wait beside it.
class KeptThreads {
 public:
  static KeptThreads& instance() {
    static KeptThreads* kept = new KeptThreads;  // never destroyed, as the pool
    return *kept;
  }

  void run(std::move_only_function<void()> fn) {
    {
      std::lock_guard lock(mu_);
      if (idle_ > waiting_.size()) {
        waiting_.push_back(std::move(fn));
        ready_.notify_one();
        return;
      }
    }
    // A new thread; std::thread throws std::system_error when none is had.
    std::thread([this, first = std::move(fn)]() mutable {
      first();
      first = nullptr;  // what it holds goes now, not when the next one comes
      std::unique_lock lock(mu_);
      while (idle_ < kIdle) {
        ++idle_;
        ready_.wait(lock, [&] { return !waiting_.empty(); });
        --idle_;
        auto next = std::move(waiting_.front());
        waiting_.pop_front();
        lock.unlock();
        next();
        next = nullptr;
        lock.lock();
      }
    }).detach();
  }

 private:
  static constexpr std::size_t kIdle = 64;
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::move_only_function<void()>> waiting_;  // handed to an idle thread, not taken yet
  std::size_t idle_ = 0;                                 // threads waiting for a task
};

}  // namespace

void runOnKeptThread(std::move_only_function<void()> fn) { KeptThreads::instance().run(std::move(fn)); }

void parallelFor(std::size_t n, const std::function<void(std::size_t)>& fn, Priority priority) {
  if (n == 0) return;
  unsigned workers = static_cast<unsigned>(std::min<std::size_t>(workerCount(), n));
  if (workers <= 1) {
    for (std::size_t i = 0; i < n; ++i) fn(i);
    return;
  }
  Job job;
  job.n = n;
  job.fn = &fn;
  job.ahead = priority == Priority::High;
  Pool::instance().run(job, workers - 1);
  if (job.first) std::rethrow_exception(job.first);
}

}  // namespace lv
