// The day fetches of the fund-data steps run on a small fixed pool of
// workers that take the next day from a shared counter, so that at most
// that many requests to one service are in flight at any time.
#pragma once

#include <cstddef>
#include <functional>

namespace lv::funddata {

// Calls task(i) for every i in [0, count), on up to `workers` threads at
// once, and returns when all calls have returned. A worker takes its next
// index only after its current call has returned, so a pause at the end of
// a call spaces that worker's requests. When no thread can be started the
// calls run on the caller's thread. An exception that escapes a call is
// thrown again here once every worker has ended; the indices not yet taken
// are then skipped.
void runDayWorkers(std::size_t count, std::size_t workers, const std::function<void(std::size_t)>& task);

}  // namespace lv::funddata
