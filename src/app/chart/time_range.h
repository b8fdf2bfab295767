// The span of the local quotes, read off the Shanghai composite's quote file,
// and the chart time ranges that span allows.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace lv::chart {

struct timeRangeResp {
  std::string earliest_date;  // YYYY-MM-DD, empty when unknown
  std::string latest_date;
  int max_years = 2;
  std::vector<std::string> available_options{"6m", "1y", "2y"};
};

ordered_json toJson(const timeRangeResp& r);

// Whole years between two YYYY-MM-DD dates (at least 1); 2 when either does
// not parse.
int calculateMaxYears(std::string_view earliest, std::string_view latest);

// The ranges whose length fits in `maxYears`, shortest first.
std::vector<std::string> availableRangeOptions(int maxYears);

// From <dataRoot>/hqdata/index/daily/SH#999999.txt; the defaults when the file
// is missing or holds no dated line.
timeRangeResp maxTimeRange(const std::filesystem::path& dataRoot);
// The same over the file's text.
timeRangeResp maxTimeRangeFromText(std::string_view text);

}  // namespace lv::chart
