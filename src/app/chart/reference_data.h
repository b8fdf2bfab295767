// The reference lists the views need: the sector pools and the index targets,
// each read from the data root on every call, with the built-in list standing
// in when the stored one is unusable.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/json.h"

namespace lv::chart {

// The pools of config/sector_pool_list.json.dat in file order, each with
// `rank` (1-based position) and every other stored key as stored; the 42
// built-in pools (rank, code, name, type) when the file is missing, not a
// container, not JSON or lists no pool.
std::vector<json> loadSectorPoolList(const std::filesystem::path& dataRoot);
std::vector<json> builtinSectorPoolList();

struct indexTarget {
  std::string id;
  std::string name;
};

// The rows of hqdata/index/indexlist.csv (code, name) in file order; the
// built-in targets when the list is missing, unreadable or yields no row.
std::vector<indexTarget> loadIndexTargets(const std::filesystem::path& dataRoot);
std::vector<indexTarget> builtinIndexTargets();

}  // namespace lv::chart
