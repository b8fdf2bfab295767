// Quote and list files for the generator tests, made by code in the layouts
// the reader takes. The data lines part their fields with tabs, as files
// exported by hand do, so every generator test also reads that form.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "common/csv.h"
#include "common/file.h"
#include "common/strings.h"
#include "core/data/list_format.h"
#include "core/data/quote_format.h"

namespace lv::factor::testing {

namespace fs = std::filesystem;

// The title line and the daily column header with tabs.
inline std::string quoteFileHead(std::string_view title) {
  return std::string(title) + "\n" + replaceAll(std::string(data::kDailyHeader), ",", "\t") + "\n";
}

// One data line: the YYYY-MM-DD date as YYYY/MM/DD, then the fields, by tabs.
inline std::string quoteFileLine(std::string_view isoDate, std::initializer_list<std::string> fields) {
  std::string line = replaceAll(std::string(isoDate), "-", "/");
  for (const auto& f : fields) line.append("\t").append(f);
  return line + "\n";
}

inline void writeFixtureFile(const fs::path& path, std::string_view text) {
  ASSERT_TRUE(makeDirs(path.parent_path()));
  ASSERT_TRUE(writeFileAtomic(path, text));
}

// <quoteRoot>/<listFile> (one of data::k*ListFile): the list's header, then the
// rows (code, name, file name and, in the ETF list, the industry).
inline void writeListFile(const fs::path& quoteRoot, std::string_view listFile,
                          const std::vector<std::vector<std::string>>& rows) {
  const bool withIndustry = !rows.empty() && rows.front().size() == 4;
  std::string text;
  appendCsvRecord(text, split(withIndustry ? data::kEtfListHeader : data::kListHeader, ','));
  for (const auto& r : rows) appendCsvRecord(text, r);
  writeFixtureFile(quoteRoot / listFile, text);
}

}  // namespace lv::factor::testing
