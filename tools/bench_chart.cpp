// bench_chart: times the chart batch route over a computed data root, the way
// the workspace asks for it when a page opens: 40 selections across the
// index, sector and market views. Prints the first call (empty table cache)
// and the median of the warm calls. --reply writes the first reply's body to
// FILE, for comparing the bytes of two builds.
//
//   bench_chart --root ROOT [--runs N] [--reply FILE]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/chart/chart_routes.h"
#include "app/chart/display_catalog.h"
#include "common/json.h"

namespace {

using Clock = std::chrono::steady_clock;

// Calls the batch route's handler directly in this process, with no server or socket in between.
// The display catalogue supplies the target ids, from which main builds one request body; the
// route is looked up once and the same request is then sent again and again. The first reply is
// the reference for every later one, and a mismatch ends the run without timings. Bad usage exits
// with 2, other failures with 1.
double msSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Returns the first group with this id, or null, which addEach and addOverlay accept and skip. The
// pointer leads into c.groups, so the catalogue must outlive it.
const lv::engine::displayGroup* groupOf(const lv::engine::displayConfig& c, std::string_view id) {
  for (const auto& g : c.groups)
    if (g.id == id) return &g;
  return nullptr;
}

// Adds one selection per target for the first n targets. A shorter group gives fewer: with n = 10
// and 7 targets, 7 are added.
void addEach(lv::json& list, const lv::engine::displayGroup* g, const char* factor, std::size_t n) {
  if (!g) return;
  for (std::size_t i = 0; i < n && i < g->targets.size(); ++i)
    list.push_back({{"factor_id", factor}, {"target_id", g->targets[i].id}, {"target_ids", {g->targets[i].id}},
                    {"display_mode", "independent"}});
}

// Adds a single selection that carries the targets from index from up to from + n. With 7 targets,
// from = 5 and n = 5 it holds the last two.
void addOverlay(lv::json& list, const lv::engine::displayGroup* g, const char* factor, std::size_t from, std::size_t n) {
  if (!g) return;
  // Made an array explicitly, so that a group with no target in range still sends [] and not null.
  lv::json ids = lv::json::array();
  for (std::size_t i = from; i < from + n && i < g->targets.size(); ++i) ids.push_back(g->targets[i].id);
  list.push_back({{"factor_id", factor}, {"target_id", ""}, {"target_ids", ids}, {"display_mode", "overlay"}});
}

}  // namespace

int main(int argc, char** argv) {
  std::string root;
  std::string replyFile;
  int runs = 30;
  // Arguments are read in pairs, so a last flag without a value is ignored, as is an unknown flag
  // with its value. A run count that is not a number becomes 0 through atoi and is raised to 1, so
  // the median below has at least one sample.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--root") root = argv[i + 1];
    else if (flag == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    else if (flag == "--reply") replyFile = argv[i + 1];
  }
  if (root.empty()) {
    std::fprintf(stderr, "usage: bench_chart --root ROOT [--runs N] [--reply FILE]\n");
    return 2;
  }
  const auto paths = lv::service::buildLocalPaths(root);
  auto catalogue = lv::chart::loadDisplayCatalogue(paths);
  if (!catalogue) {
    std::fprintf(stderr, "%s\n", catalogue.error().message.c_str());
    return 1;
  }
  const auto* core = groupOf(*catalogue, "core_index");
  const auto* sector = groupOf(*catalogue, "sector_analysis");
  lv::json list = lv::json::array();
  // With full groups this makes 35 single selections, 3 overlays and 2 market ones, 40 in all.
  // Missing groups or targets lower the count, which the final line prints.
  addEach(list, core, "index_heat", 10);
  addEach(list, sector, "sector_heat", 10);
  addEach(list, sector, "sector_elasticity", 10);
  addEach(list, core, "index_monthly_calendar", 5);
  addOverlay(list, core, "index_tendency", 0, 5);
  addOverlay(list, core, "index_tendency", 5, 5);
  addOverlay(list, sector, "sector_position", 0, 5);
  list.push_back({{"factor_id", "market_capital_flow"}});
  list.push_back({{"factor_id", "market_sector_concentration"}});
  const std::string body = lv::json{{"selections", list}}.dump();

  lv::service::LocalSource source(root);
  lv::service::Router router;
  if (!lv::chart::registerChartRoutes(router, source, lv::chart::ChartRoutesConfig{root, {}})) return 1;
  auto handler = router.match("POST", "/api/v1/data/factor_chart_batch");
  lv::service::Request req;
  req.method = "POST";
  req.path = "/api/v1/data/factor_chart_batch";
  req.body = body;

  auto t0 = Clock::now();
  lv::service::Reply first = (*handler)(req);
  const double firstMs = msSince(t0);
  if (first.status != 200) {
    std::fprintf(stderr, "status %d: %s\n", first.status, first.body.substr(0, 300).c_str());
    return 1;
  }
  if (!replyFile.empty()) {
    // Opened as binary to keep the bytes as they are. The close is checked too, because buffered
    // data may fail to reach the disk only then.
    std::FILE* f = std::fopen(replyFile.c_str(), "wb");
    if (!f || std::fwrite(first.body.data(), 1, first.body.size(), f) != first.body.size() || std::fclose(f) != 0) {
      std::fprintf(stderr, "cannot write %s\n", replyFile.c_str());
      return 1;
    }
  }
  std::vector<double> warm;
  for (int i = 0; i < runs; ++i) {
    t0 = Clock::now();
    lv::service::Reply r = (*handler)(req);
    // The time is taken before the comparison, which therefore does not count.
    warm.push_back(msSince(t0));
    // Whatever the warm calls reuse, they must answer the same bytes.
    if (r.body != first.body) {
      std::fprintf(stderr, "warm reply %d differs from the first\n", i + 1);
      return 1;
    }
  }
  // Sorted for the median, minimum and maximum. For an even count the upper middle value is used:
  // of 30 runs, the 16th smallest.
  std::sort(warm.begin(), warm.end());
  std::printf("selections %zu, reply %zu bytes\nfirst call %.1f ms\nwarm median %.1f ms (min %.1f, max %.1f, %d runs)\n",
              list.size(), first.body.size(), firstMs, warm[warm.size() / 2], warm.front(), warm.back(), runs);
  return 0;
}
