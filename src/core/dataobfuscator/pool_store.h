// The pool-table store: one table-form container per pool table in a pool
// folder, and the keyed checksum list pool_checksum.dat.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/csv.h"
#include "common/error.h"

namespace lv::obf {

namespace fs = std::filesystem;

// Where the store keeps the table `name` of a pool folder, and the plain table
// it reads in its place when that is missing.
fs::path poolTableFile(const fs::path& dir, std::string_view name);       // <dir>/<name>.dat
fs::path plainPoolTableFile(const fs::path& dir, std::string_view name);  // <dir>/<name>.csv

Result<fs::path> writeEncryptedPoolFile(const fs::path& dir, std::string_view name, const CsvTable& rows);
Result<CsvTable> ReadPoolTable(const fs::path& dir, std::string_view name);
Status SavePoolChecksums(const fs::path& dir);
Status VerifyPoolChecksums(const fs::path& dir);
void HidePoolDir(const fs::path& dir);

}  // namespace lv::obf
