// FIFOs in the place of files that the code under test writes. Nobody reads
// them, so a writer that opens one as a plain file waits there for good; a
// test runs that code through endsWithoutWaitingOn, which turns such a wait
// into a failure instead of a test that never ends.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>

namespace lv {

// A FIFO at `path` (mode 0644); false when none could be made.
bool makeFifo(const std::filesystem::path& path);

// Runs `work` on a thread of its own and waits for it up to `bound`. True when
// it ended by then. Otherwise the FIFOs are opened for reading and drained
// until it ends, so that a writer held in them can go on, and the answer is
// false: the code waited on a FIFO. The bound is generous, far beyond any
// run of code that does not wait, and no measure of speed.
bool endsWithoutWaitingOn(const std::vector<std::filesystem::path>& fifos, const std::function<void()>& work,
                          std::chrono::seconds bound = std::chrono::seconds(60));

}  // namespace lv
