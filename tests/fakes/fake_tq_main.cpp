// fake_tq_server: the fake TQ interface on its own, for trying the import by
// hand. Serves a market folder written by mkmarket until interrupted:
//
//   fake_tq_server --market DIR [--port 17709] [--five-min-days 5]
#include <cstdio>
#include <string>

#include "fakes/fake_server_main.h"
#include "fakes/fake_tq.h"

int main(int argc, char** argv) {
  std::string market;
  long port = 17709;
  lv::fakes::FakeMarketOptions options;
  lv::fakes::FakeServerMain frame("fake_tq_server", "--market DIR [--port P] [--five-min-days N]");
  frame.option("--market", market)
      .option("--port", port)
      .option("--five-min-days", options.fiveMinDays)
      .stopOnSignals();
  const auto valid = [&] { return !market.empty() && port >= 0 && port <= 65535; };
  return frame.run(argc, argv, valid, [&]() -> lv::Status {
    lv::fakes::FakeTq fake(static_cast<unsigned short>(port));
    LV_RETURN_IF_ERROR(fake.loadMarket(market, options));
    LV_RETURN_IF_ERROR(frame.listening(fake.url(), "fake TQ interface on " + fake.url() + " (market " + market + ")"));
    frame.waitForStop();
    std::printf("%zu requests served\n", fake.requests().size());
    return lv::ok();
  });
}
