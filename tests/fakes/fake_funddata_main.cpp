// fake_funddata_server: the fakes of the margin report and the two exchange
// ETF scale services on one loopback address, answering from a market folder
// written by mkmarket, until interrupted. The demo and the browser tests'
// market point the program and lvtool at it with LANVUE_FUNDDATA_BASE:
//
//   fake_funddata_server --market DIR [--port P] [--from YYYYMMDD] [--url-file FILE]
//
// --url-file receives the base address once the server listens.
#include <cstdio>
#include <string>

#include "common/strings.h"
#include "fakes/fake_funddata.h"
#include "fakes/fake_server_main.h"

int main(int argc, char** argv) {
  std::string market, from = "20240101";
  long port = 0;
  lv::fakes::FakeServerMain frame("fake_funddata_server",
                                  "--market DIR [--port P] [--from YYYYMMDD] [--url-file FILE]");
  frame.option("--market", market)
      .option("--port", port)
      .option("--from", from)
      .urlFileOption()
      .stopOnSignals();
  const auto valid = [&] { return !market.empty() && port >= 0 && port <= 65535 && from.size() == 8; };
  return frame.run(argc, argv, valid, [&]() -> lv::Status {
    lv::fakes::FakeFundData fake(static_cast<std::uint16_t>(port));
    LV_RETURN_IF_ERROR(fake.loadMarket(market, from));
    const auto n = fake.loaded();
    const std::string line =
        lv::strprintf("fake market-data services on %s: %zu days, %zu stocks, %zu Shanghai and %zu Shenzhen funds",
                      fake.baseUrl().c_str(), n.days, n.stocks, n.sseFunds, n.szseFunds);
    LV_RETURN_IF_ERROR(frame.listening(fake.baseUrl(), line));
    frame.waitForStop();
    std::printf("%zu requests served\n", fake.requests().size());
    return lv::ok();
  });
}
