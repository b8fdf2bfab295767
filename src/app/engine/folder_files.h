// The listing the served-folder code works from.
#pragma once

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

namespace lv::engine {

// Regular files of a folder in ascending name order; nullopt when unreadable.
inline std::optional<std::vector<std::filesystem::path>> listFiles(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  std::vector<fs::path> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    std::error_code e2;
    if (!it->is_directory(e2)) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().string() < b.filename().string();
  });
  return out;
}

}  // namespace lv::engine
