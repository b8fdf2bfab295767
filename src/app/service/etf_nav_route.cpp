#include "app/service/etf_nav_route.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/funddata/etf_splits.h"
#include "app/funddata/fund_dates.h"
#include "app/importer/quote_file.h"
#include "app/service/envelope.h"
#include "common/strings.h"
#include "core/data/quote_layout.h"
#include "core/layout/served_layout.h"

namespace lv::service {

namespace fs = std::filesystem;

Reply handleEtfNav(const Request& request, const fs::path& dataRoot) {
  const std::string code(trimSpace(request.queryValue("code")));
  if (code.size() != 6) return errorReply(400, "code参数需为6位基金代码");
  if (!importer::isAllDigits(code)) return errorReply(400, "code参数需为纯数字");

  const fs::path hq = layout::quoteRootOf(dataRoot);
  const fs::path file = data::tdxDailyPath(hq, "etf", code);
  const std::string fileName = file.filename().string();
  auto quotes = funddata::readEtfCloseFile(file);
  if (!quotes) return errorReply(404, "本地日线缺失: " + fileName + "（请先同步 ETF 行情数据）");
  if (quotes->pieces < 3) return errorReply(404, "本地日线内容异常: " + fileName);
  std::string_view name = quotes->title;
  if (name.starts_with(code)) name.remove_prefix(code.size());
  name = trimSpace(name);
  if (quotes->rows.empty()) return errorReply(404, "本地日线无可解析数据: " + fileName);

  // A split table that cannot be read leaves the closes as they are.
  std::vector<funddata::etfSplitEvent> splits;
  if (auto events = funddata::readSplitEvents(data::fundDataFolder(hq))) {
    for (auto& e : *events)
      if (e.Code == code) splits.push_back(std::move(e));
  }
  std::stable_sort(splits.begin(), splits.end(),
                   [](const funddata::etfSplitEvent& a, const funddata::etfSplitEvent& b) { return a.Date < b.Date; });
  const std::vector<double> factors = funddata::laterSplitFactors(splits);

  json dates = json::array();
  json nav = json::array();
  for (const auto& row : quotes->rows) {
    // The first split on or after the day carries the product of every split
    // from there on.
    auto it = std::lower_bound(splits.begin(), splits.end(), row.Date,
                               [](const funddata::etfSplitEvent& e, const std::string& d) { return e.Date < d; });
    const double divisor = it == splits.end() ? 1.0 : factors[static_cast<std::size_t>(it - splits.begin())];
    const double value = row.Close / divisor;
    // Ratios that multiply out past the range of a double would give a value
    // no page can draw (and no JSON can carry): that day is left out.
    if (!std::isfinite(value)) continue;
    dates.push_back(funddata::ymd8toDash(row.Date));
    nav.push_back(value);
  }
  json splitList = json::array();
  for (const auto& s : splits) splitList.push_back(json{{"date", funddata::ymd8toDash(s.Date)}, {"ratio", s.Ratio}});

  json data = json::object();
  data["code"] = code;
  data["name"] = std::string(name);
  data["dates"] = std::move(dates);
  data["nav"] = std::move(nav);
  data["splits"] = std::move(splitList);
  return successReply(std::move(data));
}

Status registerEtfNavRoute(Router& router, fs::path dataRoot) {
  return router.add("GET", "/api/v1/data/etf_nav",
                    [root = std::move(dataRoot)](const Request& r) { return handleEtfNav(r, root); });
}

}  // namespace lv::service
