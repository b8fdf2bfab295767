// The fuzz harnesses of the parsers of outside input and the driver they run
// under. A harness is one file, <name>_fuzz.cpp, defining lvFuzzHarness();
// tests/fuzz/CMakeLists.txt turns it into the program fuzz_<name> with one
// lv_fuzz() line.
//
//   fuzz_<name> [--runs N] [--seconds S] [--seed K] [--max-len BYTES] [--out DIR]
//       mutates the harness's seeds (and what grew from them) N times, or for
//       S seconds; the same seed and runs give the same inputs on one build.
//       An input that crashes, hangs or trips a sanitizer is written to
//       DIR/crash-<name>-<hash> before the program dies.
//   fuzz_<name> FILE|DIR...
//       runs each input once: the regression cases under regressions/<name>/.
//
// The driver is deterministic and coverage-guided: in the sanitizer build
// every block of the program reports to coverage.cpp, and an input that
// reaches a new pair of blocks joins the corpus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lv::fuzz {

inline constexpr std::size_t kCoverageMapSize = 1 << 16;

struct Harness {
  // Feeds one input to the parser. Anything but a return (a crash, a
  // sanitizer report, an escaped exception, a hang) is a finding.
  std::function<void(std::string_view input)> run;
  // Valid inputs made by code (from the synthetic market where it has them);
  // the mutations start from these.
  std::function<std::vector<std::string>()> seeds;
  // Tokens the mutator splices in: keywords, separators, magic bytes.
  std::vector<std::string> dictionary;
  // Longest input the mutator makes; 0: 64 KiB or twice the longest seed.
  std::size_t maxLen = 0;
};

// Defined by each harness file.
Harness lvFuzzHarness();

// The coverage map of the sanitizer build (all zero elsewhere).
std::uint8_t* coverageMap();
void resetCoverage();

}  // namespace lv::fuzz
