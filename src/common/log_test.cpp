#include "common/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/parallel.h"
#include "common/strings.h"

namespace lv {
namespace {

// A warning line reaches the log open while it is printed, from any thread
// and with the console silenced, as its text after the mark, each text once;
// other lines, and warnings printed while no log is open, reach none.
TEST(WarningLog, KeepsTheWarningsPrintedWhileItIsOpen) {
  const ProgressSink old = setProgressSink(nullptr);
  progress("[警告] 之前");
  {
    WarningLog log;
    parallelFor(8, [](std::size_t i) { progress(strprintf("[警告] 乙%zu", i % 2)); });
    progress("[调试] 不是警告");
    progress("警告 无标记");
    progress(" [警告] 不在行首");
    progress("[警告] 甲");
    EXPECT_EQ(log.warnings(), (std::vector<std::string>{"乙0", "乙1", "甲"}));
  }
  progress("[警告] 之后");
  const WarningLog next;
  EXPECT_TRUE(next.warnings().empty());
  setProgressSink(old);
}

}  // namespace
}  // namespace lv
