// Result records of the index and market generators. A record describes what
// this run wrote: the header comes from the CSV text the step produced and the
// size from the file the writer put on disk (plain table or container), so a
// stale plain file from an earlier run is never reported.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.h"
#include "core/models/models.h"

namespace lv::factor {

namespace fs = std::filesystem;

// What a table step hands back: the plain path it wrote through WriteCSVOutput
// and the CSV text it wrote there.
struct WrittenTable {
  fs::path path;
  std::string csv;
};

struct FileDetail {
  std::string header;  // first CSV record, fields joined with ", "
  double sizeMB = 0;   // bytes / 1,048,576
};

// Header and size of a plain CSV file on disk.
Result<FileDetail> getFileDetail(const fs::path& path);

// Header of CSV text: its first record joined with ", " (empty when none).
std::string headerOf(std::string_view csv);

models::FactorFileResult successRecord(const WrittenTable& table, const std::string& generateTime,
                                       const std::string& factorName = "");
models::FactorFileResult failureRecord(const std::string& fileName, const std::string& errorMsg,
                                       const std::string& generateTime, const std::string& factorName = "");

}  // namespace lv::factor
