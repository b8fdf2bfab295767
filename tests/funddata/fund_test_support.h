// Small pieces the fund-data tests share.
#pragma once

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace lv::funddata {

// Keeps the diagnostics of a run; the day workers report at the same time.
class DiagLog {
 public:
  std::function<void(const std::string&)> sink() {
    return [this](const std::string& line) {
      std::lock_guard lock(mu_);
      lines_.push_back(line);
    };
  }
  void clear() {
    std::lock_guard lock(mu_);
    lines_.clear();
  }
  // In byte order, as the workers finish in no fixed order.
  std::vector<std::string> sorted() const {
    std::lock_guard lock(mu_);
    auto out = lines_;
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// The names in a folder, in byte order.
inline std::vector<std::string> folderFiles(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace lv::funddata
