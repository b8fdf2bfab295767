// The fuzz driver: seeds, a deterministic mutator and coverage feedback; see
// fuzz.h for the command line.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/fuzz.h"

// Runs one harness in either of two ways: named files once each, or an endless pick, mutate, run
// and merge loop over a growing corpus. The loop keeps an input when the coverage map shows
// something the earlier runs did not reach. Around each run, runOne publishes the input and its
// start time in globals; the signal, terminate and sanitizer callbacks and the watchdog thread
// read them to save the input before the process ends. The options and handlers must therefore be
// in place before the first input runs. All random choices come from one seeded generator.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace lv::fuzz {
namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

// ---- what is running now, for the crash handlers ----

const std::string* gCurrent = nullptr;
// The program's file name without its fuzz_ prefix; main sets it before any handler that prints it
// is installed.
std::string gName;
fs::path gOut = ".";
std::atomic<std::int64_t> gStartedMs{0};  // 0: no input running
std::int64_t gTimeoutMs = 20'000;

// Names saved files by content, so the same bytes saved under the same kind land on the same path.
// The unsigned char keeps bytes from 0x80 up from being sign-extended into the high bits of the
// hash.
std::uint64_t fnv1a(std::string_view s) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

// Async-signal-safe enough for a process about to die: plain POSIX calls.
void saveCurrent(const char* kind) {
  // Null between inputs, so a death during start-up or seed building leaves no file behind.
  const std::string* in = gCurrent;
  if (!in) return;
  char path[4096];
  std::snprintf(path, sizeof path, "%s/%s-%s-%016llx", gOut.c_str(), kind, gName.c_str(),
                static_cast<unsigned long long>(fnv1a(*in)));
  if (FILE* f = std::fopen(path, "wb")) {
    std::fwrite(in->data(), 1, in->size(), f);
    std::fclose(f);
  }
  char line[4200];
  const int n = std::snprintf(line, sizeof line, "\nfuzz_%s: %s input (%zu bytes) saved as %s\n", gName.c_str(), kind,
                              in->size(), path);
  // snprintf returns the length the full text would have had, not what fitted. A long path could
  // give 4250 here, and the clamp then writes the 4199 characters that line really holds.
  if (n > 0) (void)!::write(2, line, static_cast<std::size_t>(std::min(n, static_cast<int>(sizeof line) - 1)));
}

void onDeath() { saveCurrent("crash"); }

// With the default action restored, raising the signal again ends the process by that same signal,
// so the caller sees the true cause in the exit status.
void onSignal(int sig) {
  saveCurrent("crash");
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void onTerminate() {
  // The escaping exception skipped the clearing in runOne, so the input is still known here. The
  // abort below raises SIGABRT, and onSignal then saves the same bytes to the same path once more.
  saveCurrent("crash");
  // Null when terminate was called with no exception in flight. Rethrowing is the way to get at
  // the text of what().
  if (auto e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      std::fprintf(stderr, "fuzz_%s: exception escaped the harness: %s\n", gName.c_str(), x.what());
    } catch (...) {
      std::fprintf(stderr, "fuzz_%s: exception escaped the harness\n", gName.c_str());
    }
  }
  std::abort();
}

// A steady clock, so setting the system time cannot fake or hide a timeout.
std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now().time_since_epoch()).count();
}

// A hang is a finding like a crash: the watchdog saves the input and ends the run.
void watchdog() {
  for (;;) {
    // The poll interval adds up to about 200 ms to the limit: an input started at 5000 with the
    // default limit is reported at the first poll after 25000.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::int64_t started = gStartedMs.load();
    if (started != 0 && nowMs() - started > gTimeoutMs) {
      saveCurrent("timeout");
      std::fprintf(stderr, "fuzz_%s: one input ran longer than %lld ms\n", gName.c_str(),
                   static_cast<long long>(gTimeoutMs));
      // Leaves without running static destructors, since the main thread is still inside the
      // harness and may be using those objects.
      std::_Exit(70);
    }
  }
}

// Only the address of the input is kept, so the string must outlive the call. It is published
// before the start time, so that a watchdog which sees a time also finds an input.
void runOne(const Harness& h, const std::string& input) {
  gCurrent = &input;
  gStartedMs.store(nowMs());
  h.run(input);
  gStartedMs.store(0);
  gCurrent = nullptr;
}

// ---- random numbers: splitmix64, the same sequence on every machine ----

struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // Gives 0 to n-1. For n of 0 it returns 0 without drawing a number, so callers check for
  // emptiness before they index.
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }
  bool oneIn(std::size_t n) { return below(n) == 0; }
};

// ---- coverage ----

// Hit counts in AFL's buckets, so a loop that runs once more counts only
// when it crosses a power of two.
std::uint8_t bucket(std::uint8_t n) {
  if (n == 0) return 0;
  // Each range gets a bit of its own, which lets Coverage collect ranges with OR: 3 hits give 4,
  // 10 give 16 and 100 give 64.
  if (n < 4) return static_cast<std::uint8_t>(1u << (n - 1));  // 1, 2, 4
  if (n < 8) return 8;
  if (n < 16) return 16;
  if (n < 32) return 32;
  if (n < 128) return 64;
  return 128;
}

// For each map slot, seen holds every bucket bit met so far, while features counts the slots hit
// at least once.
struct Coverage {
  std::array<std::uint8_t, kCoverageMapSize> seen{};
  std::size_t features = 0;

  // Folds the map of the last run in; true when it reached something new.
  bool merge() {
    const std::uint8_t* map = coverageMap();
    bool fresh = false;
    for (std::size_t i = 0; i < kCoverageMapSize; ++i) {
      if (map[i] == 0) continue;
      const std::uint8_t b = bucket(map[i]);
      // A slot seen once holds 1. If a later run hits it 5 times, the bucket is 8, seen becomes 9
      // and the input is new, but features stays as it was.
      if ((seen[i] | b) != seen[i]) {
        if (seen[i] == 0) ++features;
        seen[i] |= b;
        fresh = true;
      }
    }
    return fresh;
  }
};

// ---- mutations ----

const char* const kInteresting8[] = {"\x00", "\x01", "\x7f", "\x80", "\xff", "\n", "\r", ",", "\"", "[", "{",
                                     "}", "]", ":", "%", "\\", " ", "\t", "=", "#"};
// Texts at and just past the 32-bit and 64-bit limits, beyond the range of a double, and dates
// such as a leap day; they take the place of digits already in the input.
const char* const kNumbers[] = {"0", "-1", "1", "2147483647", "2147483648", "-2147483649", "4294967296",
                                "9223372036854775808", "99999999999999999999", "1e308", "1e400", "-0", "nan", "inf",
                                "0.0000001", "65535", "65536", "20240229", "99991231", "00000000"};

std::string mutate(Rng& rng, const std::string& base, const std::vector<std::string>& corpus,
                   const std::vector<std::string>& dictionary, std::size_t maxLen) {
  std::string s = base;
  // One to six steps are stacked, each working on the result of the one before.
  const int stack = 1 + static_cast<int>(rng.below(6));
  for (int k = 0; k < stack; ++k) {
    // Drawn on every step, even for cases that ignore it. Adding or dropping a draw anywhere
    // shifts the sequence and changes all later inputs of a given seed.
    const std::size_t pos = rng.below(s.size() + 1);
    switch (rng.below(13)) {
      case 0:  // flip a bit
        if (!s.empty()) s[rng.below(s.size())] ^= static_cast<char>(1u << rng.below(8));
        break;
      case 1:  // a random byte
        if (!s.empty()) s[rng.below(s.size())] = static_cast<char>(rng.next());
        break;
      case 2: {  // an interesting byte, inserted or written over
        const char* b = kInteresting8[rng.below(std::size(kInteresting8))];
        // strlen would give 0 for the NUL entry, so its length is forced to 1.
        const std::string one(b, b[0] == '\0' ? 1 : std::strlen(b));
        if (rng.oneIn(2) || s.empty()) s.insert(pos, one);
        else s.replace(rng.below(s.size()), 1, one);
        break;
      }
      case 3: {  // a little-endian value at a random place, as binary formats hold them
        if (s.size() < 4) break;
        static const std::uint32_t kValues[] = {0, 1, 0x7f, 0x80, 0xff, 0x7fff, 0x8000, 0xffff, 0x10000,
                                                0x7fffffff, 0x80000000, 0xffffffff, 20240105, 99991231};
        const std::uint32_t v = kValues[rng.below(std::size(kValues))];
        // One, two or four bytes. A narrow width keeps the low bytes only: 0x7fff written with
        // width 1 is 0xff.
        const std::size_t width = std::size_t{1} << rng.below(3);
        const std::size_t at = rng.below(s.size() - std::min(width, s.size()) + 1);
        for (std::size_t i = 0; i < width && at + i < s.size(); ++i) s[at + i] = static_cast<char>(v >> (8 * i));
        break;
      }
      case 4:  // delete a run
        if (!s.empty()) {
          const std::size_t at = rng.below(s.size());
          s.erase(at, 1 + rng.below(std::min<std::size_t>(s.size() - at, 64)));
        }
        break;
      case 5: {  // random bytes inserted
        std::string run(1 + rng.below(16), '\0');
        for (auto& c : run) c = static_cast<char>(rng.next());
        s.insert(pos, run);
        break;
      }
      case 6:  // a run repeated
        if (!s.empty()) {
          const std::size_t at = rng.below(s.size());
          const std::string run = s.substr(at, 1 + rng.below(std::min<std::size_t>(s.size() - at, 256)));
          const std::size_t times = 1 + rng.below(rng.oneIn(8) ? 512 : 4);
          std::string many;
          // Stops growing at maxLen, overshooting by less than one run, so 512 copies of a
          // 256-byte run cannot build a huge string when the limit is small.
          for (std::size_t i = 0; i < times && many.size() < maxLen; ++i) many += run;
          s.insert(pos, many);
        }
        break;
      case 7:  // a dictionary token
        if (!dictionary.empty()) s.insert(pos, dictionary[rng.below(dictionary.size())]);
        break;
      case 8: {  // spliced with another input
        if (corpus.empty()) break;
        const std::string& other = corpus[rng.below(corpus.size())];
        const std::size_t from = rng.below(other.size() + 1);
        // The first pos bytes stay and the other input's tail follows; the tail is empty when from
        // equals the other's size.
        s = s.substr(0, pos) + other.substr(from);
        break;
      }
      case 9:  // a byte nudged
        if (!s.empty()) {
          const std::size_t at = rng.below(s.size());
          // A shift between -35 and +35, since below(71) gives 0 to 70.
          s[at] = static_cast<char>(s[at] + static_cast<char>(rng.below(71)) - 35);
        }
        break;
      case 10: {  // a number replaced by an edge of some range
        if (s.empty()) break;
        // The search only goes forward and may start inside a number: at index 3 of 12345 just the
        // 45 is replaced.
        std::size_t at = rng.below(s.size());
        while (at < s.size() && !(s[at] >= '0' && s[at] <= '9')) ++at;
        if (at == s.size()) break;
        std::size_t end = at;
        while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
        s.replace(at, end - at, kNumbers[rng.below(std::size(kNumbers))]);
        break;
      }
      case 11:  // cut short
        // The new size is below the old one, so at least one byte goes, and the input may become
        // empty.
        if (!s.empty()) s.resize(rng.below(s.size()));
        break;
      default: {  // a line or field separator where a value was
        static const char* const kBreaks[] = {"\n", "\r\n", ",", ",,", "\"", "\"\"", "\n\n", "="};
        s.insert(pos, kBreaks[rng.below(std::size(kBreaks))]);
        break;
      }
    }
  }
  // The steps may overshoot the limit in between; it is enforced once, here.
  if (s.size() > maxLen) s.resize(maxLen);
  return s;
}

// ---- command line ----

struct Args {
  // Negative means not given. Zero is a real value: the seeds run and no mutation follows.
  long long runs = -1;
  double seconds = -1;
  std::uint64_t seed = 1;
  std::size_t maxLen = 0;
  std::vector<fs::path> replay;
};

[[noreturn]] void usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s [--runs N] [--seconds S] [--seed K] [--max-len BYTES] [--out DIR] [--timeout-ms MS]\n"
               "       %s FILE|DIR...   (runs each input once)\n",
               program, program);
  std::exit(2);
}

// Writes gOut and gTimeoutMs directly, because the handlers and the watchdog read them as globals;
// it must finish before the watchdog thread starts.
Args parseArgs(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Moves i past the value, so that the loop does not take it for an option or a file.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(argv[0]);
      return argv[++i];
    };
    if (arg == "--runs") a.runs = std::atoll(value().c_str());
    else if (arg == "--seconds") a.seconds = std::atof(value().c_str());
    else if (arg == "--seed") a.seed = std::strtoull(value().c_str(), nullptr, 10);
    else if (arg == "--max-len") a.maxLen = std::strtoull(value().c_str(), nullptr, 10);
    else if (arg == "--out") gOut = value();
    else if (arg == "--timeout-ms") gTimeoutMs = std::atoll(value().c_str());
    else if (arg.starts_with("--")) usage(argv[0]);
    else a.replay.emplace_back(arg);
  }
  return a;
}

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Collects all paths first, so a missing one returns 2 before any input has run. Directories are
// read one level deep.
int replay(const Harness& h, const std::vector<fs::path>& paths) {
  std::vector<fs::path> files;
  for (const auto& p : paths) {
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
      for (const auto& e : fs::directory_iterator(p))
        if (e.is_regular_file()) files.push_back(e.path());
    } else if (fs::exists(p, ec)) {
      files.push_back(p);
    } else {
      std::fprintf(stderr, "fuzz_%s: no such input: %s\n", gName.c_str(), p.c_str());
      return 2;
    }
  }
  // Directory order is unspecified; sorting makes the replay order repeatable.
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    const std::string input = readAll(f);
    runOne(h, input);
  }
  // Reached only when every run returned, as a finding ends the process.
  std::printf("fuzz_%s: replayed %zu inputs, all passed\n", gName.c_str(), files.size());
  return 0;
}

}  // namespace
}  // namespace lv::fuzz

int main(int argc, char** argv) {
  using namespace lv::fuzz;
  gName = fs::path(argv[0]).filename().string();
  if (gName.starts_with("fuzz_")) gName.erase(0, 5);
  const Args args = parseArgs(argc, argv);
  // The weak symbol is null when no sanitizer runtime is linked in.
  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(onDeath);
  std::set_terminate(onTerminate);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::signal(sig, onSignal);
  // Detached because its loop never returns, and destroying a joinable thread would call
  // terminate.
  std::thread(watchdog).detach();

  const Harness h = lvFuzzHarness();
  // Comes before the seeds are built, so a replay does not pay for them.
  if (!args.replay.empty()) return replay(h, args.replay);

  std::vector<std::string> corpus = h.seeds ? h.seeds() : std::vector<std::string>{};
  // The loop below always picks from the corpus, so it needs at least one entry, if only an empty
  // one.
  if (corpus.empty()) corpus.emplace_back();
  std::size_t longest = 0;
  for (const auto& s : corpus) longest = std::max(longest, s.size());
  // The command line wins over the harness, and the harness over the default. A longest seed of
  // 10,000 bytes gives 65,536; one of 100,000 gives 200,000.
  const std::size_t maxLen = args.maxLen ? args.maxLen : h.maxLen ? h.maxLen : std::max<std::size_t>(64 * 1024, 2 * longest);

  Coverage cov;
  const auto start = SteadyClock::now();
  // The seeds set the baseline, so a mutated input has to go beyond them to be kept.
  for (const auto& s : corpus) {
    resetCoverage();
    runOne(h, s);
    cov.merge();
  }
  const std::size_t seeds = corpus.size();
  // With only --seconds the count is unlimited; with both options, whichever limit comes first
  // ends the loop; with neither, 10,000 inputs run.
  const long long runs = args.runs >= 0 ? args.runs : (args.seconds >= 0 ? -1 : 10'000);
  Rng rng{args.seed};
  long long done = 0;
  constexpr std::size_t kMaxCorpus = 8192;
  for (;; ++done) {
    if (runs >= 0 && done >= runs) break;
    if (args.seconds >= 0 && std::chrono::duration<double>(SteadyClock::now() - start).count() >= args.seconds) break;
    // Newer inputs found new ground, so they are picked a little more often.
    const std::size_t pick = rng.oneIn(3) ? corpus.size() - 1 - rng.below(std::min<std::size_t>(corpus.size(), 64))
                                          : rng.below(corpus.size());
    std::string input = mutate(rng, corpus[pick], corpus, h.dictionary, maxLen);
    // The map adds up until it is cleared, so the reset must come before each run for merge to
    // judge this input alone.
    resetCoverage();
    runOne(h, input);
    // merge stands first so that coverage is still recorded once the corpus is full. The input is
    // moved from only after its run has ended.
    if (cov.merge() && corpus.size() < kMaxCorpus) corpus.push_back(std::move(input));
  }
  const double secs = std::chrono::duration<double>(SteadyClock::now() - start).count();
  std::printf("fuzz_%s: %lld inputs after %zu seeds in %.1f s, corpus %zu, %zu coverage features, no finding\n",
              gName.c_str(), done, seeds, secs, corpus.size(), cov.features);
  return 0;
}
