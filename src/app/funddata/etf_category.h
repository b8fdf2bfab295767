// Which ETF industry belongs to a sector target of the composite fund views.
// The catalogue names its targets by pool (军工, 有色金属, 电力设备, …); the
// ETF list names industries (军工, 有色, 新能源, …). A target takes the
// industry its name equals, else the longest industry its name ends with,
// else the longest one its name contains or that contains its name. Ties of
// equal length go to the industry first in byte order, so a catalogue is
// filled the same way on every request.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/engine/display_config.h"

namespace lv::funddata {

namespace fs = std::filesystem;

// The trimmed, non-empty industries of an ETF list, once each, in byte
// order; none when the list cannot be read.
std::vector<std::string> etfShareCatsFromList(const fs::path& etfListPath);

// [the industry] or []. Only an exact match takes an industry of a single
// character: one character inside a longer name says too little.
std::vector<std::string> matchEtfCategory(std::string_view name, const std::vector<std::string>& industries);

// For every item drawn as "etf_share_composite" or "chip_composite", an entry
// per target of its group: the one already there (an empty list included),
// else the target's match. Entries for other keys are kept. Nothing changes
// without a configuration or without industries.
void resolveEtfShareMaps(engine::displayConfig* config, const std::vector<std::string>& industries);
// The same with the industries of <data root>/hqdata/etf/etflist.csv.
void resolveEtfShareMapsFromData(engine::displayConfig* config, const fs::path& dataRoot);

}  // namespace lv::funddata
