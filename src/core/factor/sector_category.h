// The sector category mapping: which research industries form one pool.
// config/sector_category_mapping.json is optional; without it the built-in
// copy below is used.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace lv::factor {

struct SectorCategoryMapping {
  std::map<std::string, std::string> categoryOf;  // sector name -> category (pool name)
  int mergeThreshold = 0;                         // 0 when the file has none
};

// The mapping the program ships with: 42 categories over the 128 research
// industries, merge threshold 100000.
std::string_view builtinSectorCategoryMappingJson();

// A sector listed under two categories belongs to the later one.
Result<SectorCategoryMapping> parseSectorCategoryMapping(std::string_view text);

// Where the mapping is looked for, in order: beside the program, in the
// program folder's parent, two folders above `outputRoot` when one is given
// (the pool builder's extra place), and in the working folder.
std::vector<std::filesystem::path> sectorCategoryMappingPlaces(const std::filesystem::path& outputRoot = {});

// The first place that can be read, else the built-in copy. A file that was
// read but does not parse is an error; there is no fallback past it.
Result<SectorCategoryMapping> loadSectorCategoryMappingFrom(const std::vector<std::filesystem::path>& places);

// Sector name -> category, for callers outside the pool builder.
Result<std::map<std::string, std::string>> LoadSectorCategoryMapping();

}  // namespace lv::factor
