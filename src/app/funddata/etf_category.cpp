/*
 * Reads the industries of an ETF list, picks at most one for a target's name and fills the share
 * maps of composite chart items with the picks. The data-root entry point loads the industries and
 * passes them to resolveEtfShareMaps, which calls the matcher for targets that have no stored
 * entry.
 */
#include "app/funddata/etf_category.h"

#include <algorithm>
#include <map>
#include <set>

#include "app/funddata/fund_store.h"
#include "common/strings.h"
#include "core/data/quote_layout.h"
#include "core/layout/served_layout.h"

namespace lv::funddata {

namespace {

// Characters, not bytes: a two-byte industry name could otherwise pass for
// two characters when it is one.
std::size_t charCount(std::string_view s) {
  // Skips UTF-8 continuation bytes (10xxxxxx), so 军工 with its six bytes counts as 2.
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool isComposite(const engine::displayItem& item) {
  return item.chart_type == "etf_share_composite" || item.chart_type == "chip_composite";
}

// The longest industry of at least two characters that `fits`; of equal
// lengths the first in byte order.
template <class Fits>
const std::string* longestFit(const std::vector<std::string>& industries, Fits fits) {
  const std::string* best = nullptr;
  std::size_t bestLen = 0;
  for (const auto& ind : industries) {
    const std::size_t len = charCount(ind);
    if (len < 2 || !fits(ind)) continue;
    if (!best || len > bestLen || (len == bestLen && ind < *best)) {
      best = &ind;
      bestLen = len;
    }
  }
  // Points into the caller's vector, so it is valid while that vector is unchanged; null when
  // nothing fits.
  return best;
}

}  // namespace

std::vector<std::string> etfShareCatsFromList(const fs::path& etfListPath) {
  auto industries = etfListIndustry(etfListPath);
  if (!industries) return {};
  // The set both removes duplicates and gives the byte order.
  std::set<std::string> names;
  for (const auto& [code, industry] : *industries) {
    std::string_view name = trimSpace(industry);
    if (!name.empty()) names.emplace(name);
  }
  return {names.begin(), names.end()};
}

std::vector<std::string> matchEtfCategory(std::string_view nameIn, const std::vector<std::string>& industries) {
  const std::string_view name = trimSpace(nameIn);
  if (name.empty() || industries.empty()) return {};
  for (const auto& ind : industries)
    if (ind == name) return {ind};
  // Suffixes get a pass of their own: for 半导体设备, 设备 wins before the longer 半导体 is tried by
  // containment.
  const std::string* choice = longestFit(industries, [&](const std::string& ind) { return name.ends_with(ind); });
  if (!choice)
    choice = longestFit(industries, [&](const std::string& ind) { return contains(name, ind) || contains(ind, name); });
  if (!choice) return {};
  return {*choice};
}

void resolveEtfShareMaps(engine::displayConfig* config, const std::vector<std::string>& industries) {
  if (!config || industries.empty()) return;
  for (auto& group : config->groups) {
    for (auto& item : group.factors) {
      if (!isComposite(item)) continue;
      std::map<std::string, std::vector<std::string>> resolved;
      for (const auto& target : group.targets) {
        if (resolved.contains(target.id)) continue;
        auto it = item.etf_share_map.find(target.id);
        // A stored empty list counts as found, so it keeps the target from being matched.
        resolved[target.id] = it != item.etf_share_map.end() ? it->second : matchEtfCategory(target.id, industries);
      }
      // Target keys are already in resolved, so try_emplace leaves them alone and moves in just
      // the other stored entries.
      for (auto& [key, value] : item.etf_share_map) resolved.try_emplace(key, std::move(value));
      item.etf_share_map = std::move(resolved);
    }
  }
}

void resolveEtfShareMapsFromData(engine::displayConfig* config, const fs::path& dataRoot) {
  resolveEtfShareMaps(config, etfShareCatsFromList(data::etfListPath(layout::quoteRootOf(dataRoot))));
}

}  // namespace lv::funddata
