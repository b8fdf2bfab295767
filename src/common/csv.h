// Strict CSV: comma separator, double-quoted fields with doubled quotes inside,
// CRLF read as LF, blank lines skipped. Hand-written because the stored tables
// rely on exactly these rules and on exactly the writer's quoting.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace lv {

using CsvRecord = std::vector<std::string>;
using CsvTable = std::vector<CsvRecord>;

struct CsvReadOptions {
  // Off: every record must have as many fields as the first one.
  bool variableFieldCount = false;
};

// Parses the whole text. Errors name the line (and column) of the fault:
// a quote inside an unquoted field, text after a closing quote, an unclosed
// quote, or a record whose field count differs from the first.
Result<CsvTable> parseCsv(std::string_view text, CsvReadOptions options = {});

// True when the writer must enclose the field in quotes.
bool csvFieldNeedsQuotes(std::string_view field);
// Appends one record and its line feed.
void appendCsvRecord(std::string& out, const CsvRecord& record);
std::string formatCsv(const CsvTable& table);

}  // namespace lv
