// fake_funddata_server: the fakes of the margin report and the two exchange
// ETF scale services on one loopback address, answering from a market folder
// written by mkmarket, until interrupted. The demo and the browser tests'
// market point the program and lvtool at it with LANVUE_FUNDDATA_BASE:
//
//   fake_funddata_server --market DIR [--port P] [--from YYYYMMDD] [--url-file FILE]
//
// --url-file receives the base address once the server listens (written in
// one step, so a script polling for the file never reads half of it).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/file.h"
#include "fakes/fake_funddata.h"
#include "fakes/stop_signals.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: fake_funddata_server --market DIR [--port P] [--from YYYYMMDD] [--url-file FILE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string market, from = "20240101", urlFile;
  long port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return usage();
    if (arg == "--market") {
      market = argv[++i];
    } else if (arg == "--port") {
      port = std::strtol(argv[++i], nullptr, 10);
    } else if (arg == "--from") {
      from = argv[++i];
    } else if (arg == "--url-file") {
      urlFile = argv[++i];
    } else {
      return usage();
    }
  }
  if (market.empty() || port < 0 || port > 65535 || from.size() != 8) return usage();

  const lv::fakes::StopSignals stop;

  try {
    lv::fakes::FakeFundData fake(static_cast<std::uint16_t>(port));
    if (auto st = fake.loadMarket(market, from); !st) {
      std::fprintf(stderr, "%s\n", st.error().message.c_str());
      return 1;
    }
    const auto loaded = fake.loaded();
    if (!urlFile.empty()) {
      if (auto st = lv::writeFileAtomic(urlFile, fake.baseUrl() + "\n"); !st) {
        std::fprintf(stderr, "%s\n", st.error().message.c_str());
        return 1;
      }
    }
    std::printf("fake market-data services on %s: %zu days, %zu stocks, %zu Shanghai and %zu Shenzhen funds\n",
                fake.baseUrl().c_str(), loaded.days, loaded.stocks, loaded.sseFunds, loaded.szseFunds);
    std::fflush(stdout);
    stop.wait();
    std::printf("%zu requests served\n", fake.requests().size());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fake_funddata_server: %s\n", e.what());
    return 1;
  }
  return 0;
}
