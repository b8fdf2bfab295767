// The two configuration files the engine writes, the display configuration
// and the pool list, and the display configuration's served copy.
#pragma once

#include <filesystem>
#include <vector>

#include "common/error.h"
#include "core/models/models.h"

namespace lv::engine {

namespace fs = std::filesystem;

// Copies config/factor_display_config.json.dat to the output root's
// factor_config unless the copy there is already the same.
Status syncDisplayToSource(const fs::path& outputRoot);

// Writes config/factor_display_config.json.dat (and its copy under the output
// root when that exists) from the built-in template and the pool list.
Status writeDisplayConfigForPools(const fs::path& outputRoot, const std::vector<models::SectorPoolInfo>& pools);
Status writeSectorPoolList(const fs::path& configDir, const std::vector<models::SectorPoolInfo>& pools);

}  // namespace lv::engine
