// A staged release made by hand the way a finished download leaves it: the
// program file, optional configuration files and the signed record.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/update/package.h"
#include "app/update/stage.h"
#include "common/file.h"
#include "fakes/fake_update_server.h"

namespace lv::update::test_support {

namespace fs = std::filesystem;

inline fs::path stageRelease(const fs::path& updateDir, const std::string& version, const std::string& program,
                             const fake::SigningKey& key,
                             const std::vector<std::pair<std::string, std::string>>& config = {}) {
  const fs::path stage = updateDir / stageFolderName(version);
  fs::create_directories(stage);
  const fs::path file = stage / programFileName(version);
  (void)writeFileAtomic(file, program);
  fs::permissions(file, fs::perms(0755), fs::perm_options::replace);
  for (const auto& [name, text] : config) {
    fs::create_directories(stage / "config");
    (void)writeFileAtomic(stage / "config" / name, text);
  }
  const std::string url = "https://127.0.0.1:1/pkg/" + programFileName(version);
  const std::string sha = fake::sha256Hex(program);
  (void)writeStageRecord(stage, StageRecord{version, url, sha, key.signRecord(version, url, sha), sha});
  return stage;
}

}  // namespace lv::update::test_support
