#include "support/fifo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace lv {

bool makeFifo(const std::filesystem::path& path) { return ::mkfifo(path.c_str(), 0644) == 0; }

bool endsWithoutWaitingOn(const std::vector<std::filesystem::path>& fifos, const std::function<void()>& work,
                          std::chrono::seconds bound) {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::thread worker([&] {
    work();
    std::lock_guard lock(mu);
    done = true;
    cv.notify_all();
  });
  bool inTime = false;
  {
    std::unique_lock lock(mu);
    inTime = cv.wait_for(lock, bound, [&] { return done; });
  }
  if (!inTime) {
    // A reader lets a writer held in open() go on; draining keeps its writes
    // from filling the pipe, and closing only after it ended spares it a
    // broken pipe.
    std::vector<int> readers;
    for (const auto& f : fifos) {
      const int fd = ::open(f.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) readers.push_back(fd);
    }
    char buf[4096];
    for (;;) {
      for (int fd : readers)
        while (::read(fd, buf, sizeof buf) > 0) {
        }
      std::unique_lock lock(mu);
      if (cv.wait_for(lock, std::chrono::milliseconds(20), [&] { return done; })) break;
    }
    for (int fd : readers) ::close(fd);
  }
  worker.join();
  return inTime;
}

}  // namespace lv
