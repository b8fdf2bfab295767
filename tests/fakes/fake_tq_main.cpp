// fake_tq_server: the fake TQ interface on its own, for trying the import by
// hand. Serves a market folder written by mkmarket until interrupted:
//
//   fake_tq_server --market DIR [--port 17709] [--five-min-days 5]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fakes/fake_tq.h"
#include "fakes/stop_signals.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: fake_tq_server --market DIR [--port P] [--five-min-days N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string market;
  long port = 17709;
  lv::fakes::FakeMarketOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return usage();
    if (arg == "--market") {
      market = argv[++i];
    } else if (arg == "--port") {
      port = std::strtol(argv[++i], nullptr, 10);
    } else if (arg == "--five-min-days") {
      options.fiveMinDays = static_cast<int>(std::strtol(argv[++i], nullptr, 10));
    } else {
      return usage();
    }
  }
  if (market.empty() || port < 0 || port > 65535) return usage();

  const lv::fakes::StopSignals stop;

  try {
    lv::fakes::FakeTq fake(static_cast<unsigned short>(port));
    if (auto st = fake.loadMarket(market, options); !st) {
      std::fprintf(stderr, "%s\n", st.error().message.c_str());
      return 1;
    }
    std::printf("fake TQ interface on %s (market %s)\n", fake.url().c_str(), market.c_str());
    std::fflush(stdout);
    stop.wait();
    std::printf("%zu requests served\n", fake.requests().size());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fake_tq_server: %s\n", e.what());
    return 1;
  }
  return 0;
}
