// The stand-alone fake servers run until interrupted. Made first in main,
// before any server thread starts: the threads inherit the blocked signals,
// so only wait() sees SIGINT and SIGTERM and the server stops in order.
#pragma once

#include <pthread.h>
#include <signal.h>

namespace lv::fakes {

class StopSignals {
 public:
  StopSignals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
  }
  void wait() const {
    int sig = 0;
    sigwait(&set_, &sig);
  }

 private:
  sigset_t set_;
};

}  // namespace lv::fakes
