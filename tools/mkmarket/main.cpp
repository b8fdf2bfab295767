// mkmarket: writes a seeded synthetic market (day files, stock list and, on
// request, the quote folder) so that tests, benchmarks and the demo need no
// trading terminal.
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>

#include "common/date.h"
#include "common/strings.h"
#include "mkmarket/market.h"

namespace {

// Turns the command line into an Options value and hands it to writeMarket, which does all the
// generating. Arguments are read left to right, so a repeated option keeps its last value. The
// exit status is 2 for a command line refused here, 1 for a folder that is not empty or a failed
// write, and 0 for success or help.
constexpr const char* kUsage =
    "usage: mkmarket --out DIR [--seed N] [--stocks N] [--years N] [--index-years N]\n"
    "                [--today YYYY-MM-DD] [--hqdata]\n"
    "\n"
    "  --out DIR          folder to write; must be missing or empty\n"
    "  --seed N           seed of every random choice (default 1)\n"
    "  --stocks N         number of stocks, 0 to 30000 (default 5000)\n"
    "  --years N          years of history of sectors, ETFs and stocks (default 5)\n"
    "  --index-years N    years of history of the indexes (default: --years)\n"
    "  --today DATE       last day of the calendar (default 2026-12-18)\n"
    "  --hqdata           also write DIR/hqdata: quote files and list files\n";

int usageError(const std::string& message) {
  std::fprintf(stderr, "mkmarket: %s\n%s", message.c_str(), kUsage);
  return 2;
}

// Leaves out untouched on failure. The cap is coarse and keeps the cast to int in range;
// writeMarket applies the real limits, so --years 0 passes here and fails there with status 1.
bool parseCount(std::string_view text, int& out) {
  auto v = lv::parseInt(text);
  if (!v || *v < 0 || *v > 1'000'000) return false;
  out = static_cast<int>(*v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  mkmarket::Options opt;
  bool haveOut = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // Must come before the value is fetched below, or this flag would swallow the argument after
    // it.
    if (arg == "--hqdata") {
      opt.hqdata = true;
      continue;
    }
    if (i + 1 >= argc) return usageError("unknown option or missing value: " + std::string(arg));
    std::string_view value = argv[++i];
    if (arg == "--out") {
      opt.out = std::string(value);
      haveOut = !value.empty();
    } else if (arg == "--seed") {
      auto v = lv::parseInt(value);
      // A negative number would wrap to a huge seed in the unsigned cast.
      if (!v || *v < 0) return usageError("bad --seed: " + std::string(value));
      opt.seed = static_cast<std::uint64_t>(*v);
    } else if (arg == "--stocks") {
      if (!parseCount(value, opt.stocks)) return usageError("bad --stocks: " + std::string(value));
    } else if (arg == "--years") {
      if (!parseCount(value, opt.years)) return usageError("bad --years: " + std::string(value));
    } else if (arg == "--index-years") {
      // Zero is refused because writeMarket reads it as "not given" and would quietly use --years.
      if (!parseCount(value, opt.indexYears) || opt.indexYears == 0)
        return usageError("bad --index-years: " + std::string(value));
    } else if (arg == "--today") {
      auto d = lv::parseAnyDate(value);
      if (!d) return usageError("bad --today: " + std::string(value));
      opt.today = *d;
    } else {
      return usageError("unknown option: " + std::string(arg));
    }
  }
  if (!haveOut) return usageError("--out is required");

  // Quote files are only appended to, so writing over an old market would
  // mix two markets without a word; insist on a fresh folder.
  std::error_code ec;
  // A missing folder passes. is_empty returns false on an error, so a folder that exists but
  // cannot be read is refused too.
  if (std::filesystem::exists(opt.out, ec) && !std::filesystem::is_empty(opt.out, ec)) {
    std::fprintf(stderr, "mkmarket: %s is not empty\n", opt.out.string().c_str());
    return 1;
  }

  auto st = mkmarket::writeMarket(opt);
  if (!st) {
    std::fprintf(stderr, "mkmarket: %s\n", st.error().message.c_str());
    return 1;
  }
  return 0;
}
