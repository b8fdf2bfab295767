/*
 * Keeps one process-wide progress callback behind an atomic shared pointer, so a reader's copy
 * stays valid after the callback is replaced or cleared.
 */
#include "app/funddata/fund_progress.h"

#include <atomic>

namespace lv::funddata {

namespace {

std::atomic<std::shared_ptr<const FundProgress>>& slot() {
  static std::atomic<std::shared_ptr<const FundProgress>> s;
  return s;
}

}  // namespace

void setFundProgressHook(FundProgress callback) {
  slot().store(callback ? std::make_shared<const FundProgress>(std::move(callback)) : nullptr);
}

std::shared_ptr<const FundProgress> fundProgressHook() { return slot().load(); }

}  // namespace lv::funddata
