/*
 * Builds the records that report how a table step ended, and reads the header and size of a CSV. A
 * success record takes its header from the CSV text in memory and its size from disk, so it must
 * be built after the table is written. A failure record carries only names, time and message,
 * leaving path, header and size at the model's defaults.
 */
#include "core/factor/factor_result.h"

#include <system_error>

#include "common/csv.h"
#include "common/file.h"
#include "common/strings.h"
#include "core/dataobfuscator/rfx1.h"

namespace lv::factor {

std::string headerOf(std::string_view csv) {
  // Only the first record matters; cut the text at the first line end that is
  // outside quotes so a large table is not parsed whole.
  bool inQuotes = false;
  std::size_t end = csv.size();
  for (std::size_t i = 0; i < csv.size(); ++i) {
    // A doubled quote inside a quoted field flips the flag twice and leaves it right: in "a""b"
    // the field still ends at the last quote.
    if (csv[i] == '"') inQuotes = !inQuotes;
    else if (csv[i] == '\n' && !inQuotes) {
      end = i + 1;
      break;
    }
  }
  auto records = parseCsv(csv.substr(0, end));
  if (!records || records->empty()) return std::string();
  return join(records->front(), ", ");
}

Result<FileDetail> getFileDetail(const fs::path& path) {
  LV_ASSIGN_OR_RETURN(std::string bytes, readFile(path));
  FileDetail d;
  d.header = headerOf(bytes);
  d.sizeMB = static_cast<double>(bytes.size()) / 1048576.0;
  return d;
}

models::FactorFileResult successRecord(const WrittenTable& table, const std::string& generateTime,
                                       const std::string& factorName) {
  models::FactorFileResult r;
  r.FileName = table.path.filename().string();
  r.FilePath = table.path.string();
  r.FactorName = factorName;
  r.GenerateTime = generateTime;
  r.HeaderFields = headerOf(table.csv);
  std::error_code ec;
  // OutputPathFor follows the encryption switch, so the switch must stand as it did at the write.
  // A size that can't be read becomes 0 and the record still says success, while FilePath keeps
  // the plain path even for a container.
  auto size = fs::file_size(obf::OutputPathFor(table.path), ec);
  r.FileSizeMB = ec ? 0 : static_cast<double>(size) / 1048576.0;
  r.Status = "success";
  return r;
}

models::FactorFileResult failureRecord(const std::string& fileName, const std::string& errorMsg,
                                       const std::string& generateTime, const std::string& factorName) {
  models::FactorFileResult r;
  r.FileName = fileName;
  r.FactorName = factorName;
  r.GenerateTime = generateTime;
  r.Status = "failed";
  r.ErrorMsg = errorMsg;
  return r;
}

}  // namespace lv::factor
