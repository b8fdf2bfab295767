// SHA-256 of a file on disk, read in pieces so a package never sits in memory.
#pragma once

#include <filesystem>
#include <string>

#include "common/error.h"

namespace lv::update {

// 64 lower-case hexadecimal characters.
Result<std::string> sha256File(const std::filesystem::path& path);

}  // namespace lv::update
