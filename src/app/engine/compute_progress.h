// The progress tables of the engine's two jobs: the step, percent and text of
// every record they publish. A header of its own, so that a changed text
// rebuilds only the engine and what reads the tables, not everything that
// holds an engine.
#pragma once

#include <string_view>

namespace lv::engine {

// One record of a job's progress as it is published: the step the record
// names, its percent and the text shown.
struct ProgressPoint {
  std::string_view step;
  int percent = 0;
  std::string_view message;
};

// What a full computation publishes, in the order it gets there. A failure
// is told in the step of the last point published, but for the display
// check's, which publishes none of its own.
struct FullRunProgress {
  ProgressPoint precheck;
  ProgressPoint pools;
  ProgressPoint poolsRebuilt;  // only when the served pools are missing
  std::string_view display;  // the step a failed display check names
  ProgressPoint index;
  ProgressPoint indexDone;
  ProgressPoint sector;
  ProgressPoint sectorDone;
  ProgressPoint market;
  ProgressPoint marketDone;
  ProgressPoint chip;
  ProgressPoint chipDone;
  ProgressPoint post;
  ProgressPoint done;
};
inline constexpr FullRunProgress kFullRunProgress{
    .precheck = {"precheck", 2, "计算数据包1"},
    .pools = {"pools", 5, "计算数据包2"},
    .poolsRebuilt = {"pools", 6, "计算数据包2"},
    .display = "display",
    .index = {"index", 15, "计算数据包3"},
    .indexDone = {"index", 40, "计算数据包3"},
    .sector = {"sector", 45, "计算数据包4"},
    .sectorDone = {"sector", 65, "计算数据包4"},
    .market = {"market", 70, "计算数据包5"},
    .marketDone = {"market", 85, "计算数据包5"},
    .chip = {"chip", 86, "计算数据包6"},
    .chipDone = {"chip", 87, "计算数据包6"},
    .post = {"post", 88, "计算数据包7"},
    .done = {"done", 100, "计算完成，报表数据已更新"},
};

// What a pool refresh publishes, in order. A failure keeps the step and the
// percent of the last point. The done text holds the time it ended at %s.
struct PoolRefreshProgress {
  ProgressPoint lists;
  ProgressPoint pools;
  ProgressPoint display;
  ProgressPoint done;
};
inline constexpr PoolRefreshProgress kPoolRefreshProgress{
    .lists = {"pools", 3, "刷新数据包1"},
    .pools = {"pools", 20, "刷新数据包2"},
    .display = {"display", 60, "刷新数据包3"},
    .done = {"done", 100, "行业池刷新完成（刷新时间 %s）"},
};

}  // namespace lv::engine
