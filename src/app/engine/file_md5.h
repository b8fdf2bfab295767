// Files compared by their MD5 and copied, for the mirrors of the served side,
// which copy only what changed.
#pragma once

#include <filesystem>
#include <string>

#include "common/error.h"

namespace lv::engine {

namespace fs = std::filesystem;

bool sameFileMD5(const fs::path& a, const fs::path& b);
Result<std::string> fileMD5(const fs::path& path);
Status copyFile(const fs::path& source, const fs::path& target);

}  // namespace lv::engine
