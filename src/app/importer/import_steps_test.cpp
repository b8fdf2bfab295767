#include "app/importer/import_steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace lv::importer {
namespace {

// The stock step's records after its opening one at 30: one for each new
// percentage, never 30 again, ending at 80.
TEST(ImportStockProgress, PublishesEachNewPercentOnceAfterTheStepsStart) {
  struct Case {
    int total;
    int step;  // codes per call: one code (day files) or one batch (TQ)
    std::vector<int> percents;
  };
  std::vector<int> everyPercent;
  for (int p = 31; p <= 80; ++p) everyPercent.push_back(p);
  const Case cases[] = {
      {3, 1, {46, 63, 80}},
      {300, 100, {46, 63, 80}},
      {5400, 100, everyPercent},  // the first batch leaves it at 30
      {150, 1, everyPercent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.total);
    FixedClock clock(LocalTime{{2024, 1, 5}, 17, 0, 0});
    TdxImportStatus status(clock);
    std::vector<int> seen;
    ImportPublisher publish(status, [&](const ImportStatusRecord& r) { seen.push_back(r.percent); });
    publish(true, "stock", 30, "同步行情包3");
    const auto progress = importStockProgress(publish);
    for (int done = c.step; done < c.total + c.step; done += c.step) progress(std::min(done, c.total), c.total);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), 30);
    EXPECT_EQ(std::vector<int>(seen.begin() + 1, seen.end()), c.percents);
    EXPECT_EQ(status.tdxStatus().message, "同步行情包3");
  }
}

}  // namespace
}  // namespace lv::importer
