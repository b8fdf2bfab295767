// ZIP archives made in memory for the fakes and the tests that read them.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace lv::fake {

// The archive of these entries, in this order, compressed as libzip does by
// default. An entry whose name ends in '/' is a folder.
std::string makeZip(const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace lv::fake
