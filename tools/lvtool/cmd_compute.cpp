// lvtool compute / refresh-pools: run the engine's two jobs on a data root
// (its hqdata, source and config folders) and print every status record as a
// JSON line. Exit 0 when the job ends done.
#include <signal.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/chart/reference_data.h"
#include "app/engine/compute_engine.h"
#include "app/engine/list_files.h"
#include "app/engine/pool_sync.h"
#include "app/engine/publish.h"
#include "app/engine/served_config.h"
#include "app/funddata/chip_distribution.h"
#include "common/json.h"
#include "common/log.h"
#include "core/layout/served_layout.h"
#include "lvtool/lvtool.h"

namespace {

constexpr const char* kComputeUsage = "compute --root ROOT [--today YYYY-MM-DD] [--no-chip]";
constexpr const char* kRefreshUsage = "refresh-pools --root ROOT [--today YYYY-MM-DD]";

// A run stopped for a test holds its root until the test lets it go. Should
// the test end first (killed at its time limit, or by Ctrl-C, whose SIGINT
// waits unseen on a stopped process), the run goes with it instead of staying
// stopped, holding the root, for good. The parent is the thread that started
// this process; one that goes just before the call is caught by the second look.
void endWithParent() {
#ifdef __linux__
  const pid_t parent = ::getppid();
  (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::raise(SIGKILL);
#endif
}

void printRecord(const lv::json& record) {
  auto text = lv::encodeJson(record);
  std::printf("%s\n", text ? text->c_str() : "{}");
  std::fflush(stdout);
}

int runJob(const lvtool::Args& args, bool full) {
  auto root = lvtool::flagValue(args, "--root");
  if (!root) {
    std::fprintf(stderr, "usage: lvtool %s\n", full ? kComputeUsage : kRefreshUsage);
    return 2;
  }
  auto clock = lvtool::clockFromArgs(args);
  if (!clock) return 2;
  lvtool::progressToStderr();

  const std::filesystem::path hq = lv::layout::quoteRootOf(*root);
  const std::filesystem::path source = lv::layout::outputRootOf(*root);
  lv::engine::EngineHooks hooks;
  hooks.observer = printRecord;
  // --no-chip leaves the chip step empty, for timing the run without it.
  if (!lvtool::hasFlag(args, "--no-chip")) hooks.updateChipData = lv::funddata::chipStep(lv::chart::loadSectorPoolList);
  lv::engine::ComputeEngine engine(*clock, hooks);
  if (!full) {
    auto st = engine.RefreshPools(hq, source);
    if (!st) std::fprintf(stderr, "%s\n", st.error().message.c_str());
    return engine.Status().value("step", std::string()) == "done" ? 0 : 1;
  }
  // What the compute-start route does before it starts the job: the served
  // folders exist and hold the current pools and display configuration.
  if (auto st = lv::engine::ensureSourceDirs(source); !st) {
    std::fprintf(stderr, "%s\n", st.error().message.c_str());
    return 1;
  }
  // Either may fail; the run's own pool step deals with the pools.
  (void)lv::engine::syncPoolToSource(hq, source);
  (void)lv::engine::syncDisplayToSource(source);
  // For the kill tests: the run is killed, stopped until it is sent SIGCONT,
  // or its publish fails as on a full disk, right after this kind's new
  // tables are swapped in, before the other kinds' are.
  const char* killAt = std::getenv("LVTOOL_KILL_AFTER_SWAP");
  const char* stopAt = std::getenv("LVTOOL_STOP_AFTER_SWAP");
  const char* failAt = std::getenv("LVTOOL_FAIL_AFTER_SWAP");
  if (stopAt) endWithParent();
  if (killAt || stopAt || failAt) {
    lv::engine::setPublishHookForTests([killAt = std::string(killAt ? killAt : ""),
                                        stopAt = std::string(stopAt ? stopAt : ""),
                                        failAt = std::string(failAt ? failAt : "")](const std::string& swapped) -> lv::Status {
      if (swapped == killAt) ::raise(SIGKILL);
      if (swapped == stopAt) ::raise(SIGSTOP);
      if (swapped == failAt) return lv::fail("rename " + swapped + ": No space left on device");
      return lv::ok();
    });
  }
  engine.RunFull(hq, source);
  return engine.Status().value("step", std::string()) == "done" ? 0 : 1;
}

LV_TOOL_COMMAND("compute", kComputeUsage,
                [](const lvtool::Args& a) { return runJob(a, true); });
LV_TOOL_COMMAND("refresh-pools", kRefreshUsage,
                [](const lvtool::Args& a) { return runJob(a, false); });

}  // namespace
