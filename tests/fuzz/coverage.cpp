// The coverage feedback of the fuzz driver. With -fsanitize-coverage=trace-pc
// GCC calls __sanitizer_cov_trace_pc at the start of every basic block; each
// call marks the pair (previous block, this block) in a 64 KiB map, which is
// as close to edge coverage as block calls get. Offsets from the program's
// start keep the map the same from run to run whatever the load address.
//
// Every executable of the sanitizer build links this object, since every
// object file of that build calls the hook; outside the fuzz driver nobody
// reads the map, and the hook costs a few instructions per block.
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz.h"

extern "C" char __executable_start;

namespace {

std::uint8_t gMap[lv::fuzz::kCoverageMapSize];
thread_local std::uintptr_t tPrevious = 0;

}  // namespace

extern "C" __attribute__((no_sanitize_coverage, no_sanitize_address)) void __sanitizer_cov_trace_pc() {
  const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)) -
                  reinterpret_cast<std::uintptr_t>(&__executable_start);
  ++gMap[(pc ^ tPrevious) & (lv::fuzz::kCoverageMapSize - 1)];
  tPrevious = pc >> 1;
}

namespace lv::fuzz {

std::uint8_t* coverageMap() { return gMap; }

void resetCoverage() {
  std::memset(gMap, 0, sizeof gMap);
  tPrevious = 0;
}

}  // namespace lv::fuzz
