/*
 * Supplies harnesses with seeds cut from a generated market and with scratch files for parsers
 * that read from a path. Both live in temporary directories of this process, made on first use and
 * removed when static objects are destroyed at exit.
 */
#include "fuzz/seeds.h"

#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "common/file.h"
#include "mkmarket/market.h"

namespace lv::fuzz {

namespace {

// The process id keeps parallel fuzzers apart; clearing first drops what an earlier process with
// the same id left.
fs::path makeTemp(const char* what) {
  const fs::path dir = fs::temp_directory_path() / ("lv_fuzz_" + std::string(what) + "_" + std::to_string(::getpid()));
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
  return dir;
}

struct Removed {
  fs::path dir;
  ~Removed() {
    // The error code form does not throw for file system errors, which in a destructor would end
    // the program.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

}  // namespace

const fs::path& seedMarket() {
  static const Removed market{[] {
    fs::path dir = makeTemp("market");
    mkmarket::Options o;
    o.out = dir;
    // A fixed seed and fixed sizes, so that every run starts from the same options.
    o.seed = 7;
    o.stocks = 20;
    o.years = 2;
    o.hqdata = true;
    // mkmarket reports on standard output; the fuzz summary should stand alone.
    std::fflush(stdout);
    if (auto st = mkmarket::writeMarket(o); !st) {
      std::fprintf(stderr, "seed market: %s\n", st.error().message.c_str());
      std::abort();
    }
    return dir;
  }()};
  return market.dir;
}

std::string seedFile(const fs::path& relative) { return readFile(seedMarket() / relative).value_or(""); }

// Sorted before the first count names are taken, so the choice does not hang on directory order. A
// missing directory gives no seeds, and the cut at maxBytes may fall inside a line.
std::vector<std::string> seedFiles(const fs::path& relativeDir, std::size_t count, std::size_t maxBytes) {
  std::vector<fs::path> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(seedMarket() / relativeDir, ec))
    if (e.is_regular_file()) names.push_back(e.path());
  std::sort(names.begin(), names.end());
  std::vector<std::string> out;
  for (std::size_t i = 0; i < names.size() && i < count; ++i) out.push_back(readFile(names[i]).value_or("").substr(0, maxBytes));
  return out;
}

// Replaces any earlier file of that name. The stream closes on return, so the caller finds all
// bytes written.
fs::path scratchFile(const fs::path& name, std::string_view bytes) {
  const fs::path p = scratchDir() / name;
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return p;
}

const fs::path& scratchDir() {
  static const Removed scratch{makeTemp("scratch")};
  return scratch.dir;
}

}  // namespace lv::fuzz
