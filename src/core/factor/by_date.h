// Dated values in ascending date order, of a repeated date the last.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace lv::factor {

// Puts (date, value) pairs in ascending date order, keeping of each date the
// pair that came last. Pairs already strictly ascending, as the importer
// writes quote files, are left as they are without a sort.
template <class Date, class Value>
void ascendingLastOfEachDate(std::vector<std::pair<Date, Value>>& dated) {
  using Dated = std::pair<Date, Value>;
  if (std::adjacent_find(dated.begin(), dated.end(), [](const Dated& a, const Dated& b) {
        return !(a.first < b.first);
      }) == dated.end())
    return;
  std::stable_sort(dated.begin(), dated.end(), [](const Dated& a, const Dated& b) { return a.first < b.first; });
  std::vector<Dated> kept;
  for (std::size_t i = 0; i < dated.size(); ++i)
    if (i + 1 == dated.size() || dated[i + 1].first != dated[i].first) kept.push_back(dated[i]);
  dated.swap(kept);
}

}  // namespace lv::factor
