// What a page (or anything else on this machine) sends the local service:
// the request target with its query, the chart batch body and the display
// settings body. Input: the target, a line feed, then the body.
#include "app/chart/chart_routes.h"
#include "app/chart/display_settings.h"
#include "app/service/local_service.h"
#include "fuzz/fuzz.h"

namespace lv::fuzz {

Harness lvFuzzHarness() {
  Harness h;
  h.run = [](std::string_view in) {
    const std::size_t cut = in.find('\n');
    const std::string_view target = in.substr(0, cut);
    const std::string_view body = cut == std::string_view::npos ? std::string_view() : in.substr(cut + 1);
    service::Request request;
    if (service::parseRequestTarget(target, request)) {
      (void)request.queryValue("selections");
      if (auto selections = request.queryValue("selections"); !selections.empty())
        (void)chart::parseChartSelections(selections);
    }
    (void)chart::parseChartSelections(body);
    (void)chart::parseDisplaySettingsUpdate(body);
  };
  h.seeds = [] {
    return std::vector<std::string>{
        "/api/v1/data/factor_chart_batch?selections=%7B%22selections%22%3A%5B%7B%22func_id%22%3A%22idx_1%22%7D%5D%7D\n"
        R"({"selections":[{"func_id":"idx_1","target":"000300","group":"指数"}]})",
        "/api/v1/data/factor_chart_batch?selections={\"selections\":[{\"func_id\":\"a|b\"}]}&x=%E4%B8%AD+1\n"
        R"({"sector_display_count":10,"vipdoc_dir":"D:\\new_tdx\\vipdoc","theme":"dark"})",
        "http://127.0.0.1:18080/api/v1/health?\n{}"};
  };
  h.dictionary = {"%", "%25", "%00", "+", "&", "=", "?", "#", "/..", "\"selections\"", "\"func_id\"", "{", "}", "[", "]",
                  "http://", "\xe4\xb8\xad"};
  return h;
}

}  // namespace lv::fuzz
