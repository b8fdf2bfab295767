#include "app/funddata/fund_env.h"

#include <thread>

namespace lv::funddata {

void FundFetchEnv::pause(std::chrono::milliseconds d) const {
  if (sleep)
    sleep(d);
  else
    std::this_thread::sleep_for(d);
}

std::chrono::steady_clock::time_point FundFetchEnv::clock() const {
  return now ? now() : std::chrono::steady_clock::now();
}

void FundFetchEnv::report(const std::string& line) const {
  if (diag) diag(line);
}

}  // namespace lv::funddata
