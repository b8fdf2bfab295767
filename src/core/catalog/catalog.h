// The built-in catalogues: the indexes, research industries and industry ETFs
// that the importers fetch and the list files name. They are fixed tables,
// built on first use and never changed, so any thread may read them.
//
// Orders:
//  - builtinIndexNames(): the 25 indexes, ascending by code.
//  - builtinSectorNames(): the 128 research industries (881xxx), ascending by code.
//  - builtinEtfNames(): the 116 industry ETFs in catalogue order, that is grouped
//    by industry (通信, 半导体, 证券, … 钢铁) and within a group as the maker
//    ranks them; not by code. Callers that need code order use builtinEtfCodes().
//  - builtinEtfIndustries(): code → industry, in the same order as builtinEtfNames().
//  - builtinIndexCodes(), builtinSectorCodes(), builtinEtfCodes(): ascending by code.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lv::catalog {

using CodeTextList = std::vector<std::pair<std::string, std::string>>;

const CodeTextList& builtinIndexNames();
const CodeTextList& builtinSectorNames();
const CodeTextList& builtinEtfNames();
const CodeTextList& builtinEtfIndustries();

const std::vector<std::string>& builtinIndexCodes();
const std::vector<std::string>& builtinSectorCodes();
const std::vector<std::string>& builtinEtfCodes();

// Lookups by code; an empty view when the code is not in the catalogue
// (no catalogue entry has an empty text).
std::string_view builtinIndexName(std::string_view code);
std::string_view builtinSectorName(std::string_view code);
std::string_view builtinEtfName(std::string_view code);
std::string_view builtinEtfIndustry(std::string_view code);

}  // namespace lv::catalog
