#include "app/chart/time_range.h"

#include <optional>

#include "common/date.h"
#include "common/file.h"
#include "common/strings.h"
#include "core/data/quote_layout.h"
#include "core/layout/served_layout.h"

namespace lv::chart {

namespace {

// A line longer than this ends the reading: a quote file has short lines, so
// such a line means the rest is not a quote file.
constexpr std::size_t kMaxLineBytes = 64 * 1024;

struct RangeOption {
  const char* name;
  int years;
};
constexpr RangeOption kRangeOptions[] = {{"6m", 1}, {"1y", 1}, {"2y", 2}, {"3y", 3}, {"5y", 5}};

}  // namespace

ordered_json toJson(const timeRangeResp& r) {
  ordered_json j;
  j["earliest_date"] = r.earliest_date;
  j["latest_date"] = r.latest_date;
  j["max_years"] = r.max_years;
  j["available_options"] = r.available_options;
  return j;
}

int calculateMaxYears(std::string_view earliest, std::string_view latest) {
  const auto a = parseIsoDate(earliest);
  const auto b = parseIsoDate(latest);
  if (!a || !b) return 2;
  const std::int64_t days = daysFromCivil(*b) - daysFromCivil(*a);
  const std::int64_t years = days / 365;
  return years <= 0 ? 1 : static_cast<int>(years);
}

std::vector<std::string> availableRangeOptions(int maxYears) {
  std::vector<std::string> out;
  for (const auto& o : kRangeOptions)
    if (o.years <= maxYears) out.emplace_back(o.name);
  return out;
}

namespace {

// The dates of the lines seen so far.
class RangeScan {
 public:
  void add(std::string_view line) {
    if (trimSpace(line).empty()) return;
    const std::string_view first = trimChars(trimSpace(line.substr(0, line.find(','))), "\"");
    const auto d = parseSlashDate(first);
    if (!d) return;
    latest_ = *d;
    if (!earliest_ || *d < *earliest_) earliest_ = *d;
  }

  timeRangeResp result() const {
    timeRangeResp r;
    if (!earliest_) return r;
    r.earliest_date = formatIso(*earliest_);
    r.latest_date = formatIso(*latest_);
    r.max_years = calculateMaxYears(r.earliest_date, r.latest_date);
    r.available_options = availableRangeOptions(r.max_years);
    return r;
  }

 private:
  std::optional<Date> earliest_;
  std::optional<Date> latest_;
};

}  // namespace

timeRangeResp maxTimeRangeFromText(std::string_view text) {
  RangeScan scan;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.size() > kMaxLineBytes) break;
    scan.add(line);
  }
  return scan.result();
}

timeRangeResp maxTimeRange(const std::filesystem::path& dataRoot) {
  // Read by line, never whole: the buffer holds one longest line and its feed.
  LineReader file(data::compositeDailyPath(layout::quoteRootOf(dataRoot)), kMaxLineBytes + 1);
  if (!file.open()) return timeRangeResp{};
  RangeScan scan;
  // A line over the limit ends the reading; the dates before it count.
  (void)file.forEachLine([&](std::string_view line) { scan.add(line); });
  return scan.result();
}

}  // namespace lv::chart
